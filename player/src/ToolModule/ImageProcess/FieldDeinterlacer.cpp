/*
 * Gives one frame per call, whatever the deinterlacer does: Process tries the factory table's
 * deinterlacer and, on any failure, weaves the fields into dst and still returns the error. The
 * handle, its memory and the refusal flag belong to the size kept in m_param. Deinterlace replaces
 * them when the size changes or no handle exists.
 */
#include "ToolModule/ImageProcess/FieldDeinterlacer.h"

#include "ToolModule/ImageProcess/PictureOps.h"
#include <mp/MP_ModuleInterface.h>
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

// Clearing m_param also forgets the stored size, while m_creations goes on counting across
// releases.
void CFieldDeinterlacer::Release() {
    XZ_Aligned_Free(m_param.pMem);
    m_param = XZDEI_PARAM{};
    m_handle = nullptr;
    m_refused = false;
}

MP_RESULT CFieldDeinterlacer::Deinterlace(const MP_DEINTERLACER& dei, const uint8_t* fields,
                                          uint32_t width, uint32_t height, uint8_t* dst) {
    const bool sameSize = width == m_param.nWidth && height == m_param.nHeight;
    // A size the deinterlacer refused is not asked for again.
    if (sameSize && m_refused) return MP_E_PROCESS;
    if (!sameSize || m_handle == nullptr) {
        Release();
        m_param.nWidth = width;
        m_param.nHeight = height;
        if (dei.GetMemSize(&m_param) != 1) {
            m_refused = true;
            return MP_E_PROCESS;
        }
        m_param.pMem = XZ_Aligned_Malloc(m_param.nMemSize, 64);
        // Not marked as refused, so the next picture of this size finds no handle and tries again.
        if (m_param.pMem == nullptr) return MP_E_MEMORY;
        ++m_creations;
        if (dei.Create(&m_param, &m_handle) != 1 || m_handle == nullptr) {
            m_handle = nullptr;
            XZ_Aligned_Free(m_param.pMem);
            m_param.pMem = nullptr;
            m_refused = true;
            return MP_E_PROCESS;
        }
    }
    const size_t a = static_cast<size_t>(width) * height;
    // First and second field of Y, then of V, then of U. At 704 x 576 the offsets are 0, 202752,
    // 405504, 456192, 506880 and 557568.
    const uint8_t* const src[6] = {fields,
                                   fields + a / 2,
                                   fields + a,
                                   fields + a + a / 8,
                                   fields + a + a / 4,
                                   fields + a + 3 * a / 8};
    uint8_t* const planes[3] = {dst, dst + a, dst + a + a / 4};
    if (dei.DeInterlaceProcess(m_handle, src, planes, width, width / 2, 0, 2) != 1)
        return MP_E_PROCESS;
    return MP_OK;
}

MP_RESULT CFieldDeinterlacer::Process(const uint8_t* fields, uint32_t width, uint32_t height,
                                      uint8_t* dst) {
    const MP_DEINTERLACER* dei = GetPlayerModuleFactories().pDeinterlacer;
    const MP_RESULT rc =
        dei != nullptr ? Deinterlace(*dei, fields, width, height, dst) : MP_E_PROCESS;
    // Weaving fills dst afresh, over anything a failed attempt wrote.
    if (rc != MP_OK) WeaveFields(fields, width, height, dst);
    return rc;
}

}  // namespace mp
