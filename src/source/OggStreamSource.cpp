// Ogg Vorbis stream source: opening through the readers, chunked decoding into
// two queued buffers, passes, seeking and the per-tick refill.
#include "source/OggStreamSource.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "source/FileStreamReader.h"
#include "source/MemStreamReader.h"
#include "source/VorbisCallbacks.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

using namespace VeltoFX::VeltoSound;

namespace {

// The decode area of every fill. One for the process: fills run only under
// g_soundLock, so no two use it at once, and a stream needs nothing of it
// between two fills. Declared as samples so the conversions may read it so.
alignas(16) std::int16_t g_chunk[xALOggStreamSource::STREAM_CHUNK_BYTES / 2];

const char kTwoChannelEffectMessage[] = "一个双声道的ogg文件被用于3D音效\n";

// Bytes asked of the decoder per read. A read returns at most one packet's
// samples anyway (1024 stereo frames, 4 KiB, at the usual block size), so the
// cap costs a few calls more for streams of many channels, and it bounds what
// a read that crosses into the next link can deliver: the carry is this size.
constexpr int kReadBytes = 4096;

} // namespace

xALOggStreamSource::xALOggStreamSource(xALSoundSystem* system) : xALSoundStream(system)
{
    m_notOpened = true;
}

xALOggStreamSource::~xALOggStreamSource()
{
    SoundLockGuard guard(g_soundLock);
    if (m_reader == nullptr)
        return;
    // A host's reader may already be gone when its owner skipped close():
    // clear the decoder without calling back into it.
    if (!m_fileReader && !m_memReader)
        m_vorbisFile.datasource = nullptr;
    ov_clear(&m_vorbisFile);
}

// ---- opening and closing --------------------------------------------------

bool xALOggStreamSource::open(const char* fileName)
{
    SoundLockGuard guard(g_soundLock);
    closeStream();
    std::unique_ptr<xFileStreamReader> reader(new (std::nothrow) xFileStreamReader());
    if (!reader || !reader->open(fileName))
        return false;
    m_reader = reader.get();
    m_fileReader = std::move(reader);
    if (openDecoder())
        return true;
    m_reader = nullptr;
    m_fileReader.reset();
    return false;
}

bool xALOggStreamSource::openMemory(const void* data, int size)
{
    SoundLockGuard guard(g_soundLock);
    closeStream();
    if (data == nullptr || size <= 0)
        return false;
    std::unique_ptr<xMemStreamReader> reader(new (std::nothrow) xMemStreamReader(data, size));
    if (!reader)
        return false;
    m_reader = reader.get();
    m_memReader = std::move(reader);
    if (openDecoder())
        return true;
    m_reader = nullptr;
    m_memReader.reset();
    return false;
}

bool xALOggStreamSource::openReader(xStreamReader* reader)
{
    SoundLockGuard guard(g_soundLock);
    closeStream();
    if (reader == nullptr)
        return false;
    m_reader = reader;
    if (openDecoder())
        return true;
    m_reader = nullptr;
    return false;
}

bool xALOggStreamSource::openDecoder()
{
    m_callbacks = vorbisCallbacks();
    // On failure the decoder has forgotten the reader without closing it.
    if (ov_open_callbacks(m_reader, &m_vorbisFile, nullptr, 0, m_callbacks) != 0)
        return false;

    // Only a chained stream can cross a link inside a fill, and only it needs
    // room for what the crossing read delivered.
    const long links = ov_streams(&m_vorbisFile);
    bool severalChannels = false;
    for (long link = 0; link < links; ++link) {
        const vorbis_info* info = ov_info(&m_vorbisFile, static_cast<int>(link));
        severalChannels = severalChannels || (info != nullptr && info->channels > 1);
    }
    bool ready = true;
    if (links > 1) {
        m_carry.reset(new (std::nothrow) unsigned char[kReadBytes]);
        ready = m_carry != nullptr;
    }
    if (ready) {
        ALuint buffers[STREAM_BUFFER_COUNT] = {0, 0};
        alGenBuffers(STREAM_BUFFER_COUNT, buffers);
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
            ready = ready && buffers[i] != 0 && alIsBuffer(buffers[i]);
        if (ready) {
            std::copy_n(buffers, STREAM_BUFFER_COUNT, m_buffers);
        } else {
            for (ALuint& buffer : buffers)
                if (buffer != 0 && alIsBuffer(buffer))
                    VS_AL(alDeleteBuffers(1, &buffer));
        }
    }
    if (!ready) {
        // Fail as an open the decoder refused would: the reader is left alone.
        m_vorbisFile.datasource = nullptr;
        ov_clear(&m_vorbisFile);
        m_carry.reset();
        return false;
    }

    m_multichannel = MultichannelFormats::query();
    if (severalChannels && !(m_type & SOURCE_MUSIC))
        platform::debugOutput(kTwoChannelEffectMessage);
    resetDecodeState();
    m_notOpened = false;
    return true;
}

bool xALOggStreamSource::close()
{
    SoundLockGuard guard(g_soundLock);
    closeStream();
    return true;
}

void xALOggStreamSource::closeStream()
{
    SoundLockGuard guard(g_soundLock);
    if (m_source != 0) {
        VS_AL(alSourceStop(m_source));
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    }
    for (ALuint& buffer : m_buffers) {
        if (buffer != 0 && alIsBuffer(buffer))
            VS_AL(alDeleteBuffers(1, &buffer));
        buffer = 0;
    }
    std::fill(std::begin(m_slots), std::end(m_slots), Slot::Free);
    m_queuedCount = 0;
    if (m_reader != nullptr)
        ov_clear(&m_vorbisFile);  // closes the reader through VorbisClose
    m_fileReader.reset();
    m_memReader.reset();
    m_reader = nullptr;
    m_carry.reset();
    m_carrySize = 0;
    // Back to the state of a new source: a stream opened later waits for play.
    m_notOpened = true;
    m_stopped = true;
    m_paused = true;
    m_finished = false;
    m_waitingPass = false;
}

// ---- decoding ---------------------------------------------------------------

void xALOggStreamSource::resetDecodeState()
{
    m_carrySize = 0;
    m_endOfData = false;
    m_atStart = true;
}

bool xALOggStreamSource::rewind()
{
    if (m_atStart)
        return true;  // a fresh stream, or just rewound by startNextPass
    if (!ov_seekable(&m_vorbisFile) || ov_time_seek(&m_vorbisFile, 0.0) != 0)
        return false;
    resetDecodeState();
    return true;
}

bool xALOggStreamSource::fillBuffer(int i)
{
    char* area = reinterpret_cast<char*>(g_chunk);
    int bytes = 0;
    int link = -1;
    if (m_carrySize > 0) {
        std::memcpy(area, m_carry.get(), static_cast<std::size_t>(m_carrySize));
        bytes = m_carrySize;
        link = m_carryLink;
        m_carrySize = 0;
    }
    m_atStart = false;
    vorbis_info* info = link >= 0 ? ov_info(&m_vorbisFile, link) : nullptr;
    int frameBytes = info != nullptr ? info->channels * 2 : 1;

    while (!m_endOfData && STREAM_CHUNK_BYTES - bytes >= frameBytes) {
        int bitstream = 0;
        const int request = std::min(STREAM_CHUNK_BYTES - bytes, kReadBytes);
        const long got = ov_read(&m_vorbisFile, area + bytes, request, 0, 2, 1, &bitstream);
        if (got == OV_HOLE)
            continue;  // a gap in the data; the decoder resumes after it
        if (got == 0 || (got < 0 && bytes == 0)) {
            m_endOfData = true;  // the end, or an error the decoder cannot read past
            break;
        }
        if (got < 0 || got > request)
            break;  // end the chunk here; the next fill tries again
        if (link < 0) {
            link = bitstream;
            info = ov_info(&m_vorbisFile, link);
            if (info == nullptr || info->channels < 1) {
                m_endOfData = true;
                return false;
            }
            frameBytes = info->channels * 2;
        } else if (bitstream != link) {
            // The read crossed into the next link: its samples open the next
            // chunk, which gets that link's channel count and rate.
            vorbis_info* next = ov_info(&m_vorbisFile, bitstream);
            if (m_carry && next != nullptr && next->channels > 0) {
                std::memcpy(m_carry.get(), area + bytes, static_cast<std::size_t>(got));
                m_carrySize = static_cast<int>(got);
                m_carryLink = bitstream;
            }
            break;
        }
        bytes += static_cast<int>(got);
    }
    if (bytes == 0 || info == nullptr) {
        m_endOfData = true;
        return false;
    }

    const ChannelPlan plan = planChannels(info->channels, (m_type & SOURCE_MUSIC) != 0, m_multichannel);
    const int samples = convertFrames(plan, g_chunk, bytes / frameBytes);
    VS_AL(alBufferData(m_buffers[i], plan.format, g_chunk, samples * 2, static_cast<ALsizei>(info->rate)));
    m_bufferFormat[i] = plan.format;
    m_bufferRate[i] = static_cast<int>(info->rate);
    return true;
}

// ---- the queue --------------------------------------------------------------

void xALOggStreamSource::queueBuffer(int i)
{
    VS_AL(alSourceQueueBuffers(m_source, 1, &m_buffers[i]));
    if (m_queuedCount == 0) {
        m_format = m_bufferFormat[i];
        m_rate = m_bufferRate[i];
    }
    m_slots[i] = Slot::Queued;
    ++m_queuedCount;
    m_passHeard = true;
}

void xALOggStreamSource::queueOrHold(int i)
{
    if (m_queuedCount == 0 || (m_bufferFormat[i] == m_format && m_bufferRate[i] == m_rate))
        queueBuffer(i);
    else
        m_slots[i] = Slot::Held;  // queued once the voice has played the others out
}

void xALOggStreamSource::releaseQueuedBuffers(bool freeMemory)
{
    // The voice is stopped: one call takes its whole queue off. A held chunk
    // is dropped too: the stream starts over or stops.
    if (m_source != 0)
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (freeMemory && m_slots[i] != Slot::Free)
            VS_AL(alBufferData(m_buffers[i], AL_FORMAT_STEREO16, nullptr, 0, 44100));
        m_slots[i] = Slot::Free;
    }
    m_queuedCount = 0;
}

// ---- playing ----------------------------------------------------------------

bool xALOggStreamSource::play(int)
{
    SoundLockGuard guard(g_soundLock);
    if (m_reader == nullptr)
        return false;
    if (obtainVoice() == Voice::Waiting)
        return false;
    setVolume(m_volume);
    m_system->addToPlayingList(this);
    m_passesLeft = m_loopCount;
    setPosition(m_position);
    VS_AL(alSource3f(m_source, AL_VELOCITY, 0.0f, 0.0f, 0.0f));
    VS_AL(alSource3f(m_source, AL_DIRECTION, 0.0f, 0.0f, 0.0f));
    VS_AL(alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f));
    VS_AL(alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE));
    VS_AL(alSourcei(m_source, AL_LOOPING, AL_FALSE));

    // A new run from the start of the stream. A play between two passes
    // starts that run too: the pause no longer applies.
    m_stopped = true;
    m_finished = false;
    m_waitingPass = false;
    VS_AL(alSourceStop(m_source));
    releaseQueuedBuffers(false);
    rewind();
    m_endOfData = false;
    m_passHeard = false;
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (!fillBuffer(i))
            break;
        queueOrHold(i);
        if (m_slots[i] == Slot::Held)
            break;
    }
    if (m_queuedCount > 0)
        VS_AL(alSourcePlay(m_source));
    m_stopped = false;
    m_paused = false;
    m_finished = false;
    return true;
}

bool xALOggStreamSource::update(int elapsedMs)
{
    SoundLockGuard guard(g_soundLock);
    if (m_reader == nullptr)
        return false;
    if (m_stopped || m_paused)
        return true;
    if (m_waitingPass) {
        if (!countDownPause(elapsedMs))
            return true;
        return startNextPass();
    }
    if (m_source == 0)
        return true;

    ALint alState = AL_STOPPED;
    alGetSourcei(m_source, AL_SOURCE_STATE, &alState);
    // A voice that is not playing has played everything queued on it: every
    // buffer queued on a dry voice is followed by alSourcePlay below.
    bool dry = alState != AL_PLAYING;
    if (alState == AL_PLAYING) {
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        const int n = std::min<int>(std::max<ALint>(processed, 0), std::min(m_queuedCount, STREAM_BUFFER_COUNT));
        if (n > 0) {
            ALuint names[STREAM_BUFFER_COUNT] = {0, 0};
            VS_AL(alSourceUnqueueBuffers(m_source, n, names));
            for (int k = 0; k < n; ++k) {
                for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
                    if (names[k] != 0 && names[k] == m_buffers[i] && m_slots[i] == Slot::Queued) {
                        m_slots[i] = Slot::Free;
                        --m_queuedCount;
                    }
                }
            }
            // All of it played: the voice has stopped, or is about to.
            dry = dry || m_queuedCount == 0;
        }
    } else if (alState == AL_STOPPED && m_queuedCount > 0) {
        // One call takes the played queue off; a held chunk stays held.
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
        for (Slot& slot : m_slots)
            if (slot == Slot::Queued)
                slot = Slot::Free;
        m_queuedCount = 0;
    }

    if (m_queuedCount == 0) {
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
            if (m_slots[i] == Slot::Held)
                queueBuffer(i);
    }
    // Refill in decoding order; nothing more is decoded while a chunk of a new
    // format waits for the queue to play out.
    for (int i = 0; i < STREAM_BUFFER_COUNT && !m_endOfData; ++i) {
        if (std::find(std::begin(m_slots), std::end(m_slots), Slot::Held) != std::end(m_slots))
            break;
        if (m_slots[i] != Slot::Free)
            continue;
        if (!fillBuffer(i))
            break;
        queueOrHold(i);
    }

    if (!dry)
        return true;
    if (m_queuedCount > 0) {
        VS_AL(alSourcePlay(m_source));  // after a late tick, or a change of format
        return true;
    }
    if (!m_endOfData)
        return true;
    // The decoder is done and the queue has played out: the pass is over. A
    // pass that produced no sound at all ends the run, so that a stream which
    // yields nothing cannot loop silently for ever.
    if (!m_passHeard)
        m_passesLeft = 1;
    return onPassEnd();
}

bool xALOggStreamSource::stop()
{
    SoundLockGuard guard(g_soundLock);
    if (m_reader == nullptr)
        return false;
    m_stopped = true;
    if (m_source != 0)
        VS_AL(alSourceStop(m_source));
    releaseQueuedBuffers(true);
    return true;
}

bool xALOggStreamSource::pause()
{
    SoundLockGuard guard(g_soundLock);
    if (m_reader == nullptr)
        return false;
    m_paused = true;
    if (m_source != 0)
        VS_AL(alSourcePause(m_source));
    return true;
}

bool xALOggStreamSource::resume()
{
    SoundLockGuard guard(g_soundLock);
    if (m_reader == nullptr)
        return false;
    m_paused = false;
    if (m_source == 0)
        return true;
    // Only a voice that was really paused continues here. One that had run dry
    // would replay its whole queue from the start; the next tick refills and
    // restarts it instead.
    ALint alState = AL_STOPPED;
    alGetSourcei(m_source, AL_SOURCE_STATE, &alState);
    if (alState == AL_PAUSED)
        VS_AL(alSourcePlay(m_source));
    return true;
}

xSoundState xALOggStreamSource::state()
{
    SoundLockGuard guard(g_soundLock);
    if (m_reader == nullptr)
        return SOUND_NOT_OPENED;
    if (m_finished)
        return SOUND_FINISHED;
    if (m_stopped || m_source == 0)
        return SOUND_STOPPED;
    if (m_paused)
        return SOUND_PAUSED;
    if (m_waitingPass)
        return SOUND_STOPPED;
    return SOUND_PLAYING;
}

bool xALOggStreamSource::time_seek(double seconds)
{
    SoundLockGuard guard(g_soundLock);
    if (m_reader == nullptr || !ov_seekable(&m_vorbisFile))
        return false;
    if (!std::isfinite(seconds) || seconds < 0.0)
        return false;
    if (ov_time_seek(&m_vorbisFile, seconds) != 0)
        return false;
    resetDecodeState();
    m_atStart = seconds == 0.0;
    return true;
}
