/*
 * Shows a fixed status text and spins the activity indicator while its view is on screen, with
 * appear and disappear as a matching pair; an outlet that is not connected is skipped.
 */
#include "OrvoWaitingView.h"

#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(OrvoWaitingView, ui::View, [](base::ClassInfo& c) {
    c.factory<OrvoWaitingView>();
    c.outlet("m_activeView", &OrvoWaitingView::m_activeView);
    c.outlet("m_waitingStatusTable", &OrvoWaitingView::m_waitingStatusTable);
})

void OrvoWaitingView::viewDidLoad() {
    if (m_waitingStatusTable) m_waitingStatusTable->setText("Please waiting...");
}

void OrvoWaitingView::viewWillAppear(bool) {
    if (m_activeView) m_activeView->startAnimating();
}

void OrvoWaitingView::viewWillDisappear(bool) {
    if (m_activeView) m_activeView->stopAnimating();
}

}  // namespace orvo::app
