/*
 * Plays a 16-bit mono WAV file, held whole in memory, through an output queue. The factory reads
 * and checks the file, openLocked creates the queue and fills its buffers, and play starts it; the
 * queue then hands finished buffers to refill, which copies in the next samples until none are
 * left. The mutex guards the queue, the read position and the flags, and the methods ending in
 * Locked expect it to be held.
 */
#include <orvo/audio/SoundPlayer.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "audio/Wav.h"

namespace orvo::audio {

ORVO_DEFINE_CLASS(SoundPlayer, base::Object, [](base::ClassInfo&) {})

namespace {
// A tenth of a second per buffer.
uint32_t bufferBytes(uint32_t rate) {
    // Dividing before doubling keeps the size a whole number of two-byte samples: 11025 Hz gives
    // 1102 samples, 2204 bytes.
    return std::max<uint32_t>(2, rate / 10 * 2);
}
}  // namespace

base::Ref<SoundPlayer> SoundPlayer::withContentsOfFile(const base::String& path,
                                                       std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return nullptr;
    };
    std::ifstream in(path.utf8(), std::ios::binary);
    if (path.isNil() || !in) return fail("the file cannot be read");
    std::ostringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    auto info = wav::parse(bytes);
    if (!info) return fail("not a WAV file of linear PCM");
    // openLocked describes the stream with fixed 16-bit mono values, so any other layout has to be
    // refused here.
    if (info->bitsPerSample != 16 || info->channels != 1 || info->sampleRate < 8000 ||
        info->sampleRate > 192000)
        return fail("not 16-bit mono PCM at 8 to 192 kHz");
    if (info->dataSize == 0) return fail("the file holds no sound");
    return base::make<SoundPlayer>(bytes.substr(info->dataOffset, info->dataSize),
                                   info->sampleRate);
}

SoundPlayer::SoundPlayer(std::string samples, uint32_t sampleRate)
    : samples_(std::move(samples)), rate_(sampleRate) {}

SoundPlayer::~SoundPlayer() {
    // The queue holds a raw pointer to this player, so it must be disposed of before the members
    // go.
    std::lock_guard lock(mutex_);
    closeLocked();
}

bool SoundPlayer::openLocked() {
    // An open queue is reused, which makes repeated prepareToPlay calls harmless.
    if (queue_) return true;
    StreamFormat f;
    f.sampleRate = rate_;
    f.formatFlags = format_flags::isSignedInteger | format_flags::isPacked;
    f.bytesPerPacket = f.bytesPerFrame = 2;
    f.framesPerPacket = f.channelsPerFrame = 1;
    f.bitsPerChannel = 16;
    if (queue::newOutput(f, &SoundPlayer::refill, this, nullptr, &queue_) != status::ok)
        return false;
    for (auto& b : buffers_) {
        if (queue::allocateBuffer(queue_, bufferBytes(rate_), &b) != status::ok) {
            closeLocked();
            return false;
        }
    }
    // Fill and queue the start, ready for play.
    next_ = 0;
    inFlight_ = 0;
    for (auto* b : buffers_) {
        // A short sound leaves the remaining buffers unqueued.
        if (next_ >= samples_.size()) break;
        auto n = static_cast<uint32_t>(
            std::min<std::size_t>(b->audioDataBytesCapacity, samples_.size() - next_));
        std::memcpy(b->audioData, samples_.data() + next_, n);
        b->audioDataByteSize = n;
        next_ += n;
        // Only accepted buffers count, so refill can tell when the last one has come back.
        if (queue::enqueueBuffer(queue_, b) == status::ok) ++inFlight_;
    }
    // Primed means filled from the first sample and not yet started.
    primed_ = true;
    return true;
}

void SoundPlayer::closeLocked() {
    playing_ = false;
    primed_ = false;
    QueueRef q = queue_;
    if (!q) return;
    // Cleared before the lock is released, so a second caller arriving meanwhile returns early and
    // does not dispose of the same queue again.
    queue_ = nullptr;
    // Disposing waits for a refill that runs now, and a refill waits for
    // this lock: let go of it meanwhile (the refill then finds another queue).
    mutex_.unlock();
    queue::dispose(q);
    mutex_.lock();
}

bool SoundPlayer::prepareToPlay() {
    std::lock_guard lock(mutex_);
    return openLocked();
}

bool SoundPlayer::play() {
    std::lock_guard lock(mutex_);
    // A queue that was already started is replaced, so play begins again at the first sample; one
    // from prepareToPlay is used as it is.
    if (!primed_) closeLocked();
    if (!openLocked()) return false;
    primed_ = false;
    playing_ = true;
    if (queue::start(queue_) != status::ok) {
        closeLocked();
        return false;
    }
    return true;
}

void SoundPlayer::stop() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

bool SoundPlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

double SoundPlayer::duration() const {
    // Two bytes make a sample: 88200 bytes at 44100 Hz last one second.
    return static_cast<double>(samples_.size()) / 2 / rate_;
}

void SoundPlayer::refill(void* user, QueueRef queue, QueueBuffer* b) {
    auto* self = static_cast<SoundPlayer*>(user);
    std::lock_guard lock(self->mutex_);
    if (self->queue_ != queue) return;
    --self->inFlight_;
    // Past the end, returned buffers are not queued again, and the count runs down to zero.
    if (self->next_ < self->samples_.size()) {
        auto n = static_cast<uint32_t>(
            std::min<std::size_t>(b->audioDataBytesCapacity, self->samples_.size() - self->next_));
        std::memcpy(b->audioData, self->samples_.data() + self->next_, n);
        b->audioDataByteSize = n;
        self->next_ += n;
        if (queue::enqueueBuffer(queue, b) == status::ok) ++self->inFlight_;
    }
    // The queue stays open and idle: a device that runs ahead still plays
    // the last buffers it took.
    if (self->inFlight_ == 0) self->playing_ = false;
}

}  // namespace orvo::audio
