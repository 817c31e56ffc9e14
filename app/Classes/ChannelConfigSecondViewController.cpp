/*
 * Lists the values one setting may take and writes the tapped one into the model shared with the
 * configuration screen. The view type picks both the ability list and the model field, so it, the
 * model and the ability object have to be set before the view loads. A tap stores the value, pops
 * this list, and then has the screen beneath refresh itself from the same model.
 */
#include "ChannelConfigSecondViewController.h"

#include "AlarmController.h"
#include "ChannelConfigViewController.h"
#include "OrvoAppState.h"
#include "Utils/FormSupport.h"
#include "ZanUIDec.h"
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(ChannelConfigSecondViewController, ui::TableViewController,
                  [](base::ClassInfo& c) {
                      c.action("showAllAlarms:", &ChannelConfigSecondViewController::showAllAlarms);
                  })

uint32_t ChannelConfigSecondViewController::abilityType() const {
    return m_channelConfigInfo_ ? m_channelConfigInfo_->abilityTypeOfRow(m_viewType_) : 0;
}

void ChannelConfigSecondViewController::viewDidLoad() {
    tableView()->setBackgroundColor(form::greyColor(203));
    // Looked up once per load, because a tap leaves the list at once. Without the model or the
    // ability object it is -1, which matches no row, so no check mark is drawn.
    m_selectedItemIndex_ = compressionCfgAbility_ && m_channelConfigInfo_
                               ? compressionCfgAbility_->GetParamNoByValue(
                                     abilityType(), m_channelConfigInfo_->valueForRow(m_viewType_))
                               : -1;
    ui::TableViewController::viewDidLoad();
    AlarmController::installShowAllAlarmsBarButton(*this);
}

int ChannelConfigSecondViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return compressionCfgAbility_
               ? static_cast<int>(compressionCfgAbility_->GetParamCount(abilityType()))
               : 0;
}

Ref<ui::TableViewCell> ChannelConfigSecondViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    static const char* const kId = "ChannelConfigSecondViewCellIdentifier";
    auto cell = table.dequeueReusableCellWithIdentifier(kId);
    if (!cell)
        cell = form::listCell(
            kId, m_zanUIDec_ ? m_zanUIDec_->m_ChannelConfigSecondKeyLabelRect() : ui::Rect{},
            m_zanUIDec_ ? m_zanUIDec_->m_DevChanConfigKeyLabelColor() : nullptr);
    const char* text = compressionCfgAbility_ ? compressionCfgAbility_->GetParamDescribeByNo(
                                                    abilityType(), static_cast<uint32_t>(path.row))
                                              : nullptr;
    // A null description becomes an empty label, which also clears the text of a reused cell.
    if (auto label = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(1000)))
        label->setText(String::fromUTF8(text ? text : ""));
    cell->setAccessoryType(path.row == m_selectedItemIndex_ ? ui::CellAccessory::Checkmark
                                                            : ui::CellAccessory::None);
    return cell;
}

void ChannelConfigSecondViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&,
                                                                         ui::IndexPath path) {
    if (!compressionCfgAbility_ || !m_channelConfigInfo_) return;
    const int value =
        compressionCfgAbility_->GetParamValueByNo(abilityType(), static_cast<uint32_t>(path.row));
    // Stored before the pop, so the value is kept even if the controller found beneath is not the
    // configuration screen.
    m_channelConfigInfo_->setValueForRow(m_viewType_, value);
    auto state = OrvoAppState::shared();
    auto nav = state && state->ovroNavViewController() ? state->ovroNavViewController()
                                                       : navigationController();
    if (!nav) return;
    nav->popViewControllerAnimated(true);
    // Has to follow the pop, since before it the top controller would still be this list.
    auto screen = std::dynamic_pointer_cast<ChannelConfigViewController>(nav->topViewController());
    if (!screen) return;
    // Rows 1 and 2 decide which set of values the other six rows show, so those are loaded again
    // before the table redraws. Choosing value 0 in row 2, for example, brings in the main
    // stream's block.
    if (m_viewType_ == 1 || m_viewType_ == 2) screen->resetConfigParam();
    if (screen->m_tableView) screen->m_tableView->reloadData();
}

void ChannelConfigSecondViewController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

}  // namespace orvo::app
