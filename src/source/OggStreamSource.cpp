// Stream source: opening through the readers and the decoders, chunked decoding into
// two queued buffers (between ticks, outside g_soundLock), passes, seeking and
// the per-tick queueing of what was decoded.
#include "source/OggStreamSource.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "source/FileStreamReader.h"
#include "source/MemStreamReader.h"
#include "source/decoders/InputReader.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// The system's own words for a stream of several channels played as an
// effect ("a two-channel ogg file is used for a 3D sound effect"), kept for
// those who look for them; the line gives their meaning beside them.
const char kTwoChannelEffectText[] = "一个双声道的ogg文件被用于3D音效";

// Why an open failed, on the debug output: the library returns only false.
void reportOpenFailure(const std::string& source, const std::string& what, const std::string& why)
{
    const std::string line = "VeltoSound: " + source + ": cannot open " + what + ": " + why + "\n";
    platform::debugOutput(line.c_str());
}

// Bytes asked of the decoder per read. A read returns at most one packet's
// samples anyway (1024 stereo frames, 4 KiB, at the usual block size), so the
// cap costs a few calls more for streams of many channels, and it bounds what
// a read that crosses into the next link can deliver: the carry is this size.
constexpr int kReadBytes = 4096;

// The ramp that opens the audio after a seek, instead of a step into the
// middle of a waveform.
constexpr double kSeekRampSeconds = 0.005;

// Raised-cosine ramp from silence over the first frames of a chunk.
void rampIn(char* area, long frames, const AudioLayout& layout)
{
    const long n = std::min<long>(frames, std::max(1L, std::lround(layout.rate * kSeekRampSeconds)));
    for (long k = 0; k < n; ++k) {
        const double gain = 0.5 - 0.5 * std::cos(3.14159265358979323846 * (static_cast<double>(k) + 0.5) / n);
        for (int ch = 0; ch < layout.channels; ++ch) {
            const long i = k * layout.channels + ch;
            if (layout.sample == SampleType::Float32) {
                float* s = reinterpret_cast<float*>(area) + i;
                *s = static_cast<float>(*s * gain);
            } else {
                std::int16_t* s = reinterpret_cast<std::int16_t*>(area) + i;
                *s = static_cast<std::int16_t>(std::lround(*s * gain));
            }
        }
    }
}

} // namespace

xALOggStreamSource::xALOggStreamSource(xALSoundSystem* system)
    : xALSoundStream(system), m_lifetime(std::make_shared<Lifetime>())
{
    m_notOpened = true;
}

xALOggStreamSource::~xALOggStreamSource()
{
    SoundLockGuard guard(g_soundLock);
    m_lifetime->alive = false;  // an open in flight leaves the source alone
    // After the chunk under way, if any, the decoder never touches it again.
    if (StreamDecoder* d = decoder())
        d->forget(this);
    leaveSystemLocked();
    releaseBuffersLocked(true);
    dropVoiceLocked();
    closeReaderLocked();
}

void xALOggStreamSource::closeReaderLocked()
{
    if (m_reader == nullptr)
        return;
    m_codec.reset();
    // The one close of the reader, whoever ends the stream; a host's reader
    // that throws here is still done with.
    try {
        m_reader->close();
    } catch (...) {
    }
    m_input.reset();
    m_fileReader.reset();
    m_memReader.reset();
    m_reader = nullptr;
    m_carry.reset();
    m_carrySize = 0;
}

// ---- opening and closing --------------------------------------------------

// A stream made ready outside g_soundLock: the reader, the checked input over
// it and the decoder the content chose, with its loop. No other thread knows
// it until it is swapped in; what is not swapped in goes with it, after the
// lock (a host's reader is then left as it was: its one close belongs to a
// stream that opened).
struct xALOggStreamSource::PreparedStream {
    std::unique_ptr<xFileStreamReader> fileReader;
    std::unique_ptr<xMemStreamReader> memReader;
    xStreamReader* reader = nullptr;  // one of the two, or the host's
    std::unique_ptr<InputReader> input;
    // Declared after input, so gone before it: it reads through input.
    std::unique_ptr<Decoder> codec;
    std::string why;  // why there is no decoder
    LoopPoints loop;  // the loop to play; none when ignored
    std::string loopIgnored;  // why a loop the stream names is ignored
};

xALOggStreamSource::OpenStart xALOggStreamSource::beginOpen(const xStreamReader* reader)
{
    SoundLockGuard guard(g_soundLock);
    OpenStart start;
    start.name = m_name;
    if (m_system == nullptr)
        return start;  // without its system the source may hold no buffer
    // A reader is read by one thread at a time: the stream that reads it now
    // ends before the open reads it again.
    if (reader != nullptr && reader == m_reader)
        closeStreamLocked(false);
    start.lifetime = m_lifetime;
    return start;
}

void xALOggStreamSource::prepareStream(PreparedStream& stream, std::int64_t knownSize)
{
    stream.input.reset(new (std::nothrow) InputReader(stream.reader, knownSize));
    if (!stream.input) {
        stream.why = "out of memory";
        return;
    }
    // The content picks the decoder. A reader that cannot seek opens as a
    // stream without seeks: it plays once from its start. On one that seeks,
    // an MP3 is scanned whole here for its exact length: the reason this
    // runs outside the lock.
    stream.codec = VeltoFX::VeltoSound::openDecoder(*stream.input, stream.why);
    if (!stream.codec) {
        if (stream.fileReader && !stream.fileReader->why().empty())
            stream.why = stream.fileReader->why();
        return;
    }
    const Decoder& codec = *stream.codec;
    LoopPoints& loop = stream.loop;
    loop = loopPointsFromComments(codec.comment("LOOPSTART"), codec.comment("LOOPLENGTH"), codec.comment("LOOPEND"),
                                  codec.lengthFrames());
    if (loop.valid() && !codec.seekable())
        loop.reason = "the stream cannot seek";
    if (loop.tagged && !loop.valid())
        stream.loopIgnored = loop.reason;
    // A loop over the whole stream is none: its passes rewind as always.
    if (!loop.valid() || (loop.start == 0 && loop.end == codec.lengthFrames()))
        loop = LoopPoints();
    stream.input->forgetHead();
    // Not read again before the first play.
    if (stream.fileReader)
        stream.fileReader->release();
}

bool xALOggStreamSource::finishOpen(xALOggStreamSource* source, const OpenStart& start, PreparedStream& stream,
                                    const std::string& what)
{
    SoundLockGuard guard(g_soundLock);
    // Deleted meanwhile (the source is gone: touch nothing of it), or detached
    // from a system that went away: the open came too late.
    if (!start.lifetime->alive || source->m_system == nullptr) {
        reportOpenFailure(start.name, what, "the source or its sound system went away during the open");
        return false;
    }
    return source->installStreamLocked(stream, what);
}

bool xALOggStreamSource::installStreamLocked(PreparedStream& stream, const std::string& what)
{
    DecoderClaim claim(decoder(), this);
    // The stream open until now ends here, whether the new one opened or not.
    closeStreamLocked(false);
    if (!stream.codec) {
        reportOpenFailure(m_name, what, stream.why);
        return false;
    }
    ALuint buffers[STREAM_BUFFER_COUNT] = {0, 0};
    alGenBuffers(STREAM_BUFFER_COUNT, buffers);
    bool ready = true;
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
        ready = ready && buffers[i] != 0 && alIsBuffer(buffers[i]);
    if (!ready) {
        // Fail as an open the decoder refused would: the reader is left alone.
        for (ALuint& buffer : buffers)
            if (buffer != 0 && alIsBuffer(buffer))
                VS_AL(alDeleteBuffers(1, &buffer));
        reportOpenFailure(m_name, what, "OpenAL has no buffer to give");
        return false;
    }
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
        m_records[i].name = buffers[i];
    m_fileReader = std::move(stream.fileReader);
    m_memReader = std::move(stream.memReader);
    m_reader = stream.reader;
    m_input = std::move(stream.input);
    m_codec = std::move(stream.codec);
    m_loop = stream.loop;

    m_multichannel = MultichannelFormats::queryAll();
    if (m_codec->maxChannels() > 1 && !(m_type & SOURCE_MUSIC) && !m_saidMixedToMono) {
        // Said once per source: a game that opens its effects again and
        // again learns nothing new from the second line.
        m_saidMixedToMono = true;
        const std::string line = "VeltoSound: " + m_name + ": " + kTwoChannelEffectText + " (a stream of " +
                                 std::to_string(m_codec->maxChannels()) +
                                 " channels played as a positional effect: it is mixed down to mono, since only "
                                 "mono sounds are placed in space)\n";
        platform::debugOutput(line.c_str());
    }
    if (m_codec->seekable() && m_codec->lengthFrames() <= 0)
        reportOpenFailure(m_name, what, "no audio after its headers (it opens, but plays nothing)");
    if (!stream.loopIgnored.empty()) {
        const std::string line = "VeltoSound: " + m_name + ": loop ignored, the whole sound loops: " + stream.loopIgnored + "\n";
        platform::debugOutput(line.c_str());
    }
    resetDecodeState();
    m_notOpened = false;
    return true;
}

bool xALOggStreamSource::open(const char* fileName)
{
    const std::string what = std::string("\"") + (fileName != nullptr ? fileName : "") + "\"";
    const OpenStart start = beginOpen(nullptr);
    if (!start.lifetime) {
        reportOpenFailure(start.name, what, "its sound system is gone");
        return false;
    }
    PreparedStream stream;
    stream.fileReader.reset(new (std::nothrow) xFileStreamReader());
    if (!stream.fileReader) {
        stream.why = "out of memory";
    } else if (!stream.fileReader->open(fileName)) {
        stream.why = stream.fileReader->why();
    } else {
        stream.reader = stream.fileReader.get();
        prepareStream(stream, stream.fileReader->size());
    }
    return finishOpen(this, start, stream, what);
}

bool xALOggStreamSource::openMemory(const void* data, int size)
{
    const std::string what = "a memory image";
    const OpenStart start = beginOpen(nullptr);
    if (!start.lifetime) {
        reportOpenFailure(start.name, what, "its sound system is gone");
        return false;
    }
    PreparedStream stream;
    if (data == nullptr || size <= 0) {
        stream.why = "no bytes";
    } else {
        stream.memReader.reset(new (std::nothrow) xMemStreamReader(data, size));
        stream.reader = stream.memReader.get();
        if (stream.reader == nullptr)
            stream.why = "out of memory";
        else
            prepareStream(stream, size);
    }
    return finishOpen(this, start, stream, what);
}

bool xALOggStreamSource::openReader(xStreamReader* reader)
{
    const std::string what = "the reader";
    const OpenStart start = beginOpen(reader);
    if (!start.lifetime) {
        reportOpenFailure(start.name, what, "its sound system is gone");
        return false;
    }
    PreparedStream stream;
    if (reader == nullptr) {
        stream.why = "no reader";
    } else {
        stream.reader = reader;
        prepareStream(stream, -1);
    }
    return finishOpen(this, start, stream, what);
}

bool xALOggStreamSource::close()
{
    SoundLockGuard guard(g_soundLock);
    closeStreamLocked(true);
    if (m_source == 0 && m_system != nullptr)
        m_system->leavePlayingListLocked(this);  // its voice went with the fade
    return true;
}

bool xALOggStreamSource::play(int unused)
{
    SoundLockGuard guard(g_soundLock);
    // Calling a handoff off may itself leave the stream without buffers.
    cancelHandoffLocked();
    if (!m_notOpened && m_system != nullptr && !makeMissingBuffersLocked()) {
        const std::string line = "VeltoSound: " + m_name + ": cannot play: OpenAL has no buffer to give the stream\n";
        platform::debugOutput(line.c_str());
        return false;
    }
    return xALSoundStream::play(unused);
}

bool xALOggStreamSource::makeMissingBuffersLocked()
{
    // No claim: a buffer without a name was queued, or forgotten with a lost
    // device, and so has no chunk being decoded into it.
    for (BufferRecord& record : m_records) {
        if (record.name != 0)
            continue;
        ALuint fresh = 0;
        alGenBuffers(1, &fresh);
        if (fresh == 0 || !alIsBuffer(fresh))
            return false;
        record.name = fresh;
        record.slot = Slot::Free;
        record.seams = 0;
    }
    return true;
}

void xALOggStreamSource::releaseBuffersLocked(bool fade)
{
    unsigned int buffers[STREAM_BUFFER_COUNT] = {0, 0};
    int count = 0;
    for (BufferRecord& record : m_records) {
        if (record.name != 0 && alIsBuffer(record.name))
            buffers[count++] = record.name;
        record.name = 0;
        record.slot = Slot::Free;
        record.seams = 0;
    }
    m_queuedCount = 0;
    m_awaitingFirst = false;
    m_voiceWaits = false;
    if (fade && (isHeard() || isFadingOut())) {
        // The sound fades out on the voice (or ends the fade a stop or pause
        // began there), which leaves the source with it.
        giveVoiceAwayLocked(buffers, count);
        return;
    }
    if (m_source != 0) {
        VS_AL(alSourceStop(m_source));
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    }
    for (int i = 0; i < count; ++i)
        VS_AL(alDeleteBuffers(1, &buffers[i]));
}

void xALOggStreamSource::detachFromSystemLocked()
{
    // The decoder goes with the system.
    if (StreamDecoder* d = decoder())
        d->forget(this);
    xALSoundStream::detachFromSystemLocked();
}

StreamDecoder* xALOggStreamSource::decoder() const
{
    return m_system != nullptr ? m_system->decoder() : nullptr;
}

void xALOggStreamSource::closeStreamLocked(bool fade)
{
    cancelHandoffLocked();
    DecoderClaim claim(decoder(), this);
    restartJobLocked(false, false, 1);
    releaseBuffersLocked(fade);
    closeReaderLocked();
    m_loop = VeltoFX::VeltoSound::LoopPoints();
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
    m_decodeFrame = 0;
    m_carrySize = 0;
    m_decodedEnd = false;
    m_atStart = true;
    m_rampInNext = false;
    m_silenceLeft = 0;
}

bool xALOggStreamSource::rewind()
{
    if (m_atStart)
        return true;  // a fresh stream, or just rewound by startNextPass
    if (!m_codec->rewind())
        return false;
    resetDecodeState();
    return true;
}

bool xALOggStreamSource::seekToPassStart()
{
    if (!m_loop.valid()) {
        if (!m_codec->rewind())
            return false;
        m_decodeFrame = 0;
        return true;
    }
    if (!m_codec->seekToFrame(m_loop.start))
        return false;
    m_decodeFrame = m_loop.start;
    return true;
}

bool xALOggStreamSource::continueWithNextPass()
{
    if (!m_seamless || m_passBytes == 0 || !(m_passesToDecode == -1 || m_passesToDecode > 1))
        return false;
    // A sample-exact seek, so that no sample is dropped or repeated at the seam.
    if (!seekToPassStart())
        return false;
    if (m_passesToDecode != -1)
        --m_passesToDecode;
    m_passBytes = 0;
    return true;
}

std::int64_t xALOggStreamSource::framesToLoopEnd() const
{
    // A position past the loop (a time_seek there) plays on to the end.
    if (!m_loop.valid() || m_decodeFrame < 0 || m_decodeFrame > m_loop.end)
        return -1;
    const bool another = m_seamless ? (m_passesToDecode == -1 || m_passesToDecode > 1) : !m_lastPass;
    return another ? m_loop.end - m_decodeFrame : -1;
}

void xALOggStreamSource::startPause(int rate)
{
    m_silenceLeft = rate > 0 ? std::llround(static_cast<double>(m_pauseMs) * rate / 1000.0) : 0;
}

long xALOggStreamSource::writeSilence(char* area, AudioLayout& layout)
{
    // Zero bytes are silence in 16-bit and in float samples alike; the
    // conversion of the chunk keeps them so.
    const long frameBytes = m_lastLayout.frameBytes();
    const long room = STREAM_CHUNK_BYTES / frameBytes;
    const long frames = static_cast<long>(std::min<long long>(m_silenceLeft, room - kReadBytes / frameBytes));
    std::memset(area, 0, static_cast<std::size_t>(frames * frameBytes));
    m_silenceLeft -= frames;
    layout = m_lastLayout;
    return frames;
}

xALOggStreamSource::Chunk xALOggStreamSource::fillBuffer(int i, std::int16_t* chunk)
{
    Chunk result;
    char* area = reinterpret_cast<char*>(chunk);
    int bytes = 0;
    AudioLayout layout;  // of the chunk; channels 0 until the first frames
    // Where the chunk starts: a carry came before the decoder's place.
    result.startFrame = m_codec->tellFrame();
    if (m_carrySize > 0 && result.startFrame >= 0 && m_carryLayout.frameBytes() > 0)
        result.startFrame = std::max<long long>(0, result.startFrame - m_carrySize / m_carryLayout.frameBytes());
    if (m_carrySize > 0) {
        std::memcpy(area, m_carry.get(), static_cast<std::size_t>(m_carrySize));
        bytes = m_carrySize;
        layout = m_carryLayout;
        m_carrySize = 0;
    } else if (m_silenceLeft > 0 && m_lastLayout.channels > 0) {
        // A pause between passes: its silence, then (when it ends here) the
        // next pass in this very chunk, so that the pause ends on time.
        result.silenceFrames = writeSilence(area, layout);
        bytes = static_cast<int>(result.silenceFrames * layout.frameBytes());
    }
    m_atStart = false;
    // Room for one more frame of any layout (eight channels of float).
    constexpr int kWidestFrame = 32;

    // A pause that goes on past this chunk fills it.
    while (!m_decodedEnd && m_silenceLeft == 0 &&
           STREAM_CHUNK_BYTES - bytes >= std::max(layout.frameBytes(), kWidestFrame)) {
        int request = std::min(STREAM_CHUNK_BYTES - bytes, kReadBytes);
        const std::int64_t toLoopEnd = framesToLoopEnd();
        if (toLoopEnd == 0) {
            // The pass ends at the loop's end: the next one goes on from the
            // loop's start in this very chunk, or after the pause.
            if (m_seamless && m_passBytes > 0 && seekToPassStart()) {
                if (m_passesToDecode != -1)
                    --m_passesToDecode;
                m_passBytes = 0;
                ++result.seams;
                if (m_pauseMs > 0) {
                    // The chunk ends with the pass; its pause opens the next
                    // one (or this one, when the pass ended with the last).
                    startPause(layout.channels > 0 ? layout.rate : m_lastLayout.rate);
                    if (bytes > 0)
                        break;
                    result.silenceFrames = writeSilence(area, layout);
                    bytes = static_cast<int>(result.silenceFrames * layout.frameBytes());
                }
                continue;
            }
            if (!m_seamless) {
                m_decodedEnd = true;
                break;
            }
            m_decodeFrame = -1;  // the loop cannot be reached again: play on
        } else if (toLoopEnd > 0) {
            // No frame past the loop's end (decode takes whole frames of at
            // least 32 bytes; what it gives past the end is dropped).
            const int frameBytes = layout.channels > 0 ? layout.frameBytes() : m_codec->firstLayout().frameBytes();
            if (frameBytes > 0 && toLoopEnd < request / frameBytes)
                request = std::max(kWidestFrame, static_cast<int>(toLoopEnd) * frameBytes);
        }
        AudioLayout got;
        long frames = m_codec->decode(area + bytes, static_cast<std::size_t>(request), got);
        if (toLoopEnd > 0 && frames > toLoopEnd)
            frames = static_cast<long>(toLoopEnd);
        if (frames > 0 && m_decodeFrame >= 0)
            m_decodeFrame += frames;
        const long gotBytes = frames > 0 ? frames * got.frameBytes() : 0;
        if (gotBytes <= 0 || gotBytes > request) {
            // The end, or an error the decoder cannot read past. With passes
            // left and no pause between them, the next pass goes on in this very
            // chunk, from the start of the stream: no silence at the seam.
            if (continueWithNextPass()) {
                ++result.seams;
                if (m_pauseMs > 0) {
                    startPause(layout.channels > 0 ? layout.rate : m_lastLayout.rate);
                    if (bytes > 0)
                        break;
                    result.silenceFrames = writeSilence(area, layout);
                    bytes = static_cast<int>(result.silenceFrames * layout.frameBytes());
                }
                continue;
            }
            m_decodedEnd = true;
            break;
        }
        m_passBytes += gotBytes;
        if (layout.channels == 0) {
            layout = got;
        } else if (got != layout) {
            // The read crossed into frames of another layout: they open the
            // next chunk, which gets their channel count and rate.
            if (!m_carry)
                m_carry.reset(new (std::nothrow) unsigned char[kReadBytes]);
            if (m_carry) {
                std::memcpy(m_carry.get(), area + bytes, static_cast<std::size_t>(gotBytes));
                m_carrySize = static_cast<int>(gotBytes);
                m_carryLayout = got;
            }
            break;
        }
        bytes += static_cast<int>(gotBytes);
    }
    if (m_decodedEnd && m_fileReader)
        m_fileReader->release();  // read again only by the next run
    if (bytes == 0 || layout.channels < 1) {
        m_decodedEnd = true;
        result.endAfter = true;
        return result;
    }

    const int frames = bytes / layout.frameBytes();
    if (m_rampInNext) {
        rampIn(area, frames, layout);
        m_rampInNext = false;
    }
    const ChannelPlan plan = planChannels(layout.channels, (m_type & SOURCE_MUSIC) != 0, m_multichannel);
    ALenum format = plan.format;
    ALsizei size = 0;
    if (layout.sample == SampleType::Float32) {
        const ALenum asFloat = floatFormat(plan, m_multichannel);
        if (asFloat != 0) {
            format = asFloat;
            size = static_cast<ALsizei>(frames * layout.channels * 4);
        } else {
            // No float buffers here: 16-bit, then the plan as for any stream.
            floatsTo16(chunk, chunk, frames * layout.channels);
            size = static_cast<ALsizei>(convertFrames(plan, chunk, frames) * 2);
        }
    } else {
        size = static_cast<ALsizei>(convertFrames(plan, chunk, frames) * 2);
    }
    // OpenAL takes a copy; the buffer is not queued, so no tick reads it now.
    VS_AL(alBufferData(m_records[i].name, format, chunk, size, static_cast<ALsizei>(layout.rate)));
    m_lastLayout = layout;
    result.empty = false;
    result.endAfter = m_decodedEnd;
    result.format = format;
    result.rate = layout.rate;
    result.frames = frames;
    return result;
}

int xALOggStreamSource::decodeNextChunk(std::int16_t* area)
{
    ChunkExchange::Job job;
    if (!m_exchange.take(job))
        return 0;
    const int slot = job.slot;
    const bool restart = job.startsRun;
    if (m_reader == nullptr)
        return 0;
    if (restart) {
        // A new run from the start of the stream; one that cannot go back
        // there (a reader that cannot seek, played before) has nothing more.
        // A later pass of a stream with a loop starts at the loop.
        const bool fromLoop = job.run.fromLoopStart && m_loop.valid();
        bool ready = !m_fileReader || m_fileReader->acquire();
        if (ready && fromLoop) {
            resetDecodeState();
            m_atStart = false;
            ready = seekToPassStart();
        } else if (ready) {
            ready = rewind();
        }
        m_decodedEnd = !ready;
        m_rampInNext = false;  // a run's start stays sharp
        m_passBytes = 0;
        m_seamless = job.run.seamless;
        m_passesToDecode = job.run.passes;
        m_lastPass = job.run.lastPass;
        m_pauseMs = job.run.pauseMs;
        m_silenceLeft = 0;
    }
    Chunk chunk;
    if (m_decodedEnd) {
        chunk.endAfter = true;
        if (m_fileReader)
            m_fileReader->release();
    } else
        chunk = fillBuffer(slot, area);

    const ChunkExchange::Outcome outcome = m_exchange.report(job, chunk);
    // A chunk for a run that was stopped meanwhile gives its memory back; the
    // buffer is still the decoder's (the tick never queued it).
    if (!outcome.accepted && !outcome.wantedAgain && !chunk.empty)
        VS_AL(alBufferData(m_records[slot].name, AL_FORMAT_STEREO16, nullptr, 0, 44100));
    return (outcome.more ? kMore : 0) | ((restart && outcome.accepted) || outcome.hurried ? kFirstOfRun : 0);
}



// ---- the job: what the tick asks of the decoder --------------------------------

void xALOggStreamSource::restartJobLocked(bool restart, bool seamless, int passes, bool fromLoopStart, bool lastPass,
                                          int pauseMs)
{
    ChunkExchange::Run run;
    run.pauseMs = pauseMs;
    run.fromStart = restart;
    run.seamless = seamless;
    run.passes = passes;
    run.fromLoopStart = fromLoopStart;
    run.lastPass = lastPass;
    m_exchange.restart(run);
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (m_records[i].slot == Slot::Pending || m_records[i].slot == Slot::Ready) {
            m_records[i].slot = Slot::Free;
            m_records[i].seams = 0;
        }
    }
    m_awaitingFirst = false;
    m_voiceWaits = false;
}

void xALOggStreamSource::collectDecodedLocked()
{
    bool done[STREAM_BUFFER_COUNT] = {false, false};
    Chunk chunks[STREAM_BUFFER_COUNT];
    if (!m_exchange.collect(done, chunks))
        return;
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (!done[i] || m_records[i].slot != Slot::Pending)
            continue;
        const Chunk& chunk = chunks[i];
        if (chunk.empty || chunk.endAfter)
            m_endOfData = true;
        if (chunk.empty) {
            m_records[i].slot = Slot::Free;
            continue;
        }
        m_records[i].slot = Slot::Ready;
        m_records[i].format = chunk.format;
        m_records[i].rate = chunk.rate;
        m_records[i].seams = chunk.seams;
        m_records[i].silenceFrames = chunk.silenceFrames;
        m_records[i].frames = chunk.frames;
        m_records[i].startFrame = chunk.startFrame;
    }
}

void xALOggStreamSource::requestFillsLocked(bool firstOfRun)
{
    if (!anySlot(Slot::Free))
        return;  // the steady state: both chunks queued or being decoded
    StreamDecoder* d = decoder();
    // Nothing more is decoded while a chunk of a new format waits for the
    // queue to play out, nor once the decoder has reached the end.
    if (d == nullptr || m_endOfData || anySlot(Slot::Ready))
        return;
    bool asked = false;
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (m_records[i].slot != Slot::Free)
            continue;
        m_records[i].slot = Slot::Pending;
        m_records[i].order = m_nextOrder++;
        m_exchange.want(i, m_records[i].order);
        asked = true;
    }
    if (asked)
        d->request(this, firstOfRun);
}

bool xALOggStreamSource::anySlot(Slot slot) const
{
    return std::any_of(std::begin(m_records), std::end(m_records),
                       [slot](const BufferRecord& record) { return record.slot == slot; });
}

int xALOggStreamSource::queuedInOrder(const BufferRecord** out) const
{
    // Queued in decoding order.
    int count = 0;
    for (const BufferRecord& record : m_records)
        if (record.slot == Slot::Queued)
            out[count++] = &record;
    std::sort(out, out + count, [](const BufferRecord* a, const BufferRecord* b) { return a->order < b->order; });
    return count;
}

double xALOggStreamSource::pauseAheadMsLocked() const
{
    if (m_source == 0 || m_queuedCount == 0)
        return -1.0;
    // The voice's place counts frames from the start of what is queued on it.
    ALint offset = 0;
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    const BufferRecord* queued[STREAM_BUFFER_COUNT] = {};
    const int count = queuedInOrder(queued);
    long at = offset;
    double ahead = -1.0;
    for (int k = 0; k < count; ++k) {
        const BufferRecord& record = *queued[k];
        if (ahead < 0.0 && at >= record.frames) {
            at -= record.frames;
            continue;
        }
        // In the silence a chunk opens with, or in a chunk after one that was
        // all silence.
        const long from = ahead < 0.0 ? at : 0;
        if (from >= record.silenceFrames || record.rate <= 0)
            break;
        ahead = std::max(ahead, 0.0) + (record.silenceFrames - from) * 1000.0 / record.rate;
        if (record.silenceFrames < record.frames)
            break;
    }
    return ahead;
}

bool xALOggStreamSource::voiceInPauseLocked()
{
    return pauseAheadMsLocked() >= 0.0;
}

double xALOggStreamSource::pauseLeftOnVoiceMsLocked()
{
    return std::max(0.0, pauseAheadMsLocked());
}

// ---- the queue --------------------------------------------------------------

void xALOggStreamSource::queueReadyLocked()
{
    for (;;) {
        int next = -1;
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
            if (m_records[i].slot == Slot::Ready && (next < 0 || m_records[i].order < m_records[next].order))
                next = i;
        if (next < 0)
            return;
        // Chunks play in the order they were decoded.
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
            if (m_records[i].slot == Slot::Pending && m_records[i].order < m_records[next].order)
                return;
        // OpenAL refuses to mix formats in one queue: a chunk of another
        // format waits until the voice has played the others out.
        if (m_queuedCount > 0 && (m_records[next].format != m_format || m_records[next].rate != m_rate))
            return;
        queueBuffer(next);
    }
}

void xALOggStreamSource::queueBuffer(int i)
{
    VS_AL(alSourceQueueBuffers(m_source, 1, &m_records[i].name));
    if (m_queuedCount == 0) {
        m_format = m_records[i].format;
        m_rate = m_records[i].rate;
    }
    m_records[i].slot = Slot::Queued;
    ++m_queuedCount;
    m_passHeard = true;
    m_awaitingFirst = false;
    m_voiceWaits = false;
}

void xALOggStreamSource::releaseQueuedBuffers(bool freeMemory)
{
    // The voice is stopped: one call takes its whole queue off. A chunk not
    // yet queued is dropped too: the stream starts over or stops. A buffer the
    // decoder is filling stays its own until it reports (restartJobLocked).
    if (m_source != 0)
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (m_records[i].slot == Slot::Pending)
            continue;
        if (freeMemory && m_records[i].slot != Slot::Free)
            VS_AL(alBufferData(m_records[i].name, AL_FORMAT_STEREO16, nullptr, 0, 44100));
        m_records[i].slot = Slot::Free;
        m_records[i].seams = 0;
    }
    m_queuedCount = 0;
}

// ---- playing ----------------------------------------------------------------

bool xALOggStreamSource::startSound(bool seamless)
{
    // A new run from the start of the stream. The decoder rewinds and decodes
    // the first chunk on the library's thread; the voice starts once it is
    // uploaded (startIfDecodedLocked, or the next tick).
    VS_AL(alSourcei(m_source, AL_LOOPING, AL_FALSE));
    startRunLocked(seamless);
    return false;
}

void xALOggStreamSource::startRunLocked(bool seamless)
{
    releaseQueuedBuffers(false);
    const bool later = m_nextPassLater;
    m_nextPassLater = false;
    // With its pauses queued, the run decodes all its passes, as a seamless
    // one does, and the pauses between them.
    const bool queued = pausesQueued();
    restartJobLocked(true, seamless || queued, later ? m_nextPasses : runPasses(), later,
                     later ? m_nextPassLast : runPasses() == 1, queued ? m_loopPause : 0);
    m_endOfData = false;
    m_passHeard = false;
    m_awaitingFirst = decoder() != nullptr;
    requestFillsLocked(true);
}

void xALOggStreamSource::dropQueueForSeekLocked()
{
    // Silent since the ramp: the stop cannot click.
    VS_AL(alSourceStop(m_source));
    VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    for (BufferRecord& record : m_records)
        if (record.slot == Slot::Queued)
            record.slot = Slot::Free;
    m_queuedCount = 0;
    endSeekFadeLocked();
    collectDecodedLocked();
    queueReadyLocked();
    if (m_queuedCount > 0) {
        VS_AL(alSourcePlay(m_source));
        requestFillsLocked(false);
        return;
    }
    // The chunk of the new place starts the voice as soon as it is decoded,
    // as a run's first does, not at the next tick.
    hurryLocked();
}

void xALOggStreamSource::hurryLocked()
{
    StreamDecoder* d = decoder();
    if (d == nullptr)
        return;
    // Before the request: the decoder may report at once.
    m_voiceWaits = true;
    m_exchange.hurry();
    const bool asked = anySlot(Slot::Pending);
    requestFillsLocked(true);
    if (asked)
        d->request(this, true);  // asked for before: ahead of other streams' refills now
}

xALOggStreamSource::Progress xALOggStreamSource::advance()
{
    Progress progress;
    if (seekFading()) {
        // Until the ramp has been mixed, the old chunks play on silently.
        if (!seekFadePlayedLocked())
            return progress;
        dropQueueForSeekLocked();
    }
    collectDecodedLocked();
    ALint processed = 0;
    if (m_queuedCount > 0)
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    const int n = std::min<int>(std::max<ALint>(processed, 0), std::min(m_queuedCount, STREAM_BUFFER_COUNT));
    auto unqueuePlayed = [&] {
        ALuint names[STREAM_BUFFER_COUNT] = {0, 0};
        VS_AL(alSourceUnqueueBuffers(m_source, n, names));
        for (int k = 0; k < n; ++k) {
            for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
                if (names[k] != 0 && names[k] == m_records[i].name && m_records[i].slot == Slot::Queued)
                    freeSlot(i, progress);
            }
        }
    };
    // A voice stops by itself only once it has played everything queued on
    // it, and every other stop, pause or start is the source's own: while some
    // of the queue is still to play, the voice plays, and the steady state
    // asks OpenAL one question. With nothing left to play, ask whether it does.
    bool dry = false;
    if (m_queuedCount > 0 && n < m_queuedCount) {
        if (n > 0)
            unqueuePlayed();
    } else {
        ALint alState = AL_STOPPED;
        alGetSourcei(m_source, AL_SOURCE_STATE, &alState);
        // A lost device stops the voice with its queue unheard: kept for the
        // new device.
        if (alState != AL_PLAYING && m_queuedCount > 0 && !voiceStopCountsLocked()) {
            progress.inPause = pausesQueued() && voiceInPauseLocked();
            return progress;
        }
        if (alState == AL_PLAYING) {
            if (n > 0)
                unqueuePlayed();
            // All of it played: the voice has stopped, or is about to.
            dry = m_queuedCount == 0;
        } else {
            // Every buffer queued on a dry voice is followed by alSourcePlay below.
            dry = true;
            if (alState == AL_STOPPED && m_queuedCount > 0 && handoff() != nullptr) {
                // The next track's chunks may be queued behind these: only
                // this stream's own come off.
                if (n > 0)
                    unqueuePlayed();
            } else if (alState == AL_STOPPED && m_queuedCount > 0) {
                // One call takes the played queue off; a chunk not queued stays.
                VS_AL(alSourcei(m_source, AL_BUFFER, 0));
                for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
                    if (m_records[i].slot == Slot::Queued)
                        freeSlot(i, progress);
            }
        }
    }

    // Only what the decoder has uploaded is queued; the buffers played are
    // decoded again between ticks.
    if (m_records[0].slot == Slot::Ready || m_records[1].slot == Slot::Ready)
        queueReadyLocked();
    requestFillsLocked(false);
    progress.inPause = pausesQueued() && voiceInPauseLocked();

    if (!dry)
        return progress;
    if (m_queuedCount > 0) {
        VS_AL(alSourcePlay(m_source));  // a start, a late tick, or a change of format
        return progress;
    }
    if (!m_endOfData)
        return progress;  // the decoder is behind: the next chunk starts the voice again
    // The decoder is done and the queue has played out: the pass is over. A
    // pass that produced no sound at all ends the run, so that a stream which
    // yields nothing cannot loop silently for ever.
    if (!m_passHeard)
        m_passesLeft = 1;
    progress.playedEverything = true;
    return progress;
}

void xALOggStreamSource::freeSlot(int i, Progress& progress)
{
    m_records[i].slot = Slot::Free;
    --m_queuedCount;
    // The passes that ended inside this chunk have now been heard.
    progress.seamsPlayed += m_records[i].seams;
    m_records[i].seams = 0;
}

bool xALOggStreamSource::voiceHasPlayedEverything()
{
    // While the decoder has more, a voice that ran dry is an underrun the next
    // tick mends: the pass still plays, and OpenAL need not be asked.
    collectDecodedLocked();
    if (!m_endOfData || anySlot(Slot::Ready))
        return false;
    return !isALPlaying();
}

void xALOggStreamSource::rewindForNextPass()
{
    // A stream's play starts from the beginning by itself; with a loop, a
    // later pass starts at the loop instead.
    m_nextPassLater = true;
    m_nextPassLast = m_passesLeft == 1;  // counts the pass about to start
    m_nextPasses = m_passesLeft;
}

void xALOggStreamSource::voiceStopped()
{
    m_nextPassLater = false;
    releaseQueuedBuffers(true);
    restartJobLocked(false, false, 1);
    if (m_fileReader)
        m_fileReader->release();  // an idle stream holds no descriptor
}

// ---- a playlist's handoff --------------------------------------------------

bool xALOggStreamSource::lastAudioQueuedLocked() const
{
    // Decoded to its end and all on the voice: at most two chunks to play.
    return onLastPassLocked() && m_endOfData && m_queuedCount > 0 && !anySlot(Slot::Pending) && !anySlot(Slot::Ready);
}

unsigned int xALOggStreamSource::playingBufferLocked() const
{
    for (const BufferRecord& record : m_records)
        if (record.slot == Slot::Queued)
            return record.name;
    return 0;
}

bool xALOggStreamSource::prepareToFollowLocked()
{
    if (m_reader == nullptr || decoder() == nullptr || m_records[0].name == 0 || m_records[1].name == 0)
        return false;
    beginRunWithoutVoiceLocked();
    m_nextPassLater = false;
    startRunLocked(m_loopPause <= 0 && runPasses() != 1);
    return true;
}

unsigned int xALOggStreamSource::readyBufferLocked()
{
    collectDecodedLocked();
    // The oldest chunk asked for, once it is decoded.
    const BufferRecord* oldest = nullptr;
    for (const BufferRecord& record : m_records)
        if ((record.slot == Slot::Pending || record.slot == Slot::Ready) && (oldest == nullptr || record.order < oldest->order))
            oldest = &record;
    return oldest != nullptr && oldest->slot == Slot::Ready ? oldest->name : 0;
}

void xALOggStreamSource::rideOnLocked(unsigned int voice)
{
    // Queued in decoding order, as on a voice of its own.
    m_source = voice;
    queueReadyLocked();
    m_source = 0;
}

void xALOggStreamSource::abandonFollowLocked(unsigned int voice)
{
    if (voice != 0 && m_queuedCount > 0 && m_system != nullptr) {
        // They stay on the other voice until it has played or dropped them;
        // the stream goes on with new buffers.
        DecoderClaim claim(decoder(), this);
        unsigned int stranded[STREAM_BUFFER_COUNT] = {0, 0};
        int count = 0;
        for (BufferRecord& record : m_records) {
            if (record.slot != Slot::Queued)
                continue;
            stranded[count++] = record.name;
            ALuint fresh = 0;
            alGenBuffers(1, &fresh);
            record.name = fresh != 0 && alIsBuffer(fresh) ? fresh : 0;
            record.slot = Slot::Free;
            record.seams = 0;
        }
        m_queuedCount = 0;
        m_system->strandBuffersLocked(voice, stranded, count, count);
    }
    voiceStopped();
}

void xALOggStreamSource::adoptedVoiceLocked()
{
    if (m_queuedCount == 0) {
        // Nothing of this stream is on the voice yet (another format, or not
        // decoded in time): the track before has played out, and the voice
        // starts from an empty queue.
        VS_AL(alSourceStop(m_source));
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    }
    VS_AL(alSourcei(m_source, AL_LOOPING, AL_FALSE));
    collectDecodedLocked();
    queueReadyLocked();
    requestFillsLocked(false);
    // Late, or of another format: the voice had run dry.
    if (m_queuedCount > 0 && !isALPlaying())
        VS_AL(alSourcePlay(m_source));
}

// ---- a new device ----------------------------------------------------------

void xALOggStreamSource::forgetSoundLocked()
{
    DecoderClaim claim(decoder(), this);
    m_unheardCodec = nullptr;  // read again in the next outage: the stream may change
    collectDecodedLocked();
    m_resumeRestart = m_exchange.runStartPending();
    // The oldest chunk not played out: the queued ones were decoded before
    // the ready ones, and each in order.
    int oldest = -1;
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        BufferRecord& record = m_records[i];
        if (record.slot != Slot::Queued && record.slot != Slot::Ready)
            continue;
        if (oldest < 0 || record.order < m_records[oldest].order)
            oldest = i;
        // Its pass ends are decoded again from there.
        if (m_passesToDecode != -1)
            m_passesToDecode += record.seams;
        record.seams = 0;
    }
    m_resumePcm = oldest >= 0 ? m_records[oldest].startFrame : -1;
    m_resumeEnded = oldest < 0 && m_endOfData;
    // Nothing is decoded for the old device's buffers from here on.
    restartJobLocked(false, false, 1);
    m_reloadOnDevice = m_records[0].name != 0;
    for (BufferRecord& record : m_records) {
        record.name = 0;
        record.slot = Slot::Free;
    }
    m_queuedCount = 0;
}

void xALOggStreamSource::reloadSoundLocked()
{
    if (!m_reloadOnDevice)
        return;
    m_reloadOnDevice = false;
    DecoderClaim claim(decoder(), this);
    ALuint buffers[STREAM_BUFFER_COUNT] = {0, 0};
    alGenBuffers(STREAM_BUFFER_COUNT, buffers);
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
        m_records[i].name = buffers[i] != 0 && alIsBuffer(buffers[i]) ? buffers[i] : 0;
}

double xALOggStreamSource::unheardPassMsLocked(bool first, bool last)
{
    if (m_reader == nullptr || !m_codec)
        return -1.0;
    if (m_unheardCodec != m_codec.get()) {
        DecoderClaim claim(decoder(), this);
        m_unheardCodec = m_codec.get();
        m_unheardFrames = m_codec->lengthFrames();
        m_unheardRate = m_codec->firstLayout().rate;
    }
    if (m_unheardFrames <= 0 || m_unheardRate <= 0)
        return -1.0;
    // With a loop: the first pass ends at the loop's end, the later ones
    // start at its start, and the last plays on to the end.
    const long long from = !first && m_loop.valid() ? m_loop.start : 0;
    const long long to = !last && m_loop.valid() ? m_loop.end : m_unheardFrames;
    return static_cast<double>(to - from) * 1000.0 / m_unheardRate;
}

bool xALOggStreamSource::resumeWhereTheTimeSaysLocked(bool& heard)
{
    // The pass is over by the clock: the next tick ends it, as a played one.
    const auto nothingLeft = [&] {
        m_endOfData = true;
        m_passHeard = true;
        m_awaitingFirst = false;
        heard = false;
        return true;
    };
    const int passes = runPasses();
    const bool seamless = m_loopPause <= 0 && passes != 1;
    const double first = unheardPassMsLocked(m_passesLeft == m_loopCount, m_passesLeft != -1 && m_passesLeft <= 1);
    if (first < 0.0 || !m_codec->seekable() || (seamless && m_loop.valid()))
        return false;
    double atMs = static_cast<double>(heardMs());
    int passesLeft = passes;
    bool later = m_passesLeft != m_loopCount;
    bool last = m_passesLeft != -1 && m_passesLeft <= 1;
    if (seamless) {
        // Every pass is the whole stream, one after the other from the run's start.
        const double done = std::floor(atMs / first);
        if (passes != -1) {
            passesLeft = passes - static_cast<int>(done);
            if (passesLeft <= 0)
                return nothingLeft();
        }
        atMs -= done * first;
        later = false;
        last = passesLeft == 1;
        m_passesLeft = passesLeft;
    } else if (atMs >= first) {
        return nothingLeft();
    }
    const long long from = later && m_loop.valid() ? m_loop.start : 0;
    const long long frame = from + static_cast<long long>(atMs * m_unheardRate / 1000.0);
    m_nextPassLater = false;
    restartJobLocked(true, seamless, seamless ? passesLeft : passes, later, last);
    {
        DecoderClaim claim(decoder(), this);
        if ((m_fileReader && !m_fileReader->acquire()) || !m_codec->seekToFrame(frame))
            return false;
        resetDecodeState();
        m_atStart = frame == 0;
        m_decodeFrame = frame;
        // The run starts where the seek landed, not at its beginning.
        ChunkExchange::Run run;
        if (m_exchange.takeRunStart(run)) {
            m_seamless = run.seamless;
            m_passesToDecode = run.passes;
            m_lastPass = run.lastPass;
            m_passBytes = 0;
        }
    }
    m_endOfData = false;
    m_passHeard = false;
    m_awaitingFirst = decoder() != nullptr;
    requestFillsLocked(true);
    heard = true;
    return true;
}

bool xALOggStreamSource::resumeHeardLocked()
{
    if (m_reader == nullptr || !m_codec || m_records[0].name == 0 || m_records[1].name == 0)
        return false;
    VS_AL(alSourcei(m_source, AL_LOOPING, AL_FALSE));
    bool heard = false;
    if (keptTimeUnheard() && resumeWhereTheTimeSaysLocked(heard))
        return heard;
    if (m_resumeRestart) {
        // The run had not decoded its first chunk: it starts as play started it.
        startSound(m_loopPause <= 0 && runPasses() != 1);
        return true;
    }
    if (m_resumeEnded)
        return false;
    if (m_resumePcm >= 0) {
        DecoderClaim claim(decoder(), this);
        // A stream that cannot seek goes on from where its decoder stands,
        // without the chunks that were not heard.
        if (m_codec->seekable() && m_codec->seekToFrame(m_resumePcm)) {
            resetDecodeState();
            m_atStart = m_resumePcm == 0;
            m_decodeFrame = m_resumePcm;
        }
    }
    m_endOfData = false;
    m_awaitingFirst = decoder() != nullptr;
    requestFillsLocked(true);
    return true;
}

bool xALOggStreamSource::time_seek(double seconds)
{
    SoundLockGuard guard(g_soundLock);
    if (m_reader == nullptr)
        return false;
    cancelHandoffLocked();
    DecoderClaim claim(decoder(), this);
    if (m_reader == nullptr || !m_codec->seekable())
        return false;
    if (!std::isfinite(seconds) || seconds < 0.0)
        return false;
    if (m_waitingPass || (pausesQueued() && voiceInPauseLocked())) {
        // In the pause between two passes the next one starts at its own
        // start, as it always has; its first chunks may be decoded already.
        // The seek only says whether the stream has that time.
        const std::int64_t at = m_codec->tellFrame();
        if (at < 0)
            return true;
        const bool has = m_codec->seekToTime(seconds);
        if (has)
            m_codec->seekToFrame(at);
        return has;
    }
    if (!m_codec->seekToTime(seconds))
        return false;
    resetDecodeState();
    m_atStart = seconds == 0.0;
    m_decodeFrame = m_codec->tellFrame();
    // A run whose first chunk is still to come starts here instead of from
    // the beginning, with the run's own passes.
    ChunkExchange::Run run;
    if (m_exchange.takeRunStart(run)) {
        m_seamless = run.seamless;
        m_passesToDecode = run.passes;
        m_lastPass = run.lastPass;
        m_pauseMs = run.pauseMs;
        m_passBytes = 0;
    }
    // What was decoded from the old place and is not queued yet is decoded
    // again from the new one. Their pass ends are still to be decoded.
    collectDecodedLocked();
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (m_records[i].slot != Slot::Ready)
            continue;
        if (m_passesToDecode != -1)
            m_passesToDecode += m_records[i].seams;
        m_records[i].seams = 0;
        m_records[i].slot = Slot::Free;
    }
    m_endOfData = false;
    // Heard: the voice ramps out, and the tick after the ramp takes the
    // queued chunks off (dropQueueForSeekLocked). They are never heard: their
    // pass ends are decoded again, and a new device would go on from here.
    if (!m_awaitingFirst && m_queuedCount > 0 && fadeForSeekLocked()) {
        for (BufferRecord& record : m_records) {
            if (record.slot != Slot::Queued)
                continue;
            if (m_passesToDecode != -1)
                m_passesToDecode += record.seams;
            record.seams = 0;
            record.startFrame = m_decodeFrame;
        }
        m_rampInNext = true;
        return true;
    }
    if (!m_stopped && !m_waitingPass && m_source != 0) {
        // A voice that ran dry starts again in the middle of a waveform.
        m_rampInNext = isHeard() && !m_awaitingFirst;
        requestFillsLocked(m_awaitingFirst);
    }
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
