/*
 * Turns the rows of a device form into a checked device object and on into a store record. Each
 * row is known by its tag, which ties together the cell from makeRowCell, the keystroke filter and
 * the value map that parseRows reads. The filter judges only plain insertions, so validate has to
 * run on the parsed device before fillRecord, which cuts long texts without any message. The
 * register mode decides whether the address row holds the device's own address or the DDNS server.
 */
#include "DeviceForm.h"

#include <cstdio>

#include "FormSupport.h"
#include "ZanUIDec.h"
#include <orvo/base/Settings.h>

namespace orvo::app::deviceform {

namespace {

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The numeric rows take a keystroke while the would-be text, the current
// text with the insertion at its end, still reads as 1 to max.
bool allowNumber(const ui::TextField& field, const String& text, int max) {
    const String next = field.text().appending(text);
    // From two characters on the last one must be a digit, so "80a" is refused before its value is
    // read; a single character is left to the range test.
    if (next.length() >= 2 && !isDigit(next.characterAt(next.length() - 1))) return false;
    const int value = next.intValue();
    // For the port, "6553" followed by "5" gives 65535 and passes, while "6" gives 65536 and is
    // refused. The lower bound of 1 keeps a 0 from being typed into an empty field.
    return value >= 1 && value <= max;
}

}  // namespace

Ref<ui::Color> grey(int v) {
    return form::greyColor(v);
}

std::vector<String> labels(bool ddns) {
    std::vector<String> out;
    for (const char* key : {ddns ? "Device Alias name" : "Device name", "Register mode",
                            ddns ? "DNS" : "Address", "Port", "User name", "Password", "Chann No."})
        out.push_back(base::localized(key));
    return out;
}

std::vector<String> placeholders() {
    std::vector<String> out;
    for (const char* key : {"input device name", "", "input address", "input port",
                            "input user name", "input password", "input chan no."})
        out.push_back(*key ? base::localized(key) : String(""));
    return out;
}

String regModeText(int mode) {
    switch (mode) {
        case kRegIP:
            return base::localized("IP");
        case kRegDomain:
            return base::localized("Domain");
        default:
            return base::localized("DDNS");
    }
}

bool allowKeystroke(const ui::TextField& field, base::Range range, const String& text) {
    using form::FieldKind;
    if (text.isEqual("\n")) return true;
    // Deleting or overtyping passes whatever the new text is, so the lengths and number ranges
    // have to be checked again in validate.
    if (range.length != 0) return true;
    switch (field.tag()) {
        case kTagName:
            return form::allowTextKeystroke(field, range, text, FieldKind::Name, kNameLimit);
        case kTagAddress:
            return form::allowTextKeystroke(field, range, text, FieldKind::Text, kAddressLimit);
        case kTagPort:
            return !form::isRefusedText(text, FieldKind::Text) &&
                   allowNumber(field, text, kMaxPort);
        case kTagUserName:
            return form::allowTextKeystroke(field, range, text, FieldKind::Text, kUserNameLimit);
        case kTagPassword:
            return form::allowTextKeystroke(field, range, text, FieldKind::Text, kPasswordLimit);
        case kTagChannels:
            return !form::isRefusedText(text, FieldKind::Text) &&
                   allowNumber(field, text, kMaxChannels);
        default:
            return !form::isRefusedText(text, FieldKind::Text);
    }
}

bool isValidIP(const String& text) {
    const std::string bytes = text.utf8();
    // Only digits and dots may reach sscanf, because %u would also accept leading spaces and a
    // sign.
    for (char c : bytes)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    if (bytes.size() > 15) return false;
    unsigned f[4] = {};
    int used = 0;
    // %n stores how many bytes were read, and comparing that with the whole length refuses
    // trailing text: "1.2.3.4.5" matches four fields but only 7 of its 9 bytes. %3u stops after
    // three digits, so "1234.1.1.1" fails at the missing dot.
    if (std::sscanf(bytes.c_str(), "%3u.%3u.%3u.%3u%n", &f[0], &f[1], &f[2], &f[3], &used) != 4 ||
        static_cast<std::size_t>(used) != bytes.size())
        return false;
    if (f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 0) return true;
    return f[0] >= 1 && f[0] <= 255 && f[1] <= 255 && f[2] <= 255 && f[3] <= 255;
}

// Only tags present in the map are written, so a missing row leaves the device's old value in
// place. The address row is judged by regType, not by the mode already stored in the device.
void parseRows(const Values& values, int regType, model::DeviceInfo& device) {
    for (const auto& [tag, value] : values) {
        const String v = value.isNil() ? String("") : value;
        switch (tag) {
            case kTagName:
                device.setChDeviceName(v.trimmingWhitespace());
                break;
            case kTagRegMode:
                device.setNRegType(regType);
                break;
            case kTagAddress:
                // One of the two addresses is filled and the other emptied, so switching the mode
                // leaves no old address behind.
                if (regType == kRegDDNS) {
                    device.setChDNSAddr(v.trimmingWhitespace());
                    device.setChDeviceAddr("");
                } else {
                    device.setChDeviceAddr(v.trimmingWhitespace());
                    device.setChDNSAddr("");
                }
                break;
            case kTagPort:
                device.setNDevicePort(v.intValue());
                break;
            case kTagUserName:
                device.setChLoginName(v.trimmingWhitespace());
                break;
            case kTagPassword:
                // The password is the one text stored untrimmed, as spaces may belong to it.
                device.setChPassWord(v);
                break;
            case kTagChannels:
                device.setNChannelNum(v.intValue());
                break;
            default:
                break;
        }
    }
}

// The order of the checks decides which message the user sees when several things are wrong,
// because the first failure returns. Emptiness is tested before length, and a port or channel
// count of 0 is reported as missing rather than invalid.
bool validate(model::DeviceInfo& device) {
    const auto fail = [](const char* message) {
        form::showWarning(message);
        return false;
    };
    const String name = device.chDeviceName();
    const String address = device.chDeviceAddr();
    const String dns = device.chDNSAddr();
    const int mode = device.nRegType();
    const int port = device.nDevicePort();
    const int channels = device.nChannelNum();
    if (name.isEmpty()) return fail("Device name cannot be null");
    if (name.utf8Length() > kNameLimit)
        return fail("Length of device name cannot exceed 32 characters");
    if (mode != kRegDDNS && address.isEmpty()) return fail("Device address cannot be null");
    if (address.utf8Length() > kAddressLimit)
        return fail("Length of device address cannot exceed 128 characters");
    // A domain is checked only for emptiness and length; the dotted form is required in IP mode
    // alone.
    if (mode == kRegIP && !isValidIP(address)) return fail("Device address is invalid");
    if (port == 0) return fail("Device port cannot be null");
    // A pasted port passes the keystroke filter; the SDK takes 16 bits.
    if (port < 1 || port > kMaxPort) return fail("Device port is invalid");
    if (device.chLoginName().isEmpty()) return fail("Device user name cannot be null");
    if (device.chLoginName().utf8Length() > kUserNameLimit)
        return fail("Length of device user name cannot exceed 32 characters");
    if (device.chPassWord().utf8Length() > kPasswordLimit)
        return fail("Length of device password cannot exceed 16 characters");
    if (channels == 0) return fail("Device channel No. cannot be null");
    if (channels < 1 || channels > kMaxChannels) return fail("Device channel No. is invalid");
    if (mode == kRegDDNS && dns.isEmpty()) return fail("Device DNS address is invalid");
    if (mode == kRegDDNS && dns.utf8Length() > kAddressLimit)
        return fail("Length of device DNS addr cannot exceed 128 characters");
    // This is the only change made to the device, and it comes after the last check, so a refused
    // entry stays as it was.
    if (mode != kRegDDNS) device.setChDNSAddr("");
    return true;
}

void fillRecord(STRU_DEVICE_INFOEX& record, const model::DeviceInfo& device) {
    record.nRegType = device.nRegType();
    record.nDevicePort = device.nDevicePort();
    record.nChannelNum = device.nChannelNum();
    form::copyUTF8(record.chDeviceName, device.chDeviceName(), kNameLimit);
    form::copyUTF8(record.chDeviceAddr, device.chDeviceAddr(), kAddressLimit);
    form::copyUTF8(record.chLoginName, device.chLoginName(), kUserNameLimit);
    form::copyUTF8(record.chPassWord, device.chPassWord(), kPasswordLimit);
    form::copyUTF8(record.chDDNSAddr, device.chDNSAddr(), kAddressLimit);
}

void fillChannel(STRU_CHANNEL_INFO& entry, int channelNo, int streamType, const String& name) {
    entry.nChannelNo = channelNo;
    entry.nStreamType = streamType;
    form::copyUTF8(entry.chChannelName, name, kChannelNameLimit);
}

String channelName(int index) {
    return String::format("%@ %d", base::localized("Channel"), index + 1);
}

ArrayRef<model::ChannelInfo> defaultChannels(int count) {
    auto channels = base::makeArray<model::ChannelInfo>();
    for (int i = 0; i < count; ++i) {
        auto c = base::make<model::ChannelInfo>();
        // The stored number counts from 0 while the name counts from 1, so channel 0 is shown as
        // "Channel 1".
        c->setNChannelNo(i);
        c->setNStreamType(2);
        c->setChChannelName(channelName(i));
        channels->add(c);
    }
    return channels;
}

Ref<ui::TableViewCell> makeRowCell(int row, const Ref<ZanUIDec>& geometry, const Id& form,
                                   const String& placeholder) {
    const int tag = kFirstTag + row;
    // Row 1 has tag 1003, the register mode, and row 6 has 1008, the channel count. The identifier
    // holds the row number, so the cells of two different rows do not share one.
    auto cell = base::make<ui::TableViewCell>(ui::CellStyle::Default,
                                              String::format("DeviceFormCell%d", row));
    // Without a geometry object the views get an empty frame and keep their default background.
    auto key = base::make<ui::Label>(geometry ? geometry->m_DeviceKeyLabelRect() : ui::Rect{});
    key->setTextAlignment(ui::TextAlignment::Left);
    key->setFont(ui::Font::boldSystemFont(16));
    if (geometry) key->setBackgroundColor(geometry->m_DevDetailKeyLabelColor());
    key->setTag(kKeyLabelTag);
    cell->contentView()->addSubview(key);
    if (tag == kTagRegMode) {
        auto value =
            base::make<ui::Label>(geometry ? geometry->m_DeviceValLabelRect() : ui::Rect{});
        value->setFont(ui::Font::systemFont(16));
        if (geometry) value->setBackgroundColor(geometry->m_DevChanConfigKeyLabelColor());
        value->setTextColor(grey(115));
        value->setTag(kTagRegMode);
        cell->contentView()->addSubview(value);
        cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
        cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
        return cell;
    }
    auto field =
        base::make<ui::TextField>(geometry ? geometry->m_DeviceValTextFieldRect() : ui::Rect{});
    field->setTextAlignment(ui::TextAlignment::Left);
    field->setClearButtonMode(ui::ClearButtonMode::Always);
    field->setFont(ui::Font::systemFont(16));
    field->setReturnKeyType(ui::ReturnKeyType::Done);
    field->setTextColor(grey(115));
    field->setPlaceholder(placeholder);
    // allowKeystroke picks its rule by this tag, so a field with another tag would be held to the
    // wrong limit.
    field->setTag(tag);
    if (tag == kTagPort || tag == kTagChannels) field->setKeyboardType(ui::KeyboardType::NumberPad);
    if (tag == kTagPassword) field->setSecureTextEntry(true);
    field->setDelegate(form);
    field->addTarget(form, "textFieldDone:", ui::ControlEvent::EditingDidEndOnExit);
    cell->contentView()->addSubview(field);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    return cell;
}

}  // namespace orvo::app::deviceform
