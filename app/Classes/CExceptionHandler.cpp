/*
 * Registers one static function with the network SDK for the lifetime of an object and turns the
 * exception types it knows into lines on standard output. The constructor installs the function
 * and the destructor puts null in its place. A two-way audio failure goes further: the SDK's
 * thread posts a task to the main run loop, and that task stops the audio in the live windows and
 * shows the alert.
 */
#include "CExceptionHandler.h"

#include <cstdio>
#include <stdexcept>

#include "CScopePool.h"
#include "OrvoAppDelegate.h"
#include "OrvoFunction.h"
#include "RealPlayView.h"
#include "RealPlayViewController.h"
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>

namespace orvo::app {

namespace {

constexpr DWORD kVoiceTalk = 0x8001;
constexpr DWORD kAlarmLink = 0x8002;
constexpr DWORD kPreviewLink = 0x8003;
constexpr DWORD kPreviewReconnecting = 0x8005;
constexpr DWORD kAlarmReconnecting = 0x8006;
constexpr DWORD kAlarmReconnected = 0x8016;

void print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

CExceptionHandler::CExceptionHandler() {
    if (!NET_DVR_SetExceptionCallBack_V30(0, nullptr, &CExceptionHandler::ExceptionCallback, this))
        throw std::runtime_error("NET_DVR_SetExceptionCallBack_V30 failed");
}

CExceptionHandler::~CExceptionHandler() {
    NET_DVR_SetExceptionCallBack_V30(0, nullptr, nullptr, nullptr);
}

void CExceptionHandler::ExceptionCallback(DWORD dwType, LONG, LONG, void*) {
    CScopePool pool;
    // The subtraction is unsigned, so one comparison covers 0x8001 to 0x8006: 0x8000 wraps to
    // 0xFFFFFFFF and fails, while 0x8004 gives 3, enters the switch and prints nothing.
    if (dwType - kVoiceTalk <= 5) {
        switch (dwType) {
            case kVoiceTalk:
                print("语音对讲时网络异常\n");
                // Not waiting for the main thread: it may itself be waiting
                // for this thread (a shutdown that removes the callback).
                base::RunLoop::main().post([] { stopVoiceTalkAndAlert(); });
                break;
            case kAlarmLink:
                print("报警上传时网络异常\n");
                break;
            case kPreviewLink:
                print("网络预览时异常\n");
                break;
            case kPreviewReconnecting:
                print("预览时重连\n");
                break;
            case kAlarmReconnecting:
                print("报警时重连\n");
                break;
            default:
                break;
        }
    } else if (dwType == kAlarmReconnected) {
        print("报警时重连成功\n");
    }
}

void CExceptionHandler::stopVoiceTalkAndAlert() {
    if (auto app = OrvoAppDelegate::shared())
        if (auto live = app->realPlayViewController())
            for (int i = 0; i < 4; ++i) {
                // The cast gives null for a missing value or another class, so that window is
                // skipped and the loop goes on.
                auto window = std::dynamic_pointer_cast<RealPlayView>(
                    live->valueForKey(String::format("realplayView%d", i).utf8()));
                if (window) window->stopVoiceIntercom();
            }
    // Runs even when there is no live view, so the user still hears of the failure.
    OrvoFunction::ShowAlertView(base::localized("Two-way audio error"));
}

}  // namespace orvo::app
