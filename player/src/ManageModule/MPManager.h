// The player behind one handle: the module chain, the play state, the
// display timer and the read thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ManageModule/Decoder.h"
#include <mp/MPlayer.h>
#include "ManageModule/Renderer.h"
#include "ManageModule/Source.h"
#include "ManageModule/Splitter.h"
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

using CHandleMutex = xz::CXZMutex;

enum MP_PLAY_STATE : int {
    MP_STATE_CLOSED = 0,
    MP_STATE_PLAYING = 1,
    MP_STATE_PAUSED = 2,
    MP_STATE_STOPPED = 3,
};

constexpr uint8_t MP_CHECK_BYTE = 0xAA;
constexpr uint32_t MP_MAX_READ_THREADS = 8;

class CMPManager {
public:
    // Throws when a module of the chain cannot be made.
    explicit CMPManager(std::shared_ptr<CHandleMutex> handleMutex);
    ~CMPManager();
    CMPManager(const CMPManager&) = delete;
    CMPManager& operator=(const CMPManager&) = delete;

    bool IsValid() const { return m_check.load(std::memory_order_acquire) == MP_CHECK_BYTE; }
    CHandleMutex* HandleMutex() const { return m_handleMutex.get(); }

    [[nodiscard]] MP_RESULT SetStreamMode(uint32_t streamCount, uint32_t mode);
    [[nodiscard]] MP_RESULT OpenStream(const _MP_STREAM_DATA_& header);
    [[nodiscard]] MP_RESULT InputData(const _MP_STREAM_DATA_& block, uint32_t port);
    [[nodiscard]] MP_RESULT PlayControl(int action);  // 0 play, 1 pause, 2 stop
    [[nodiscard]] MP_RESULT Close();
    [[nodiscard]] MP_RESULT SetVolume(uint16_t volume);
    [[nodiscard]] MP_RESULT SetVideoWindow(void* view, uint32_t region, uint32_t port);
    [[nodiscard]] MP_RESULT SetVideoEngine(int engine);
    [[nodiscard]] MP_RESULT GetPictureData(int format, int quality, uint8_t* buffer,
                                           uint32_t* length, int reserved, uint32_t port);
    [[nodiscard]] MP_RESULT GetCurrentFrameInfo(_MP_FRAME_INFO_* info, uint32_t port);
    CMPManager* GetPlayHandle() { return this; }

    // The end-of-play slot, which no MP_ function fills: called once on the
    // read thread when the source answers that no data is left and every
    // queued picture has been drawn. Set while no read thread runs.
    using EndCallback = void (*)(CMPManager* play, void* user);
    void SetEndCallback(EndCallback callback, void* user) {
        m_endCB = callback;
        m_endUser = user;
    }

    // The video display's frame-rate report.
    [[nodiscard]] MP_RESULT SetTimePerFrame(uint32_t periodMs);

    // Read-outs of the manager's state and modules.
    int GetPlayState() const { return m_state.load(std::memory_order_acquire); }
    uint32_t GetTimePerFrame() const { return m_timePerFrame.load(std::memory_order_acquire); }
    bool HasTimer();
    CSource* Source() const { return m_source.get(); }
    CRenderer* Renderer() const { return m_renderer.get(); }

private:
    [[nodiscard]] MP_RESULT Play();
    [[nodiscard]] MP_RESULT Pause();
    [[nodiscard]] MP_RESULT Stop();
    [[nodiscard]] MP_RESULT ClearBuffer();
    [[nodiscard]] MP_RESULT CreateTimer();
    void DestroyTimer();
    void StopReadThreads();
    void SetSpeedOne();
    [[nodiscard]] static MP_RESULT TimePerFrameReport(void* self, uint32_t periodMs);
    static void* ReadThreadMain(void* self);
    static void DisplayTick(void* self);
    void ReadLoop();

    // What wakes a read thread that had nothing to do: stream bytes came,
    // the outputs took something (room for held data), or the play state
    // changed. A reason given while the thread works is kept for its wait.
    static constexpr uint32_t kWakeData = 1;
    static constexpr uint32_t kWakeRoom = 2;
    static constexpr uint32_t kWakeControl = 4;
    void Wake(uint32_t reasons);
    void ClearWakes();
    uint32_t Unread() const;  // bytes in port 0's input buffer
    void WaitForWake(uint32_t reasons, int milliseconds);

    std::atomic<uint8_t> m_check{0};
    std::shared_ptr<CHandleMutex> m_handleMutex;
    std::unique_ptr<CSource> m_source;
    std::unique_ptr<CSplitter> m_splitter;
    std::unique_ptr<CDecoder> m_decoder;
    std::unique_ptr<CRenderer> m_renderer;

    std::atomic<int> m_state{MP_STATE_CLOSED};
    int m_savedState = MP_STATE_CLOSED;
    void* m_readThreads[MP_MAX_READ_THREADS] = {};
    uint32_t m_readThreadsToRun = 0;
    std::atomic<bool> m_work{false};

    uint32_t m_streamCount = 0;
    uint32_t m_streamModeFlag = 0;
    uint32_t m_openMode = 0;

    std::mutex
        m_timerLock;  // guards the timer pointer between control calls and frame-rate reports
    void* m_timer = nullptr;
    int m_timerType = TIMER_PRECISION_NORMAL;
    std::atomic<uint32_t> m_interval{40};
    std::atomic<uint32_t> m_timePerFrame{40};
    std::atomic<uint32_t> m_speed{1};
    std::atomic<bool> m_displayEnabled{true};
    bool m_closed = true;

    EndCallback m_endCB = nullptr;
    void* m_endUser = nullptr;
    std::atomic<bool> m_endNotified{false};
    // What the read loop waits for in the input before new data wakes it
    // (0: any new byte).
    std::atomic<uint32_t> m_bytesWanted{0};

    // Serialises the control calls of a plain handle (play, pause, stop, open, close).
    xz::CXZMutex m_ctrl;

    std::mutex m_wakeLock;
    std::condition_variable m_wakeCond;
    uint32_t m_wakeReasons = 0;
    uint32_t m_waitingFor = 0;  // what a waiting read thread wants (others do not wake it)
};

}  // namespace mp
