// Named notifications with an object and user info, delivered on the
// posting thread to observers' actions (the notification is the argument).
#pragma once

#include <any>
#include <map>
#include <string>

#include <orvo/base/Object.h>

namespace orvo::base {

class Notification : public Object {
    ORVO_OBJECT(Notification, Object)
public:
    Notification(std::string name, Id object, std::map<std::string, std::any> userInfo)
        : name(std::move(name)), object(std::move(object)), userInfo(std::move(userInfo)) {}
    const std::string name;
    const Id object;
    const std::map<std::string, std::any> userInfo;
    // The user-info value of that type, or null.
    template <class T>
    const T* info(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();
    // Observers are not kept alive; an observer that went away is skipped.
    // A null object observes the name from every sender.
    void addObserver(const Id& observer, std::string action, std::string name,
                     const Id& object = nullptr);
    void removeObserver(const Object* observer);
    void removeObserver(const Object* observer, const std::string& name);
    void post(const std::string& name, const Id& object = nullptr,
              std::map<std::string, std::any> userInfo = {});
    std::size_t observerCount(const std::string& name) const;

private:
    struct Entry {
        WeakRef<Object> observer;
        const Object* key;
        std::string action;
        std::string name;
        WeakRef<Object> object;
        bool anyObject;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace orvo::base
