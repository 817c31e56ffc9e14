// What a source worker needs of the manager that owns it: the input buffer
// of its port and the connection of the port's output pin.
#pragma once

#include <cstdint>

#include <mp/MP_ModuleInterface.h>

namespace mp {

class CCycleBuf;

class ISourceHost {
public:
    virtual ~ISourceHost() = default;
    // The port's input buffer, made on first use; null without memory.
    virtual CCycleBuf* SourceBuffer(uint32_t port) = 0;
    // Connects the port's output pin for the stream's system format.
    [[nodiscard]] virtual MP_RESULT ConnectSource(uint32_t port, uint16_t systemFormat) = 0;
};

}  // namespace mp
