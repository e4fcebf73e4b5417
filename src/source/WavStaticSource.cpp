// Static WAV source: a bounded parse of the image, samples converted to what
// OpenAL takes, one buffer per source (three for a sound with a loop), passes
// replayed from it. A load
// does its work outside g_soundLock and takes it only to swap buffers.
#include "source/WavStaticSource.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "source/LoopPoints.h"
#include "source/WavImage.h"
#include "system/ALSoundSystem.h"
#include "system/AudioDevice.h"
#include "system/SoundLock.h"

#include <AL/alext.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// A block from malloc, so that it can grow with realloc, which moves a large
// block's pages instead of copying them.
class MallocBlock {
public:
    MallocBlock() = default;
    ~MallocBlock() { std::free(m_data); }
    MallocBlock(const MallocBlock&) = delete;
    MallocBlock& operator=(const MallocBlock&) = delete;

    unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool resize(std::size_t size)
    {
        void* grown = std::realloc(m_data, size == 0 ? 1 : size);
        if (grown == nullptr && size > m_size)
            return false;
        if (grown != nullptr)
            m_data = static_cast<unsigned char*>(grown);
        m_size = size;  // a shrink that failed keeps the larger block
        return true;
    }
    void release()
    {
        std::free(m_data);
        m_data = nullptr;
        m_size = 0;
    }

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

std::string errnoText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// The whole of a regular file below 2 GiB (sizes are signed 32-bit at the
// interface). A file that shrinks while it is read gives what it still had.
bool readWholeFile(const char* fileName, MallocBlock& block, std::string& why)
{
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open it: " + errnoText(errno);
        return false;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = "cannot open it: " + errnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (st.st_size <= 0) {
        why = "an empty file";
        return false;
    }
    if (st.st_size > INT_MAX) {
        why = "2 GiB or more";
        return false;
    }
    if (!block.resize(static_cast<std::size_t>(st.st_size))) {
        why = "out of memory";
        return false;
    }
    std::size_t filled = 0;
    while (filled < block.size()) {
        const ssize_t got = ::read(fd, block.data() + filled, block.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = "cannot read it: " + errnoText(errno);
            return false;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    block.resize(filled);
    if (filled == 0) {
        why = "an empty file";
        return false;
    }
    return true;
}

// What lies from where the reader stands to its end. A reader that tells its
// position and seeks to its end says how much that is, an upper bound at
// most: the block grows with what the reader really delivers, so a reader
// that claims far more than it holds costs no more memory than what it holds.
// One that cannot tell or seek (a pipe, a network stream) is read until it
// gives nothing more. A host's exception stops here.
bool readWholeReader(xStreamReader* reader, MallocBlock& block, std::string& why)
{
    try {
        // Sizes are signed 32-bit at the interface, as for a file.
        std::size_t limit = INT_MAX;
        bool sized = false;
        const int start = reader->tell();
        if (start >= 0 && reader->seek(0, 2) == 0) {
            const int end = reader->tell();
            // A size of 0 or less says nothing: what is there is read.
            if (end > start) {
                limit = static_cast<std::size_t>(end - start);
                sized = true;
            }
            if (reader->seek(start, 0) != 0) {
                why = "the reader cannot go back to where it stood";
                return false;
            }
        }
        constexpr std::size_t kChunk = 64 * 1024;
        std::size_t filled = 0;
        bool more = true;
        while (more && filled < limit) {
            const std::size_t want = std::min(kChunk, limit - filled);
            if (block.size() < filled + want &&
                !block.resize(std::min(limit, std::max(filled + want, 2 * block.size())))) {
                why = "out of memory";
                return false;
            }
            const unsigned int got = reader->read(block.data() + filled, static_cast<unsigned int>(want));
            more = got != 0 && got <= want;  // a reader that claims more than asked is not read on
            if (more)
                filled += got;
        }
        if (!sized && filled == limit) {
            unsigned char probe = 0;
            if (reader->read(&probe, 1) != 0) {
                why = "2 GiB or more";
                return false;
            }
        }
        block.resize(filled);
        if (filled == 0) {
            why = "the reader delivered nothing";
            return false;
        }
        return true;
    } catch (...) {
        why = "the reader threw an exception";
        return false;
    }
}

// what: "VeltoSound: <source>: cannot open <what>", as the streams say it.
bool refuse(const std::string& what, const std::string& why)
{
    platform::debugOutput((what + ": " + why + "\n").c_str());
    return false;
}

// Converts the frames of wav, whose samples lie at in, to out through a small
// staging block, a slice at a time. in and out may lie in one block: as long
// as out starts at least as far before in as the conversion grows the
// samples, no slice written overtakes a sample still to be read.
bool convertThroughStaging(const WavImage& wav, const unsigned char* in, unsigned char* out, bool asFloat)
{
    constexpr std::size_t kSliceFrames = 16 * 1024;
    const std::size_t frameBytes = static_cast<std::size_t>(wav.frameBytes());
    std::vector<unsigned char> staging;
    try {
        staging.resize(std::min(kSliceFrames, wav.frames) * frameBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::size_t channels = static_cast<std::size_t>(wav.channels);
    for (std::size_t done = 0; done < wav.frames;) {
        const std::size_t n = std::min(kSliceFrames, wav.frames - done);
        std::memcpy(staging.data(), in + done * frameBytes, n * frameBytes);
        WavImage slice = wav;
        slice.samples = staging.data();
        slice.frames = n;
        if (asFloat)
            convertWavSamples(slice, reinterpret_cast<float*>(out) + done * channels);
        else
            convertWavSamples(slice, reinterpret_cast<std::int16_t*>(out) + done * channels);
        done += n;
    }
    return true;
}

// A buffer made and filled outside the lock, and the device it lives on.
struct UploadedBuffer {
    ALuint name = 0;
    unsigned long generation = 0;
};

// Deletes a buffer that was not handed over, unless its device has been
// closed since (its buffers went with it, and the name may now be another's).
void discardBuffer(const UploadedBuffer& buffer)
{
    AudioDeviceHold hold;
    if (hold.deviceOpen() && hold.generation() == buffer.generation && alIsBuffer(buffer.name)) {
        ALuint name = buffer.name;
        alDeleteBuffers(1, &name);
    }
}

} // namespace

// A sound ready for OpenAL: its samples in the format OpenAL takes, in block
// when the load owns them, else in the caller's image.
struct xALWavStaticSource::PreparedSound {
    MallocBlock block;
    const void* data = nullptr;
    std::size_t bytes = 0;
    ALenum format = AL_FORMAT_MONO16;
    ALsizei rate = 0;
    double lengthMs = 0.0;
    // The loop of a smpl chunk, in frames of the sound; [0, frames) when it
    // has none or it is ignored, which loopIgnored then says why.
    std::size_t frames = 0;
    std::size_t loopStart = 0;
    std::size_t loopEnd = 0;
    std::string loopIgnored;
};

namespace {

// Parses the image and puts its samples in the form OpenAL takes: 8 and 16
// bits as they are (OpenAL's 8-bit is unsigned, as in WAV), 24/32-bit and
// float as float where OpenAL takes it, else as 16-bit. An image that lies in
// sound.block is converted in place there; any other one (the caller's) into
// one new block. Either way one copy of the samples at most.
template <typename Sound>
bool prepareSound(Sound& sound, const unsigned char* image, std::size_t size, bool floatOffered, std::string& why)
{
    const WavImage wav = parseWavImage(image, size);
    if (!wav.ok()) {
        why = describeWavProblem(wav);
        return false;
    }
    const bool stereo = wav.channels == 2;
    const std::size_t samples = wav.frames * static_cast<std::size_t>(wav.channels);
    const bool direct = wav.sampleFormat == WavSampleFormat::UInt8 || wav.sampleFormat == WavSampleFormat::Int16;
    const bool asFloat = !direct && floatOffered;
    const std::size_t inBytes = samples * static_cast<std::size_t>(wav.bytesPerSample);
    const std::size_t bytes = direct ? inBytes : samples * (asFloat ? sizeof(float) : sizeof(std::int16_t));
    if (bytes > INT_MAX) {
        why = "its samples come to 2 GiB or more";  // a sound below 2 GiB as 24-bit can grow past it as float
        return false;
    }
    sound.bytes = bytes;
    sound.rate = static_cast<ALsizei>(wav.rate);
    sound.lengthMs = static_cast<double>(wav.frames) * 1000.0 / wav.rate;
    sound.frames = wav.frames;
    sound.loopStart = 0;
    sound.loopEnd = wav.frames;
    if (wav.hasSampleLoop) {
        const LoopPoints loop = loopPointsFromSampleLoop(wav.sampleLoopStart, wav.sampleLoopLast, static_cast<std::int64_t>(wav.frames));
        if (loop.valid()) {
            sound.loopStart = static_cast<std::size_t>(loop.start);
            sound.loopEnd = static_cast<std::size_t>(loop.end);
        } else {
            sound.loopIgnored = loop.reason;
        }
    }
    if (wav.sampleFormat == WavSampleFormat::UInt8)
        sound.format = stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    else if (asFloat)
        sound.format = stereo ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32;
    else
        sound.format = stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    if (direct) {
        sound.data = wav.samples;
        return true;
    }
    if (image != sound.block.data()) {
        if (!sound.block.resize(bytes) || !convertThroughStaging(wav, wav.samples, sound.block.data(), asFloat)) {
            why = "out of memory";
            return false;
        }
        sound.data = sound.block.data();
        return true;
    }
    // In place, written from the block's start (aligned for the samples). Only
    // 24-bit to float grows: its samples first move up so that they end where
    // the converted ones will, and stay ahead of what is written.
    std::size_t inAt = static_cast<std::size_t>(wav.samples - image);
    if (bytes > inBytes && inAt < bytes - inBytes) {
        const std::size_t movedTo = bytes - inBytes;
        if (!sound.block.resize(std::max(sound.block.size(), movedTo + inBytes))) {
            why = "out of memory";
            return false;
        }
        std::memmove(sound.block.data() + movedTo, sound.block.data() + inAt, inBytes);
        inAt = movedTo;
    }
    if (!convertThroughStaging(wav, sound.block.data() + inAt, sound.block.data(), asFloat)) {
        why = "out of memory";
        return false;
    }
    sound.data = sound.block.data();
    return true;
}

} // namespace

xALWavStaticSource::xALWavStaticSource(xALSoundSystem* system)
    : xALSoundStream(system), m_lifetime(std::make_shared<Lifetime>())
{
}

xALWavStaticSource::LoadStart xALWavStaticSource::beginLoad()
{
    SoundLockGuard guard(g_soundLock);
    LoadStart start;
    if (m_system == nullptr)
        return start;  // without its system the source may hold no buffer
    start.lifetime = m_lifetime;
    start.floatOffered = alIsExtensionPresent("AL_EXT_FLOAT32") == AL_TRUE;
    return start;
}

bool xALWavStaticSource::finishLoad(xALWavStaticSource* source, const LoadStart& start, PreparedSound& sound,
                                    const std::string& what, Origin origin)
{
    // Filling the buffers copies every sample into OpenAL: seconds for a large
    // sound, so it is done before the lock, into buffers no one else knows. A
    // sound with a loop is cut in three (OpenAL copies each part, so the three
    // hold one copy of the sound): the intro, the loop, the ending.
    const std::size_t frameBytes = sound.bytes / sound.frames;
    const std::size_t cuts[4] = {0, sound.loopStart, sound.loopEnd, sound.frames};
    UploadedBuffer uploaded[3];
    // Under the hold the device is the one the buffers were made on.
    auto deleteMade = [&] {
        for (UploadedBuffer& part : uploaded)
            if (part.name != 0)
                alDeleteBuffers(1, &part.name);
    };
    {
        AudioDeviceHold hold;
        if (!hold.deviceOpen())
            return refuse(what, "no audio device");
        for (int i = 0; i < 3; ++i) {
            if (cuts[i] == cuts[i + 1])
                continue;
            UploadedBuffer& part = uploaded[i];
            alGenBuffers(1, &part.name);
            if (part.name == 0 || !alIsBuffer(part.name)) {
                part.name = 0;
                deleteMade();
                return refuse(what, "OpenAL has no buffer to give");
            }
            part.generation = hold.generation();
            alBufferData(part.name, sound.format, static_cast<const unsigned char*>(sound.data) + cuts[i] * frameBytes,
                         static_cast<ALsizei>((cuts[i + 1] - cuts[i]) * frameBytes), sound.rate);
            // The error state is shared with every other thread: ask the buffer.
            ALint size = 0;
            alGetBufferi(part.name, AL_SIZE, &size);
            if (size <= 0) {
                deleteMade();
                return refuse(what, "OpenAL refused its samples");
            }
        }
    }
    sound.block.release();

    SoundLockGuard guard(g_soundLock);
    // Deleted meanwhile (the source is gone: touch nothing of it), or detached
    // from a system that went away: the load came too late.
    if (!start.lifetime->alive || source->m_system == nullptr) {
        for (const UploadedBuffer& part : uploaded)
            if (part.name != 0)
                discardBuffer(part);
        return refuse(what, "the source or its sound system went away during the load");
    }
    {
        // A buffer made on a device that has been replaced since is gone.
        AudioDeviceHold hold;
        for (const UploadedBuffer& part : uploaded)
            if (part.name != 0 && hold.generation() != part.generation)
                return refuse(what, "the audio device changed during the load");
    }
    if (!sound.loopIgnored.empty())
        platform::debugOutput(("VeltoSound: " + source->m_name + ": loop ignored, the whole sound loops: " + sound.loopIgnored + "\n").c_str());
    Parts parts;
    parts.intro = uploaded[0].name;
    parts.loop = uploaded[1].name;
    parts.ending = uploaded[2].name;
    source->installBuffersLocked(parts, static_cast<double>(sound.loopEnd - sound.loopStart) * 1000.0 / sound.rate);
    source->m_origin = std::move(origin);
    return true;
}

void xALWavStaticSource::installBuffersLocked(const Parts& parts, double lengthMs)
{
    cancelHandoffLocked();
    // Buffers attached to the voice cannot be deleted: take them off first.
    if (m_source != 0 && m_buffer != 0) {
        ALint attached = 0;
        alGetSourcei(m_source, AL_BUFFER, &attached);
        if (m_queued || static_cast<ALuint>(attached) == m_buffer) {
            VS_AL(alSourceStop(m_source));
            VS_AL(alSourcei(m_source, AL_BUFFER, 0));
            // The run's queued parts went with it; the next tick ends the pass.
            forgetQueueLocked();
        }
    }
    const ALuint old[3] = {m_intro, m_buffer, m_ending};
    m_intro = parts.intro;
    m_buffer = parts.loop;
    m_ending = parts.ending;
    m_lengthMs = lengthMs;
    m_introMs = bufferMs(m_intro);
    m_endingMs = bufferMs(m_ending);
    for (ALuint name : old)
        if (name != 0 && alIsBuffer(name))
            VS_AL(alDeleteBuffers(1, &name));
    // Off the voice with the queue, if they were on it; made again in the
    // new sound's format when a run needs them.
    m_silence.releaseLocked();
}

double xALWavStaticSource::bufferMs(unsigned int buffer)
{
    if (buffer == 0)
        return 0.0;
    ALint size = 0, bits = 0, channels = 0, rate = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    alGetBufferi(buffer, AL_BITS, &bits);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    alGetBufferi(buffer, AL_FREQUENCY, &rate);
    const double frameBytes = static_cast<double>(bits) / 8.0 * channels;
    return frameBytes > 0.0 && rate > 0 ? size / frameBytes * 1000.0 / rate : 0.0;
}

std::string xALWavStaticSource::failurePrefix(const std::string& what) const
{
    return "VeltoSound: " + m_name + ": cannot open " + what;
}

bool xALWavStaticSource::open(const char* fileName)
{
    const std::string what = failurePrefix(std::string("\"") + (fileName != nullptr ? fileName : "") + "\"");
    if (fileName == nullptr)
        return refuse(what, "no file name");
    const LoadStart start = beginLoad();
    if (!start.lifetime)
        return refuse(what, "its sound system is gone");
    PreparedSound sound;
    std::string why;
    if (!readWholeFile(fileName, sound.block, why) ||
        !prepareSound(sound, sound.block.data(), sound.block.size(), start.floatOffered, why))
        return refuse(what, why);
    // Read again by its absolute name on a new device: the host may change
    // its working directory meanwhile.
    Origin origin;
    origin.fileName = fileName;
    char cwd[4096];
    if (fileName[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr)
        origin.fileName = std::string(cwd) + "/" + fileName;
    return finishLoad(this, start, sound, what, std::move(origin));
}

bool xALWavStaticSource::openMemory(const void* data, int size)
{
    const std::string what = failurePrefix("a memory image");
    if (data == nullptr || size <= 0)
        return refuse(what, "no bytes");
    const LoadStart start = beginLoad();
    if (!start.lifetime)
        return refuse(what, "its sound system is gone");
    PreparedSound sound;
    std::string why;
    if (!prepareSound(sound, static_cast<const unsigned char*>(data), static_cast<std::size_t>(size),
                      start.floatOffered, why))
        return refuse(what, why);
    // The host may free its image once open returns: a copy is kept to load
    // the sound again on a new device.
    Origin origin;
    try {
        origin.image.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
    } catch (const std::bad_alloc&) {
        return refuse(what, "out of memory");
    }
    return finishLoad(this, start, sound, what, std::move(origin));
}

bool xALWavStaticSource::openReader(xStreamReader* reader)
{
    const std::string what = failurePrefix("the reader");
    if (reader == nullptr)
        return refuse(what, "no reader");
    const LoadStart start = beginLoad();
    if (!start.lifetime)
        return refuse(what, "its sound system is gone");
    PreparedSound sound;
    std::string why;
    if (!readWholeReader(reader, sound.block, why))
        return refuse(what, why);
    // The image is converted in place: a copy is kept first, to load the
    // sound again on a new device.
    Origin origin;
    try {
        origin.image.assign(sound.block.data(), sound.block.data() + sound.block.size());
    } catch (const std::bad_alloc&) {
        return refuse(what, "out of memory");
    }
    if (!prepareSound(sound, sound.block.data(), sound.block.size(), start.floatOffered, why))
        return refuse(what, why);
    // Read whole, the reader stays the host's, open: it may rewind it and
    // open another source from it.
    return finishLoad(this, start, sound, what, std::move(origin));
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
    m_pauses = false;
    m_introToQueue = false;
    m_copiesToQueue = 0;
    m_silenceToQueue = 0;
    m_endingToQueue = false;
    m_copiesQueued = 0;
    m_queuedMs = 0.0;
    m_queueHead = 0;
}

void xALWavStaticSource::releaseBufferLocked()
{
    cancelHandoffLocked();
    m_origin = Origin();
    forgetQueueLocked();
    unsigned int buffers[5] = {};
    int count = 0;
    for (unsigned int* buffer : {&m_buffer, &m_intro, &m_ending}) {
        if (*buffer != 0 && alIsBuffer(*buffer))
            buffers[count++] = *buffer;
        *buffer = 0;
    }
    // The silences may be queued on the voice: they go with it.
    count += m_silence.takeNamesLocked(buffers + count);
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
    m_lifetime->alive = false;  // a load in flight finds it so and hands nothing over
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
    m_passesFromHere = m_passesLeft;
}

bool xALWavStaticSource::startSound(bool seamless)
{
    const bool laterPass = m_laterPass;
    m_laterPass = false;
    startPasses(seamless, laterPass ? m_passesFromHere : runPasses(), !laterPass,
                laterPass ? m_lastPass : runPasses() == 1, pausesQueued());
    return true;
}

void xALWavStaticSource::startPasses(bool seamless, int passes, bool withIntro, bool lastPass, bool pauses)
{
    forgetQueueLocked();
    const bool looped = m_intro != 0 || m_ending != 0;
    // The voice is stopped: what it held comes off first, so that silences
    // of another length can take the place of those it may hold.
    VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    // Without its silence a pause is counted: the passes start one by one.
    pauses = pauses && m_buffer != 0 && m_lengthMs > 0.0 && m_silence.prepareLocked(m_buffer, m_loopPause);
    // An endless run without pauses loops the buffer on the voice itself; a
    // counted one queues the buffer again behind the pass being heard. A
    // sound with a loop always queues its parts.
    const bool endless = seamless && passes == -1;
    VS_AL(alSourcei(m_source, AL_LOOPING, endless && !looped ? AL_TRUE : AL_FALSE));
    // Music queues its passes too: a playlist's next track can then be
    // queued behind the last one on the same voice (a voice with a buffer
    // attached takes no queue).
    const bool music = (m_type & SOURCE_MUSIC) != 0;
    if (!looped && !pauses && ((!seamless && !music) || endless || m_buffer == 0 || m_lengthMs <= 0.0)) {
        VS_AL(alSourcei(m_source, AL_BUFFER, static_cast<ALint>(m_buffer)));
        return;
    }
    VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    planQueue(seamless, passes, withIntro, lastPass, pauses);
    topUpCopies();
}

void xALWavStaticSource::planQueue(bool seamless, int passes, bool withIntro, bool lastPass, bool pauses)
{
    m_queued = true;
    m_seamless = seamless;
    m_pauses = pauses && !seamless;
    // The first pass opens with the intro, the last one closes with the
    // ending; a seamless run, or one with its pauses queued, is all its
    // passes in one queue.
    const bool allPasses = seamless || m_pauses;
    m_introToQueue = withIntro && m_intro != 0;
    m_copiesToQueue = allPasses ? passes : 1;
    m_silenceToQueue = 0;
    m_endingToQueue = m_ending != 0 && (allPasses ? passes != -1 : lastPass);
}

// ---- a playlist's handoff --------------------------------------------------

bool xALWavStaticSource::lastAudioQueuedLocked() const
{
    if (!m_queued || m_introToQueue || m_copiesToQueue != 0 || m_endingToQueue || m_copiesQueued == 0 ||
        !onLastPassLocked())
        return false;
    // A long sound is queued whole from its start: the next track is
    // prepared only for the last second or so, as for a stream. The ticks'
    // count of what was heard is close enough for that.
    if (m_intro != 0 || m_ending != 0)
        return true;
    const double passes = m_seamless ? static_cast<double>(runPasses()) : 1.0;
    return passes * m_lengthMs - static_cast<double>(heardMs()) <= kFollowLeadMs;
}

unsigned int xALWavStaticSource::playingBufferLocked() const
{
    return m_buffer;
}

bool xALWavStaticSource::prepareToFollowLocked()
{
    // Nothing to decode: the sound is in its buffers already. It is queued
    // on the voice once the voice is its own, at once.
    if (m_buffer == 0 || m_lengthMs <= 0.0)
        return false;
    beginRunWithoutVoiceLocked();
    m_laterPass = false;
    return true;
}

unsigned int xALWavStaticSource::readyBufferLocked()
{
    // An endless run without pauses loops its buffer on the voice, which a
    // queue behind another track's cannot do: it starts once the voice is
    // its own.
    const bool seamless = m_loopPause <= 0 && runPasses() != 1;
    if (m_buffer == 0 || (m_intro == 0 && m_ending == 0 && seamless && runPasses() == -1))
        return 0;
    return m_intro != 0 ? m_intro : m_buffer;
}

void xALWavStaticSource::rideOnLocked(unsigned int voice)
{
    if (!m_queued) {
        const bool pauses = pausesQueued() && m_lengthMs > 0.0 && m_silence.prepareLocked(m_buffer, m_loopPause);
        planQueue(m_loopPause <= 0 && runPasses() != 1, runPasses(), true, runPasses() == 1, pauses);
    }
    // The first pass only, when a pause follows it: its silence is queued
    // once the voice is this one's, so that a cancelled handoff leaves only
    // the sound's own buffers on the other voice.
    m_source = voice;
    m_riding = true;
    topUpCopies();
    m_riding = false;
    m_source = 0;
}

void xALWavStaticSource::abandonFollowLocked(unsigned int voice)
{
    if (voice != 0 && m_queued && m_copiesQueued > 0 && m_system != nullptr) {
        // The sound's own buffers are queued on the other voice, which may
        // still be playing what comes before them: they go to the system,
        // to be deleted once that voice lets go of them, and the sound is
        // loaded again into new ones, as on a new device.
        unsigned int names[3] = {};
        int count = 0;
        for (unsigned int name : {m_intro, m_buffer, m_ending})
            if (name != 0)
                names[count++] = name;
        m_system->strandBuffersLocked(voice, names, count, m_copiesQueued);
        m_intro = m_buffer = m_ending = 0;
        forgetQueueLocked();
        m_reloadOnDevice = true;
        reloadSoundLocked();
        return;
    }
    forgetQueueLocked();
}

void xALWavStaticSource::adoptedVoiceLocked()
{
    if (m_queued && m_copiesQueued > 0) {
        // Queued behind the track before: it plays on (a voice that ran dry
        // before the tick starts again).
        if (!isALPlaying())
            VS_AL(alSourcePlay(m_source));
        return;
    }
    // The track before has played everything on the voice: what is left
    // there has been played, and comes off with the stop.
    VS_AL(alSourceStop(m_source));
    startPasses(m_loopPause <= 0 && runPasses() != 1, runPasses(), true, runPasses() == 1, pausesQueued());
    VS_AL(alSourcePlay(m_source));
}

// ---- a new device ----------------------------------------------------------

void xALWavStaticSource::forgetSoundLocked()
{
    m_reloadOnDevice = m_buffer != 0;
    m_buffer = 0;
    m_intro = 0;
    m_ending = 0;
    m_silence.forget();  // made again when a run needs them
    forgetQueueLocked();
}

void xALWavStaticSource::reloadSoundLocked()
{
    if (!m_reloadOnDevice)
        return;
    m_reloadOnDevice = false;
    // Under the lock and while the device is being replaced (no hold can be
    // taken): the sound is loaded here, at once. A file gone or changed since
    // loads what it holds now, or nothing: a sound being heard then ends.
    PreparedSound sound;
    std::string why;
    const bool floatOffered = alIsExtensionPresent("AL_EXT_FLOAT32") == AL_TRUE;
    if (!m_origin.image.empty()) {
        if (!prepareSound(sound, m_origin.image.data(), m_origin.image.size(), floatOffered, why))
            return;
    } else if (m_origin.fileName.empty() || !readWholeFile(m_origin.fileName.c_str(), sound.block, why) ||
               !prepareSound(sound, sound.block.data(), sound.block.size(), floatOffered, why)) {
        return;
    }
    // A sound with a loop in its three parts, as a load cuts it.
    const std::size_t frameBytes = sound.bytes / sound.frames;
    const std::size_t cuts[4] = {0, sound.loopStart, sound.loopEnd, sound.frames};
    Parts parts;
    unsigned int* names[3] = {&parts.intro, &parts.loop, &parts.ending};
    for (int i = 0; i < 3; ++i) {
        if (cuts[i] == cuts[i + 1])
            continue;
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        if (buffer == 0 || !alIsBuffer(buffer)) {
            for (unsigned int* made : names)
                if (*made != 0)
                    VS_AL(alDeleteBuffers(1, made));
            return;
        }
        *names[i] = buffer;
        VS_AL(alBufferData(buffer, sound.format, static_cast<const unsigned char*>(sound.data) + cuts[i] * frameBytes,
                           static_cast<ALsizei>((cuts[i + 1] - cuts[i]) * frameBytes), sound.rate));
    }
    installBuffersLocked(parts, static_cast<double>(sound.loopEnd - sound.loopStart) * 1000.0 / sound.rate);
}

double xALWavStaticSource::unheardPassMsLocked(bool first, bool last)
{
    if (m_buffer == 0 || m_lengthMs <= 0.0)
        return -1.0;
    return m_lengthMs + (first ? bufferMs(m_intro) : 0.0) + (last ? bufferMs(m_ending) : 0.0);
}

bool xALWavStaticSource::resumeHeardLocked()
{
    // A pass that began while there was no output was set up for here.
    m_laterPass = false;
    if (m_buffer == 0 || m_lengthMs <= 0.0)
        return false;
    const double heard = static_cast<double>(heardMs());
    const bool seamless = m_loopPause <= 0 && runPasses() != 1;
    if (m_intro != 0 || m_ending != 0) {
        const bool first = m_passesLeft == m_loopCount;
        const bool last = m_passesLeft != -1 && m_passesLeft <= 1;
        if (!keptTimeUnheard()) {
            // Music with a loop starts its pass over (a seamless run, the run).
            if (seamless) {
                m_passesLeft = m_loopCount;
                startPasses(true, runPasses());
            } else {
                startPasses(false, 1, first, last);
            }
            VS_AL(alSourcePlay(m_source));
            return true;
        }
        // An effect goes on where its time says: a pass is queued whole, and
        // the offset runs across the queue.
        double offsetMs = heard;
        if (!seamless) {
            if (heard >= unheardPassMsLocked(first, last))
                return false;
            startPasses(false, 1, first, last);
        } else {
            const double intro = bufferMs(m_intro);
            if (heard < intro) {
                startPasses(true, runPasses());
            } else {
                const double loops = std::floor((heard - intro) / m_lengthMs);
                int passes = -1;
                if (runPasses() != -1) {
                    passes = runPasses() - static_cast<int>(loops);
                    if (passes <= 0)
                        return false;  // in the ending, or past it: the run ends
                }
                m_passesLeft = passes;
                offsetMs = heard - intro - loops * m_lengthMs;
                startPasses(true, passes, false);
            }
        }
        VS_AL(alSourcef(m_source, AL_SEC_OFFSET, static_cast<float>(offsetMs / 1000.0)));
        VS_AL(alSourcePlay(m_source));
        return true;
    }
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

void xALWavStaticSource::queuePart(unsigned int buffer, bool endsPass, bool silence, double ms, unsigned int* names,
                                   int& n)
{
    names[n++] = buffer;
    Entry& entry = m_entries[(m_queueHead + m_copiesQueued + n - 1) % kMaxQueued];
    entry.endsPass = endsPass;
    entry.silence = silence;
    entry.ms = ms;
}

void xALWavStaticSource::topUpCopies()
{
    // Enough queued that what lies behind the entry being heard covers two of
    // the longest ticks seen and a pass more, and a quarter of a second before
    // the first tick has told how long ticks are: a tick that comes late
    // still finds the next pass queued. Two entries at least, so that every
    // seam is queued before it plays. Copies of one buffer, and of a pause's
    // silence, cost nothing but a queue entry.
    const double behind = std::max(2.0 * longestTickMs(), 250.0) + m_lengthMs;
    ALuint names[kMaxQueued];
    int n = 0;
    double queuedMs = m_queuedMs;
    auto wantMore = [&] {
        const int entries = m_copiesQueued + n;
        if (entries >= kMaxQueued)
            return false;
        return entries < 3 || queuedMs - m_entries[m_queueHead].ms < behind;
    };
    auto queue = [&](unsigned int buffer, bool endsPass, bool silence, double ms) {
        queuePart(buffer, endsPass, silence, ms, names, n);
        queuedMs += ms;
    };
    while (wantMore()) {
        if (m_silenceToQueue > 0) {
            if (m_riding)
                break;
            const int entry = m_silence.entries() - m_silenceToQueue;
            queue(m_silence.entry(entry), false, true, m_silence.entryMs(entry));
            --m_silenceToQueue;
        } else if (m_introToQueue) {
            queue(m_intro, false, false, m_introMs);
            m_introToQueue = false;
        } else if (m_copiesToQueue != 0) {
            if (m_copiesToQueue > 0)
                --m_copiesToQueue;
            // A copy ends a pass that another follows, at once or after its
            // pause: the last copy of a counted run and a single pass do not.
            const bool another = m_copiesToQueue != 0 && (m_seamless || m_pauses);
            queue(m_buffer, another, false, m_lengthMs);
            if (another && m_pauses)
                m_silenceToQueue = m_silence.entries();
        } else if (m_endingToQueue) {
            queue(m_ending, false, false, m_endingMs);
            m_endingToQueue = false;
        } else {
            break;
        }
    }
    if (n > 0) {
        VS_AL(alSourceQueueBuffers(m_source, n, names));
        m_copiesQueued += n;
        m_queuedMs = queuedMs;
    }
}

double xALWavStaticSource::pauseLeftOnVoiceMsLocked()
{
    if (!m_pauses || m_copiesQueued == 0 || m_source == 0)
        return 0.0;
    // The voice's place counts frames from the start of what is queued on it.
    ALint offset = 0, rate = 0;
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    alGetBufferi(m_buffer, AL_FREQUENCY, &rate);
    if (rate <= 0)
        return 0.0;
    double at = offset * 1000.0 / rate;
    double left = 0.0;
    bool inSilence = false;
    for (int k = 0; k < m_copiesQueued; ++k) {
        const Entry& entry = m_entries[(m_queueHead + k) % kMaxQueued];
        if (!inSilence && at >= entry.ms) {
            at -= entry.ms;
            continue;
        }
        if (!entry.silence)
            break;
        left += entry.ms - (inSilence ? 0.0 : at);
        inSilence = true;
    }
    return left;
}

bool xALWavStaticSource::voiceInPauseLocked()
{
    if (!m_pauses || m_copiesQueued == 0 || m_source == 0)
        return false;
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    return processed >= 0 && processed < m_copiesQueued &&
           m_entries[(m_queueHead + processed) % kMaxQueued].silence;
}

xALSoundStream::Progress xALWavStaticSource::advance()
{
    Progress progress;
    if (!m_queued) {
        // Looping on the voice never stops by itself; one pass ends with it.
        progress.playedEverything = !isALPlaying() && voiceStopCountsLocked();
        return progress;
    }
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    const int n = std::min<int>(std::max<ALint>(processed, 0), m_copiesQueued);
    // A lost device reads as everything played.
    if (n == 0 || (n == m_copiesQueued && !voiceStopCountsLocked())) {
        progress.inPause = m_pauses && m_copiesQueued > 0 && m_entries[m_queueHead].silence;
        return progress;
    }
    const bool ranDry = n == m_copiesQueued;
    ALuint names[kMaxQueued];
    VS_AL(alSourceUnqueueBuffers(m_source, n, names));
    for (int i = 0; i < n; ++i) {
        progress.seamsPlayed += m_entries[m_queueHead].endsPass ? 1 : 0;
        m_queuedMs -= m_entries[m_queueHead].ms;
        m_queueHead = (m_queueHead + 1) % kMaxQueued;
    }
    m_copiesQueued -= n;
    topUpCopies();
    if (m_copiesQueued == 0) {
        // Everything queued has played: the pass (the run, when seamless or
        // with its pauses queued) ended.
        progress.playedEverything = true;
        return progress;
    }
    progress.inPause = m_pauses && m_entries[m_queueHead].silence;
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
