#include <deinterlace/XZDeinterlace.h>

#include <cstddef>
#include <cstring>

namespace xz {
namespace {

// The instance, at the first 64-byte boundary of the caller's block; the two
// second-field buffers follow it.
struct DeiInstance {
    uint32_t width;
    uint32_t height;
    uint32_t halfWidth;
    uint32_t first;  // no picture since create: the motion path has no previous field
    uint32_t mode;   // of the last call
    uint32_t level;
    uint8_t* field[2];  // the previous and the current second luma field
    uint32_t previous;  // index of the previous one
};

constexpr size_t kAlign = 64;
constexpr size_t kInstanceBytes = (sizeof(DeiInstance) + kAlign - 1) / kAlign * kAlign;

size_t AlignUp(size_t n) {
    return (n + kAlign - 1) / kAlign * kAlign;
}

size_t FieldBytes(uint32_t width, uint32_t height) {
    return static_cast<size_t>(width) * (height / 2);
}

// What create carves: alignment slack, the instance, two field buffers.
size_t BytesNeeded(uint32_t width, uint32_t height) {
    return kAlign - 1 + kInstanceBytes + 2 * AlignUp(FieldBytes(width, height));
}

inline int Clip255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

inline int Median3(int a, int b, int c) {
    if (a > b) {
        const int t = a;
        a = b;
        b = t;
    }
    // a <= b
    return c <= a ? a : c >= b ? b : c;
}

inline int Abs(int v) {
    return v < 0 ? -v : v;
}

// Five-tap luma: odd frame lines between the first and the last pair come from
// the first field's neighbours and three second-field lines.
void FiveTapLuma(const uint8_t* f1, const uint8_t* f2, uint8_t* out, uint32_t width, uint32_t lines,
                 size_t src, size_t dst) {
    std::memcpy(out, f1, width);
    std::memcpy(out + dst, f2, width);
    for (uint32_t k = 1; k < lines; ++k) std::memcpy(out + 2 * k * dst, f1 + k * src, width);
    for (uint32_t k = 1; k + 1 < lines; ++k) {
        const uint8_t* a = f1 + k * src;
        const uint8_t* b = a + src;
        const uint8_t* c = f2 + k * src;
        const uint8_t* up = c - src;
        const uint8_t* down = c + src;
        uint8_t* o = out + (2 * k + 1) * dst;
        for (uint32_t x = 0; x < width; ++x) {
            const int v = (8 * (a[x] + b[x]) + 10 * c[x] - 5 * (up[x] + down[x])) >> 4;
            o[x] = static_cast<uint8_t>(Clip255(v));
        }
    }
    std::memcpy(out + (2 * lines - 1) * dst, f2 + (lines - 1) * src, width);
}

// Chroma: the first field's lines, and between them either the second
// field's (mode 1) or the average of both fields at that position (mode 0).
void Chroma(const uint8_t* f1, const uint8_t* f2, uint8_t* out, uint32_t width, uint32_t lines,
            size_t src, size_t dst, bool average) {
    for (uint32_t k = 0; k < lines; ++k) {
        const uint8_t* a = f1 + k * src;
        const uint8_t* b = f2 + k * src;
        std::memcpy(out + 2 * k * dst, a, width);
        uint8_t* o = out + (2 * k + 1) * dst;
        if (!average) {
            std::memcpy(o, b, width);
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) o[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
    }
}

// Motion-adaptive luma against the previous picture's second field.
void MotionLuma(const uint8_t* f1, const uint8_t* f2, const uint8_t* p2, uint8_t* out,
                uint32_t width, uint32_t lines, size_t src, size_t dst, uint32_t level) {
    for (uint32_t k = 0; k < lines; ++k) {
        std::memcpy(out + 2 * k * dst, f1 + k * src, width);
        std::memcpy(out + (2 * k + 1) * dst, f2 + k * src, width);
    }
    const uint32_t shift = (level < 2 ? 2 : level) - 2;
    for (uint32_t j = 1; j + 1 < lines; ++j) {
        const uint8_t* ka = f1 + j * src;
        const uint8_t* kb = ka + src;
        const uint8_t* c = f2 + j * src;
        const uint8_t* ca = c - src;
        const uint8_t* cb = c + src;
        const uint8_t* p = p2 + j * width;
        const uint8_t* pa = p - width;
        const uint8_t* pb = p + width;
        uint8_t* o = out + (2 * j + 1) * dst;
        for (uint32_t x = 0; x < width; ++x) {
            const int side = (Abs(ca[x] - pa[x]) + Abs(cb[x] - pb[x]) + 1) >> 1;
            int motion = (Abs(c[x] - p[x]) + 1 + side) >> 1;
            motion >>= shift;
            const int detail = 4 * (p[x] - ((pa[x] + pb[x] + 1) >> 1));
            const int t =
                Clip255(((ka[x] + kb[x] + 1) >> 1) + (detail >> (motion < 15 ? motion : 15)));
            o[x] = static_cast<uint8_t>(Median3(Median3(ka[x], p[x], kb[x]), c[x], t));
        }
    }
}

}  // namespace
}  // namespace xz

using namespace xz;

int XZDEI_GetMemSize(XZDEI_PARAM* param) noexcept {
    if (param == nullptr) return XZDEI_E_PARA;
    const uint64_t n = static_cast<uint64_t>(param->nHeight / 2) * param->nWidth * 4 + 1056;
    param->nMemSize = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
    return XZDEI_OK;
}

int XZDEI_Create(XZDEI_PARAM* param, void** handle) noexcept {
    if (param == nullptr || handle == nullptr || param->pMem == nullptr) return XZDEI_E_PARA;
    const uint32_t w = param->nWidth;
    const uint32_t h = param->nHeight;
    if (h < XZDEI_MIN_HEIGHT || w < XZDEI_MIN_WIDTH || w % 16 != 0) return XZDEI_E_SIZE;
    // A block shorter than the instance and its two fields cannot hold them.
    if (param->nMemSize < BytesNeeded(w, h)) return XZDEI_E_PARA;
    const auto base = reinterpret_cast<uintptr_t>(param->pMem);
    auto* at =
        reinterpret_cast<uint8_t*>((base + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1));
    std::memset(at, 0, kInstanceBytes);
    auto* inst = reinterpret_cast<DeiInstance*>(at);
    inst->width = w;
    inst->height = h;
    inst->halfWidth = w / 2;
    inst->first = 1;
    inst->field[0] = at + kInstanceBytes;
    inst->field[1] = inst->field[0] + AlignUp(FieldBytes(w, h));
    inst->previous = 0;
    *handle = inst;
    return XZDEI_OK;
}

int XZDEI_DeInterlaceProcess(void* handle, XZDEI_PROC_PARAM* proc) noexcept {
    if (handle == nullptr || proc == nullptr) return XZDEI_E_PARA;
    const XZDEI_PROC_PARAM& p = *proc;
    if (p.pFirstY == nullptr || p.pFirstV == nullptr || p.pFirstU == nullptr ||
        p.pSecondY == nullptr || p.pSecondV == nullptr || p.pSecondU == nullptr ||
        p.pOutY == nullptr || p.pOutV == nullptr || p.pOutU == nullptr)
        return XZDEI_E_PARA;
    auto* inst = static_cast<DeiInstance*>(handle);
    const uint32_t w = inst->width;
    const uint32_t cw = inst->halfWidth;
    if (p.nSrcLumaStride != w || p.nOutLumaStride != w || p.nSrcChromaStride != cw ||
        p.nOutChromaStride != cw)
        return XZDEI_E_STRIDE;
    if (p.nMode != 0 && p.nMode != 1) return XZDEI_E_MODE;
    if (p.nMode == 0 && (p.nLevel < 2 || p.nLevel > 6)) return XZDEI_E_STRIDE;

    const uint32_t lines = inst->height / 2;  // luma lines per field
    const uint32_t chromaLines = inst->height / 4;
    const bool motion = p.nMode == 0;
    if (motion && inst->first == 0) {
        MotionLuma(p.pFirstY, p.pSecondY, inst->field[inst->previous], p.pOutY, w, lines, w, w,
                   p.nLevel);
    } else {
        FiveTapLuma(p.pFirstY, p.pSecondY, p.pOutY, w, lines, w, w);
    }
    Chroma(p.pFirstV, p.pSecondV, p.pOutV, cw, chromaLines, cw, cw, motion);
    Chroma(p.pFirstU, p.pSecondU, p.pOutU, cw, chromaLines, cw, cw, motion);

    // This second field is the previous one of the next picture, whatever its mode.
    const uint32_t current = inst->previous ^ 1u;
    std::memcpy(inst->field[current], p.pSecondY, FieldBytes(w, inst->height));
    inst->previous = current;
    inst->first = 0;
    inst->mode = p.nMode;
    inst->level = p.nLevel;
    return XZDEI_OK;
}
