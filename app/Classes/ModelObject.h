// Common ground of the app's model objects: shared reference-counted
// objects whose properties have a getter of the property's name and a
// setter "set" plus the capitalised name. Integers and flags are atomic and
// text, list and pointer properties are read and swapped under the object's
// own mutex, so a worker thread reading a property while the main thread
// sets it never sees a torn value; nothing more is promised between two
// calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <orvo/base/Object.h>
#include <orvo/base/String.h>

namespace orvo::model {

using base::ArrayRef;
using base::Ref;
using base::String;

class ModelObject : public base::Object {
    ORVO_OBJECT(ModelObject, base::Object)
protected:
    mutable std::mutex fieldsMutex_;
};

// Texts from the store: the field's bytes up to its first zero, decoded as
// UTF-8; bytes that are not UTF-8 (a text cut inside a character) give no
// text.
template <std::size_t N>
String recordText(const char (&field)[N]) {
    return String::fromUTF8Field(field, N);
}

}  // namespace orvo::model

#define ORVO_MODEL_SCALAR(Type, name, Name, initial) \
public:                                              \
    Type name() const {                              \
        return name##_.load();                       \
    }                                                \
    void set##Name(Type value) {                     \
        name##_.store(value);                        \
    }                                                \
                                                     \
private:                                             \
    std::atomic<Type> name##_{initial};

#define ORVO_MODEL_REF(Type, name, Name)        \
public:                                         \
    Type name() const {                         \
        std::lock_guard lock(fieldsMutex_);     \
        return name##_;                         \
    }                                           \
    void set##Name(const Type& value) {         \
        Type old;                               \
        {                                       \
            std::lock_guard lock(fieldsMutex_); \
            old = std::move(name##_);           \
            name##_ = value;                    \
        }                                       \
    }                                           \
                                                \
private:                                        \
    Type name##_;

#define ORVO_MODEL_INT(name, Name) ORVO_MODEL_SCALAR(int32_t, name, Name, 0)
#define ORVO_MODEL_BOOL(name, Name) ORVO_MODEL_SCALAR(bool, name, Name, false)
#define ORVO_MODEL_TEXT(name, Name) ORVO_MODEL_REF(::orvo::base::String, name, Name)
