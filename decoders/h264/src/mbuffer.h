// The caller's block (carve-up), picture buffer slots, reference marking and
// the replication of picture edges into the borders.
#pragma once

#include "context.h"

namespace avcdec {

// Bump allocator over the caller's block: the request rounded up to 64 bytes
// is granted at base + used when the new total stays strictly below the limit.
struct Allocator {
    uint8_t* base;
    uint64_t limit;
    uint64_t used;
};
void* AVCDEC264_alloc(Allocator* a, uint64_t size);

// Asks the system to back the caller's block with large pages where it can
// (Linux transparent huge pages, on the 2 MB-aligned part of the block; a
// hint with no effect on the contents). The lines of a picture are a pitch
// apart, so with 4 KB pages every macroblock touches some thirty pages of
// the current and reference pictures and the TLB misses cost several per
// cent of the decoding time. Called before the block is first written, so
// that the pages are large from the first touch.
void AVCDEC264_advise_large_pages(uint8_t* block, uint64_t len);

// The sizes a creation record asks for; false for a size the decoder cannot hold.
struct Geometry {
    int32_t w16, h16;
    int32_t mb_cols, mb_rows;
    uint16_t max_ref;
};
[[nodiscard]] bool AVCDEC264_make_geometry(const AVC_DEC_PARAM* param, Geometry* g);

// Sets sizes and the state a new decoder starts with.
void AVCDEC264_init_decoder_param(Context* ctx, const AVC_DEC_PARAM* param, const Geometry& g);

// Carves every buffer of a decoder of the given sizes; the pieces are stored
// in ctx, or only counted when ctx is null (the memory-size dry run). 1, or 0
// when a piece does not fit below the limit.
[[nodiscard]] Status AVCDEC264_init_decoder_buffers(const Geometry& g, Allocator* a, Context* ctx);

// The first free picture slot, reset for a new picture; null when all are busy.
Picture* AVCDEC264_get_refpic(Context* ctx);
// Keeps only the reference fields in `keep`; frees the slot when nothing
// remains and the picture is not the current one.
void AVCDEC264_unref_pic(Picture* pic, int keep, bool is_current);
// Reference marking after a decoded picture; 1, or 0 for a bad command.
[[nodiscard]] Status AVCDEC264_update_refpic(Context* ctx);
void AVCDEC264_clean_all_ref_frames(Context* ctx);
// Fills the top and bottom borders of the reference pictures that need them.
void AVCDEC264_expand_ref_veredge(Context* ctx);

}  // namespace avcdec
