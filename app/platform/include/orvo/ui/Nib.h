// Interface files: JSON documents under the bundle's ui/ folder, one per
// screen ("Name.json"; per idiom variants are separate files).
//
// {
//   "objects": [ {"class": "View", "id": "root", "frame": [0, 0, 320, 460],
//                 "subviews": [ {"class": "Button", "id": "ok", "title": "OK"} ]} ],
//   "connections": [
//     {"outlet": "view", "from": "owner", "to": "root"},
//     {"event": "touchUpInside", "from": "ok", "to": "owner", "action": "okClick:"} ]
// }
//
// Every object names a registered class; "owner" stands for the file's
// owner. Properties are those of the platform class the object derives
// from. The loader fails with NibError on bad JSON, an unknown class,
// property, object id or event, a missing outlet or one of the wrong
// class, and a missing action.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <orvo/ui/Geometry.h>

namespace orvo::ui {

class NibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace nib {
// Registers the platform's own classes (done by every load as well).
void registerPlatformClasses();
bool exists(const String& name);
// The file's top-level objects in file order; outlets of the owner are set.
std::vector<Id> load(const String& name, const Id& owner);
std::vector<Id> loadText(const std::string& json, const Id& owner, const std::string& fileName);
}  // namespace nib

}  // namespace orvo::ui
