// The video decoder wrapper: takes the frame units a splitter hands on,
// makes the decoder library for the stream's codec in memory of its own,
// decodes, and hands every picture in display order to the renderer through
// the decoder manager. Standard H.264 (codec 0x100), the private-stream
// H.264 (codec 1) and MPEG-4 Part 2 (codec 3) are decoded; the other video
// codecs are refused as unsupported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include <mp/MP_ModuleInterface.h>
#include "WorkModule/Decoder/AvcUnitHead.h"
#include "WorkModule/Decoder/DisplayOrder.h"
#include "WorkModule/Splitter/AvcFieldPairs.h"
#include "ToolModule/ImageProcess/FieldDeinterlacer.h"

namespace mp {

// The picture a decoder writes: three plane pointers, Y, U (Cb), V (Cr).
struct DEC_YUV_PICTURE {
    uint8_t* pY;
    uint8_t* pU;
    uint8_t* pV;
};

// Largest coded picture and access unit the wrapper takes.
constexpr uint32_t MP_VDEC_MAX_WIDTH = 4096;
constexpr uint32_t MP_VDEC_MAX_HEIGHT = 4096;
constexpr uint32_t MP_VDEC_MAX_UNIT = 8u << 20;
// Zero bytes behind every access unit handed to a decoder.
constexpr uint32_t MP_VDEC_UNIT_PADDING = 64;
// Picture slots: three at creation, more while pictures wait for display order.
constexpr uint32_t MP_VDEC_SLOTS = 3;
constexpr uint32_t MP_VDEC_MAX_SLOTS = 40;

// Grows a 64-byte aligned buffer to at least `need` bytes (contents not kept).
[[nodiscard]] bool ReserveAligned(uint8_t** buf, size_t* capacity, size_t need);

class CXZVDecoder : public IDecoder {
public:
    CXZVDecoder(IModule* manager, uint32_t port, uint32_t codec);
    ~CXZVDecoder() override;
    CXZVDecoder(const CXZVDecoder&) = delete;
    CXZVDecoder& operator=(const CXZVDecoder&) = delete;

    [[nodiscard]] MP_RESULT DecodeFrame(const uint8_t* data, uint32_t length, void* para) override;
    [[nodiscard]] MP_RESULT SetDecodeType(uint32_t type) override;
    [[nodiscard]] MP_RESULT RegisterDecodeCB(MP_DECODE_CB callback, void* user) override;
    [[nodiscard]] MP_RESULT ResetDecode() override;
    // The pull form: no record layout exists for it and nothing calls it.
    [[nodiscard]] MP_RESULT DecodeFrame(void*, void*) override { return MP_E_SUPPORT; }
    [[nodiscard]] MP_RESULT ResetModual() override;

    // Read-outs of the decoder's state.
    uint32_t DecodeMode() const { return m_decodeMode; }
    bool NeedKeyGroup() const { return m_needKey; }
    uint32_t DropBFrames() const { return m_dropB; }
    size_t SlotCount() const { return m_slots.size(); }
    size_t HeldPictures() const { return m_order.Held() + m_pending.size() + (m_heldRef ? 1 : 0); }
    int ReorderDepth() const { return m_order.Depth(); }
    int32_t MaxRefFrames() const { return m_maxRef; }
    uint32_t Creations() const { return m_creations; }

private:
    struct Slot {
        uint8_t* buf = nullptr;
        size_t capacity = 0;
        bool busy = false;
    };
    // One output of the wrapper: a picture in a slot, or an empty entry
    // that keeps the renderer's timing.
    struct Output {
        int32_t slot;  // -1: no picture
        uint32_t length;
        bool fields;  // two separate fields, both decoded
        VIDEO_DISPLAY_PARA para;
    };

    [[nodiscard]] MP_RESULT CheckDecPara(VIDEO_FRAME_PARA* para);
    // Standard H.264 key units: the sequence parameter set in force (of the
    // unit, or received before), read for the decoder's size and depth.
    [[nodiscard]] MP_RESULT ReadSequenceParameterSet(const uint8_t* payload, uint32_t length);
    [[nodiscard]] MP_RESULT InterpretSequenceParameterSet(const uint8_t* set, size_t nal);
    [[nodiscard]] MP_RESULT CreateDecoder(const VIDEO_FRAME_PARA& para);
    [[nodiscard]] MP_RESULT CreateMpeg4(const VIDEO_FRAME_PARA& para);
    // The decoder's memory block, three output slots and the work slot.
    [[nodiscard]] bool ReserveBuffers(uint32_t memLen, size_t slotSize);
    void ReleaseDecoder();
    // Standard H.264: a unit ending with a first field is held until the
    // next shows whether it brings the second field (then both go to the
    // decoder in one call); `refused` is the group gate's verdict on the unit.
    [[nodiscard]] MP_RESULT DecodeAvc(const uint8_t* data, uint32_t length,
                                      const VIDEO_FRAME_PARA& para, bool refused);
    // Decodes the first n bytes of m_unit as one access unit.
    [[nodiscard]] MP_RESULT DecodeAvcUnit(uint32_t n, const VIDEO_DISPLAY_PARA& display, bool key,
                                          bool bPicture);
    // Decodes the held first field alone (no second field came).
    [[nodiscard]] MP_RESULT DecodeHeldField();
    // MPEG-4 Part 2 (XZVMpeg4.cpp): every VOP of the units alone, the
    // pictures in display order.
    [[nodiscard]] MP_RESULT DecodeMpeg4(const uint8_t* data, uint32_t length,
                                        const VIDEO_FRAME_PARA& para);
    // One VOP (with the headers before it) behind a copy of its unit's
    // header; false when it does not decode.
    [[nodiscard]] bool DecodeMpeg4Vop(const uint8_t* unitHeader, const uint8_t* vop,
                                      uint32_t length, Output* out);
    // The MPEG-4 reference picture waiting for the B-VOPs shown before it.
    void ReleaseHeldReference();
    // The private-stream H.264 decoder (XZVPrivateH264.cpp).
    [[nodiscard]] MP_RESULT CreatePrivate(const VIDEO_FRAME_PARA& para);
    [[nodiscard]] MP_RESULT DecodePrivate(const uint8_t* data, uint32_t length,
                                          const VIDEO_FRAME_PARA& para);
    [[nodiscard]] MP_RESULT HandOn();
    [[nodiscard]] MP_RESULT EndOfStream();
    void Deliver(const Output& o);
    void DropPictures();
    int32_t TakeSlot();
    void FreeSlot(int32_t slot);

    IModule* m_manager;
    uint32_t m_port;
    uint32_t m_codec;

    void* m_handle = nullptr;
    uint8_t* m_decoderMem = nullptr;
    uint32_t m_codedWidth = 0;  // the decoder's size, 16-aligned
    uint32_t m_codedHeight = 0;
    size_t m_slotSize = 0;  // coded width x coded height x 3 / 2
    std::vector<Slot> m_slots;
    uint8_t* m_work = nullptr;
    size_t m_workSize = 0;
    uint8_t* m_unit = nullptr;  // the access unit as the decoder reads and rewrites it
    size_t m_unitCapacity = 0;
    uint8_t* m_groupSlots = nullptr;  // MPEG-4: the three slots a frame group is decoded into
    size_t m_groupSlotsSize = 0;
    // MPEG-4: whether the stream may carry B-VOPs (its layer is not low
    // delay, or one came), the reference picture held back meanwhile and
    // the B-VOPs since the last reference.
    bool m_reorder = false;
    int32_t m_vopTimeBits = 0;  // of the last layer header, 0 before one
    bool m_heldRef = false;
    Output m_heldRefOutput{-1, 0, false, {}};
    uint32_t m_bSinceRef = 0;
    uint32_t m_refsSinceKey = 0;  // references decoded since the key group waited for, up to 2

    VIDEO_FRAME_PARA m_kept{};
    bool m_haveKept = false;
    bool m_recreate = true;
    bool m_needKey = true;
    uint32_t m_decodeMode = 0;  // 0 all, 1 key groups only, 2 nothing
    uint32_t m_dropB = 0;
    uint32_t m_groupType = 0;
    bool m_connected = false;
    uint32_t m_creations = 0;

    // standard H.264
    uint8_t* m_sps = nullptr;
    size_t m_spsCapacity = 0;
    int32_t m_maxRef = 0;
    uint32_t m_spsWidth = 0;
    uint32_t m_spsHeight = 0;
    size_t m_spsOffset = 0;  // of the set in force in the last key unit
    CAvcParameterSets m_sets;
    // The sets a key unit lacks, put in front of it for the decoder.
    struct KeySets {
        bool active = false;
        MP_AVC_SETS sets;
    } m_keySets;
    int32_t m_missingField = 0;
    CAvcFieldPairs m_fields;
    // A unit ending with a first field, as the decoder takes it, with its
    // record, while the next unit may bring the second field.
    struct HeldField {
        bool active = false;
        std::vector<uint8_t> unit;
        VIDEO_DISPLAY_PARA display{};
        bool key = false;
        bool bPicture = false;
    } m_heldField;
    CDisplayOrder m_order;
    std::deque<Output> m_pending;             // in the order they go out
    std::vector<MP_ORDERED_PICTURE> m_shown;  // scratch of the display order
    std::vector<Output> m_slotRecords;        // per slot, what its picture goes out as

    CFieldDeinterlacer m_deinterlacer;

    const uint8_t* m_watermark = nullptr;
    int32_t m_watermarkLength = 0;
    MP_DECODE_CB m_callback = nullptr;
    void* m_callbackUser = nullptr;
};

}  // namespace mp
