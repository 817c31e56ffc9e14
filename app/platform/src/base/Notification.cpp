/*
 * Delivers named notifications inside the process: post runs the action of each matching observer
 * on the calling thread, before it returns. Observers and objects are held weakly, so registering
 * does not keep them alive, and post drops the entries of observers that are gone.
 */
#include <orvo/base/Notification.h>

namespace orvo::base {

ORVO_DEFINE_CLASS(Notification, Object, [](ClassInfo&) {})

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* c = new NotificationCenter;
    return *c;
}

void NotificationCenter::addObserver(const Id& observer, std::string action, std::string name,
                                     const Id& object) {
    std::lock_guard lock(mutex_);
    // The raw pointer serves only for comparison and still identifies an observer whose weak
    // reference has expired. The last flag tells "any object" from an object that has since died,
    // as both lock to null.
    entries_.push_back(
        {observer, observer.get(), std::move(action), std::move(name), object, !object});
}

void NotificationCenter::removeObserver(const Object* observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.key == observer; });
}

void NotificationCenter::removeObserver(const Object* observer, const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.key == observer && e.name == name; });
}

void NotificationCenter::post(const std::string& name, const Id& object,
                              std::map<std::string, std::any> userInfo) {
    auto note = make<Notification>(name, object, std::move(userInfo));
    // Strong references keep the observers alive until their actions ran. The actions run without
    // the lock, so they may add, remove or post.
    std::vector<std::pair<Id, std::string>> targets;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& e) { return e.observer.expired(); });
        for (const auto& e : entries_) {
            if (e.name != name) continue;
            if (!e.anyObject && e.object.lock() != object) continue;
            if (auto o = e.observer.lock()) targets.emplace_back(o, e.action);
        }
    }
    for (auto& [o, action] : targets) o->perform(action, note);
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Counts registrations, so an observer added twice counts twice.
    for (const auto& e : entries_)
        if (e.name == name && !e.observer.expired()) ++n;
    return n;
}

}  // namespace orvo::base
