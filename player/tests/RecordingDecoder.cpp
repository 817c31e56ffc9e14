/*
 * Copies the units that reach a decoder into one process-wide store that tests can wait on and
 * read. DecodeFrame fills a Unit and hands it to the Recorder, whose lock guards both lists, since
 * decoding and the test may run on different threads. Clear should come before a new stream, as
 * the store outlives the decoders.
 */
#include "RecordingDecoder.h"

#include <cstring>

namespace recording {
namespace {

class RecordingDecoder : public mp::IDecoder {
public:
    RecordingDecoder(uint32_t port, uint32_t codec) : m_port(port), m_codec(codec) {}
    MP_RESULT DecodeFrame(const uint8_t* data, uint32_t length, void* para) override {
        // Calls without data or without a record leave no trace.
        if (data == nullptr || para == nullptr) return MP_OK;
        Unit u{};
        u.codec = m_codec;
        u.data.assign(data, data + length);
        // The port decides which record `para` points to; the other one stays zeroed.
        if (m_port == 0) std::memcpy(&u.video, para, sizeof(u.video));
        if (m_port == 1) std::memcpy(&u.audio, para, sizeof(u.audio));
        Recorder::Get().Add(m_port, std::move(u));
        return MP_OK;
    }
    MP_RESULT SetDecodeType(uint32_t) override { return MP_OK; }
    MP_RESULT RegisterDecodeCB(mp::MP_DECODE_CB, void*) override { return MP_OK; }
    MP_RESULT ResetDecode() override { return MP_OK; }
    MP_RESULT DecodeFrame(void*, void*) override { return MP_E_SUPPORT; }
    MP_RESULT ResetModual() override { return MP_OK; }

private:
    uint32_t m_port;
    uint32_t m_codec;
};

}  // namespace

Recorder& Recorder::Get() {
    static Recorder r;
    return r;
}

void Recorder::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_units[0].clear();
    m_units[1].clear();
}

void Recorder::Add(uint32_t port, Unit unit) {
    {
        // The inner scope releases the lock before the notify, so a woken waiter needn't block on
        // it.
        std::lock_guard<std::mutex> lock(m_lock);
        m_units[port & 1].push_back(std::move(unit));
    }
    m_changed.notify_all();
}

bool Recorder::WaitFor(size_t video, size_t audio, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(
        lock, timeout, [&] { return m_units[0].size() >= video && m_units[1].size() >= audio; });
}

std::vector<Unit> Recorder::Units(uint32_t port) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy made under the lock, so later units can't disturb the caller.
    return m_units[port & 1];
}

mp::IDecoder* MakeRecordingDecoder(mp::IModule*, uint32_t port, uint32_t codec) {
    return new RecordingDecoder(port, codec);
}

}  // namespace recording
