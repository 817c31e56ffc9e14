/*
 * Keeps a host view's frame, native window, child views and picture sink, and passes changes on to
 * the children. Changes are made under m_lock, but children and the layout hook are called after
 * it is released, from copies, so they can call back into the host. The sink has its own lock.
 */
#include <algorithm>

#include <mp/MP_HostView.h>

namespace mp {

void CHostView::SetFrame(const MP_VIEW_RECT& frame) {
    std::vector<CChildView*> children;
    LayoutHook hook;
    MP_VIEW_RECT old{};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        old = m_frame;
        m_frame = frame;
        children = m_children;
        hook = m_hook;
    }
    const int32_t dw = frame.width - old.width;
    const int32_t dh = frame.height - old.height;
    // Children move by the change in size, not to the host's size: a host going from 704 to 352
    // wide takes 352 off each flexible child.
    for (CChildView* c : children) {
        MP_VIEW_RECT f = c->Frame();
        const uint32_t mask = c->AutoresizingMask();
        if ((mask & MP_RESIZE_FLEXIBLE_WIDTH) != 0) f.width += dw;
        if ((mask & MP_RESIZE_FLEXIBLE_HEIGHT) != 0) f.height += dh;
        c->SetFrame(f);
        c->LayoutSubviews();
    }
    if (hook) hook(*this);
}

void CHostView::SetNativeWindow(unsigned long window) {
    std::vector<CChildView*> children;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (window == m_nativeWindow) return;
        m_nativeWindow = window;
        children = m_children;
    }
    for (CChildView* c : children) c->MovedToHost(this);
}

void CHostView::AddSubview(CChildView* child) {
    if (child == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (std::find(m_children.begin(), m_children.end(), child) != m_children.end()) return;
        m_children.push_back(child);
    }
    child->MovedToHost(this);
}

void CHostView::RemoveSubview(CChildView* child) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto at = std::find(m_children.begin(), m_children.end(), child);
        if (at == m_children.end()) return;
        m_children.erase(at);
    }
    child->MovedToHost(nullptr);
}

void CHostView::SetPictureSink(PictureSink sink) {
    // Declared before the lock, so the former sink is destroyed only after the unlock.
    PictureSink old;
    std::lock_guard<std::mutex> lock(m_sinkLock);
    old.swap(m_sink);
    m_sink = std::move(sink);
}

bool CHostView::DeliverPicture(MP_HOST_PICTURE& picture) {
    // Held while the sink runs, so SetPictureSink waits for a delivery to end; the sink must not
    // call it.
    std::lock_guard<std::mutex> lock(m_sinkLock);
    if (!m_sink) return false;
    m_sink(picture);
    return true;
}

}  // namespace mp
