// One device: its stored fields, its channels and the state of the one
// login that every screen shares.
#pragma once

#include "ChannelInfo.h"
#include <netsdk/NetSdk.h>

// The SDK's IP-channel configuration record; the app reads its bytes by offset.
struct tagNET_DVR_IPPARACFG_V31;

namespace orvo::model {

class DeviceInfo : public ModelObject {
    ORVO_OBJECT(DeviceInfo, ModelObject)
public:
    static constexpr std::size_t kLoginInfoSize = 80;
    static constexpr std::size_t kIPConfigSize = 10660;

    // Owns a zero-filled login information block and IP-channel
    // configuration block; no alarm channel yet.
    DeviceInfo();
    ~DeviceInfo() override;

    // Stored fields.
    ORVO_MODEL_INT(nDeviceID, NDeviceID)
    ORVO_MODEL_TEXT(chDeviceName, ChDeviceName)
    // 0 IP address, 1 domain name, 2 DDNS.
    ORVO_MODEL_INT(nRegType, NRegType)
    ORVO_MODEL_TEXT(chDeviceAddr, ChDeviceAddr)
    ORVO_MODEL_INT(nDevicePort, NDevicePort)
    ORVO_MODEL_TEXT(chLoginName, ChLoginName)
    ORVO_MODEL_TEXT(chPassWord, ChPassWord)
    ORVO_MODEL_INT(nChannelNum, NChannelNum)
    ORVO_MODEL_INT(nDomainID, NDomainID)
    ORVO_MODEL_TEXT(chDNSAddr, ChDNSAddr)
    ORVO_MODEL_INT(nAlarmInfoRcvFlag, NAlarmInfoRcvFlag)
    ORVO_MODEL_INT(nMsgPushRcvFlag, NMsgPushRcvFlag)
    ORVO_MODEL_REF(ArrayRef<ChannelInfo>, channelInfoArray, ChannelInfoArray)

    // Connection state, never stored.
    ORVO_MODEL_BOOL(bLogined, BLogined)
    ORVO_MODEL_INT(lUserID, LUserID)
    ORVO_MODEL_BOOL(bHaveIPChannel, BHaveIPChannel)
    ORVO_MODEL_BOOL(bDeleted, BDeleted)
    ORVO_MODEL_SCALAR(int32_t, lAlarmHandle, LAlarmHandle, -1)

public:
    // The owned blocks. A setter takes over a block made with malloc or
    // calloc of the block's size and frees the one it replaces.
    NET_DVR_LOGIN_DEVICEINFO* lpDeviceInfo() const;
    void setLpDeviceInfo(NET_DVR_LOGIN_DEVICEINFO* block);
    tagNET_DVR_IPPARACFG_V31* lpIPConfigInfo() const;
    void setLpIPConfigInfo(tagNET_DVR_IPPARACFG_V31* block);

private:
    NET_DVR_LOGIN_DEVICEINFO* lpDeviceInfo_ = nullptr;
    tagNET_DVR_IPPARACFG_V31* lpIPConfigInfo_ = nullptr;
};

}  // namespace orvo::model
