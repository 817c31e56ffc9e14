/*
 * Plays 16-bit PCM through one OpenAL source per output, while all outputs share one device and
 * context that is opened on first need and closed at process end. InitSound must succeed before
 * PlaySound; frames first fill the 16 buffers in silence, and the next call starts the source.
 * From then on a frame goes into a buffer the source has finished with, or is refused as full so
 * that the caller offers it again. Each output guards its state with its own lock, and the private
 * helpers expect that lock to be held and, where they touch the source, the context to be current.
 */
#include "WorkModule/Renderer/AudioRenderer/OpenAL.h"
#include <xzcp/XZ_CrossPlatform.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace mp {

namespace {

// Constant-initialized, so it is ready even for outputs made during the start-up of other static
// objects.
constinit CInitAL gInitAL;

// Closes the device when the process ends; outputs released after that find
// no context.
struct CCloseAtExit {
    ~CCloseAtExit() { gInitAL.Close(); }
} g_closeAtExit;

}  // namespace

CInitAL& InitAL() {
    return gInitAL;
}

// Tries the device once per process: m_openedOnce is set before the attempt, so after a failure
// later calls return null without trying again. After Close the answer stays null too.
ALCcontext* CInitAL::Context() {
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_openedOnce && !m_closed) {
        m_openedOnce = true;
        m_device = alcOpenDevice(nullptr);
        if (m_device != nullptr) {
            m_context = alcCreateContext(m_device, nullptr);
            if (m_context != nullptr) {
                XZ_Print("Opened %s Device\n", alcGetString(m_device, ALC_DEVICE_SPECIFIER));
                std::fflush(stdout);
            } else {
                XZ_Print("Open AL Device fail ");
                alcCloseDevice(m_device);
                m_device = nullptr;
            }
        }
    }
    return m_context;
}

// The context is made non-current before it is destroyed, and the device closes last because the
// context belongs to it. m_closed keeps a late Context call from opening the device again.
void CInitAL::Close() {
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_context != nullptr) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        m_context = nullptr;
    }
    if (m_device != nullptr) {
        alcCloseDevice(m_device);
        m_device = nullptr;
    }
    m_closed = true;
}

bool CSubOpenAL::MakeCurrent() {
    ALCcontext* context = m_holder->Context();
    if (context == nullptr) {
        XZ_Print("Get pContext Fail ");
        return false;
    }
    // The current context is process-wide state, so it is checked before each group of AL calls
    // and switched only when it differs.
    if (alcGetCurrentContext() != context) alcMakeContextCurrent(context);
    return true;
}

COpenAL::COpenAL() : m_initAL(&InitAL()) {
    Initial();
}

COpenAL::~COpenAL() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ReleaseLocked();
    Initial();
}

void COpenAL::Initial() {
    m_opened = false;
    m_firstFormat = true;
    m_paused = false;
    m_gain = 0.5f;
    m_volume = 0x7FFF;
    m_firstPlay = true;
}

// Opens the output for a format, releasing whatever was open first. Volume, gain and the pause
// state survive, so a format change in mid-stream keeps the user's settings. m_opened is set only
// at the very end, so IsOpened stays false after any failure.
MP_RESULT COpenAL::InitSound(const _WAVE_INFO_TAG* format) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (format == nullptr) return MP_E_MODULE;
    ReleaseLocked();
    if (!m_sub) {
        m_sub.reset(new (std::nothrow) CSubOpenAL(m_initAL));
        if (!m_sub) return MP_E_MEMORY;
    }
    if (!m_sub->MakeCurrent()) {
        XZ_Print("Failed to initialize OpenAL\n");
        return MP_E_SOUNDINIT;
    }
    m_format = *format;
    m_firstFormat = false;
    m_rate = format->nSamplesPerSec;
    if (format->wBitsPerSample != 16) return MP_E_SUPPORT;  // only 16-bit PCM is played
    ALenum alFormat = AL_NONE;
    switch (format->nChannels) {
        case 1:
            alFormat = AL_FORMAT_MONO16;
            break;
        case 2:
            alFormat = AL_FORMAT_STEREO16;
            break;
        case 4:
            // The quad and 5.1 formats are extensions without a constant in the core header, so
            // their values are asked for by name at run time.
            alFormat = alGetEnumValue("AL_FORMAT_QUAD16");
            break;
        case 6:
            alFormat = alGetEnumValue("AL_FORMAT_51CHN16");
            break;
        default:
            break;
    }
    // A library that does not name the format has no output for it.
    if (alFormat == AL_NONE || alFormat == -1) return MP_E_SUPPORT;
    (void)alGetError();
    // The error state was read just above to clear it, so the check below sees only what this call
    // raised.
    alGenBuffers(static_cast<ALsizei>(MP_SOUND_BUFFERS), m_buffers);
    if (alGetError() != AL_NO_ERROR) return MP_E_MEMORY;
    alGenSources(1, &m_source);
    if (alGetError() != AL_NO_ERROR) {
        // m_haveNames is still false here, so ReleaseLocked would not delete these buffers later.
        alDeleteBuffers(static_cast<ALsizei>(MP_SOUND_BUFFERS), m_buffers);
        return MP_E_MEMORY;
    }
    m_haveNames = true;
    alSourcef(m_source, AL_GAIN, m_gain);
    m_alFormat = alFormat;
    m_filled = 0;
    m_spareCount = 0;
    m_firstPlay = true;
    m_opened = true;
    return MP_OK;
}

// The shared context stays current: other outputs of the process play on it.
void COpenAL::ReleaseLocked() {
    if (m_haveNames && m_sub && m_sub->MakeCurrent()) {
        alSourceStop(m_source);
        // Setting buffer 0 detaches the whole queue, which needs a stopped source; OpenAL refuses
        // to delete buffers still attached to one.
        alSourcei(m_source, AL_BUFFER, 0);
        alDeleteSources(1, &m_source);
        alDeleteBuffers(static_cast<ALsizei>(MP_SOUND_BUFFERS), m_buffers);
    }
    m_haveNames = false;
    m_source = 0;
    std::memset(m_buffers, 0, sizeof(m_buffers));
    m_opened = false;
    m_firstFormat = true;
    m_filled = 0;
    m_spareCount = 0;
    m_firstPlay = true;
}

MP_RESULT COpenAL::ReleaseSound() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ReleaseLocked();
    return MP_OK;
}

// Stopping gives up the source and its buffers, so InitSound must run again before more sound is
// taken.
MP_RESULT COpenAL::StopSound() {
    return ReleaseSound();
}

MP_RESULT COpenAL::PlaySound(const DATA_NODE* node) {
    if (node == nullptr) return MP_E_MODULE;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    return InputData(node->pBuf, node->nDataLen);
}

void COpenAL::Fill(ALuint buffer, const uint8_t* data, uint32_t length) {
    const uint32_t frame = 2u * m_format.nChannels;  // whole sample frames only
    // A partial sample frame at the end is cut off: for stereo a frame is 4 bytes, so 4098 bytes
    // play as 4096.
    alBufferData(buffer, m_alFormat, data, static_cast<ALsizei>(length - length % frame),
                 static_cast<ALsizei>(m_rate));
    alSourceQueueBuffers(m_source, 1, &buffer);
}

void COpenAL::Start() {
    m_firstPlay = false;
    alSourcef(m_source, AL_GAIN, m_gain);
    alSourcePlay(m_source);
}

// A stopped source reports all its queued buffers as processed and gives 0 here, while one that
// was never started reports none processed and gives its full queue.
uint32_t COpenAL::PendingLocked() {
    if (!m_haveNames) return 0;
    ALint queued = 0;
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    return queued > processed ? static_cast<uint32_t>(queued - processed) : 0;
}

// Takes one frame. An error means it was not taken: CAudioPlay::FeedOne then leaves it in its
// queue and offers it again later, which is also how frames wait during a pause.
MP_RESULT COpenAL::InputData(const uint8_t* data, uint32_t length) {
    if (!m_opened || m_paused) return MP_E_MODULE;
    if (!m_sub->MakeCurrent()) return MP_E_MODULE;
    // The start-up fill: each of the 16 buffers takes a whole frame.
    if (m_filled < MP_SOUND_BUFFERS) {
        Fill(m_buffers[m_filled], data, length);
        ++m_filled;
        return MP_OK;
    }
    // Reached first with the 17th frame, when all 16 buffers are queued.
    if (m_firstPlay) Start();
    ALint state = AL_INITIAL;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    const bool dry = state == AL_STOPPED;
    if (dry) {
        // The source ran dry: every buffer was played. Played buffers are
        // taken off, else starting again would play them once more.
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        // After a full underrun all 16 buffers become spares; this frame uses one, and the next 15
        // frames find theirs without waiting for the source to finish any.
        while (processed-- > 0 && m_spareCount < MP_SOUND_BUFFERS) {
            alSourceUnqueueBuffers(m_source, 1, &m_spare[m_spareCount]);
            ++m_spareCount;
        }
    }
    ALuint buffer = 0;
    if (m_spareCount > 0) {
        buffer = m_spare[--m_spareCount];
        Fill(buffer, data, length);
    } else {
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        if (processed > 0) {
            alSourceUnqueueBuffers(m_source, 1, &buffer);
            Fill(buffer, data, length);
        } else if (state == AL_PLAYING) {
            // The source still has every buffer queued and unplayed.
            return MP_E_SOUNDFULL;  // the frame stays with the caller
        }
        // Not playing and nothing played: the frame is dropped.
    }
    // After an underrun or a pause the source starts again with the kept
    // gain. A dry source counts everything queued as played; it holds only
    // new sound now.
    if (state != AL_PLAYING) {
        ALint queued = 0;
        alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
        // For a dry source PendingLocked would give 0 even with the new buffer queued, so the
        // plain queue length decides.
        if (dry ? queued > 0 : PendingLocked() > 0) Start();
    }
    return MP_OK;
}

MP_RESULT COpenAL::StartPending() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (!m_opened || m_paused) return MP_E_MODULE;
    if (!m_sub->MakeCurrent()) return MP_E_MODULE;
    ALint state = AL_INITIAL;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    // Playing a source that is already playing would restart it from the head of its queue, hence
    // the state check. A source that played everything has nothing pending and is not started
    // again.
    if (state != AL_PLAYING && PendingLocked() > 0) Start();
    return MP_OK;
}

MP_RESULT COpenAL::PauseSound(int on) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (on != 0) {
        if (m_haveNames && m_sub->MakeCurrent()) alSourcePause(m_source);
        // Recorded even without a source, so an output opened later starts out paused.
        m_paused = true;
    } else {
        m_paused = false;  // the source starts again with the next frame
    }
    return MP_OK;
}

MP_RESULT COpenAL::SetVolume(uint16_t volume) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_volume = volume;
    // Whole percent steps: 32767 / 655 is 50 and gives 0.5, the initial gain, and 65535 gives 1.0.
    // Volumes below 655 are silent.
    m_gain = static_cast<float>(volume / 655) / 100.0f;
    if (m_haveNames && m_sub->MakeCurrent()) alSourcef(m_source, AL_GAIN, m_gain);
    return MP_OK;
}

MP_RESULT COpenAL::GetVolume(uint16_t* volume) {
    if (volume == nullptr) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    *volume = m_volume;
    return MP_OK;
}

// CAudioPlay::FeedOne asks this before each frame and calls InitSound again when the answer is
// false.
bool COpenAL::OpenedFor(const _WAVE_INFO_TAG& format) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    return m_opened && format.nChannels == m_format.nChannels &&
           format.nSamplesPerSec == m_format.nSamplesPerSec &&
           format.wBitsPerSample == m_format.wBitsPerSample;
}

bool COpenAL::IsOpened() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    return m_opened;
}

// Answers -1 when there is no source or context, a value no real gain can have.
float COpenAL::SourceGain() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ALfloat gain = -1.0f;
    if (m_haveNames && m_sub->MakeCurrent()) alGetSourcef(m_source, AL_GAIN, &gain);
    return gain;
}

ALenum COpenAL::Format() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    // m_alFormat keeps its last value after a release, so m_opened decides whether it counts.
    return m_opened ? m_alFormat : AL_NONE;
}

ALint COpenAL::SourceState() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    ALint state = AL_NONE;
    if (m_haveNames && m_sub->MakeCurrent()) alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    return state;
}

uint32_t COpenAL::PendingBuffers() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_haveNames && !m_sub->MakeCurrent()) return 0;
    return PendingLocked();
}

}  // namespace mp
