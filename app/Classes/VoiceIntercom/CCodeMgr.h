// One direction of two-way audio: its coder, an input buffer of 100 frames
// filled from the start, and an output buffer of two frames.
#pragma once

#include <memory>

#include "AudioCodec/CAudioCoder.h"
#include "CVoiceIntercom.h"

namespace orvo::app {

class CVoiceIntercom::CCodeMgr {
public:
    // Takes over the coder (freed even when a buffer cannot be made).
    explicit CCodeMgr(CAudioCoder* coder);
    ~CCodeMgr();
    CCodeMgr(const CCodeMgr&) = delete;
    CCodeMgr& operator=(const CCodeMgr&) = delete;

    static constexpr unsigned kInputFrames = 100;

    CAudioCoder& Coder() const { return *m_pCoder; }
    unsigned InLen() const { return static_cast<unsigned>(m_pCoder->GetProcessInDataLen()); }
    unsigned Capacity() const { return kInputFrames * InLen(); }
    // Appends the bytes when they fit; false (nothing taken) otherwise.
    bool Append(const char* data, unsigned length);
    // Codes the frame at the start of the input into the output buffer:
    // the coded length or -1.
    int ProcessFrame();
    // Drops the frame at the start of the input and moves the rest up.
    void Consume();
    unsigned Fill() const { return m_uFill; }
    unsigned char* Output() const { return m_pOutput.get(); }

private:
    struct CoderOwner {
        void operator()(CAudioCoder* c) const { DestroyCoder(c); }
    };
    std::unique_ptr<CAudioCoder, CoderOwner> m_pCoder;
    std::unique_ptr<unsigned char[]> m_pInput;
    unsigned m_uFill = 0;
    std::unique_ptr<unsigned char[]> m_pOutput;
};

}  // namespace orvo::app
