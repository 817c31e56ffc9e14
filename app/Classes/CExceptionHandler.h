// The SDK's process-wide exception callback for the life of the app: a
// failure of two-way audio ends two-way audio in the four live windows and
// tells the user; alarm and preview link events are written to standard
// output (the SDK reconnects those links itself).
#pragma once

#include "AppTypes.h"
#include <netsdk/NetSdk.h>

namespace orvo::app {

class CExceptionHandler {
public:
    // Installs the callback; throws std::runtime_error with the message
    // "NET_DVR_SetExceptionCallBack_V30 failed" when the SDK refuses it.
    CExceptionHandler();
    // Removes the callback: the SDK calls nothing any more.
    ~CExceptionHandler();
    CExceptionHandler(const CExceptionHandler&) = delete;
    CExceptionHandler& operator=(const CExceptionHandler&) = delete;

    // Called by the SDK on its own threads, never by the app. It waits for
    // nothing: the main thread's part is posted as one task.
    static void ExceptionCallback(DWORD dwType, LONG lUserID, LONG lHandle, void* pUser);

    // The main thread's part of a two-way audio failure: stops two-way
    // audio in windows 0 to 3 of the live view, in order, when the live view
    // was opened, then shows the alert "Two-way audio error".
    static void stopVoiceTalkAndAlert();
};

}  // namespace orvo::app
