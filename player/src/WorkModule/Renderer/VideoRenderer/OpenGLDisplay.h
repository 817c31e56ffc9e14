// Video engine 3: decoded pictures drawn with OpenGL ES inside the host view
// the caller gave (MP_HostView.h). One COpenGLDisplay serves one display
// region of a video display; it draws through a CSubOpenGLDisplay, which
// takes a GL view from the process-wide pool and places it in the host.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <mp/MP_HostView.h>
#include <mp/MP_ModuleInterface.h>

#include "ToolModule/DataCtrl/DataList.h"

namespace mp {

class CGLView;

constexpr uint32_t MP_VIEW_POOL_SLOTS = 256;
constexpr uint32_t MP_VIEW_POOL_START = 4;
constexpr int32_t MP_VIEW_POOL_WIDTH = 704;
constexpr int32_t MP_VIEW_POOL_HEIGHT = 576;
// Width and height of the mid-grey picture a released display leaves behind.
constexpr uint32_t MP_GREY_SIZE = 16;

// The pool of GL views. Views are made as needed and kept until the process ends.
class CViewManager {
public:
    CViewManager() = default;
    ~CViewManager();
    CViewManager(const CViewManager&) = delete;
    CViewManager& operator=(const CViewManager&) = delete;

    // Makes the first views (once); false when one cannot be made.
    bool Init();
    // The first free view, or a new one while fewer than 256 exist; null otherwise.
    CGLView* GetView();
    void ReturnOneView(CGLView* view);

    // Read-outs: slots holding a view, and slots in use.
    uint32_t Filled();
    uint32_t InUse();

private:
    struct Slot {
        CGLView* view = nullptr;
        uint32_t index = 0;
        bool used = false;
    };
    Slot m_slots[MP_VIEW_POOL_SLOTS];
    uint32_t m_filled = 0;
    bool m_created = false;
};

CViewManager& ViewManager();

class CSubOpenGLDisplay {
public:
    CSubOpenGLDisplay() = default;
    ~CSubOpenGLDisplay() { DeInit(); }
    CSubOpenGLDisplay(const CSubOpenGLDisplay&) = delete;
    CSubOpenGLDisplay& operator=(const CSubOpenGLDisplay&) = delete;

    // Places a pool view in the host; MP_E_PROCESS when no view can be had.
    [[nodiscard]] MP_RESULT Init(CHostView* host);
    // Leaves mid grey in the view, waits for a drawing in progress and gives
    // the view back to the pool.
    void DeInit();
    void DisplayPicture(const uint8_t* picture, uint32_t width, uint32_t height,
                        const MP_PREPARED_HEAD* prepared = nullptr);
    // The view's pixels of the picture into the node, where the view would
    // convert them when the picture is shown; nothing for a hidden view.
    void PreparePicture(DATA_NODE* node, const uint8_t* picture, uint32_t width, uint32_t height);
    void SetHidden(bool hidden) { m_hidden = hidden; }
    void RegisterDrawCB(MP_DRAW_CB callback, void* user, uint32_t region);
    CGLView* View() const { return m_view; }

private:
    CGLView* m_view = nullptr;
    bool m_hidden = false;
    CHostView* m_host = nullptr;
    uint32_t m_lastWidth = 0;
    uint32_t m_lastHeight = 0;
    MP_DRAW_CB m_drawCB = nullptr;
    void* m_drawUser = nullptr;
    uint32_t m_drawRegion = 0;
};

class COpenGLDisplay : public IDisplay {
public:
    COpenGLDisplay() = default;
    ~COpenGLDisplay() override { ReleaseDisplay(); }

    [[nodiscard]] MP_RESULT InitDisplay(void* hostView) override;
    MP_RESULT ReleaseDisplay();
    [[nodiscard]] MP_RESULT DisplayFrame(const DATA_NODE* node, const MP_RECT* rect) override;
    [[nodiscard]] MP_RESULT GetVideoEffect(uint32_t, void*) { return MP_E_SUPPORT; }
    [[nodiscard]] MP_RESULT SetVideoEffect(uint32_t, const void*) { return MP_E_SUPPORT; }
    [[nodiscard]] MP_RESULT RegisterDrawCB(MP_DRAW_CB callback, void* user, uint32_t region,
                                           uint32_t value) override;
    [[nodiscard]] MP_RESULT RefreshView(void* view) override;
    void PrepareFrame(DATA_NODE* node, const uint8_t* picture, uint32_t width,
                      uint32_t height) override;

    CSubOpenGLDisplay* Sub() const { return m_sub.get(); }

private:
    std::unique_ptr<CSubOpenGLDisplay> m_sub;
    uint32_t m_lastWidth = 0;
    uint32_t m_lastHeight = 0;
    MP_DRAW_CB m_drawCB = nullptr;
    void* m_drawUser = nullptr;
    uint32_t m_drawRegion = 0;
};

}  // namespace mp
