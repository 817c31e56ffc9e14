// Display order of standard H.264 pictures: the splitters hand access units
// in decoding order, each with its display time stamp; decoded pictures wait
// here until no later unit can bring one that is shown before them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mp {

struct MP_ORDERED_PICTURE {
    uint32_t slot;       // the wrapper's picture slot holding it
    uint32_t timeStamp;  // display time, ms
    bool bPicture;       // a B picture (frame header type 0x1005)
    bool key;            // an IDR picture: nothing after it is shown before it
};

class CDisplayOrder {
public:
    // How many pictures the stream may decode ahead of one shown before them;
    // -1 when unknown: then every picture but a B picture waits for the next
    // such picture, and B pictures wait with it.
    void SetDepth(int depth) { m_depth = depth > kMaxDepth ? kMaxDepth : depth; }
    int Depth() const { return m_depth; }
    // Takes a decoded picture; appends the pictures that can be shown now to
    // `shown`, in display order.
    void Add(const MP_ORDERED_PICTURE& picture, std::vector<MP_ORDERED_PICTURE>* shown);
    // Every held picture, in display order (end of the stream).
    void Flush(std::vector<MP_ORDERED_PICTURE>* shown);
    // Forgets the held pictures, appending them to `dropped`.
    void Clear(std::vector<MP_ORDERED_PICTURE>* dropped);
    size_t Held() const { return m_held.size(); }

    static constexpr int kMaxDepth = 16;

private:
    void ReleaseFront(std::vector<MP_ORDERED_PICTURE>* shown);

    std::vector<MP_ORDERED_PICTURE> m_held;  // in display order
    int m_depth = -1;
    bool m_haveShown = false;
    uint32_t m_lastShown = 0;
};

}  // namespace mp
