/*
 * Finds text settings by key in several layers and derives folders, resource paths and translated
 * texts from them. Settings::find() asks the overrides, then the environment, then a JSON file,
 * then the defaults, and the first layer that has the key wins. The settings file and the table of
 * translations are read on first need, each under its own mutex, and kept until their reload
 * function is called. Both JSON readers accept a file as a whole or not at all.
 */
#include <orvo/base/Settings.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef ORVO_APP_RESOURCES_DIR
#define ORVO_APP_RESOURCES_DIR "resources"
#endif

namespace orvo::base {

namespace fs = std::filesystem;

namespace {
// Unset and empty variables look the same here; find() uses getenv itself because it tells them
// apart.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
std::string envKey(const std::string& key) {
    std::string k = "ORVO_";
    // The key "documents" gives ORVO_DOCUMENTS. The cast to unsigned char is needed because
    // toupper is undefined for negative values, which a plain char can hold.
    for (char c : key) k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}
std::string readFile(const std::string& path, bool& exists) {
    std::ifstream in(path, std::ios::binary);
    exists = static_cast<bool>(in);
    std::ostringstream s;
    if (in) s << in.rdbuf();
    return s.str();
}
}  // namespace

std::optional<std::map<std::string, std::string>> parseSettingsText(const std::string& text) {
    // With exceptions switched off, malformed text comes back as a discarded value, tested on the
    // next line.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        // One value that is not a string rejects everything: {"a":"1","b":2} yields nothing, not
        // just a.
        if (!it.value().is_string()) return std::nullopt;
        out[it.key()] = it.value().get<std::string>();
    }
    return out;
}

Settings& Settings::shared() {
    static Settings* s = new Settings;
    return *s;
}

void Settings::setDefault(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    defaults_[key] = value;
}

// The caller holds mutex_.
void Settings::loadLocked() const {
    if (loaded_) return;
    auto* self = const_cast<Settings*>(this);
    // Set before reading, so a missing or malformed file is not tried again at every lookup but
    // waits for reload().
    self->loaded_ = true;
    self->file_.clear();
    std::string path = env("ORVO_SETTINGS");
    if (path.empty()) {
        std::string config = env("XDG_CONFIG_HOME");
        if (config.empty()) config = env("HOME").empty() ? "" : env("HOME") + "/.config";
        if (config.empty()) return;
        path = config + "/orvo/settings.json";
    }
    bool exists = false;
    std::string text = readFile(path, exists);
    if (!exists) return;
    if (auto parsed = parseSettingsText(text)) self->file_ = std::move(*parsed);
}

// False means that ORVO_SETTINGS names a file that can be opened but does not parse; a missing
// file is no error. After a failed parse the file layer is empty, and lookups fall through to the
// defaults.
bool Settings::reload() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    loadLocked();
    std::string path = env("ORVO_SETTINGS");
    if (path.empty()) return true;
    bool exists = false;
    std::string text = readFile(path, exists);
    return !exists || parseSettingsText(text).has_value();
}

std::optional<std::string> Settings::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
    // A variable that is set but empty counts as found and hides the file and the defaults.
    if (const char* e = std::getenv(envKey(key).c_str())) return std::string(e);
    loadLocked();
    if (auto it = file_.find(key); it != file_.end()) return it->second;
    if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
    return std::nullopt;
}

std::string Settings::value(const std::string& key) const {
    return find(key).value_or("");
}

namespace {
// $HOME, else the user's entry in the password database.
std::string homeFolder() {
    if (std::string home = env("HOME"); !home.empty()) return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r puts the strings of the entry into this buffer. pw_dir points into it, so the
    // folder is copied into the returned string before the buffer goes.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return "";
}
}  // namespace

std::string paths::documents() {
    std::string dir = Settings::shared().value("documents");
    // Expands "~" and "~/x" alone; a form such as "~name" stays as written.
    if (dir == "~" || dir.rfind("~/", 0) == 0) dir = homeFolder() + dir.substr(1);
    if (dir.empty()) {
        std::string data = env("XDG_DATA_HOME");
        if (data.empty()) data = homeFolder() + "/.local/share";
        dir = data + "/orvo/Documents";
    }
    // Every missing part of the path is made private to the user.
    for (std::size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/') ::mkdir(dir.substr(0, at).c_str(), 0700);
    // For "/a/b" the loop makes "/a", then "/a/b"; starting at 1 skips the leading slash. The
    // results of mkdir are not looked at, since it also fails for folders that exist, so the path
    // comes back whether or not it could be made.
    return dir;
}

std::string paths::resources() {
    std::string dir = Settings::shared().value("resources");
    return dir.empty() ? std::string(ORVO_APP_RESOURCES_DIR) : dir;
}

Bundle& Bundle::main() {
    static Bundle b;
    return b;
}

// Name "icon" with type "png" looks for icon.png; without a type the name is taken as it is. The
// result is nil unless a regular file is there, and the error code keeps a failing look at the
// disk from throwing.
String Bundle::pathForResource(const String& name, const String& type) const {
    if (name.isNil() || name.isEmpty()) return {};
    std::string file = name.utf8();
    if (!type.isNil() && !type.isEmpty()) file += "." + type.utf8();
    fs::path p = fs::path(resourcePath()) / file;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return {};
    return String::fromUTF8(p.string());
}

std::optional<std::map<std::u16string, String>> parseStringsTable(const std::string& text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    std::map<std::u16string, String> out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!it.value().is_string()) return std::nullopt;
        auto key = decodeUTF8(it.key());
        String value = String::fromUTF8(it.value().get<std::string>());
        if (!key || value.isNil()) return std::nullopt;
        out[*key] = value;
    }
    return out;
}

namespace {
struct StringsTable {
    std::mutex mutex;
    bool loaded = false;
    std::map<std::u16string, String> entries;
};
StringsTable& stringsTable() {
    static StringsTable* t = new StringsTable;
    return *t;
}
}  // namespace

// A text without a translation is returned unchanged, so the key doubles as the fallback.
String localized(const String& key) {
    auto& t = stringsTable();
    std::lock_guard lock(t.mutex);
    if (!t.loaded) {
        // Set first, so a missing table is looked for once. The language is read at this point
        // too; a later change of the setting shows after reloadLocalizedStrings().
        t.loaded = true;
        std::string language = Settings::shared().value("language");
        if (language.empty()) language = "en";
        bool exists = false;
        std::string text = readFile(paths::resources() + "/strings/" + language + ".json", exists);
        if (exists) {
            if (auto parsed = parseStringsTable(text)) t.entries = std::move(*parsed);
        }
    }
    auto it = t.entries.find(key.utf16());
    return it == t.entries.end() ? key : it->second;
}

void reloadLocalizedStrings() {
    auto& t = stringsTable();
    std::lock_guard lock(t.mutex);
    t.loaded = false;
    t.entries.clear();
}

}  // namespace orvo::base
