/*
 * Registers the toolbar view with a factory and named outlets, so that an interface file can
 * create it and connect its controls; the view adds no behaviour of its own.
 */
#include "RecordPlayToolBarView.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(RecordPlayToolBarView, ui::View, [](base::ClassInfo& c) {
    using T = RecordPlayToolBarView;
    c.factory<RecordPlayToolBarView>();
    c.outlet("m_recPlayCtrBtn", &T::m_recPlayCtrBtn);
    c.outlet("m_recRecordCtrdBtn", &T::m_recRecordCtrdBtn);
    c.outlet("m_recCaptureCtrBtn", &T::m_recCaptureCtrBtn);
    c.outlet("m_recVoiceCtrBtn", &T::m_recVoiceCtrBtn);
    c.outlet("m_filePlayProgress", &T::m_filePlayProgress);
    c.outlet("m_curPlayTimeLen", &T::m_curPlayTimeLen);
    c.outlet("m_recFileTimeLen", &T::m_recFileTimeLen);
})

}  // namespace orvo::app
