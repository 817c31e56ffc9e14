/*
 * Connects a video display to a GL view in the caller's host view. COpenGLDisplay owns at most one
 * CSubOpenGLDisplay, which borrows a view from the process-wide pool at Init and gives it back at
 * DeInit. Pictures pass from DisplayFrame through DisplayPicture to the view's DrawFrame;
 * PrepareFrame can convert them earlier into the queue node. The pool's slots are guarded by
 * g_DisplayLock, whereas the display classes take no lock of their own.
 */
#include "WorkModule/Renderer/VideoRenderer/OpenGLDisplay.h"

#include <cstring>
#include <new>

#include "WorkModule/Renderer/VideoRenderer/GLView.h"

namespace mp {

namespace {

// Guards the view pool.
std::mutex g_DisplayLock;

// The view pool; its views are released when the process ends.
CViewManager gstViewManager;

}  // namespace

CViewManager& ViewManager() {
    return gstViewManager;
}

// Runs at static destruction. g_DisplayLock is defined ahead of the pool in this file, so it still
// exists here.
CViewManager::~CViewManager() {
    std::lock_guard<std::mutex> lock(g_DisplayLock);
    for (Slot& s : m_slots) {
        delete s.view;
        s = Slot{};
    }
}

bool CViewManager::Init() {
    std::lock_guard<std::mutex> lock(g_DisplayLock);
    if (m_created) return true;
    // Starts at m_filled, so a call after a failed one keeps the views already made and goes on
    // from there; m_created is set only once all of them exist.
    for (uint32_t i = m_filled; i < MP_VIEW_POOL_START; ++i) {
        auto* view =
            new (std::nothrow) CGLView(MP_VIEW_RECT{0, 0, MP_VIEW_POOL_WIDTH, MP_VIEW_POOL_HEIGHT});
        if (view == nullptr) return false;
        if (!view->IsValid()) {
            delete view;
            return false;
        }
        m_slots[i] = Slot{view, i, false};
        m_filled = i + 1;
    }
    m_created = true;
    return true;
}

CGLView* CViewManager::GetView() {
    std::lock_guard<std::mutex> lock(g_DisplayLock);
    for (uint32_t i = 0; i < m_filled; ++i) {
        if (!m_slots[i].used) {
            m_slots[i].used = true;
            return m_slots[i].view;
        }
    }
    // Slots fill from 0 without gaps and are never emptied while the pool lives, so m_filled is
    // both the count of views and the index of the next free slot.
    if (m_filled >= MP_VIEW_POOL_SLOTS) return nullptr;
    auto* view = new (std::nothrow) CGLView();
    if (view == nullptr) return nullptr;
    if (!view->IsValid()) {
        delete view;
        return nullptr;
    }
    m_slots[m_filled] = Slot{view, m_filled, true};
    ++m_filled;
    return view;
}

// The view keeps its context and stays in its slot for the next GetView; a pointer the pool
// doesn't know changes nothing.
void CViewManager::ReturnOneView(CGLView* view) {
    std::lock_guard<std::mutex> lock(g_DisplayLock);
    for (uint32_t i = 0; i < m_filled; ++i) {
        if (m_slots[i].view == view) m_slots[i].used = false;
    }
}

uint32_t CViewManager::Filled() {
    std::lock_guard<std::mutex> lock(g_DisplayLock);
    return m_filled;
}

uint32_t CViewManager::InUse() {
    std::lock_guard<std::mutex> lock(g_DisplayLock);
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_filled; ++i) n += m_slots[i].used ? 1 : 0;
    return n;
}

MP_RESULT CSubOpenGLDisplay::Init(CHostView* host) {
    m_host = host;
    if (!ViewManager().Init()) return MP_E_PROCESS;
    m_view = ViewManager().GetView();
    if (m_view == nullptr) return MP_E_PROCESS;
    const MP_VIEW_RECT h = host->Frame();
    const MP_VIEW_RECT v = m_view->Frame();
    // A pool view may come with the starting 704 x 576, no size at all or the size of its last
    // host. It is fitted before AddSubview, because later host resizes only add differences to the
    // child's frame.
    if (v.width != h.width || v.height != h.height) {
        m_view->SetFrame(MP_VIEW_RECT{0, 0, h.width, h.height});
        m_view->LayoutSubviews();
    }
    m_view->SetAutoresizingMask(MP_RESIZE_FLEXIBLE_WIDTH | MP_RESIZE_FLEXIBLE_HEIGHT);
    m_view->SetUserInteraction(true);
    m_view->SetMultipleTouch(true);
    m_view->SetContentMode(1);  // aspect fit
    host->AddSubview(m_view);
    return MP_OK;
}

// The order matters: grey is drawn while the view is still in its host, ReleaseData waits for a
// drawing in progress, and the view leaves the host before the pool can lend it to another
// display. A second call, such as the destructor's, finds m_view null and returns.
void CSubOpenGLDisplay::DeInit() {
    if (m_view == nullptr) return;
    // One luma byte per pixel and half as many chroma bytes: 16 x 16 x 3 / 2 = 384. The value 128
    // is mid luma and neutral in both chroma planes, hence grey.
    uint8_t grey[MP_GREY_SIZE * MP_GREY_SIZE * 3 / 2];
    std::memset(grey, 128, sizeof(grey));
    m_view->DrawFrame(grey, MP_GREY_SIZE, MP_GREY_SIZE);
    m_view->ReleaseData();
    if (m_host != nullptr) m_host->RemoveSubview(m_view);
    ViewManager().ReturnOneView(m_view);
    m_view = nullptr;
    m_host = nullptr;
}

void CSubOpenGLDisplay::DisplayPicture(const uint8_t* picture, uint32_t width, uint32_t height,
                                       const MP_PREPARED_HEAD* prepared) {
    if (m_view == nullptr || m_hidden) return;
    CHostView* host = m_view->Superview();
    if (host == nullptr || host->IsHidden()) return;
    m_view->DrawFrame(picture, width, height, prepared);
    m_lastWidth = width;
    m_lastHeight = height;
}

void CSubOpenGLDisplay::PreparePicture(DATA_NODE* node, const uint8_t* picture, uint32_t width,
                                       uint32_t height) {
    if (m_view == nullptr || m_hidden) return;
    CHostView* host = m_view->Superview();
    if (host == nullptr || host->IsHidden()) return;
    m_view->PrepareConverted(node, picture, width, height);
}

void CSubOpenGLDisplay::RegisterDrawCB(MP_DRAW_CB callback, void* user, uint32_t region) {
    m_drawCB = callback;
    m_drawUser = user;
    m_drawRegion = region;
}

MP_RESULT COpenGLDisplay::InitDisplay(void* hostView) {
    if (hostView == nullptr) return MP_OK;
    // The former view goes back to the pool first, so the new display can pick it up again.
    ReleaseDisplay();
    m_sub.reset(new (std::nothrow) CSubOpenGLDisplay());
    if (!m_sub) return MP_E_PROCESS;
    // When no view can be had the display stays without m_sub, and DisplayFrame and PrepareFrame
    // then do nothing.
    if (m_sub->Init(static_cast<CHostView*>(hostView)) != MP_OK) m_sub.reset();
    if (m_sub && m_drawCB != nullptr) m_sub->RegisterDrawCB(m_drawCB, m_drawUser, m_drawRegion);
    return MP_OK;
}

MP_RESULT COpenGLDisplay::ReleaseDisplay() {
    m_sub.reset();
    return MP_OK;
}

MP_RESULT COpenGLDisplay::DisplayFrame(const DATA_NODE* node, const MP_RECT* /*rect*/) {
    if (node == nullptr || node->pBuf == nullptr || !m_sub) return MP_OK;
    const VIDEO_DISPLAY_PARA& p = node->para.video;
    // The second buffer is read as a header only if it is large enough to hold one; otherwise
    // DrawFrame gets null and works from the picture itself.
    const auto* prepared = node->pBuf2 != nullptr && node->nBuf2Cap >= sizeof(MP_PREPARED_HEAD)
                               ? reinterpret_cast<const MP_PREPARED_HEAD*>(node->pBuf2)
                               : nullptr;
    m_sub->DisplayPicture(node->pBuf, p.nWidth, p.nHeight, prepared);
    m_lastWidth = p.nWidth;
    m_lastHeight = p.nHeight;
    return MP_OK;
}

void COpenGLDisplay::PrepareFrame(DATA_NODE* node, const uint8_t* picture, uint32_t width,
                                  uint32_t height) {
    if (node != nullptr && picture != nullptr && m_sub)
        m_sub->PreparePicture(node, picture, width, height);
}

MP_RESULT COpenGLDisplay::RegisterDrawCB(MP_DRAW_CB callback, void* user, uint32_t region,
                                         uint32_t /*value*/) {
    // Kept here as well as in m_sub, so that a later InitDisplay can pass the callback to the new
    // one.
    m_drawCB = callback;
    m_drawUser = user;
    m_drawRegion = region;
    if (m_sub) m_sub->RegisterDrawCB(callback, user, region);
    return MP_OK;
}

MP_RESULT COpenGLDisplay::RefreshView(void* view) {
    // The pointer serves only as a switch: null hides the display, any other value shows it. The
    // host view is not replaced.
    if (m_sub) m_sub->SetHidden(view == nullptr);
    return MP_OK;
}

}  // namespace mp
