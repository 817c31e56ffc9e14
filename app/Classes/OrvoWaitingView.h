// The waiting overlay over a screen that is busy with a device.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/Controls.h>

namespace orvo::app {

class OrvoWaitingView : public ui::View {
    ORVO_OBJECT(OrvoWaitingView, ui::View)
public:
    using ui::View::View;
    void viewDidLoad();
    void viewWillAppear(bool animated);
    void viewWillDisappear(bool animated);

    Ref<ui::ActivityIndicatorView> m_activeView;
    Ref<ui::Label> m_waitingStatusTable;
};

}  // namespace orvo::app
