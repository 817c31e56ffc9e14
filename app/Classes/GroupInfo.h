// One favourite channel with its device's connection data.
#pragma once

#include "ModelObject.h"

namespace orvo::model {

// Keeps a favourite as a flat record in which device ID and channel number together identify the
// entry, while address, port and login are fields of its own rather than a link to a DeviceInfo.
class GroupInfo : public ModelObject {
    ORVO_OBJECT(GroupInfo, ModelObject)
    ORVO_MODEL_INT(nDeviceID, NDeviceID)
    ORVO_MODEL_INT(nChannelNo, NChannelNo)
    ORVO_MODEL_INT(nRegType, NRegType)
    ORVO_MODEL_INT(nDevicePort, NDevicePort)
    ORVO_MODEL_INT(nStreamType, NStreamType)
    ORVO_MODEL_TEXT(chLoginName, ChLoginName)
    ORVO_MODEL_TEXT(chPassWord, ChPassWord)
    ORVO_MODEL_TEXT(chDeviceAddr, ChDeviceAddr)
    ORVO_MODEL_TEXT(chDeviceName, ChDeviceName)
    ORVO_MODEL_TEXT(chChannelName, ChChannelName)
};

}  // namespace orvo::model
