// Static WAV source: a bounded parse of the image, samples converted to what
// OpenAL takes, one buffer per source, passes replayed from that buffer.
#include "source/WavStaticSource.h"

#include "platform/ALCheck.h"
#include "source/WavImage.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <AL/alext.h>

#include <sys/stat.h>
#include <unistd.h>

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
    // An error left pending by an earlier call (a play that found no voice)
    // is not this upload's: forget it, so that a checking build reports only
    // what the upload raises.
    clearPendingAlErrors();
    VS_AL(alBufferData(m_buffer, format, data, static_cast<ALsizei>(bytes), static_cast<ALsizei>(wav.rate)));
    m_lengthMs = static_cast<double>(wav.frames) * 1000.0 / wav.rate;
    return true;
}

bool xALWavStaticSource::open(const char* fileName)
{
    SoundLockGuard guard(g_soundLock);
    std::vector<unsigned char> image;
    if (fileName == nullptr || !readWholeFile(fileName, image))
        return false;
    if (!upload(image.data(), image.size()))
        return false;
    // Read again by its absolute name: the host may change its working
    // directory before a new device needs the sound.
    m_fileName = fileName;
    char cwd[4096];
    if (fileName[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr)
        m_fileName = std::string(cwd) + "/" + fileName;
    std::vector<unsigned char>().swap(m_image);
    return true;
}

bool xALWavStaticSource::openMemory(const void* data, int size)
{
    SoundLockGuard guard(g_soundLock);
    if (data == nullptr || size <= 0)
        return false;
    // The host may free its image once open returns: a copy is kept to load
    // the sound again on a new device.
    std::vector<unsigned char> copy;
    try {
        copy.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!upload(copy.data(), copy.size()))
        return false;
    m_fileName.clear();
    m_image.swap(copy);
    return true;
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
    if (image.empty() || !upload(image.data(), image.size()))
        return false;
    m_fileName.clear();
    m_image.swap(image);
    return true;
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
    m_fileName.clear();
    std::vector<unsigned char>().swap(m_image);
    m_copiesQueued = 0;
    m_copiesToQueue = 0;
    m_queued = false;
    const unsigned int buffer = (m_buffer != 0 && alIsBuffer(m_buffer)) ? m_buffer : 0;
    m_buffer = 0;
    if (isHeard() || isFadingOut()) {
        // The sound fades out on the voice (or ends the fade a stop or pause
        // began there), which leaves the source with it.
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
    startPasses(seamless, runPasses());
    return true;
}

void xALWavStaticSource::startPasses(bool seamless, int passes)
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
        return;
    }
    VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    m_queued = true;
    m_copiesToQueue = passes;
    topUpCopies();
}

void xALWavStaticSource::topUpCopies()
{
    // Enough copies queued that the ones behind the copy being heard cover two
    // of the longest ticks seen, and a quarter of a second before the first
    // tick has told how long ticks are: a tick that comes late still finds the
    // next pass queued. Two at least, so that every seam is queued before it
    // plays. Copies of one buffer cost nothing but a queue entry.
    const double behind = std::max(2.0 * longestTickMs(), 250.0);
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

// ---- a new device ----------------------------------------------------------

void xALWavStaticSource::forgetSoundLocked()
{
    m_reloadOnDevice = m_buffer != 0;
    m_buffer = 0;
    m_queued = false;
    m_copiesQueued = 0;
    m_copiesToQueue = 0;
}

void xALWavStaticSource::reloadSoundLocked()
{
    if (!m_reloadOnDevice)
        return;
    m_reloadOnDevice = false;
    if (!m_image.empty()) {
        upload(m_image.data(), m_image.size());
        return;
    }
    // A file gone or changed since loads what it holds now, or nothing: a
    // sound being heard then ends.
    std::vector<unsigned char> image;
    if (!m_fileName.empty() && readWholeFile(m_fileName.c_str(), image))
        upload(image.data(), image.size());
}

bool xALWavStaticSource::resumeHeardLocked()
{
    if (m_buffer == 0 || m_lengthMs <= 0.0)
        return false;
    const double heard = static_cast<double>(heardMs());
    const bool seamless = m_loopPause <= 0 && runPasses() != 1;
    int passes = runPasses();
    double offsetMs = heard;
    if (seamless) {
        // The passes follow each other every m_lengthMs from the run's start.
        if (passes != -1) {
            const double left = passes - std::floor(heard / m_lengthMs);
            if (left <= 0.0)
                return false;
            passes = static_cast<int>(left);
            m_passesLeft = passes;
        }
        offsetMs = std::fmod(heard, m_lengthMs);
    } else if (heard >= m_lengthMs) {
        return false;
    }
    startPasses(seamless, passes);
    VS_AL(alSourcef(m_source, AL_SEC_OFFSET, static_cast<float>(offsetMs / 1000.0)));
    VS_AL(alSourcePlay(m_source));
    return true;
}

bool xALWavStaticSource::voiceHasPlayedEverything()
{
    return !isALPlaying();
}

} // namespace VeltoSound
} // namespace VeltoFX
