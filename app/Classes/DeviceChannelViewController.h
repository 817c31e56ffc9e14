// The channel picker: the application delegate's devices, one row each; its
// style decides what choosing a channel does (1: channel configuration).
#pragma once

#include "AppTypes.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include "orvo/ui/TableView.h"

namespace orvo::app {

class ZanUIDec;

class DeviceChannelViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
    ORVO_OBJECT(DeviceChannelViewController, ui::ViewController)
public:
    // The interface file "DeviceChannel" (both idioms).
    explicit DeviceChannelViewController(const String& nibName) : ui::ViewController(nibName) {}

    base::ArrayRef<model::DeviceInfo> m_deviceArray() const { return m_deviceArray_; }
    void setM_deviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    base::ArrayRef<model::GroupInfo> m_groupArray() const { return m_groupArray_; }
    void setM_groupArray(const base::ArrayRef<model::GroupInfo>& a) { m_groupArray_ = a; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    // 0 favourites, 1 channel configuration, 3 record search.
    int m_tableStyle() const { return m_tableStyle_; }
    void setM_tableStyle(int style) { m_tableStyle_ = style; }
    // Style 3: the record search form that receives the choice.
    Ref<ui::ViewController> m_parentController() const { return m_parentController_; }
    void setM_parentController(const Ref<ui::ViewController>& c) { m_parentController_ = c; }

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;

    Ref<ui::TableView> m_tableView;
    Ref<ui::ActivityIndicatorView> m_activeView;

private:
    base::ArrayRef<model::DeviceInfo> m_deviceArray_;
    base::ArrayRef<model::GroupInfo> m_groupArray_;
    Ref<ZanUIDec> m_zanUIDec_;
    int m_tableStyle_ = 0;
    Ref<ui::ViewController> m_parentController_;
};

}  // namespace orvo::app
