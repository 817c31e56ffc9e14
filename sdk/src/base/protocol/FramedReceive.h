// The receive side of a length-prefixed link: what the receive thread has
// read from the socket and not yet handed on. The thread reads as much as
// the socket holds and the buffer takes, then cuts every whole frame from
// it before it reads again. A frame larger than the buffer gets a buffer
// of its own that takes what was held of it and receives the rest.
#ifndef NET_SDK_FRAMEDRECEIVE_H
#define NET_SDK_FRAMEDRECEIVE_H

#include <cstdint>
#include <memory>

namespace netsdk {

class FramedReceive {
public:
    // What Cut found.
    enum Cut : int {
        kFrame = 1,       // a whole frame, length word included
        kMore = 0,        // more bytes are needed
        kBadLength = -1,  // a length word that breaks the framing; it is dropped
        kNoMemory = -2,   // no buffer for a large frame; its length word is dropped
    };

    // The buffer is the caller's and outlives this object.
    FramedReceive(uint8_t* buffer, uint32_t size, uint32_t maxFrame)
        : m_data(buffer), m_size(size), m_maxFrame(maxFrame) {}
    FramedReceive(const FramedReceive&) = delete;
    FramedReceive& operator=(const FramedReceive&) = delete;

    // The next whole frame (valid until the next call of any function
    // here), or why there is none; *length holds the bad length word.
    Cut Next(const uint8_t** frame, uint32_t* length);
    // Where the next read goes and how much it may take (never 0 after Next
    // said kMore): the rest of a large frame, or the room behind what is
    // held, which is moved to the buffer's start first.
    void Room(uint8_t** at, uint32_t* room);
    // A read put n bytes where Room said.
    void Took(uint32_t n);

    // Whether part of a frame is held.
    bool Holding() const { return (m_large.len != 0 && !m_handedLarge) || Held() != 0; }
    // Drops what is held and tells what of the frame the last held bytes
    // began is still to come: *rest bytes behind a complete length word,
    // or, with *wordHave from 1 to 3, the rest of a length word whose
    // first bytes are in word (then the frame behind it).
    void DropAll(uint32_t* rest, uint8_t word[4], uint32_t* wordHave);
    void Clear();

    // How the socket is read: a stream socket waits within its reads,
    // bounded by its receive time-out, last set to recvTimeOut ms (0: not
    // set).
    bool stream = false;
    uint32_t recvTimeOut = 0;

private:
    uint32_t Held() const { return m_end - m_begin; }

    uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_maxFrame;
    uint32_t m_begin = 0;  // the first byte not yet handed on
    uint32_t m_end = 0;    // one past the last byte read
    struct Large {
        uint32_t len = 0;   // its length, length word included; 0: none
        uint32_t have = 0;  // bytes of it received
        std::unique_ptr<uint8_t[]> data;
    } m_large;
    bool m_handedLarge = false;  // the last frame handed on was the large one
};

}  // namespace netsdk

#endif
