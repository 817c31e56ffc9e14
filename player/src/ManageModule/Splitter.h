// The splitter manager: per port an input pin, an output pin and a splitter
// chosen by the system format.
#pragma once

#include <memory>

#include "ManageModule/BaseModule.h"

namespace mp {

class CSplitter;

class CSplitterInput : public CBaseInput {
public:
    CSplitterInput(CSplitter* owner, uint32_t index);
    [[nodiscard]] MP_RESULT InputData(const uint8_t* data, uint32_t length, void* para) override;

private:
    CSplitter* m_splitter;
};

class CSplitterOutput : public CBaseOutput {
public:
    using CBaseOutput::CBaseOutput;
};

class CSplitter : public CBaseModule {
public:
    CSplitter() = default;
    ~CSplitter() override { (void)Close(); }

    CBaseInput* GetInput(uint32_t port) override { return m_inputs.Get(port, this); }
    CBaseOutput* GetOutput(uint32_t port) override {
        return m_outputs.Get(port, static_cast<IModule*>(this));
    }

    ISplitter* GetProxy(uint16_t type, uint32_t port);
    // System formats 1 to 4 have a splitter; any other has none.
    static bool HasSplitterFor(uint16_t systemFormat);
    [[nodiscard]] MP_RESULT SplitData(void* in, void* out, uint32_t port);
    // The port's splitter's BytesWanted (0 without one).
    uint32_t BytesWanted(uint32_t port) const;
    [[nodiscard]] MP_RESULT ResetSplit();
    [[nodiscard]] MP_RESULT ResetModule(uint32_t port);
    [[nodiscard]] MP_RESULT Close();

private:
    CWorkerSlot<ISplitter> m_ports[MP_MAX_PORT];
    CPinTable<CSplitterInput> m_inputs;
    CPinTable<CSplitterOutput> m_outputs;
    // Skip settings and key handed to every new splitter; nothing sets them yet.
    bool m_hasSkip = false;
    uint32_t m_skipType = 0;
    uint32_t m_skipOn = 0;
    bool m_hasKey = false;
    uint8_t m_key[16] = {};
};

}  // namespace mp
