// Results of the audio services: 0 or a status code, most of them four
// characters packed big-endian into 32 bits; and the error helper that turns
// a failing status into an exception naming the call.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvo::audio {

using Status = int32_t;

constexpr Status fourCC(const char (&c)[5]) {
    return static_cast<Status>((static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
                               (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
                               (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
                               static_cast<uint32_t>(static_cast<unsigned char>(c[3])));
}

namespace status {
constexpr Status ok = 0;
constexpr Status badParameter = fourCC("prm!");       // a null or out-of-range argument
constexpr Status unsupportedFormat = fourCC("ufmt");  // not 16-bit mono linear PCM
constexpr Status badQueue = fourCC("nque");           // not a live queue
constexpr Status badBuffer = fourCC("nbuf");          // not a buffer of this queue
constexpr Status bufferBusy = fourCC("qbuf");         // the buffer is in the queue
constexpr Status noDevice = fourCC("ndev");           // no input or output device
constexpr Status deviceFailed = fourCC("devf");       // the device stopped working
constexpr Status badFile = fourCC("wavf");            // not a readable WAV file
constexpr Status sessionNotReady = fourCC("nses");    // the session is not initialised
constexpr Status sessionReady = fourCC("ises");       // the session is initialised already
constexpr Status badProperty = fourCC("prop");        // no listener for that property
}  // namespace status

// "'abcd'" when all four bytes are printable ASCII, else the decimal number.
std::string formatStatus(Status s);

// A failing audio call: what() is the text naming it ("... failed").
class Error : public std::runtime_error {
public:
    Error(const std::string& what, Status status) : std::runtime_error(what), status_(status) {}
    Status status() const { return status_; }
    std::string statusText() const { return formatStatus(status_); }

private:
    Status status_;
};

// Throws Error(what, s) unless s is 0.
void check(Status s, const char* what);

}  // namespace orvo::audio
