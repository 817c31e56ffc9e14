/*
 * Sets and clears overrides in the shared settings object, holding that object's own mutex for
 * each change to the table.
 */
#include <orvo/base/SettingsTesting.h>

namespace orvo::base {

void SettingsTesting::setOverride(const std::string& key, const std::string& value) {
    auto& s = Settings::shared();
    std::lock_guard lock(s.mutex_);
    s.overrides_[key] = value;
}

void SettingsTesting::clearOverrides() {
    auto& s = Settings::shared();
    std::lock_guard lock(s.mutex_);
    s.overrides_.clear();
}

}  // namespace orvo::base
