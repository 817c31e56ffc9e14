// A slow, plain decoder of the older syntax generation of the private
// stream, kept beside the production decoder as the reference that its
// output is checked against. It decodes frame groups into I420 pictures and
// lets the test encoder drive the same picture pipeline with its own
// macroblock decisions, so that the encoder's reconstruction is the model's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xzmodel {

enum PictureType { kP = 0, kB = 1, kI = 2 };

struct UnitHeader {
    uint16_t type = 0x1003;  // 0x1003 I, 0x1004 P, 0x1005 B
    uint16_t version = 0;
    int32_t second_offset = 0;
    uint32_t flags = 0;
    int8_t qp = 0;
    int8_t lf_mode = 0;
    int8_t alpha = 0;
    int8_t beta = 0;
    uint32_t length = 0;
};
constexpr size_t kUnitHeaderBytes = 20;
UnitHeader ReadHeader(const uint8_t* p);
void WriteHeader(const UnitHeader& h, uint8_t* p);

struct MotionVector {
    int16_t x = 0;
    int16_t y = 0;
    bool operator==(const MotionVector& o) const { return x == o.x && y == o.y; }
};

// The syntax of one macroblock as read from the stream (or as chosen by the
// encoder), before it is applied to the picture.
struct MbSyntax {
    int result = 2;      // 0 skipped P, 1 skipped B, 2 coded
    int coded_type = 0;  // as the type interpretation takes it
    int type = 0;        // internal type: 0 skip/direct, 1..5 inter, 9 intra 4x4, 10 intra 16x16
    int dir = 0;         // 0 forward, 1 backward, 2 both, -1 intra
    int i16_mode = 0;    // 0 DC, 1 horizontal, 2 vertical, 3 plane
    int ipred_codes[8] = {};  // intra pair codes (two with the 8x8 transform)
    int mvd[2][2] = {};       // per list (forward, backward): x, y
    int cbp = 0;
    int16_t coef[384] = {};
};

// A frame in I420 at the coded size: fields stacked when interlaced.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;
    void Allocate(int w, int h, uint8_t fill);
};

class Model;

// Supplies the macroblocks of a field: the stream parser or the encoder.
class MbSource {
public:
    virtual ~MbSource() = default;
    virtual bool BeginField(Model& m, int parity) = 0;
    // Fills the syntax of the current macroblock; false fails the slice.
    virtual bool Next(Model& m, MbSyntax& s) = 0;
};

class Model {
public:
    struct Config {
        int width = 352;
        int height = 288;
        bool interlaced = false;
        bool deblock_b = true;
        bool denoise = false;
        bool watermark = false;
    };
    explicit Model(const Config& c);

    void SetBDecodeNum(int n) { b_decode_num_ = n < 0 ? 0 : n; }
    // Decodes one group; appends each written picture (display size, I420)
    // to `pictures` and returns their count, or 0 on failure.
    int DecodeGroup(const uint8_t* data, size_t length, uint32_t code,
                    std::vector<std::vector<uint8_t>>* pictures);
    // The watermark body gathered by the last group: its length (0 when no
    // record is there) and its bytes.
    int Watermark(const uint8_t** body) const;
    // The nibble a chroma AC block (16 coefficients as parsed) carries.
    static int WatermarkNibble(const int16_t* block);
    // What the last failure printed, for test messages.
    const std::string& error() const { return error_; }

    // --- used by the encoder and the macroblock parser ---
    // Runs one frame unit whose macroblocks come from `src` into `target`.
    bool RunUnit(const UnitHeader& h, MbSource& src, Frame& target);
    // Type interpretation; false when refused.
    bool Interpret(MbSyntax& s) const;
    int width() const { return W_; }
    int field_height() const { return Hc_; }
    int mb_x() const { return mbx_; }
    int mb_y() const { return mby_; }
    int picture_type() const { return ptype_; }
    int qp() const { return qp_; }
    uint32_t flags() const { return flags_; }
    int pending_skip = -1;
    // The number of pictures of the group, set after its reference picture.
    void SetReferenceDistance(int d) { ref_distance_ = d; }
    // Luma and chroma dequantisation rows in force.
    const int16_t* luma_row() const { return luma_row_; }
    const int16_t* chroma_row() const { return chroma_row_; }
    // The output planes of the field in decoding (stride W, W/2).
    uint8_t* out_y() { return oy_; }
    uint8_t* out_u() { return ou_; }
    uint8_t* out_v() { return ov_; }
    // Intra grid cell (4x4 or 8x8 units); -1 outside the picture.
    int GridAt(int x, int y) const;
    int GridStride() const { return (flags_ & 0x08) ? W_ / 8 : W_ / 4; }
    // The vector that list `list` (0 forward / P, 1 backward) would predict
    // for the current macroblock.
    MotionVector PredictMv(int list) const;
    // Direct-mode vectors of the current macroblock (B pictures).
    void DirectMv(MotionVector* fwd, MotionVector* bwd) const;
    // 16x16 luma and 8x8 chroma prediction from a reference: `older` picks
    // the older picture of the set in use.
    void PredictInter(bool older, MotionVector mv, uint8_t* luma16, uint8_t* cb8, uint8_t* cr8);
    void PredictLuma(bool older, MotionVector mv, uint8_t* luma16) const;
    // The older generation's 4x4 / 8x8 luma predictor in place (0 DC,
    // 2 vertical, 4 horizontal); false when it writes nothing.
    static bool PredictIntraSmall(uint8_t* p, int stride, int n, int mode, bool top, bool left);
    // Intra predictors writing into the output planes at the current
    // macroblock; false when the mode cannot be used there.
    bool PredictIntra16(int mode, uint8_t* dst16) const;
    bool PredictChromaDc(uint8_t* cb8, uint8_t* cr8) const;

    // Reconstruction primitives shared with the encoder's transform checks.
    static void IdctAdd4(uint8_t* dst, int stride, int16_t* coef, const int16_t* row);
    static void IdctAdd8(uint8_t* dst, int stride, int16_t* coef, const int16_t* row);
    static void ChromaIdctAdd(uint8_t* dst, int stride, int16_t* coef, const int16_t* row);

private:
    friend class Parser;
    friend class ModelTestPeer;
    struct Pic {
        std::vector<uint8_t> y, u, v;
    };
    struct RefSet {
        int older = 0, newer = 1;
        std::vector<MotionVector> mv;
        std::vector<int8_t> ref;
        std::vector<uint8_t> past;
        std::vector<int16_t> noise;
    };
    struct MbInfo {
        uint16_t type = 0;
        uint16_t mask = 0;
    };

    bool DecodeOneFrame(const uint8_t* unit, size_t avail, Frame& target);
    bool Header(const UnitHeader& h);
    bool DecodeField(int parity, MbSource& src, Frame& target);
    bool InitFrame(int parity, bool ibottom, Frame& target);
    bool InitDequant();
    void ApplyMb(MbSyntax& s);
    void SetIntraModes(const MbSyntax& s);
    void ReadMotion(const MbSyntax& s);
    void Direct();
    void ReconCoded(MbSyntax& s);
    void ReconIntra(MbSyntax& s);
    void ReconBSkip();
    void ReconCopy();
    void LumaKernel(const Pic& ref, MotionVector mv, uint8_t* dst, int dstride) const;
    void ChromaKernel(const std::vector<uint8_t>& ref, MotionVector mv, uint8_t* dst,
                      int dstride) const;
    void StoreReference(int parity);
    void Deblock();
    void DeblockMbStrengths(int mbx, int mby, uint8_t* bs) const;
    void EdgeStrength(int nb, int cur, int dir, uint8_t* out) const;
    void Denoise(std::vector<Frame*>& slots, int count, bool key);
    void DenoiseField(Frame& f, int parity, RefSet& set, int T0, int T1, int T2, bool key);
    uint8_t RefSample(const std::vector<uint8_t>& plane, int w, int h, int x, int y) const;

    int disp_w_, disp_h_, W_, Hc_;
    bool interlaced_, deblock_b_, denoise_, watermark_;
    std::vector<uint8_t> wm_;
    size_t wm_count_ = 0;
    int b_decode_num_ = 2;
    int ptype_ = kI, qp_ = 0, lf_mode_ = 0, parity_ = 0;
    uint32_t flags_ = 0;
    int generation_ = 20;
    int e_mode_ = 0, e_phase_ = 0;
    bool bottom_skipped_ = false;
    int b_count_ = 0, ref_distance_ = 0;
    int mbx_ = 0, mby_ = 0;
    const int16_t* luma_row_ = nullptr;
    const int16_t* chroma_row_ = nullptr;
    int chroma_qp_filter_ = 0;
    uint8_t *oy_ = nullptr, *ou_ = nullptr, *ov_ = nullptr;
    std::vector<Pic> pool_;
    RefSet sets_[2];
    RefSet* set_ = nullptr;
    std::vector<int8_t> grid_;
    std::vector<MotionVector> direct_fwd_, direct_bwd_, b_fwd_, b_bwd_;
    std::vector<int8_t> b_fwd_ref_, b_bwd_ref_;
    std::vector<MbInfo> info_;
    Frame slots_[3];
    Frame internal_;
    std::string error_;
};

// Peak signal-to-noise ratio over whole I420 pictures.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace xzmodel
