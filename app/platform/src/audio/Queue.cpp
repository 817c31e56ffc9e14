/*
 * Runs audio queues: the caller hands over buffers, an engine thread per queue passes them in
 * order through a device, and a callback gives each one back. A buffer goes from Free to Queued to
 * Busy and, just before its callback, to Free again. Callbacks run on the queue's run loop, or on
 * the engine thread if it has none. Callers hold a plain pointer, which is looked up in a registry
 * before it is used. Where both of a queue's locks are needed, callbackLock is taken before mutex,
 * and mutex is not held during a callback.
 */
#include <orvo/audio/Queue.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "audio/Backend.h"
#include <orvo/base/Settings.h>

namespace orvo::audio {

namespace {
constexpr uint32_t kMaxBufferBytes = 1u << 20;
}  // namespace

// A queue's buffers are members of Queue, which has external linkage, so
// their types must have it too.
namespace detail {
// Free: the caller may enqueue or free it. Queued: it waits in pending. Busy: the device has it,
// or its callback is still due.
enum class BufferState { Free, Queued, Busy };
// The address of pub is what the caller holds and also the key in Queue::slots, so a slot lives on
// the heap and must not move.
struct Slot {
    QueueBuffer pub{};
    std::unique_ptr<uint8_t[]> data;
    BufferState state = BufferState::Free;
};
}  // namespace detail
using detail::BufferState;
using detail::Slot;

struct Queue : std::enable_shared_from_this<Queue> {
    bool input = false;
    StreamFormat format;
    InputCallback inputCallback = nullptr;
    OutputCallback outputCallback = nullptr;
    void* user = nullptr;
    base::RunLoop* loop = nullptr;
    std::unique_ptr<detail::InputDevice> inDevice;
    std::unique_ptr<detail::OutputDevice> outDevice;

    std::mutex mutex;  // everything below but the callback lock
    std::condition_variable cv;
    std::map<QueueBuffer*, std::unique_ptr<Slot>> slots;
    std::deque<QueueBuffer*> pending;
    bool running = false;
    bool disposed = false;
    // True from start() until the end of run(). It can be true while running is false, for
    // instance after a stop from a callback on the engine thread.
    bool engineAlive = false;
    // Goes up with each halt, so that a callback posted before it can be told from one posted
    // after a restart.
    uint64_t generation = 0;
    std::thread engine;
    detail::Pacer pacer;

    // Held while a callback runs, so that stop and dispose can wait for it.
    std::mutex callbackLock;
    std::atomic<std::thread::id> callbackThread{};

    // The engine's function holds a reference to the queue, so the last one may be dropped on the
    // engine thread itself. A thread can't join itself, and destroying a joinable std::thread ends
    // the process, hence the detach.
    ~Queue() {
        if (!engine.joinable()) return;
        if (engine.get_id() == std::this_thread::get_id())
            engine.detach();
        else
            engine.join();
    }

    Slot* find(QueueBuffer* b) {
        auto it = slots.find(b);
        return it == slots.end() ? nullptr : it->second.get();
    }
    void run();
    void deliver(QueueBuffer* b, uint64_t generation);
    void halt();
};

namespace {

std::mutex gRegistryMutex;
std::unordered_map<Queue*, std::shared_ptr<Queue>> gRegistry;

// Uses the pointer only as a key, so one that is not registered gives null. The shared_ptr keeps
// the queue alive for the length of the call even if another thread disposes of it.
std::shared_ptr<Queue> lookup(QueueRef q) {
    std::lock_guard lock(gRegistryMutex);
    auto it = gRegistry.find(q);
    return it == gRegistry.end() ? nullptr : it->second;
}

// The flags must match as a whole, so an extra one is refused too. The fixed 2-byte frame is what
// the devices count on.
bool isPlainMonoPCM16(const StreamFormat& f) {
    using namespace format_flags;
    return f.formatId == FormatId::LinearPCM && f.formatFlags == (isSignedInteger | isPacked) &&
           f.bitsPerChannel == 16 && f.channelsPerFrame == 1 && f.framesPerPacket == 1 &&
           f.bytesPerFrame == 2 && f.bytesPerPacket == 2 && f.sampleRate >= 8000 &&
           f.sampleRate <= 192000;
}

// An input queue's own setting goes before the shared one. A name that make() doesn't know ends up
// at OpenAL as well.
std::string backendName(bool input) {
    auto& settings = base::Settings::shared();
    std::string b = input ? settings.value("audio_input_backend") : std::string();
    if (b.empty()) b = settings.value("audio_backend");
    return b.empty() ? "openal" : b;
}

detail::Result make(const StreamFormat& f, InputCallback inputCallback,
                    OutputCallback outputCallback, void* user, base::RunLoop* loop, QueueRef* out) {
    bool input = inputCallback != nullptr;
    if (!out || (!inputCallback && !outputCallback)) return status::badParameter;
    *out = nullptr;
    if (!isPlainMonoPCM16(f)) return status::unsupportedFormat;
    auto q = std::make_shared<Queue>();
    q->input = input;
    q->format = f;
    q->user = user;
    q->loop = loop;
    std::string backend = backendName(input);
    detail::Result s = status::ok;
    if (input) {
        q->inputCallback = inputCallback;
        s = backend == "wav"    ? detail::openWavInput(f, &q->inDevice)
            : backend == "null" ? detail::openNullInput(f, &q->inDevice)
                                : detail::openOpenALInput(f, &q->inDevice);
    } else {
        q->outputCallback = outputCallback;
        s = backend == "wav"    ? detail::openWavOutput(f, &q->outDevice)
            : backend == "null" ? detail::openNullOutput(f, &q->outDevice)
                                : detail::openOpenALOutput(f, &q->outDevice);
    }
    // A queue is registered only once its device is open; on failure the last reference goes here
    // and *out stays null.
    if (s != status::ok) return s;
    std::lock_guard lock(gRegistryMutex);
    gRegistry[q.get()] = q;
    *out = q.get();
    return status::ok;
}

}  // namespace

// The engine thread's body: takes one buffer at a time, blocks in the device without holding the
// mutex, then hands the buffer to deliver(). It leaves once running is false.
void Queue::run() {
    const detail::Result started = input ? inDevice->start() : outDevice->start();
    if (!started.ok()) {
        std::fprintf(stderr, "audio queue: the %s device does not start: %s\n",
                     input ? "input" : "output", formatStatus(started.status()).c_str());
    }
    while (started.ok()) {
        QueueBuffer* b = nullptr;
        uint64_t gen;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return !running || !pending.empty(); });
            if (!running) break;
            b = pending.front();
            pending.pop_front();
            // The slot is still there: freeBuffer refuses a buffer that isn't Free, and dispose
            // clears pending and slots together.
            find(b)->state = BufferState::Busy;
            gen = generation;
        }
        uint32_t bytes = input ? b->audioDataBytesCapacity : b->audioDataByteSize;
        // Whole frames only: an output buffer of 1025 bytes plays 1024.
        bytes -= bytes % format.bytesPerFrame;
        auto* data = static_cast<uint8_t*>(b->audioData);
        const detail::Result s =
            input ? inDevice->read(data, bytes, pacer) : outDevice->write(data, bytes, pacer);
        // A device that was interrupted returns ok without finishing the buffer, so the pacer is
        // asked too. The buffer goes back to the front to keep the order for the next start.
        if (pacer.stopping() || s != status::ok) {
            std::lock_guard lock(mutex);
            find(b)->state = BufferState::Queued;
            pending.push_front(b);
            if (s != status::ok && !pacer.stopping()) {
                std::fprintf(stderr, "audio queue: the %s device failed: %s\n",
                             input ? "input" : "output", formatStatus(s.status()).c_str());
                running = false;
            }
            continue;
        }
        if (input) b->audioDataByteSize = bytes;
        if (loop) {
            // The reference keeps the queue alive until the loop gets to the call, even if it is
            // disposed of before then.
            loop->post([self = shared_from_this(), b, gen] { self->deliver(b, gen); });
        } else {
            deliver(b, gen);
        }
    }
    if (input)
        inDevice->stop();
    else
        outDevice->stop();
    std::lock_guard lock(mutex);
    engineAlive = false;
}

void Queue::deliver(QueueBuffer* b, uint64_t gen) {
    std::lock_guard guard(callbackLock);
    {
        std::lock_guard lock(mutex);
        // This check comes before b is touched, as dispose may have freed it. Comparing
        // generations also catches a stop followed by a start: a call posted in generation 4 finds
        // 5 and leaves the buffer to halt(), which has queued it again.
        if (disposed || gen != generation) return;
        // Free before the callback, and with the mutex released, so that the callback can enqueue
        // or free this buffer.
        find(b)->state = BufferState::Free;
    }
    callbackThread = std::this_thread::get_id();
    if (input)
        inputCallback(user, this, b);
    else
        outputCallback(user, this, b);
    callbackThread = std::thread::id{};
}

// Stops the engine and waits until no callback runs (unless called from one).
void Queue::halt() {
    std::thread gone;
    {
        std::lock_guard lock(mutex);
        // Cleared before the pacer is told to stop: an engine that comes out of the device early
        // then finds it false and leaves.
        running = false;
        ++generation;
        // The thread is moved out and joined after the mutex is released, because the engine needs
        // that mutex to finish.
        if (engine.joinable() && engine.get_id() != std::this_thread::get_id())
            gone = std::move(engine);
    }
    pacer.requestStop();
    cv.notify_all();
    if (gone.joinable()) gone.join();
    // A callback that stops its own queue already holds callbackLock through deliver(), and
    // locking it again would hang.
    bool inCallback = callbackThread.load() == std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(callbackLock, std::defer_lock);
    if (!inCallback) guard.lock();
    // Buffers whose callback was still due go back to the head of the queue.
    std::lock_guard lock(mutex);
    std::deque<QueueBuffer*> back;
    for (auto& [b, slot] : slots)
        if (slot->state == BufferState::Busy && !engineAlive) {
            slot->state = BufferState::Queued;
            back.push_back(b);
        }
    pending.insert(pending.begin(), back.begin(), back.end());
}

namespace queue {

Status newInput(const StreamFormat& format, InputCallback callback, void* user, base::RunLoop* loop,
                QueueRef* out) {
    if (!callback) return status::badParameter;
    return make(format, callback, nullptr, user, loop, out).status();
}

Status newOutput(const StreamFormat& format, OutputCallback callback, void* user,
                 base::RunLoop* loop, QueueRef* out) {
    if (!callback) return status::badParameter;
    return make(format, nullptr, callback, user, loop, out).status();
}

Status allocateBuffer(QueueRef queue, uint32_t capacity, QueueBuffer** out) {
    auto q = lookup(queue);
    if (!q) return status::badQueue;
    // Room for at least one 2-byte frame, and at most 1048576 bytes.
    if (!out || capacity < 2 || capacity > kMaxBufferBytes) return status::badParameter;
    auto slot = std::make_unique<Slot>();
    slot->data.reset(new uint8_t[capacity]());
    slot->pub.audioDataBytesCapacity = capacity;
    slot->pub.audioData = slot->data.get();
    std::lock_guard lock(q->mutex);
    if (q->disposed) return status::badQueue;
    *out = &slot->pub;
    q->slots[&slot->pub] = std::move(slot);
    return status::ok;
}

namespace {
// Runs fn(queue, slot) under the queue's lock for a buffer the caller holds.
template <class Fn>
detail::Result withCallerBuffer(QueueRef queue, QueueBuffer* buffer, Fn fn) {
    auto q = lookup(queue);
    if (!q) return status::badQueue;
    std::lock_guard lock(q->mutex);
    Slot* s = q->find(buffer);
    if (!s) return status::badBuffer;
    if (s->state != BufferState::Free) return status::bufferBusy;
    return fn(*q, *s);
}
}  // namespace

Status freeBuffer(QueueRef queue, QueueBuffer* buffer) {
    return withCallerBuffer(queue, buffer,
                            [&](Queue& q, Slot&) {
                                q.slots.erase(buffer);
                                return status::ok;
                            })
        .status();
}

Status enqueueBuffer(QueueRef queue, QueueBuffer* buffer) {
    return withCallerBuffer(
               queue, buffer,
               [&](Queue& q, Slot& s) {
                   // An output buffer must hold at least one frame and no more than its capacity.
                   // For input the size is not looked at, since the engine sets it after the read.
                   if (!q.input && (buffer->audioDataByteSize < q.format.bytesPerFrame ||
                                    buffer->audioDataByteSize > buffer->audioDataBytesCapacity))
                       return status::badParameter;
                   s.state = BufferState::Queued;
                   // Works on a stopped queue too: the buffer waits in pending until the engine
                   // runs.
                   q.pending.push_back(buffer);
                   q.cv.notify_all();
                   return status::ok;
               })
        .status();
}

Status start(QueueRef queue) {
    auto q = lookup(queue);
    if (!q) return status::badQueue;
    std::thread finished;
    std::lock_guard lock(q->mutex);
    if (q->running) return status::ok;
    q->running = true;
    q->pacer.reset();
    if (q->engineAlive) return status::ok;  // stopped from its own callback: it goes on
    if (q->engine.joinable()) finished = std::move(q->engine);
    // Joining under the mutex can't hang: engineAlive turns false in the engine's last locked
    // step, so it no longer needs the lock.
    if (finished.joinable()) finished.join();  // it has left its loop
    q->engineAlive = true;
    try {
        q->engine = std::thread([q] { q->run(); });
    } catch (const std::system_error&) {
        // Undone so that a later start can try again.
        q->engineAlive = false;
        q->running = false;
        return status::deviceFailed;
    }
    return status::ok;
}

// Queued buffers are kept, and a later start goes on with them.
Status stop(QueueRef queue) {
    auto q = lookup(queue);
    if (!q) return status::badQueue;
    q->halt();
    return status::ok;
}

Status dispose(QueueRef queue) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard lock(gRegistryMutex);
        auto it = gRegistry.find(queue);
        if (it == gRegistry.end()) return status::badQueue;
        q = std::move(it->second);
        // Taken out of the registry first, so later calls with this pointer, a second dispose
        // among them, get badQueue.
        gRegistry.erase(it);
    }
    // The engine and a running callback use the buffers, so they have to be finished before the
    // slots are cleared.
    q->halt();
    std::lock_guard lock(q->mutex);
    // For those that got hold of the queue before it left the registry: allocateBuffer and
    // callbacks still posted on the loop check it.
    q->disposed = true;
    q->pending.clear();
    q->slots.clear();
    return status::ok;
}

bool isRunning(QueueRef queue) {
    auto q = lookup(queue);
    if (!q) return false;
    std::lock_guard lock(q->mutex);
    return q->running;
}

}  // namespace queue

}  // namespace orvo::audio
