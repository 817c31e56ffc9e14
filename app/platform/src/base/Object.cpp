/*
 * Describes classes at run time, so that code can call methods and read or write outlets by name.
 * A ClassInfo holds its own actions and outlets and points to its superclass; lookups start at the
 * class itself and climb, so a subclass entry hides an inherited one of the same name. Object's
 * by-name calls go through classInfo() to such a lookup and report an unknown name as false or
 * null. The class registry is shared under a mutex, while autorelease pools form a stack per
 * thread.
 */
#include <orvo/base/Object.h>

namespace orvo::base {

ClassInfo::ClassInfo(std::string name, const ClassInfo* superclass)
    : name_(std::move(name)), super_(superclass) {}

// Compares addresses, not names, so a class must be described by one single ClassInfo object. A
// class counts as a kind of itself.
bool ClassInfo::isKindOf(const ClassInfo& other) const {
    for (const ClassInfo* c = this; c; c = c->super_)
        if (c == &other) return true;
    return false;
}

const ClassInfo::Action* ClassInfo::findAction(std::string_view name) const {
    for (const ClassInfo* c = this; c; c = c->super_) {
        auto it = c->actions_.find(name);
        if (it != c->actions_.end()) return &it->second;
    }
    return nullptr;
}

const ClassInfo::OutletSetter* ClassInfo::findOutletSetter(std::string_view name) const {
    for (const ClassInfo* c = this; c; c = c->super_) {
        auto it = c->outlets_.find(name);
        if (it != c->outlets_.end()) return &it->second.first;
    }
    return nullptr;
}

const ClassInfo::OutletGetter* ClassInfo::findOutletGetter(std::string_view name) const {
    for (const ClassInfo* c = this; c; c = c->super_) {
        auto it = c->outlets_.find(name);
        if (it != c->outlets_.end()) return &it->second.second;
    }
    return nullptr;
}

Id ClassInfo::create() const {
    return factory_ ? factory_() : nullptr;
}

void ClassInfo::Action::operator()(Object& self, const Id& argument) const {
    if (withArgument_)
        (self.*withArgument_)(argument);
    else
        (self.*plain_)();
}

bool ClassInfo::OutletSetter::operator()(Object& self, const Id& value) const {
    return function_ ? function_(self, value) : memberSet_(member_, self, value);
}

Id ClassInfo::OutletGetter::operator()(const Object& self) const {
    return function_ ? function_(self) : memberGet_(member_, self);
}

ClassInfo& ClassInfo::addAction(std::string name, Action action) {
    actions_[std::move(name)] = action;
    return *this;
}

ClassInfo& ClassInfo::outlet(std::string name, SetFunction set, GetFunction get) {
    auto& entry = outlets_[std::move(name)];
    entry.first = OutletSetter{};
    entry.first.function_ = set;
    entry.second = OutletGetter{};
    entry.second.function_ = get;
    return *this;
}

ClassInfo& ClassInfo::memberOutlet(std::string name, Member member,
                                   bool (*set)(Member, Object&, const Id&),
                                   Id (*get)(Member, const Object&)) {
    auto& entry = outlets_[std::move(name)];
    // Both halves are reset before they are filled: a function_ left from an earlier outlet() of
    // the same name would win over the member form.
    entry.first = OutletSetter{};
    entry.first.memberSet_ = set;
    entry.first.member_ = member;
    entry.second = OutletGetter{};
    entry.second.memberGet_ = get;
    entry.second.member_ = member;
    return *this;
}

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, const ClassInfo*, std::less<>> classes;
};
Registry& registry() {
    static Registry* r = new Registry;  // lives as long as the process
    return *r;
}
}  // namespace

void registerClass(const ClassInfo& info) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Keeps the address, so info must live as long as lookups go on. A later class with the same
    // name replaces the earlier one.
    r.classes[info.name()] = &info;
}

const ClassInfo* findClass(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second;
}

const ClassInfo& Object::classInfoStatic() {
    static const ClassInfo info("Object", nullptr);
    return info;
}

bool Object::respondsTo(std::string_view action) const {
    return classInfo().findAction(action) != nullptr;
}

// True says that the action was found and called, not what it achieved.
bool Object::perform(std::string_view action, const Id& argument) {
    const auto* fn = classInfo().findAction(action);
    if (!fn) return false;
    (*fn)(*this, argument);
    return true;
}

Id Object::valueForKey(std::string_view key) const {
    const auto* get = classInfo().findOutletGetter(key);
    return get ? (*get)(*this) : nullptr;
}

// False means either that no class in the chain has the outlet or that its setter returned false.
bool Object::setValueForKey(std::string_view key, const Id& value) {
    const auto* set = classInfo().findOutletSetter(key);
    return set && (*set)(*this, value);
}

ORVO_DEFINE_CLASS(Number, Object, [](ClassInfo&) {})

namespace {
thread_local AutoreleasePool* tInnermost = nullptr;
}

AutoreleasePool::AutoreleasePool() : outer_(tInnermost) {
    tInnermost = this;
}

AutoreleasePool::~AutoreleasePool() {
    // A pool left open inside this one ends with it.
    tInnermost = outer_;
    // The objects are released at the end of this body, after the outer pool has become current
    // again, so whatever their destructors autorelease goes to the outer pool and not into the
    // list being emptied.
    std::vector<Id> held;
    held.swap(held_);
}

std::size_t AutoreleasePool::heldByCurrentPool() {
    return tInnermost ? tInnermost->held_.size() : 0;
}

// Without an open pool on this thread the object is just handed back, and nothing prolongs its
// life.
Id autorelease(Id object) {
    if (tInnermost && object) tInnermost->held_.push_back(object);
    return object;
}

}  // namespace orvo::base
