// Kernel selection: this build has only the portable kernels.
#include "interpolate.h"
#include "kernels.h"

namespace mp4dec {

// Holds the kernel pointers shared by the whole process, and a switch function that stores the
// portable set into them. Each pointer already starts at its portable kernel, so it is usable
// before the switch has run. The switch writes the same values again, which puts the portable set
// back if something else was stored.
std::atomic<IdctFn> MP4DEC_idct_intra{MP4DEC_idct_intra_c};
std::atomic<IdctFn> MP4DEC_idct_inter{MP4DEC_idct_inter_c};
std::atomic<DequantIntraFn> MP4DEC_dequant_h263_intra_MB{MP4DEC_dequant_h263_intra_MB_c};
std::atomic<DequantIntraFn> MP4DEC_dequant_mpeg_intra_MB{MP4DEC_dequant_mpeg_intra_MB_c};
std::atomic<DeblockFn> MP4DEC_deblock8x8_h{MP4DEC_deblock8x8_h_c};
std::atomic<DeblockFn> MP4DEC_deblock8x8_v{MP4DEC_deblock8x8_v_c};
std::atomic<DeinterlaceFn> MP4DEC_deinterlace{MP4DEC_YUVDeinterlace_c};

// The index adds 1 for h and 2 for v, so 3 is hv and 0 the plain copy; the add table below keeps
// the same order.
std::atomic<HalfpelFn> MP4DEC_halfpel[4] = {
    MP4DEC_transfer8x8_copy_c, MP4DEC_interpolate8x8_halfpel_h_c, MP4DEC_interpolate8x8_halfpel_v_c,
    MP4DEC_interpolate8x8_halfpel_hv_c};
std::atomic<HalfpelFn> MP4DEC_halfpel_add[4] = {
    MP4DEC_interpolate8x8_halfpel_add_c, MP4DEC_interpolate8x8_halfpel_h_add_c,
    MP4DEC_interpolate8x8_halfpel_v_add_c, MP4DEC_interpolate8x8_halfpel_hv_add_c};
// These point to whole tables, so a single store replaces a full set.
std::atomic<const QpelTable*> MP4DEC_QP_Funcs{&MP4DEC_QP_Funcs_C};
std::atomic<const QpelTable*> MP4DEC_QP_Add_Funcs{&MP4DEC_QP_Add_Funcs_C};

void MP4DEC_x86_simd_switch() {
    // Relaxed stores keep each pointer whole but give no order between them: a thread reading
    // meanwhile may see some new and some old.
    constexpr auto r = std::memory_order_relaxed;
    MP4DEC_idct_intra.store(MP4DEC_idct_intra_c, r);
    MP4DEC_idct_inter.store(MP4DEC_idct_inter_c, r);
    MP4DEC_dequant_h263_intra_MB.store(MP4DEC_dequant_h263_intra_MB_c, r);
    MP4DEC_dequant_mpeg_intra_MB.store(MP4DEC_dequant_mpeg_intra_MB_c, r);
    MP4DEC_deblock8x8_h.store(MP4DEC_deblock8x8_h_c, r);
    MP4DEC_deblock8x8_v.store(MP4DEC_deblock8x8_v_c, r);
    MP4DEC_deinterlace.store(MP4DEC_YUVDeinterlace_c, r);
    // The order must match the initialisers above, since the loop stores by index.
    const HalfpelFn plain[4] = {MP4DEC_transfer8x8_copy_c, MP4DEC_interpolate8x8_halfpel_h_c,
                                MP4DEC_interpolate8x8_halfpel_v_c,
                                MP4DEC_interpolate8x8_halfpel_hv_c};
    const HalfpelFn add[4] = {
        MP4DEC_interpolate8x8_halfpel_add_c, MP4DEC_interpolate8x8_halfpel_h_add_c,
        MP4DEC_interpolate8x8_halfpel_v_add_c, MP4DEC_interpolate8x8_halfpel_hv_add_c};
    for (int k = 0; k < 4; ++k) {
        MP4DEC_halfpel[k].store(plain[k], r);
        MP4DEC_halfpel_add[k].store(add[k], r);
    }
    MP4DEC_QP_Funcs.store(&MP4DEC_QP_Funcs_C, r);
    MP4DEC_QP_Add_Funcs.store(&MP4DEC_QP_Add_Funcs_C, r);
}

}  // namespace mp4dec
