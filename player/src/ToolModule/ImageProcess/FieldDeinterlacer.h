// Turns a picture delivered as two separate fields into a frame with the
// deinterlacer of the factory table (mode 0, level 2), made again for every
// new picture size. Where the deinterlacer cannot serve (no deinterlacer, a
// picture below its smallest size, a failure) the fields are woven.
#pragma once

#include <cstdint>

#include <mp/MP_ModuleInterface.h>

namespace mp {

class CFieldDeinterlacer {
public:
    CFieldDeinterlacer() = default;
    ~CFieldDeinterlacer() { Release(); }
    CFieldDeinterlacer(const CFieldDeinterlacer&) = delete;
    CFieldDeinterlacer& operator=(const CFieldDeinterlacer&) = delete;

    // Writes the frame into dst (width x height x 3 / 2 bytes). MP_OK when the
    // deinterlacer made it; otherwise what failed (MP_E_PROCESS for the
    // deinterlacer's memory size, creation or processing, MP_E_MEMORY), with
    // the woven fields in dst.
    MP_RESULT Process(const uint8_t* fields, uint32_t width, uint32_t height, uint8_t* dst);
    void Release();
    // Deinterlacer instances made so far (a new size makes a new one).
    uint32_t Creations() const { return m_creations; }

private:
    MP_RESULT Deinterlace(const MP_DEINTERLACER& dei, const uint8_t* fields, uint32_t width,
                          uint32_t height, uint8_t* dst);

    XZDEI_PARAM m_param{};
    void* m_handle = nullptr;
    bool m_refused = false;  // the deinterlacer cannot serve this size
    uint32_t m_creations = 0;
};

}  // namespace mp
