// The splitter manager as the fuzz targets stand it in: it takes every
// connection and unit, reads each unit whole and answers from a script of
// results (full, held, refused) taken from the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mp/MP_ModuleInterface.h>

namespace fuzzsink {

class CSink : public mp::IModule {
public:
    CSink(const uint8_t* script, size_t length) : m_script(script), m_length(length) {}
    mp::CBaseInput* GetInput(uint32_t) override { return nullptr; }
    mp::CBaseOutput* GetOutput(uint32_t) override { return nullptr; }
    MP_RESULT RenderOutput(mp::CBaseOutput*) override { return MP_OK; }
    MP_RESULT ConnectPin(uint32_t, uint16_t) override { return Next() == 7 ? MP_E_STATE : MP_OK; }
    MP_RESULT DoOutput(uint32_t, const uint8_t* data, uint32_t length, void* para) override {
        // Touch every byte and the record, so a unit past its buffer shows.
        uint32_t sum = 0;
        for (uint32_t i = 0; data != nullptr && i < length; ++i) sum += data[i];
        if (para != nullptr) sum += *static_cast<const uint8_t*>(para);
        m_sum += sum;
        switch (Next()) {
            case 1:
                return MP_E_BUFFULL;
            case 2:
                return MP_E_VIDEOHOLD;
            case 3:
                return MP_E_AUDIOHOLD;
            case 4:
                return MP_E_STATE;
            default:
                return MP_OK;
        }
    }
    MP_RESULT SetNextModule(mp::IModule*) override { return MP_OK; }

private:
    uint8_t Next() { return m_length == 0 ? 0 : m_script[m_at++ % m_length] & 7; }
    const uint8_t* m_script;
    size_t m_length;
    size_t m_at = 0;
    uint32_t m_sum = 0;
};

// Drives a splitter over `data` as the stream source does: the header alone,
// then the data in blocks whose sizes come from `sizes`, offering all unread
// bytes on each step until no progress is made.
void DriveSplitter(mp::ISplitter* splitter, const uint8_t* header, size_t headerLength,
                   const uint8_t* data, size_t length, uint8_t sizes);

}  // namespace fuzzsink
