// One record found on a device: the names it was searched under, the
// device's file name and its span on the device clock.
#pragma once

#include <cstring>

#include "AppTypes.h"
#include <netsdk/NetSdk.h>

namespace orvo::app {

struct RecFileInfo {
    String sDeviceName;
    String sChannelName;
    // The device's file name as found (zero-terminated only when shorter).
    char sFileName[NET_DVR_FILENAME_LEN] = {};
    String sCardNum;
    __fTIME struStartTime{};
    __fTIME struStopTime{};
    DWORD dwFileSize = 0;
    BYTE byLocked = 0;
    BYTE byFileType = 0;
};

}  // namespace orvo::app
