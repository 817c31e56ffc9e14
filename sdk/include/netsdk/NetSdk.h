// Device network SDK: exported plain-function interface.
//
// Every function returns TRUE (1) / FALSE (0), or a handle / user ID with -1
// for failure, and sets the calling thread's last error (0 after success),
// read with NET_DVR_GetLastError and NET_DVR_GetErrorMsg.
#ifndef NET_SDK_H
#define NET_SDK_H

#include <netsdk/NetSdkBase.h>
#include <netsdk/NetSdkLogin.h>
#include <netsdk/NetSdkPreview.h>
#include <netsdk/NetSdkConfig.h>
#include <netsdk/NetSdkAlarm.h>
#include <netsdk/NetSdkVoice.h>
#include <netsdk/NetSdkSearch.h>
#include <netsdk/NetSdkPlayback.h>

#endif
