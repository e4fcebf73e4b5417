// Static WAV source: loading through the audio utility library's bounded
// loaders, one buffer per source, passes replayed from that buffer.
#include "source/WavStaticSource.h"

#include "platform/ALCheck.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <AL/alc.h>
#include <AL/alut.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

// Bytes per sample frame of the formats the loader produces.
int frameBytes(ALenum format)
{
    switch (format) {
    case AL_FORMAT_MONO8: return 1;
    case AL_FORMAT_MONO16: return 2;
    case AL_FORMAT_STEREO8: return 2;
    case AL_FORMAT_STEREO16: return 4;
    default: return 0;
    }
}

// The loaders also take Sun AU sounds, and any file whose name ends in ".raw"
// as raw bytes; only a RIFF WAVE image is a WAV sound.
bool isRiffWave(const void* head, std::size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(head);
    return size >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0;
}

// The memory loader copies as many bytes as each of its reads asks for, even
// past the end of the image whose size it was given (a truncated chunk makes it
// read beyond the caller's block). So an image goes to it only when the walk it
// makes through the chunks, up to and including the data chunk, stays inside.
bool chunksStayInside(const void* image, std::size_t size)
{
    if (!isRiffWave(image, size))
        return false;
    const unsigned char* p = static_cast<const unsigned char*>(image);
    std::size_t pos = 12;
    bool haveFormat = false;
    for (;;) {
        if (size - pos < 8)
            return false;  // the next chunk header would be read past the end
        const std::uint32_t length = static_cast<std::uint32_t>(p[pos + 4]) | (static_cast<std::uint32_t>(p[pos + 5]) << 8) |
            (static_cast<std::uint32_t>(p[pos + 6]) << 16) | (static_cast<std::uint32_t>(p[pos + 7]) << 24);
        const bool isFormat = std::memcmp(p + pos, "fmt ", 4) == 0;
        const bool isData = std::memcmp(p + pos, "data", 4) == 0;
        pos += 8;
        if (length > size - pos)
            return false;
        if (isData)
            return haveFormat;
        if (isFormat) {
            if (length < 16)
                return false;
            haveFormat = true;
        }
        pos += length;
        // Chunks are padded to even lengths; the loader skips the pad byte only
        // when the image goes on.
        if ((length & 1) != 0 && pos < size)
            ++pos;
    }
}

bool fileIsRiffWave(const char* fileName)
{
    std::FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr)
        return false;
    unsigned char head[12];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return isRiffWave(head, got);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

xALWavStaticSource::xALWavStaticSource(xALSoundSystem* system) : xALSoundStream(system) {}

bool xALWavStaticSource::ensureBuffer()
{
    // alIsBuffer(0) is true (0 is the null buffer), so 0 is tested apart.
    if (m_buffer != 0 && alIsBuffer(m_buffer))
        return true;
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (buffer == 0 || !alIsBuffer(buffer)) {
        m_buffer = 0;
        return false;
    }
    m_buffer = buffer;
    return true;
}

bool xALWavStaticSource::upload(void* data, int format, int size, float frequency)
{
    std::unique_ptr<void, FreeDeleter> owned(data);
    const int frame = frameBytes(format);
    if (data == nullptr || frame == 0 || size < 0 || !(frequency >= 1.0f) || frequency > 1.0e6f)
        return false;
    if (!ensureBuffer())
        return false;
    // A buffer attached to the voice cannot be refilled: take it off first.
    if (m_source != 0) {
        ALint attached = 0;
        alGetSourcei(m_source, AL_BUFFER, &attached);
        if (static_cast<ALuint>(attached) == m_buffer) {
            VS_AL(alSourceStop(m_source));
            VS_AL(alSourcei(m_source, AL_BUFFER, 0));
            // The run's queued copies went with it; the next tick ends the pass.
            m_queued = false;
            m_copiesQueued = 0;
            m_copiesToQueue = 0;
        }
    }
    // OpenAL takes whole frames only; a header may promise a ragged length.
    const int whole = size - size % frame;
    VS_AL(alBufferData(m_buffer, format, data, whole, static_cast<ALsizei>(frequency)));
    m_lengthMs = whole / frame * 1000.0 / static_cast<ALsizei>(frequency);
    return true;
}

bool xALWavStaticSource::open(const char* fileName)
{
    SoundLockGuard guard(g_soundLock);
    if (fileName == nullptr || !fileIsRiffWave(fileName))
        return false;
    ALenum format = AL_NONE;
    ALsizei size = 0;
    ALfloat frequency = 0.0f;
    clearPendingAlErrors();
    void* data = alutLoadMemoryFromFile(fileName, &format, &size, &frequency);
    return upload(data, format, size, frequency);
}

bool xALWavStaticSource::openMemory(const void* data, int size)
{
    SoundLockGuard guard(g_soundLock);
    if (data == nullptr || size <= 0 || !chunksStayInside(data, static_cast<std::size_t>(size)))
        return false;
    ALenum format = AL_NONE;
    ALsizei pcmSize = 0;
    ALfloat frequency = 0.0f;
    clearPendingAlErrors();
    void* pcm = alutLoadMemoryFromFileImage(data, size, &format, &pcmSize, &frequency);
    return upload(pcm, format, pcmSize, frequency);
}

bool xALWavStaticSource::openReader(xStreamReader* reader)
{
    SoundLockGuard guard(g_soundLock);
    if (reader == nullptr)
        return false;
    const int start = reader->tell();
    reader->seek(0, 2);
    const int end = reader->tell();
    if (start < 0 || end <= start)
        return false;
    const int claimed = end - start;
    // The image is what lies from where the reader stood to its end. Its
    // claimed size is only an upper bound: the block grows with what the reader
    // really delivers, so a reader that claims far more than it holds costs no
    // more memory than what it holds.
    reader->seek(start, 0);
    constexpr int kChunk = 64 * 1024;
    std::vector<unsigned char> image;
    try {
        while (static_cast<int>(image.size()) < claimed) {
            const std::size_t filled = image.size();
            const int want = std::min(kChunk, claimed - static_cast<int>(filled));
            image.resize(filled + static_cast<std::size_t>(want));
            const unsigned int got = reader->read(image.data() + filled, static_cast<unsigned int>(want));
            if (got == 0 || got > static_cast<unsigned int>(want)) {
                image.resize(filled);
                break;
            }
            image.resize(filled + got);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (image.empty())
        return false;
    return openMemory(image.data(), static_cast<int>(image.size()));
}

bool xALWavStaticSource::close()
{
    SoundLockGuard guard(g_soundLock);
    releaseBufferLocked();
    if (m_source == 0 && m_system != nullptr)
        m_system->leavePlayingListLocked(this);  // its voice went with the fade
    return true;
}

void xALWavStaticSource::releaseBufferLocked()
{
    m_copiesQueued = 0;
    m_copiesToQueue = 0;
    m_queued = false;
    const unsigned int buffer = (m_buffer != 0 && alIsBuffer(m_buffer)) ? m_buffer : 0;
    m_buffer = 0;
    if (isHeard()) {
        // The sound fades out on the voice, which leaves the source with it.
        giveVoiceAwayLocked(&buffer, buffer != 0 ? 1 : 0);
        m_stopped = true;
        return;
    }
    // A buffer attached to a voice cannot be deleted: stop and detach first.
    if (m_source != 0) {
        VS_AL(alSourceStop(m_source));
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
        m_stopped = true;
    }
    if (buffer != 0) {
        ALuint name = buffer;
        VS_AL(alDeleteBuffers(1, &name));
    }
}

xALWavStaticSource::~xALWavStaticSource()
{
    SoundLockGuard guard(g_soundLock);
    leaveSystemLocked();
    releaseBufferLocked();
    dropVoiceLocked();
}

bool xALWavStaticSource::time_seek(double)
{
    return false;
}

bool xALWavStaticSource::startSound(bool seamless)
{
    m_queued = false;
    m_copiesQueued = 0;
    m_copiesToQueue = 0;
    // An endless run without pauses loops the buffer on the voice itself; a
    // counted one queues the buffer again behind the pass being heard.
    const bool endless = seamless && runPasses() == -1;
    VS_AL(alSourcei(m_source, AL_LOOPING, endless ? AL_TRUE : AL_FALSE));
    if (!seamless || endless || m_buffer == 0 || m_lengthMs <= 0.0) {
        VS_AL(alSourcei(m_source, AL_BUFFER, static_cast<ALint>(m_buffer)));
        return true;
    }
    VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    m_queued = true;
    m_copiesToQueue = runPasses();
    topUpCopies();
    return true;
}

void xALWavStaticSource::topUpCopies()
{
    // Enough copies queued that the ones behind the copy being heard cover two
    // of the longest ticks seen: a tick that comes late still finds the next
    // pass queued. Two at least, so that every seam is queued before it plays.
    const double behind = 2.0 * longestTickMs();
    const int wanted = std::clamp(1 + static_cast<int>(std::ceil(behind / m_lengthMs)), 2, kMaxCopies);
    ALuint names[kMaxCopies];
    int n = 0;
    while (m_copiesToQueue > 0 && m_copiesQueued + n < wanted) {
        names[n++] = m_buffer;
        --m_copiesToQueue;
    }
    if (n > 0) {
        VS_AL(alSourceQueueBuffers(m_source, n, names));
        m_copiesQueued += n;
    }
}

xALSoundStream::Progress xALWavStaticSource::advance()
{
    Progress progress;
    if (!m_queued) {
        // Looping on the voice never stops by itself; one pass ends with it.
        progress.playedEverything = !isALPlaying();
        return progress;
    }
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    const int n = std::min<int>(std::max<ALint>(processed, 0), m_copiesQueued);
    if (n == 0)
        return progress;
    const bool ranDry = n == m_copiesQueued;
    ALuint names[kMaxCopies];
    VS_AL(alSourceUnqueueBuffers(m_source, n, names));
    m_copiesQueued -= n;
    topUpCopies();
    if (m_copiesQueued == 0) {
        // Every copy has played: the last pass ended; the ones before it were seams.
        progress.seamsPlayed = n - 1;
        progress.playedEverything = true;
        return progress;
    }
    progress.seamsPlayed = n;
    // A tick later than the queue: the voice stopped at its end; go on.
    if (ranDry)
        VS_AL(alSourcePlay(m_source));
    return progress;
}

bool xALWavStaticSource::voiceHasPlayedEverything()
{
    return !isALPlaying();
}
