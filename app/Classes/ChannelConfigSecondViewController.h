// The values the channel's ability allows for one row of the channel
// configuration screen, a check mark on the current one; a tap stores the
// value in the screen's model and returns.
#pragma once

#include <memory>

#include "AppTypes.h"
#include "ChannelConfigInfo.h"
#include "CompressionCfgAbility/CCompressionCfgAbility.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class ZanUIDec;

class ChannelConfigSecondViewController : public ui::TableViewController {
    ORVO_OBJECT(ChannelConfigSecondViewController, ui::TableViewController)
public:
    explicit ChannelConfigSecondViewController(ui::TableViewStyle style)
        : ui::TableViewController(style) {}

    // The configuration screen's row, 1 to 8.
    int m_viewType() const { return m_viewType_; }
    void setM_viewType(int t) { m_viewType_ = t; }
    Ref<ChannelConfigInfo> m_channelConfigInfo() const { return m_channelConfigInfo_; }
    void setM_channelConfigInfo(const Ref<ChannelConfigInfo>& m) { m_channelConfigInfo_ = m; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    void setCompressionCfgAbility(std::shared_ptr<CCompressionCfgAbility> a) {
        compressionCfgAbility_ = std::move(a);
    }
    // The list position of the current value, -1 when the list lacks it.
    int m_selectedItemIndex() const { return m_selectedItemIndex_; }
    // The ability type of the view type (0 for any other).
    uint32_t abilityType() const;

    void viewDidLoad() override;
    void showAllAlarms(const Id& sender);

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath path) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }

private:
    int m_viewType_ = 0;
    Ref<ChannelConfigInfo> m_channelConfigInfo_;
    int m_selectedItemIndex_ = -1;
    Ref<ZanUIDec> m_zanUIDec_;
    std::shared_ptr<CCompressionCfgAbility> compressionCfgAbility_;
};

}  // namespace orvo::app
