// Settings (built-in defaults, then a settings file, then the environment),
// the Documents folder, the bundle's resources and the localized strings.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <orvo/base/String.h>

namespace orvo::base {

// Each key may have a default, a value in the settings file (a JSON object
// of texts) and an environment variable "ORVO_" plus the key in capitals;
// the later ones win. The file is the one named by ORVO_SETTINGS, else
// $XDG_CONFIG_HOME/orvo/settings.json (~/.config when unset).
// Keys used by the platform: "documents", "resources", "language".
class Settings {
public:
    static Settings& shared();
    void setDefault(const std::string& key, const std::string& value);
    // The value, or "" when no layer has the key.
    std::string value(const std::string& key) const;
    std::optional<std::string> find(const std::string& key) const;
    // Rereads the settings file; false (and no file values) when it exists
    // but is not a JSON object of texts.
    bool reload();

private:
    // Test harnesses set values that win over every layer (SettingsTesting,
    // in orvo_platform_testing); the app has none.
    friend class SettingsTesting;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> defaults_, file_, overrides_;
    bool loaded_ = false;
    void loadLocked() const;
};

// Parses a settings document; nullopt when it is not a JSON object whose
// values are all texts.
std::optional<std::map<std::string, std::string>> parseSettingsText(const std::string& text);

namespace paths {
// The Documents folder of the app, its store, photos and recordings: the
// "documents" setting ($ORVO_DOCUMENTS over the settings file; a leading
// "~" is the home folder), else $XDG_DATA_HOME/orvo/Documents
// (~/.local/share when unset); its missing parts made (mode 0700).
std::string documents();
// The bundle's resource folder: the "resources" setting ($ORVO_RESOURCES),
// else the app's resource folder of the build.
std::string resources();
}  // namespace paths

class Bundle {
public:
    static Bundle& main();
    std::string resourcePath() const { return paths::resources(); }
    // The resource's full path, absent when the bundle has no such file.
    // A type without a name's extension is appended with a dot.
    String pathForResource(const String& name, const String& type) const;
};

// The text for the key in the bundle's strings table
// (strings/<language>.json, language setting default "en"); the key itself
// when the table lacks it.
String localized(const String& key);
// Forgets the loaded table (after the resources or the language changed).
void reloadLocalizedStrings();
// Parses a strings table; nullopt when it is not a JSON object of texts.
std::optional<std::map<std::u16string, String>> parseStringsTable(const std::string& text);

}  // namespace orvo::base
