// Static WAV source: a bounded parse of the image, samples converted to what
// OpenAL takes, one buffer per source (three for a sound with a loop), passes
// replayed from it.
#include "source/WavStaticSource.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "source/LoopPoints.h"
#include "source/WavImage.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <AL/alext.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole of a regular file below 2 GiB (sizes are signed 32-bit at the
// interface); empty for anything else. A file that shrinks while it is read
// gives what it still had.
bool readWholeFile(const char* fileName, std::vector<unsigned char>& image)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName, "rb"));
    struct stat st {};
    if (!file || fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > INT_MAX)
        return false;
    try {
        image.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    image.resize(std::fread(image.data(), 1, image.size(), file.get()));
    return !image.empty();
}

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

bool xALWavStaticSource::upload(const void* image, std::size_t size)
{
    const WavImage wav = parseWavImage(image, size);
    if (!wav.ok())
        return false;
    const bool stereo = wav.channels == 2;
    const std::size_t samples = wav.frames * static_cast<std::size_t>(wav.channels);
    // 8 and 16 bits go as they are (OpenAL's 8-bit is unsigned, as in WAV);
    // 24/32-bit and float keep their precision as float where OpenAL takes it.
    const bool direct = wav.sampleFormat == WavSampleFormat::UInt8 || wav.sampleFormat == WavSampleFormat::Int16;
    const bool asFloat = !direct && alIsExtensionPresent("AL_EXT_FLOAT32");
    const std::size_t bytes = samples * (direct ? static_cast<std::size_t>(wav.bytesPerSample) : asFloat ? sizeof(float) : sizeof(std::int16_t));
    if (bytes > INT_MAX)
        return false; // a sound below 2 GiB as 24-bit can grow past it as float
    ALenum format = stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    const void* data = wav.samples;
    std::vector<std::int16_t> shorts;
    std::vector<float> floats;
    try {
        if (wav.sampleFormat == WavSampleFormat::UInt8) {
            format = stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
        } else if (asFloat) {
            floats.resize(samples);
            convertWavSamples(wav, floats.data());
            data = floats.data();
            format = stereo ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32;
        } else if (!direct) {
            shorts.resize(samples);
            convertWavSamples(wav, shorts.data());
            data = shorts.data();
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A loop that covers the whole sound is no loop at all.
    LoopPoints loop;
    if (wav.hasSampleLoop)
        loop = loopPointsFromSampleLoop(wav.sampleLoopStart, wav.sampleLoopLast, static_cast<std::int64_t>(wav.frames));
    if (loop.tagged && !loop.valid())
        platform::debugOutput(("VeltoSound: " + m_name + ": loop ignored, the whole sound loops: " + loop.reason + "\n").c_str());
    const bool split = loop.valid() && !(loop.start == 0 && loop.end == static_cast<std::int64_t>(wav.frames));
    const std::size_t loopStart = split ? static_cast<std::size_t>(loop.start) : 0;
    const std::size_t loopEnd = split ? static_cast<std::size_t>(loop.end) : wav.frames;
    const std::size_t frameBytes = bytes / wav.frames;
    if (!ensureBuffer())
        return false;
    // Buffers attached to the voice cannot be refilled: take them off first.
    if (m_source != 0) {
        ALint attached = 0;
        alGetSourcei(m_source, AL_BUFFER, &attached);
        if (m_queued || (attached != 0 && static_cast<ALuint>(attached) == m_buffer)) {
            VS_AL(alSourceStop(m_source));
            VS_AL(alSourcei(m_source, AL_BUFFER, 0));
            // The run's queued parts went with it; the next tick ends the pass.
            forgetQueueLocked();
        }
    }
    // An error left pending by an earlier call (a play that found no voice)
    // is not this upload's: forget it, so that a checking build reports only
    // what the upload raises.
    clearPendingAlErrors();
    const unsigned char* bytesAt = static_cast<const unsigned char*>(data);
    if (!fillLoopEdges(format, bytesAt, frameBytes, wav.frames, static_cast<int>(wav.rate), loopStart, loopEnd))
        return false;
    VS_AL(alBufferData(m_buffer, format, bytesAt + loopStart * frameBytes, static_cast<ALsizei>((loopEnd - loopStart) * frameBytes),
                       static_cast<ALsizei>(wav.rate)));
    m_lengthMs = static_cast<double>(loopEnd - loopStart) * 1000.0 / wav.rate;
    return true;
}

bool xALWavStaticSource::fillLoopEdges(int format, const unsigned char* data, std::size_t frameBytes,
                                       std::size_t frames, int rate, std::size_t loopStart, std::size_t loopEnd)
{
    // OpenAL copies each part, so the three hold one copy of the sound.
    struct Part {
        unsigned int& buffer;
        std::size_t from, to;
    };
    Part parts[] = {{m_intro, 0, loopStart}, {m_ending, loopEnd, frames}};
    for (Part& part : parts) {
        if (part.from == part.to) {
            if (part.buffer != 0 && alIsBuffer(part.buffer))
                VS_AL(alDeleteBuffers(1, &part.buffer));
            part.buffer = 0;
            continue;
        }
        if (part.buffer == 0 || !alIsBuffer(part.buffer)) {
            ALuint name = 0;
            alGenBuffers(1, &name);
            if (name == 0 || !alIsBuffer(name))
                return false;
            part.buffer = name;
        }
        VS_AL(alBufferData(part.buffer, format, data + part.from * frameBytes,
                           static_cast<ALsizei>((part.to - part.from) * frameBytes), static_cast<ALsizei>(rate)));
    }
    return true;
}

bool xALWavStaticSource::open(const char* fileName)
{
    SoundLockGuard guard(g_soundLock);
    std::vector<unsigned char> image;
    if (fileName == nullptr || !readWholeFile(fileName, image))
        return false;
    return upload(image.data(), image.size());
}

bool xALWavStaticSource::openMemory(const void* data, int size)
{
    SoundLockGuard guard(g_soundLock);
    if (data == nullptr || size <= 0)
        return false;
    return upload(data, static_cast<std::size_t>(size));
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

void xALWavStaticSource::forgetQueueLocked()
{
    m_queued = false;
    m_introToQueue = false;
    m_copiesToQueue = 0;
    m_endingToQueue = false;
    m_copiesQueued = 0;
    m_queueHead = 0;
}

void xALWavStaticSource::releaseBufferLocked()
{
    forgetQueueLocked();
    unsigned int buffers[3] = {};
    int count = 0;
    for (unsigned int* buffer : {&m_buffer, &m_intro, &m_ending}) {
        if (*buffer != 0 && alIsBuffer(*buffer))
            buffers[count++] = *buffer;
        *buffer = 0;
    }
    if (isHeard() || isFadingOut()) {
        // The sound fades out on the voice (or ends the fade a stop or pause
        // began there), which leaves the source with it.
        giveVoiceAwayLocked(buffers, count);
        m_stopped = true;
        return;
    }
    // A buffer attached to a voice cannot be deleted: stop and detach first.
    if (m_source != 0) {
        VS_AL(alSourceStop(m_source));
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
        m_stopped = true;
    }
    for (int i = 0; i < count; ++i)
        VS_AL(alDeleteBuffers(1, &buffers[i]));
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

void xALWavStaticSource::rewindForNextPass()
{
    m_laterPass = true;
    m_lastPass = m_passesLeft == 1;  // counts the pass about to start
}

bool xALWavStaticSource::startSound(bool seamless)
{
    forgetQueueLocked();
    const bool laterPass = m_laterPass;
    m_laterPass = false;
    const bool looped = m_intro != 0 || m_ending != 0;
    // An endless run without pauses loops the buffer on the voice itself; a
    // counted one queues the buffer again behind the pass being heard. A
    // sound with a loop always queues its parts.
    const bool endless = seamless && runPasses() == -1;
    VS_AL(alSourcei(m_source, AL_LOOPING, endless && !looped ? AL_TRUE : AL_FALSE));
    if (!looped && (!seamless || endless || m_buffer == 0 || m_lengthMs <= 0.0)) {
        VS_AL(alSourcei(m_source, AL_BUFFER, static_cast<ALint>(m_buffer)));
        return true;
    }
    VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    m_queued = true;
    m_seamless = seamless;
    // The first pass opens with the intro, the last one closes with the
    // ending; a seamless run is all its passes in one queue.
    const bool last = laterPass ? m_lastPass : runPasses() == 1;
    m_introToQueue = !laterPass && m_intro != 0;
    m_copiesToQueue = seamless ? runPasses() : 1;
    m_endingToQueue = m_ending != 0 && (seamless ? runPasses() != -1 : last);
    topUpCopies();
    return true;
}

void xALWavStaticSource::queuePart(unsigned int buffer, bool seam, unsigned int* names, int& n)
{
    names[n++] = buffer;
    m_seams[(m_queueHead + m_copiesQueued + n - 1) % kMaxQueued] = seam;
}

void xALWavStaticSource::topUpCopies()
{
    // Enough copies queued that the ones behind the copy being heard cover two
    // of the longest ticks seen, and a quarter of a second before the first
    // tick has told how long ticks are: a tick that comes late still finds the
    // next pass queued. Two at least, so that every seam is queued before it
    // plays. Copies of one buffer cost nothing but a queue entry. The intro
    // and the ending are one entry more each.
    const double behind = std::max(2.0 * longestTickMs(), 250.0);
    const int wanted = std::clamp(1 + static_cast<int>(std::ceil(behind / m_lengthMs)), 2, kMaxCopies) + 1;
    ALuint names[kMaxQueued];
    int n = 0;
    if (m_introToQueue) {
        queuePart(m_intro, false, names, n);
        m_introToQueue = false;
    }
    while (m_copiesToQueue != 0 && m_copiesQueued + n < wanted) {
        if (m_copiesToQueue > 0)
            --m_copiesToQueue;
        // A copy ends a pass that another follows at once: the last copy of a
        // counted run and the one of a pass with a pause after it do not.
        queuePart(m_buffer, m_seamless && m_copiesToQueue != 0, names, n);
    }
    if (m_copiesToQueue == 0 && m_endingToQueue) {
        queuePart(m_ending, false, names, n);
        m_endingToQueue = false;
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
    ALuint names[kMaxQueued];
    VS_AL(alSourceUnqueueBuffers(m_source, n, names));
    for (int i = 0; i < n; ++i) {
        progress.seamsPlayed += m_seams[m_queueHead] ? 1 : 0;
        m_queueHead = (m_queueHead + 1) % kMaxQueued;
    }
    m_copiesQueued -= n;
    topUpCopies();
    if (m_copiesQueued == 0) {
        // Everything queued has played: the pass (the run, when seamless) ended.
        progress.playedEverything = true;
        return progress;
    }
    // A tick later than the queue: the voice stopped at its end; go on.
    if (ranDry)
        VS_AL(alSourcePlay(m_source));
    return progress;
}

bool xALWavStaticSource::voiceHasPlayedEverything()
{
    return !isALPlaying();
}

} // namespace VeltoSound
} // namespace VeltoFX
