// The local settings of the logged-in account.
#pragma once

#include "ModelObject.h"

namespace orvo::model {

// The setting that names the DDNS server a new account proposes.
inline const char* const kDefaultDDNSHostSetting = "ddns_host";

class LocalConfigInfo : public ModelObject {
    ORVO_OBJECT(LocalConfigInfo, ModelObject)
public:
    // PTZ step 5 and the default DDNS server host name (a setting).
    LocalConfigInfo();
    ORVO_MODEL_TEXT(capturePath, CapturePath)
    ORVO_MODEL_TEXT(recordPath, RecordPath)
    ORVO_MODEL_SCALAR(int32_t, ptzStepVal, PtzStepVal, 5)
    ORVO_MODEL_INT(nUserID, NUserID)
    ORVO_MODEL_TEXT(dnsAdress, DnsAdress)
};

// The default DDNS server host name: the "ddns_host" setting, by default a
// neutral host.
String defaultDDNSHost();

}  // namespace orvo::model
