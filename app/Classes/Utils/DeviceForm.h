// Pieces shared by the new-device and device edit forms: the row tags,
// labels and placeholders, the keystroke filter, the IP address rule, the
// parsing of the rows into a device object, the validation with its alerts
// and the channel names.
#pragma once

#include <map>
#include <vector>

#include "AppTypes.h"
#include <dbstore/DBInterface.h>
#include "DeviceInfo.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {
class ZanUIDec;
}

namespace orvo::app::deviceform {

// Register modes.
inline constexpr int kRegIP = 0;
inline constexpr int kRegDomain = 1;
inline constexpr int kRegDDNS = 2;

// Row tags: row i has tag kFirstTag + i.
enum Tag {
    kTagName = 1002,
    kTagRegMode = 1003,
    kTagAddress = 1004,
    kTagPort = 1005,
    kTagUserName = 1006,
    kTagPassword = 1007,
    kTagChannels = 1008,
};
inline constexpr int kFirstTag = kTagName;
inline constexpr int kRowCount = 7;
// The key label of every row.
inline constexpr int kKeyLabelTag = 1000;

// Byte limits of the stored texts, in UTF-8.
inline constexpr std::size_t kNameLimit = 32;
inline constexpr std::size_t kAddressLimit = 128;
inline constexpr std::size_t kUserNameLimit = 32;
inline constexpr std::size_t kPasswordLimit = 16;
inline constexpr std::size_t kChannelNameLimit = 16;
inline constexpr int kMaxPort = 65535;
inline constexpr int kMaxChannels = 64;

using Values = std::map<int, String>;

// The seven localized row labels for the IP and domain modes, or for DDNS.
std::vector<String> labels(bool ddns);
// The localized placeholders by row (none for the register-mode row).
std::vector<String> placeholders();
// "IP", "Domain" or, for any other mode, "DDNS" (localized).
String regModeText(int mode);

// The forms' keystroke filter for the field of the given tag.
bool allowKeystroke(const ui::TextField& field, base::Range range, const String& text);
// Four dotted decimal fields of at most three digits (whole text, at most
// 15 bytes), the first 1 to 255 and the others 0 to 255, or all four 0.
bool isValidIP(const String& text);

// Writes the working values into the device; regType is the mode the form
// has chosen (it decides whether the address row is the DDNS server).
void parseRows(const Values& values, int regType, model::DeviceInfo& device);
// The checks of a whole entry; the first failing one shows its alert and
// the answer is false. Outside DDNS the DDNS server address is cleared.
bool validate(model::DeviceInfo& device);

// The editable fields in a store record, each text at most its byte limit
// (channel entries left as the record's constructor made them).
void fillRecord(STRU_DEVICE_INFOEX& record, const model::DeviceInfo& device);
// Channel entry of the record from a channel.
void fillChannel(STRU_CHANNEL_INFO& entry, int channelNo, int streamType, const String& name);

// "Channel n" with the localized word, n counted from 1.
String channelName(int index);
// A new channel list of count default channels (sub stream, default names).
ArrayRef<model::ChannelInfo> defaultChannels(int count);

// A row cell of the forms: the key label, and either a text field with the
// row's tag (target and delegate: the form) or the register-mode value label.
Ref<ui::TableViewCell> makeRowCell(int row, const Ref<ZanUIDec>& geometry, const Id& form,
                                   const String& placeholder);

// Opaque grey with red, green and blue v/255.
Ref<ui::Color> grey(int v);

}  // namespace orvo::app::deviceform
