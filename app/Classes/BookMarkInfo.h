// A named bookmark of the four live windows, and one bookmarked window.
#pragma once

#include "ModelObject.h"

namespace orvo::model {

class BookMark_DeviceChannelInfo : public ModelObject {
    ORVO_OBJECT(BookMark_DeviceChannelInfo, ModelObject)
    // 0 for an empty window.
    ORVO_MODEL_INT(nDeviceID, NDeviceID)
    ORVO_MODEL_INT(nChannelNo, NChannelNo)
    // 1 main, 2 sub.
    ORVO_MODEL_INT(nStreamType, NStreamType)
};

class BookMarkInfo : public ModelObject {
    ORVO_OBJECT(BookMarkInfo, ModelObject)
    ORVO_MODEL_INT(nBookmarkID, NBookmarkID)
    ORVO_MODEL_TEXT(chBookmarkName, ChBookmarkName)
    // Windows 0 to 3 in order.
    ORVO_MODEL_REF(ArrayRef<BookMark_DeviceChannelInfo>, deviceChannelInfoArray,
                   DeviceChannelInfoArray)
};

}  // namespace orvo::model
