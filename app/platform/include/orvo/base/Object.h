// Root object of the app platform: shared ownership, an action table per
// class keyed by the action's name text, outlets (keys) per class, a class
// registry for interface files, boxed values, shared mutable lists and
// autorelease pools.
//
// Objects are always held by std::shared_ptr (make them with base::make);
// a counted reference is a Ref<T>, a reference that does not keep the object
// alive a WeakRef<T>. A class takes part in actions, outlets and the registry
// by declaring ORVO_OBJECT(Class, Super) in its body and defining its table
// with ORVO_DEFINE_CLASS(Class, Super, builder) in one source file.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::base {

class Object;
using Id = std::shared_ptr<Object>;
template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
using WeakRef = std::weak_ptr<T>;

template <class T, class... A>
Ref<T> make(A&&... args) {
    return std::make_shared<T>(std::forward<A>(args)...);
}

// What the platform knows of one class.
//
// The tables hold plain function pointers and member pointers converted to
// members of Object: registering an action or an outlet makes no callable
// object of its own, and one accessor function serves every outlet of the
// same value class.
class ClassInfo {
public:
    using SetFunction = bool (*)(Object& self, const Id& value);
    using GetFunction = Id (*)(const Object& self);
    using Factory = Id (*)();

    // A member function of the class, called with the argument or without.
    class Action {
    public:
        void operator()(Object& self, const Id& argument) const;

    private:
        friend class ClassInfo;
        void (Object::*withArgument_)(const Id&) = nullptr;
        void (Object::*plain_)() = nullptr;
    };
    // Any counted or weak member, as a member of Object of one type; only
    // the accessor made for the member's own type reads it back.
    using Member = char Object::*;
    class OutletSetter {
    public:
        bool operator()(Object& self, const Id& value) const;

    private:
        friend class ClassInfo;
        SetFunction function_ = nullptr;
        bool (*memberSet_)(Member, Object&, const Id&) = nullptr;
        Member member_ = nullptr;
    };
    class OutletGetter {
    public:
        Id operator()(const Object& self) const;

    private:
        friend class ClassInfo;
        GetFunction function_ = nullptr;
        Id (*memberGet_)(Member, const Object&) = nullptr;
        Member member_ = nullptr;
    };

    ClassInfo(std::string name, const ClassInfo* superclass);

    const std::string& name() const { return name_; }
    const ClassInfo* superclass() const { return super_; }
    bool isKindOf(const ClassInfo& other) const;

    // Lookups walk the superclasses; null when no class of the chain has it.
    const Action* findAction(std::string_view name) const;
    const OutletSetter* findOutletSetter(std::string_view name) const;
    const OutletGetter* findOutletGetter(std::string_view name) const;
    // A new instance, or null for a class without a factory.
    Id create() const;

    // An action with the sender (or the performed object) as argument, or none.
    template <class T>
    ClassInfo& action(std::string name, void (T::*fn)(const Id&)) {
        Action a;
        a.withArgument_ = static_cast<void (Object::*)(const Id&)>(fn);
        return addAction(std::move(name), a);
    }
    template <class T>
    ClassInfo& action(std::string name, void (T::*fn)()) {
        Action a;
        a.plain_ = static_cast<void (Object::*)()>(fn);
        return addAction(std::move(name), a);
    }
    // An outlet held by a counted reference; a value of another class is refused.
    template <class T, class U>
    ClassInfo& outlet(std::string name, Ref<U> T::*member) {
        return memberOutlet(std::move(name), erase(member), &setStrong<U>, &getStrong<U>);
    }
    // An outlet that does not keep its value alive.
    template <class T, class U>
    ClassInfo& weakOutlet(std::string name, WeakRef<U> T::*member) {
        return memberOutlet(std::move(name), erase(member), &setWeak<U>, &getWeak<U>);
    }
    ClassInfo& outlet(std::string name, SetFunction set, GetFunction get);
    template <class T>
    ClassInfo& factory() {
        factory_ = &makeInstance<T>;
        return *this;
    }

private:
    ClassInfo& addAction(std::string name, Action action);
    ClassInfo& memberOutlet(std::string name, Member member,
                            bool (*set)(Member, Object&, const Id&),
                            Id (*get)(Member, const Object&));

    template <class T, class M>
    static Member erase(M T::*member) {
        return reinterpret_cast<Member>(static_cast<M Object::*>(member));
    }
    template <class M>
    static M& at(Member member, Object& self) {
        return self.*reinterpret_cast<M Object::*>(member);
    }
    template <class M>
    static const M& at(Member member, const Object& self) {
        return self.*reinterpret_cast<M Object::*>(member);
    }
    template <class U>
    static bool setStrong(Member member, Object& self, const Id& v) {
        auto typed = std::dynamic_pointer_cast<U>(v);
        if (v && !typed) return false;
        at<Ref<U>>(member, self) = std::move(typed);
        return true;
    }
    template <class U>
    static Id getStrong(Member member, const Object& self) {
        return std::dynamic_pointer_cast<Object>(at<Ref<U>>(member, self));
    }
    template <class U>
    static bool setWeak(Member member, Object& self, const Id& v) {
        auto typed = std::dynamic_pointer_cast<U>(v);
        if (v && !typed) return false;
        at<WeakRef<U>>(member, self) = typed;
        return true;
    }
    template <class U>
    static Id getWeak(Member member, const Object& self) {
        return std::dynamic_pointer_cast<Object>(at<WeakRef<U>>(member, self).lock());
    }
    template <class T>
    static Id makeInstance() {
        return std::static_pointer_cast<Object>(std::make_shared<T>());
    }

    std::string name_;
    const ClassInfo* super_;
    std::map<std::string, Action, std::less<>> actions_;
    std::map<std::string, std::pair<OutletSetter, OutletGetter>, std::less<>> outlets_;
    Factory factory_ = nullptr;
};

// Classes by name, for interface files and the application's principal class.
void registerClass(const ClassInfo& info);
const ClassInfo* findClass(std::string_view name);

#define ORVO_OBJECT(Class, Super)                               \
public:                                                         \
    static const ::orvo::base::ClassInfo& classInfoStatic();    \
    const ::orvo::base::ClassInfo& classInfo() const override { \
        return classInfoStatic();                               \
    }                                                           \
                                                                \
private:

// The builder is a callable taking ClassInfo&; commas are allowed in it.
#define ORVO_DEFINE_CLASS(Class, Super, ...)                              \
    const ::orvo::base::ClassInfo& Class::classInfoStatic() {             \
        static const ::orvo::base::ClassInfo info = [] {                  \
            ::orvo::base::ClassInfo c(#Class, &Super::classInfoStatic()); \
            (__VA_ARGS__)(c);                                             \
            return c;                                                     \
        }();                                                              \
        return info;                                                      \
    }

class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    static const ClassInfo& classInfoStatic();
    virtual const ClassInfo& classInfo() const { return classInfoStatic(); }
    const std::string& className() const { return classInfo().name(); }

    bool respondsTo(std::string_view action) const;
    // Runs the action with the argument; a receiver without it does nothing
    // and the result is false.
    bool perform(std::string_view action, const Id& argument = nullptr);

    // Key lookup through the class's outlet table: null for an unknown key.
    Id valueForKey(std::string_view key) const;
    // False for an unknown key or a value of the wrong class.
    bool setValueForKey(std::string_view key, const Id& value);

    Id self() { return shared_from_this(); }
    template <class T>
    Ref<T> selfAs() {
        return std::dynamic_pointer_cast<T>(shared_from_this());
    }
};

// A boxed number (flags, integers and floats handed to actions).
class Number : public Object {
    ORVO_OBJECT(Number, Object)
public:
    explicit Number(double value) : value_(value) {}
    static Ref<Number> withInt(long long v) { return make<Number>(static_cast<double>(v)); }
    static Ref<Number> withBool(bool v) { return make<Number>(v ? 1.0 : 0.0); }
    static Ref<Number> withDouble(double v) { return make<Number>(v); }
    int intValue() const { return static_cast<int>(value_); }
    bool boolValue() const { return value_ != 0; }
    float floatValue() const { return static_cast<float>(value_); }
    double doubleValue() const { return value_; }

private:
    double value_;
};

// Any copyable value as an object.
template <class T>
class Box : public Object {
public:
    explicit Box(T value) : value_(std::move(value)) {}
    const T& value() const { return value_; }

private:
    T value_;
};
template <class T>
Ref<Box<T>> box(T value) {
    return make<Box<T>>(std::move(value));
}
// The boxed value, or null when the object is no Box<T>.
template <class T>
const T* unbox(const Id& object) {
    auto* b = dynamic_cast<const Box<T>*>(object.get());
    return b ? &b->value() : nullptr;
}

// An ordered list shared by reference. Each operation is atomic on its own;
// walk a snapshot when other threads may change the list.
template <class T>
class MutableArray : public Object {
public:
    MutableArray() = default;
    explicit MutableArray(std::vector<Ref<T>> items) : items_(std::move(items)) {}

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    // Throws std::out_of_range past the end.
    Ref<T> objectAt(std::size_t index) const {
        std::lock_guard lock(mutex_);
        if (index >= items_.size()) throw std::out_of_range("array index out of range");
        return items_[index];
    }
    Ref<T> lastObject() const {
        std::lock_guard lock(mutex_);
        return items_.empty() ? nullptr : items_.back();
    }
    void add(Ref<T> item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    void insert(Ref<T> item, std::size_t index) {
        std::lock_guard lock(mutex_);
        if (index > items_.size()) throw std::out_of_range("array index out of range");
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    }
    void replace(std::size_t index, Ref<T> item) {
        std::lock_guard lock(mutex_);
        if (index >= items_.size()) throw std::out_of_range("array index out of range");
        items_[index] = std::move(item);
    }
    void removeAt(std::size_t index) {
        Ref<T> gone;  // released outside the lock
        std::lock_guard lock(mutex_);
        if (index >= items_.size()) throw std::out_of_range("array index out of range");
        gone = std::move(items_[index]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void removeLast() {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) items_.pop_back();
    }
    void removeAll() {
        std::vector<Ref<T>> gone;
        std::lock_guard lock(mutex_);
        gone.swap(items_);
    }
    std::vector<Ref<T>> snapshot() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Ref<T>> items_;
};
template <class T>
using ArrayRef = Ref<MutableArray<T>>;
template <class T>
ArrayRef<T> makeArray(std::vector<Ref<T>> items = {}) {
    return make<MutableArray<T>>(std::move(items));
}

// A scope in which autoreleased objects stay alive; pools nest per thread
// and must end on their own thread in reverse order of creation.
class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;
    // Objects held by the innermost pool of this thread.
    static std::size_t heldByCurrentPool();

private:
    std::vector<Id> held_;
    AutoreleasePool* outer_;
    friend Id autorelease(Id);
};
// Keeps the object alive until the innermost pool of this thread ends; with
// no pool it is only handed back.
Id autorelease(Id object);

}  // namespace orvo::base
