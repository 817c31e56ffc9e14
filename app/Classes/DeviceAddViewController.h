// The new-device form: seven rows (name, register mode, address, port, user
// name, password, channel count) checked on Save and stored with AddDevice;
// the device joins the application delegate's list. The device edit form
// builds on it.
#pragma once

#include <optional>

#include "AppTypes.h"
#include "DeviceInfo.h"
#include "Utils/DeviceForm.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class ZanUIDec;

class DeviceAddViewController : public ui::TableViewController, public ui::TextFieldDelegate {
    ORVO_OBJECT(DeviceAddViewController, ui::TableViewController)
public:
    explicit DeviceAddViewController(ui::TableViewStyle style) : ui::TableViewController(style) {}

    // The pending device; the register-mode picker writes its nRegType.
    Ref<model::DeviceInfo> m_deviceInfo() const { return m_deviceInfo_; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    ArrayRef<model::DeviceInfo> m_deviceArray() const { return m_deviceArray_; }
    void setM_deviceArray(const ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    const deviceform::Values& m_tempValues() const { return m_tempValues_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    virtual void save(const Id& sender);
    void cancel(const Id& sender);
    void textFieldDone(const Id& sender);
    // Writes the working values into the device.
    virtual void setDevideInfo(model::DeviceInfo& device);
    bool validateValue(model::DeviceInfo& device) { return deviceform::validate(device); }
    static bool isValidIP(const String& text) { return deviceform::isValidIP(text); }
    static String getRegStrByMode(int mode) { return deviceform::regModeText(mode); }

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                   ui::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath path) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }

    void textFieldDidBeginEditing(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;
    bool textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                         const String& text) override;
    bool canPerformAction(const std::string& action, const Id& sender) override;

protected:
    // The register mode the rows follow.
    virtual int currentRegMode() const;
    // The text a row shows when the working values lack its tag.
    virtual String storedValue(int) const { return String(""); }
    // The picker's view type for this form.
    virtual int pickerViewType() const { return 0; }
    // Pops the form and reloads the table of the screen then on top.
    void close();
    // The field being edited gives its text to the working values.
    void takeEditedText();

    Ref<model::DeviceInfo> m_deviceInfo_;
    ArrayRef<model::DeviceInfo> m_deviceArray_;
    Ref<ZanUIDec> m_zanUIDec_;
    deviceform::Values m_tempValues_;
    std::vector<String> m_fieldLabels_, m_fieldDDNSLabels_;
    const std::vector<String>* m_fieldCurLabels_ = nullptr;
    std::vector<String> m_tipValues_;
    Ref<ui::TextField> m_textFieldBeingEdited_;
};

}  // namespace orvo::app
