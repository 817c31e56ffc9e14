// Shared pieces of the journeys with the real libraries: the store as a
// first start's registration and the new-device form leave it, written
// before the app's launch in the driver's Documents folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <dbstore/DBInterface.h>

namespace journey {

// An account that logs in by itself, with its settings, and one device on
// 127.0.0.1 (user admin); the device's store ID, 0 on failure.
inline int writeStore(const char* account, const char* accountPassword, const char* device,
                      int port, const char* devicePassword, int channels, int alarmFlag = 0) {
    char path[DB_PATH_BUFFER_SIZE] = {};
    EXPECT_EQ(GetDataBaseFilePath(path), 1);
    EXPECT_EQ(ConnectDB(path), 1) << GetLastErrorMsg();
    STRU_USER_INFO user;
    std::snprintf(user.chUserName, sizeof user.chUserName, "%s", account);
    std::snprintf(user.chPassWord, sizeof user.chPassWord, "%s", accountPassword);
    user.nUserType = 1;
    user.nAutoLogin = 1;
    EXPECT_EQ(RegUser(&user), 1) << GetLastErrorMsg();
    STRU_LOCALCFG_INFO cfg;
    cfg.nUserID = user.nUserID;
    cfg.nSpeed = 5;
    EXPECT_EQ(AddLocalCfg(account, &cfg), 1) << GetLastErrorMsg();
    STRU_DEVICE_INFOEX d;
    std::snprintf(d.chDeviceName, sizeof d.chDeviceName, "%s", device);
    std::snprintf(d.chDeviceAddr, sizeof d.chDeviceAddr, "127.0.0.1");
    d.nDevicePort = port;
    std::snprintf(d.chLoginName, sizeof d.chLoginName, "admin");
    std::snprintf(d.chPassWord, sizeof d.chPassWord, "%s", devicePassword);
    d.nChannelNum = channels;
    d.nAlarmRcvFlag = alarmFlag;
    const bool added = AddDevice(&d) == 1;
    EXPECT_TRUE(added) << GetLastErrorMsg();
    CloseDB();
    return added ? d.nDeviceID : 0;
}

}  // namespace journey
