// The texts of a record search as the form shows them.
#pragma once

#include "AppTypes.h"

namespace orvo::app {

struct RecFileSearchInfo {
    String m_sDevName;
    String m_sChanName;
    String m_sRecType;
    // "yyyy-MM-dd HH:mm:ss"
    String m_sStartTime;
    String m_sStopTime;
    String m_sCurTime;
    void setM_sRecType(const String& s) { m_sRecType = s; }
};

}  // namespace orvo::app
