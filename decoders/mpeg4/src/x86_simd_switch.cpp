// Kernel selection: this build has only the portable kernels.
#include "kernels.h"

namespace mp4dec {

std::atomic<IdctFn> MP4DEC_idct_intra{MP4DEC_idct_intra_c};
std::atomic<IdctFn> MP4DEC_idct_inter{MP4DEC_idct_inter_c};
std::atomic<DequantIntraFn> MP4DEC_dequant_h263_intra_MB{MP4DEC_dequant_h263_intra_MB_c};
std::atomic<DequantIntraFn> MP4DEC_dequant_mpeg_intra_MB{MP4DEC_dequant_mpeg_intra_MB_c};
std::atomic<DeblockFn> MP4DEC_deblock8x8_h{MP4DEC_deblock8x8_h_c};
std::atomic<DeblockFn> MP4DEC_deblock8x8_v{MP4DEC_deblock8x8_v_c};
std::atomic<DeinterlaceFn> MP4DEC_deinterlace{MP4DEC_YUVDeinterlace_c};

void MP4DEC_x86_simd_switch() {
    constexpr auto r = std::memory_order_relaxed;
    MP4DEC_idct_intra.store(MP4DEC_idct_intra_c, r);
    MP4DEC_idct_inter.store(MP4DEC_idct_inter_c, r);
    MP4DEC_dequant_h263_intra_MB.store(MP4DEC_dequant_h263_intra_MB_c, r);
    MP4DEC_dequant_mpeg_intra_MB.store(MP4DEC_dequant_mpeg_intra_MB_c, r);
    MP4DEC_deblock8x8_h.store(MP4DEC_deblock8x8_h_c, r);
    MP4DEC_deblock8x8_v.store(MP4DEC_deblock8x8_v_c, r);
    MP4DEC_deinterlace.store(MP4DEC_YUVDeinterlace_c, r);
}

}  // namespace mp4dec
