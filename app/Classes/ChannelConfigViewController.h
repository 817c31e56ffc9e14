// The channel configuration screen: the channel's name (kept in the local
// store) and the compression settings of one stream block (written to the
// device on a worker). The values come from the record the channel picker
// read and are chosen from the channel's ability lists.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "AppTypes.h"
#include "ChannelConfigInfo.h"
#include "CompressionCfgAbility/CCompressionCfgAbility.h"
#include "DeviceInfo.h"
#include "Utils/Worker.h"
#include <netsdk/NetSdk.h>
#include <orvo/ui/TableView.h>

namespace orvo::app {

class ZanUIDec;

class ChannelConfigViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public ui::TextFieldDelegate {
    ORVO_OBJECT(ChannelConfigViewController, ui::ViewController)
public:
    static constexpr int kRowCount = 9;
    static constexpr int kNameFieldTag = 1002;
    static constexpr int kValueLabelTag = 1001;

    // The interface file "ChannelConfig" (both idioms).
    explicit ChannelConfigViewController(const String& nibName) : ui::ViewController(nibName) {}

    Ref<model::DeviceInfo> m_deviceInfo() const { return m_deviceInfo_; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    Ref<model::ChannelInfo> m_channelInfo() const { return m_channelInfo_; }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { m_channelInfo_ = c; }
    const NET_DVR_COMPRESSIONCFG_V30& m_compressionCfg() const { return m_compressionCfg_; }
    void setM_compressionCfg(const NET_DVR_COMPRESSIONCFG_V30& cfg) { m_compressionCfg_ = cfg; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    std::shared_ptr<CCompressionCfgAbility> compressionCfgAbility() const {
        return compressionCfgAbility_;
    }
    void setCompressionCfgAbility(std::shared_ptr<CCompressionCfgAbility> a) {
        compressionCfgAbility_ = std::move(a);
    }
    Ref<ChannelConfigInfo> m_channelConfigInfo() const { return m_channelConfigInfo_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void save(const Id& sender);
    // Main thread: a boxed flag, YES unlocks the table and stops the spinner.
    void setActiveView_InterfaceEnable(const Id& flag);
    void navigationToNextView();
    void resetConfigParam();
    int abilityTypeByRow(int row) const;
    void textFieldEditingDidEndOnExit(const Id& sender);

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return kRowCount; }
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                   ui::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath path) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }

    void textFieldDidBeginEditing(ui::TextField& field) override;
    bool textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                         const String& text) override;
    bool canPerformAction(const std::string& action, const Id& sender) override;

    Ref<ui::TableView> m_tableView;
    Ref<ui::ActivityIndicatorView> m_activeView;

private:
    // The block a save writes: the main stream's while customising it, else
    // the sub stream's.
    NET_DVR_COMPRESSION_PARA& editedBlock();
    void writeFinished(bool ok, unsigned error);
    void takeEditedName();

    std::vector<String> m_fieldLabels_;
    Ref<ChannelConfigInfo> m_channelConfigInfo_;
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    Ref<ui::TextField> m_textFieldBeingEdited_;
    NET_DVR_COMPRESSIONCFG_V30 m_compressionCfg_{};
    Ref<ZanUIDec> m_zanUIDec_;
    std::shared_ptr<CCompressionCfgAbility> compressionCfgAbility_;
    bool writing_ = false;
    Worker m_writeWorker_;
};

}  // namespace orvo::app
