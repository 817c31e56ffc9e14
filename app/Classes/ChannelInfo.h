// One channel of a device.
#pragma once

#include "ModelObject.h"

namespace orvo::model {

class ChannelInfo : public ModelObject {
    ORVO_OBJECT(ChannelInfo, ModelObject)
    // Channel index within the device, from 0.
    ORVO_MODEL_INT(nChannelNo, NChannelNo)
    ORVO_MODEL_TEXT(chChannelName, ChChannelName)
    // Stream to ask for: 1 main, 2 sub.
    ORVO_MODEL_INT(nStreamType, NStreamType)
    // The device shows the channel as absent or disabled.
    ORVO_MODEL_BOOL(bForbid, BForbid)
};

}  // namespace orvo::model
