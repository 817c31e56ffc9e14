/*
 * Ties the panel's outlets and actions to the names used by its interface file, gives up the
 * keyboard on Return and colours the controls on drawing.
 */
#include "BookMarkPanelView.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(BookMarkPanelView, ui::View, [](base::ClassInfo& c) {
    c.factory<BookMarkPanelView>();
    c.outlet("m_saveBtn", &BookMarkPanelView::m_saveBtn);
    c.outlet("m_bookMarkText", &BookMarkPanelView::m_bookMarkText);
    c.action("textFieldEditingDidEndOnExit:", &BookMarkPanelView::textFieldEditingDidEndOnExit);
    c.action("onClickSaveBtn:", &BookMarkPanelView::onClickSaveBtn);
})

void BookMarkPanelView::textFieldEditingDidEndOnExit(const Id&) {
    if (m_bookMarkText) m_bookMarkText->resignFirstResponder();
}

void BookMarkPanelView::drawRect(ui::Rect) {
    // Outlets are null until the interface file is loaded, hence the check before each use.
    if (m_saveBtn) m_saveBtn->setTitleColor(ui::Color::whiteColor(), ui::ControlState::Normal);
    if (m_bookMarkText) m_bookMarkText->setTextColor(ui::Color::blackColor());
}

}  // namespace orvo::app
