// The playback screen's portrait toolbar: play, record, capture and sound
// buttons, the progress slider and the two time labels.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/Controls.h>

namespace orvo::app {

class RecordPlayToolBarView : public ui::View {
    ORVO_OBJECT(RecordPlayToolBarView, ui::View)
public:
    using ui::View::View;
    Ref<ui::Button> m_recPlayCtrBtn, m_recRecordCtrdBtn, m_recCaptureCtrBtn, m_recVoiceCtrBtn;
    Ref<ui::Slider> m_filePlayProgress;
    Ref<ui::Label> m_curPlayTimeLen, m_recFileTimeLen;
};

}  // namespace orvo::app
