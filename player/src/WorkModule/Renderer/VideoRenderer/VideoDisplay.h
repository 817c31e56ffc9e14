// The video display: queues decoded pictures, draws one per display tick and
// keeps the last drawn one for snapshots and the frame description.
#pragma once

#include <memory>

#include "ToolModule/DataCtrl/DataList.h"
#include "ToolModule/ImageProcess/FieldDeinterlacer.h"
#include <mp/MP_ModuleInterface.h>
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

// Default of m_nodeCount below; it counts queue nodes, not bytes.
constexpr uint32_t MP_PICTURE_QUEUE_NODES = 15;

// One object holds one port number and MP_MAX_REGION regions. Window, rectangle and draw callbacks
// are kept per region, while the picture queue, the image converter, the deinterlacer and the
// last-picture values exist once and are shared by the regions. The unique_ptr members rule out
// copying.
class CVideoDisplay : public IRenderer {
public:
    CVideoDisplay(MP_HANDLE play, uint32_t port);
    ~CVideoDisplay() override;

    [[nodiscard]] MP_RESULT RegisterDisplayCB(MP_DISPLAY_CB callback, void* user,
                                              uint32_t region) override;
    [[nodiscard]] MP_RESULT RegisterDrawCB(MP_DRAW_CB callback, void* user, uint32_t region,
                                           uint32_t value) override;
    [[nodiscard]] MP_RESULT RegisterInnerFrameRateCB(MP_FRAMERATE_CB callback, void* user,
                                                     uint32_t port) override;
    [[nodiscard]] MP_RESULT SetVideoWindow(void* view, uint32_t region) override;
    [[nodiscard]] MP_RESULT SetDisplayRegion(const MP_RECT* rect, uint32_t region) override;
    [[nodiscard]] MP_RESULT SetBufferValue(uint32_t kind, uint32_t value) override;
    [[nodiscard]] MP_RESULT GetBufferValue(uint32_t kind, uint32_t* value) override;
    [[nodiscard]] MP_RESULT ClearBuffer(uint32_t kind) override;
    [[nodiscard]] MP_RESULT GetCurrentFrameInfo(_MP_FRAME_INFO_* info) override;
    [[nodiscard]] MP_RESULT GetPictureData(int format, int quality, uint8_t* buffer,
                                           uint32_t* length, int reserved) override;
    [[nodiscard]] MP_RESULT RenderData(uint32_t region) override;
    [[nodiscard]] MP_RESULT InputData(const uint8_t* data, uint32_t length, void* para) override;
    // Does no drawing and answers 1 for any region, which is not MP_OK (0).
    [[nodiscard]] MP_RESULT Refresh(uint32_t) override { return 1; }
    [[nodiscard]] MP_RESULT RefreshView(void* view) override;
    [[nodiscard]] MP_RESULT ClearHandNode() override;
    [[nodiscard]] MP_RESULT ResetModual() override;
    [[nodiscard]] MP_RESULT RegisterVideoDimensionCB(MP_VIDEOSIZE_CB callback, void* user) override;
    [[nodiscard]] MP_RESULT NotifyUseBacSample(int flag) override;
    [[nodiscard]] MP_RESULT SetDisplayFlag(int flag) override;
    // Refused in every state; queued pictures are not touched.
    [[nodiscard]] MP_RESULT PushRemainData() override { return MP_E_STATE; }
    // Accepted without effect: the caller gets MP_OK and the region keeps its window.
    [[nodiscard]] MP_RESULT DisableDisplayWindow(uint32_t) override { return MP_OK; }

    uint32_t Port() const { return m_port; }

private:
    // A fresh region has no window, no display and no callbacks, so each pointer needs a null
    // check before use. The view and the user pointers are plain borrowed pointers that the region
    // does not release.
    struct Region {
        void* view = nullptr;
        // Owned by the region: assigning another display or resetting this destroys the old one.
        std::unique_ptr<IDisplay> display;
        MP_RECT rect{};
        MP_DISPLAY_CB displayCB = nullptr;
        void* displayUser = nullptr;
        MP_DRAW_CB drawCB = nullptr;
        void* drawUser = nullptr;
        uint32_t drawValue = 0;
    };

    [[nodiscard]] MP_RESULT InitDisplay(void* view, uint32_t region);
    static uint32_t PeriodOf(float rate);
    // The result is 64 bits wide because a product of two 32-bit dimensions can outgrow 32 bits:
    // 65536 x 65536 is 2^32, which would wrap to 0.
    static uint64_t PictureBytes(const VIDEO_DISPLAY_PARA& para);
    // The node carries no prepared pixels (any it had were another picture's).
    static void ForgetPrepared(DATA_NODE* node);
    // Every region's display prepares what it shows of the picture.
    void Prepare(DATA_NODE* node, const uint8_t* picture, const VIDEO_DISPLAY_PARA& record);
    void Describe(const DATA_NODE& node, _MP_FRAME_INFO_* info) const;

    MP_HANDLE m_play;
    uint32_t m_port;
    std::unique_ptr<CDataCtrl> m_queue;
    uint32_t m_nodeCount = MP_PICTURE_QUEUE_NODES;
    // A fixed array, so a region number must be below MP_MAX_REGION before it is used as an index.
    Region m_regions[MP_MAX_REGION];
    MP_VIDEOSIZE_CB m_sizeCB = nullptr;
    void* m_sizeUser = nullptr;
    MP_FRAMERATE_CB m_rateCB = nullptr;
    void* m_rateUser = nullptr;
    uint32_t m_lastPeriod = 0;
    uint32_t m_lastWidth = 0;
    uint32_t m_lastHeight = 0;
    uint32_t m_lastTimeStamp = 0;
    uint32_t m_lastFrameNum = 0;
    // Members are destroyed in reverse order of declaration, so the deinterlacer and this
    // converter go before the regions' displays, and the queue goes after those.
    std::unique_ptr<IImageConverter> m_image;
    CFieldDeinterlacer m_deinterlacer;
    int m_displayFlag = 0;
    int m_backPlay = 0;
    // Being the last member, it is destroyed first; nothing may lock it once the destructor's body
    // has ended.
    xz::CXZMutex m_lock;
};

}  // namespace mp
