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
class ClassInfo {
public:
    using Action = std::function<void(Object& self, const Id& argument)>;
    using OutletSetter = std::function<bool(Object& self, const Id& value)>;
    using OutletGetter = std::function<Id(const Object& self)>;
    using Factory = std::function<Id()>;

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
        actions_[std::move(name)] = [fn](Object& self, const Id& a) {
            (static_cast<T&>(self).*fn)(a);
        };
        return *this;
    }
    template <class T>
    ClassInfo& action(std::string name, void (T::*fn)()) {
        actions_[std::move(name)] = [fn](Object& self, const Id&) {
            (static_cast<T&>(self).*fn)();
        };
        return *this;
    }
    // An outlet held by a counted reference; a value of another class is refused.
    template <class T, class U>
    ClassInfo& outlet(std::string name, Ref<U> T::*member) {
        return outlet(
            std::move(name),
            [member](Object& self, const Id& v) {
                auto typed = std::dynamic_pointer_cast<U>(v);
                if (v && !typed) return false;
                static_cast<T&>(self).*member = std::move(typed);
                return true;
            },
            [member](const Object& self) -> Id {
                return std::dynamic_pointer_cast<Object>(static_cast<const T&>(self).*member);
            });
    }
    // An outlet that does not keep its value alive.
    template <class T, class U>
    ClassInfo& weakOutlet(std::string name, WeakRef<U> T::*member) {
        return outlet(
            std::move(name),
            [member](Object& self, const Id& v) {
                auto typed = std::dynamic_pointer_cast<U>(v);
                if (v && !typed) return false;
                static_cast<T&>(self).*member = typed;
                return true;
            },
            [member](const Object& self) -> Id {
                return std::dynamic_pointer_cast<Object>(
                    (static_cast<const T&>(self).*member).lock());
            });
    }
    ClassInfo& outlet(std::string name, OutletSetter set, OutletGetter get);
    template <class T>
    ClassInfo& factory() {
        factory_ = [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); };
        return *this;
    }

private:
    std::string name_;
    const ClassInfo* super_;
    std::map<std::string, Action, std::less<>> actions_;
    std::map<std::string, std::pair<OutletSetter, OutletGetter>, std::less<>> outlets_;
    Factory factory_;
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
