#include "WorkModule/Decoder/DisplayOrder.h"

namespace mp {

namespace {

// Display times are milliseconds that may wrap: compare by difference.
bool Before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

}  // namespace

void CDisplayOrder::ReleaseFront(std::vector<MP_ORDERED_PICTURE>* shown) {
    const MP_ORDERED_PICTURE p = m_held.front();
    m_held.erase(m_held.begin());
    m_haveShown = true;
    m_lastShown = p.timeStamp;
    shown->push_back(p);
}

void CDisplayOrder::Flush(std::vector<MP_ORDERED_PICTURE>* shown) {
    while (!m_held.empty()) ReleaseFront(shown);
}

void CDisplayOrder::Clear(std::vector<MP_ORDERED_PICTURE>* dropped) {
    dropped->insert(dropped->end(), m_held.begin(), m_held.end());
    m_held.clear();
    m_haveShown = false;
}

void CDisplayOrder::Add(const MP_ORDERED_PICTURE& picture, std::vector<MP_ORDERED_PICTURE>* shown) {
    // Nothing after a key picture is shown before it, and its times may start again.
    if (picture.key) {
        Flush(shown);
        m_haveShown = false;
    }
    if (m_haveShown && Before(picture.timeStamp, m_lastShown)) {
        // Later than its place: the stream reorders more than it said.
        if (m_depth >= 0 && m_depth < kMaxDepth) ++m_depth;
        shown->push_back(picture);
        return;
    }
    if (m_depth < 0 && !picture.bPicture) Flush(shown);
    auto at = m_held.end();
    while (at != m_held.begin() && Before(picture.timeStamp, (at - 1)->timeStamp)) --at;
    m_held.insert(at, picture);
    if (m_depth >= 0) {
        while (m_held.size() > static_cast<size_t>(m_depth)) ReleaseFront(shown);
    }
}

}  // namespace mp
