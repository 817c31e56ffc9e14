// The remote tab's panel of the record search form; the form sets its texts.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/Controls.h>

namespace orvo::app {

class RemoteRecSearView : public ui::View {
    ORVO_OBJECT(RemoteRecSearView, ui::View)
public:
    using ui::View::View;
    Ref<ui::Button> m_devChaSearchBtn, m_recTypSearchBtn, m_startTimeSearchBtn, m_stopTimeSearchBtn,
        m_searchRecFileBtn;
    Ref<ui::Label> m_devChannelTable, m_recTypTable, m_startTimeTable, m_stopTimeTable,
        m_searchTimeTable, m_chanNameTable;
};

}  // namespace orvo::app
