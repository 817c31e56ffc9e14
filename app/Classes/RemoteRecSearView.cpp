/*
 * Registers the record search form's view with a factory and named outlets, so that an interface
 * file can create it and connect its buttons and tables. No actions are registered here, so
 * reacting to the controls is left to other code.
 */
#include "RemoteRecSearView.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(RemoteRecSearView, ui::View, [](base::ClassInfo& c) {
    using V = RemoteRecSearView;
    c.factory<RemoteRecSearView>();
    c.outlet("m_devChaSearchBtn", &V::m_devChaSearchBtn);
    c.outlet("m_recTypSearchBtn", &V::m_recTypSearchBtn);
    c.outlet("m_startTimeSearchBtn", &V::m_startTimeSearchBtn);
    c.outlet("m_stopTimeSearchBtn", &V::m_stopTimeSearchBtn);
    c.outlet("m_searchRecFileBtn", &V::m_searchRecFileBtn);
    c.outlet("m_devChannelTable", &V::m_devChannelTable);
    c.outlet("m_recTypTable", &V::m_recTypTable);
    c.outlet("m_startTimeTable", &V::m_startTimeTable);
    c.outlet("m_stopTimeTable", &V::m_stopTimeTable);
    c.outlet("m_searchTimeTable", &V::m_searchTimeTable);
    c.outlet("m_chanNameTable", &V::m_chanNameTable);
})

}  // namespace orvo::app
