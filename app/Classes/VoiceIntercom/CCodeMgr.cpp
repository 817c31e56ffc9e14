/*
 * Collects bytes and hands them to a coder in fixed frames: Append, then ProcessFrame, then
 * Consume. It takes no lock, so callers must do so.
 */
#include "CCodeMgr.h"

#include <cstring>

namespace orvo::app {

CVoiceIntercom::CCodeMgr::CCodeMgr(CAudioCoder* coder)
    : m_pCoder(coder),
      m_pInput(
          new unsigned char[kInputFrames * static_cast<unsigned>(coder->GetProcessInDataLen())]),
      m_pOutput(new unsigned char[2u * static_cast<unsigned>(coder->GetProcessOutDataLen())]) {}

CVoiceIntercom::CCodeMgr::~CCodeMgr() = default;

bool CVoiceIntercom::CCodeMgr::Append(const char* data, unsigned length) {
    // The fill never exceeds the capacity, so the subtraction cannot wrap, as adding length could.
    if (length > Capacity() - m_uFill) return false;
    std::memcpy(m_pInput.get() + m_uFill, data, length);
    m_uFill += length;
    return true;
}

int CVoiceIntercom::CCodeMgr::ProcessFrame() {
    // The caller must first check that a whole frame is present.
    return m_pCoder->Process(m_pInput.get(), m_pOutput.get());
}

void CVoiceIntercom::CCodeMgr::Consume() {
    const unsigned n = InLen();
    if (m_uFill < n) return;
    m_uFill -= n;
    std::memmove(m_pInput.get(), m_pInput.get() + n, m_uFill);
}

}  // namespace orvo::app
