// Ogg Vorbis stream source: opening through the readers, chunked decoding into
// two queued buffers (between ticks, outside g_soundLock), passes, seeking and
// the per-tick queueing of what was decoded.
#include "source/OggStreamSource.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "source/FileStreamReader.h"
#include "source/MemStreamReader.h"
#include "source/VorbisCallbacks.h"
#include "source/decoders/InputReader.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace VeltoFX {
namespace VeltoSound {

namespace {

const char kTwoChannelEffectMessage[] = "一个双声道的ogg文件被用于3D音效\n";

// Bytes asked of the decoder per read. A read returns at most one packet's
// samples anyway (1024 stereo frames, 4 KiB, at the usual block size), so the
// cap costs a few calls more for streams of many channels, and it bounds what
// a read that crosses into the next link can deliver: the carry is this size.
constexpr int kReadBytes = 4096;

// Why vorbisfile refused a stream; head is its first bytes.
const char* openFailure(int error, const unsigned char* head, std::size_t n)
{
    const bool ogg = n >= 27 && std::memcmp(head, "OggS", 4) == 0;
    const std::size_t body = ogg ? 27 + head[26] : 0;
    const bool vorbis = ogg && n >= body + 7 && std::memcmp(head + body, "\x01vorbis", 7) == 0;
    switch (error) {
    case OV_EREAD: return "cannot read it";
    case OV_EVERSION: return "a Vorbis version this decoder does not know";
    default:
        if (vorbis)
            return "Vorbis headers cut short or damaged";
        return ogg ? "an Ogg stream, but not Vorbis" : "not Ogg Vorbis";
    }
}

} // namespace

xALOggStreamSource::xALOggStreamSource(xALSoundSystem* system) : xALSoundStream(system)
{
    m_notOpened = true;
}

xALOggStreamSource::~xALOggStreamSource()
{
    SoundLockGuard guard(g_soundLock);
    // After the chunk under way, if any, the decoder never touches it again.
    if (StreamDecoder* d = decoder())
        d->forget(this);
    leaveSystemLocked();
    releaseBuffersLocked(true);
    dropVoiceLocked();
    closeReaderLocked();
}

void xALOggStreamSource::reportOpenFailure(const char* what, const std::string& why) const
{
    const std::string line = "VeltoSound: " + m_name + ": cannot open " + what + ": " + why + "\n";
    platform::debugOutput(line.c_str());
}

void xALOggStreamSource::closeReaderLocked()
{
    if (m_reader == nullptr)
        return;
    ov_clear(&m_vorbisFile);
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

template <typename Reader>
bool xALOggStreamSource::adoptReaderLocked(std::unique_ptr<Reader> reader, std::unique_ptr<Reader>& owner,
                                           int size, const char* what)
{
    if (!reader)
        return false;
    m_reader = reader.get();
    owner = std::move(reader);
    if (openDecoder(size, what))
        return true;
    m_reader = nullptr;
    owner.reset();
    return false;
}

bool xALOggStreamSource::open(const char* fileName)
{
    SoundLockGuard guard(g_soundLock);
    DecoderClaim claim(decoder(), this);
    closeStreamLocked(false);
    std::unique_ptr<xFileStreamReader> reader(new (std::nothrow) xFileStreamReader());
    if (!reader)
        return false;
    const std::string what = std::string("\"") + (fileName != nullptr ? fileName : "") + "\"";
    if (!reader->open(fileName)) {
        reportOpenFailure(what.c_str(), reader->why());
        return false;
    }
    const int size = reader->size();
    return adoptReaderLocked(std::move(reader), m_fileReader, size, what.c_str());
}

bool xALOggStreamSource::openMemory(const void* data, int size)
{
    SoundLockGuard guard(g_soundLock);
    DecoderClaim claim(decoder(), this);
    closeStreamLocked(false);
    if (data == nullptr || size <= 0)
        return false;
    return adoptReaderLocked(std::unique_ptr<xMemStreamReader>(new (std::nothrow) xMemStreamReader(data, size)), m_memReader,
                             size, "a memory image");
}

bool xALOggStreamSource::openReader(xStreamReader* reader)
{
    SoundLockGuard guard(g_soundLock);
    DecoderClaim claim(decoder(), this);
    closeStreamLocked(false);
    if (reader == nullptr)
        return false;
    m_reader = reader;
    if (openDecoder(-1, "the reader"))
        return true;
    m_reader = nullptr;
    return false;
}

bool xALOggStreamSource::openDecoder(int knownSize, const char* what)
{
    m_input.reset(new (std::nothrow) InputReader(m_reader, knownSize));
    if (!m_input)
        return false;
    m_callbacks = vorbisCallbacks();
    // On failure the decoder has forgotten the reader without closing it. A
    // reader that cannot seek opens as a stream without seeks: it plays once
    // from its start.
    const int opened = ov_open_callbacks(m_input.get(), &m_vorbisFile, nullptr, 0, m_callbacks);
    if (opened != 0) {
        unsigned char head[64] = {};
        std::size_t n = 0;
        if (m_input->seek(0, SEEK_SET))
            n = m_input->read(head, sizeof head);
        std::string why = openFailure(opened, head, n);
        if (m_fileReader && !m_fileReader->why().empty())
            why = m_fileReader->why();
        else if (opened == OV_EREAD && m_input->failed())
            why = "the reader failed";
        reportOpenFailure(what, why);
        m_input.reset();
        return false;
    }

    // Only a chained stream can cross a link inside a fill, and only it needs
    // room for what the crossing read delivered; one that cannot seek does
    // not know its links in advance.
    const bool seekable = ov_seekable(&m_vorbisFile) != 0;
    const long links = seekable ? ov_streams(&m_vorbisFile) : 2;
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
        ov_clear(&m_vorbisFile);
        m_input.reset();
        m_carry.reset();
        return false;
    }

    m_multichannel = MultichannelFormats::query();
    if (severalChannels && !(m_type & SOURCE_MUSIC))
        platform::debugOutput(kTwoChannelEffectMessage);
    if (seekable && ov_pcm_total(&m_vorbisFile, -1) <= 0)
        reportOpenFailure(what, "no audio after its headers (it opens, but plays nothing)");
    // Not read again before the first play.
    if (m_fileReader)
        m_fileReader->release();
    resetDecodeState();
    m_notOpened = false;
    return true;
}

bool xALOggStreamSource::close()
{
    SoundLockGuard guard(g_soundLock);
    closeStreamLocked(true);
    if (m_source == 0 && m_system != nullptr)
        m_system->leavePlayingListLocked(this);  // its voice went with the fade
    return true;
}

void xALOggStreamSource::releaseBuffersLocked(bool fade)
{
    unsigned int buffers[STREAM_BUFFER_COUNT] = {0, 0};
    int count = 0;
    for (ALuint& buffer : m_buffers) {
        if (buffer != 0 && alIsBuffer(buffer))
            buffers[count++] = buffer;
        buffer = 0;
    }
    std::fill(std::begin(m_slots), std::end(m_slots), Slot::Free);
    std::fill(std::begin(m_seams), std::end(m_seams), 0);
    m_queuedCount = 0;
    m_awaitingFirst = false;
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
    DecoderClaim claim(decoder(), this);
    restartJobLocked(false, false, 1);
    releaseBuffersLocked(fade);
    closeReaderLocked();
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
    m_decodedEnd = false;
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

bool xALOggStreamSource::continueWithNextPass()
{
    if (!m_seamless || m_passBytes == 0 || !(m_passesToDecode == -1 || m_passesToDecode > 1))
        return false;
    // A sample-exact seek, so that no sample is dropped or repeated at the seam.
    if (!ov_seekable(&m_vorbisFile) || ov_pcm_seek(&m_vorbisFile, 0) != 0)
        return false;
    if (m_passesToDecode != -1)
        --m_passesToDecode;
    m_passBytes = 0;
    return true;
}

xALOggStreamSource::Chunk xALOggStreamSource::fillBuffer(int i, std::int16_t* chunk)
{
    Chunk result;
    char* area = reinterpret_cast<char*>(chunk);
    int bytes = 0;
    int link = -1;
    // Where the chunk starts: the carry came before the decoder's place.
    result.startPcm = ov_pcm_tell(&m_vorbisFile);
    if (m_carrySize > 0 && result.startPcm >= 0) {
        const vorbis_info* carried = ov_info(&m_vorbisFile, m_carryLink);
        if (carried != nullptr && carried->channels > 0)
            result.startPcm = std::max<long long>(0, result.startPcm - m_carrySize / (carried->channels * 2));
    }
    if (m_carrySize > 0) {
        std::memcpy(area, m_carry.get(), static_cast<std::size_t>(m_carrySize));
        bytes = m_carrySize;
        link = m_carryLink;
        m_carrySize = 0;
    }
    m_atStart = false;
    // The chunk's layout is copied: for a stream that cannot seek, vorbisfile
    // keeps one info, which a read crossing into the next link overwrites.
    const vorbis_info* info = link >= 0 ? ov_info(&m_vorbisFile, link) : nullptr;
    int channels = info != nullptr ? info->channels : 0;
    long rate = info != nullptr ? info->rate : 0;
    int frameBytes = info != nullptr ? channels * 2 : 1;

    while (!m_decodedEnd && STREAM_CHUNK_BYTES - bytes >= frameBytes) {
        int bitstream = 0;
        const int request = std::min(STREAM_CHUNK_BYTES - bytes, kReadBytes);
        const long got = ov_read(&m_vorbisFile, area + bytes, request, 0, 2, 1, &bitstream);
        if (got == OV_HOLE)
            continue;  // a gap in the data; the decoder resumes after it
        if (got == 0 || (got < 0 && bytes == 0)) {
            // The end, or an error the decoder cannot read past. With passes
            // left and no pause between them, the next pass goes on in this very
            // chunk, from the start of the stream: no silence at the seam.
            if (continueWithNextPass()) {
                ++result.seams;
                continue;
            }
            m_decodedEnd = true;
            break;
        }
        if (got < 0 || got > request)
            break;  // end the chunk here; the next fill tries again
        m_passBytes += got;
        if (link < 0) {
            link = bitstream;
            info = ov_info(&m_vorbisFile, link);
            if (info == nullptr || info->channels < 1) {
                m_decodedEnd = true;
                result.endAfter = true;
                return result;
            }
            channels = info->channels;
            rate = info->rate;
            frameBytes = channels * 2;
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
    if (m_decodedEnd && m_fileReader)
        m_fileReader->release();  // read again only by the next run
    if (bytes == 0 || channels < 1) {
        m_decodedEnd = true;
        result.endAfter = true;
        return result;
    }

    const ChannelPlan plan = planChannels(channels, (m_type & SOURCE_MUSIC) != 0, m_multichannel);
    const int samples = convertFrames(plan, chunk, bytes / frameBytes);
    // OpenAL takes a copy; the buffer is not queued, so no tick reads it now.
    VS_AL(alBufferData(m_buffers[i], plan.format, chunk, samples * 2, static_cast<ALsizei>(rate)));
    result.empty = false;
    result.endAfter = m_decodedEnd;
    result.format = plan.format;
    result.rate = static_cast<int>(rate);
    return result;
}

int xALOggStreamSource::decodeNextChunk(std::int16_t* area)
{
    int slot = -1;
    unsigned generation = 0;
    bool restart = false;
    bool seamless = false;
    int passes = 1;
    {
        std::lock_guard<std::mutex> guard(m_jobMutex);
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
            if (m_job.wanted[i] && (slot < 0 || m_job.order[i] < m_job.order[slot]))
                slot = i;
        if (slot < 0)
            return 0;
        generation = m_job.generation;
        restart = m_job.restart;
        m_job.restart = false;
        seamless = m_job.seamless;
        passes = m_job.passes;
    }
    if (m_reader == nullptr)
        return 0;
    if (restart) {
        // A new run from the start of the stream; one that cannot go back
        // there (a reader that cannot seek, played before) has nothing more.
        m_decodedEnd = (m_fileReader && !m_fileReader->acquire()) || !rewind();
        m_passBytes = 0;
        m_seamless = seamless;
        m_passesToDecode = passes;
    }
    Chunk chunk;
    if (m_decodedEnd) {
        chunk.endAfter = true;
        if (m_fileReader)
            m_fileReader->release();
    } else
        chunk = fillBuffer(slot, area);

    bool stale = false;
    bool wantedStill = false;
    bool more = false;
    {
        std::lock_guard<std::mutex> guard(m_jobMutex);
        stale = m_job.generation != generation || !m_job.wanted[slot];
        if (!stale) {
            m_job.wanted[slot] = false;
            m_job.done[slot] = true;
            m_job.chunk[slot] = chunk;
            m_decoded.store(true, std::memory_order_release);
        }
        wantedStill = m_job.wanted[slot];
        for (bool wanted : m_job.wanted)
            more = more || wanted;
    }
    // A chunk for a run that was stopped meanwhile gives its memory back; the
    // buffer is still the decoder's (the tick never queued it).
    if (stale && !wantedStill && !chunk.empty)
        VS_AL(alBufferData(m_buffers[slot], AL_FORMAT_STEREO16, nullptr, 0, 44100));
    return (more ? kMore : 0) | (restart && !stale ? kFirstOfRun : 0);
}



// ---- the job: what the tick asks of the decoder --------------------------------

void xALOggStreamSource::restartJobLocked(bool restart, bool seamless, int passes)
{
    {
        std::lock_guard<std::mutex> guard(m_jobMutex);
        ++m_job.generation;
        m_job.restart = restart;
        m_job.seamless = seamless;
        m_job.passes = passes;
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
            m_job.wanted[i] = false;
            m_job.done[i] = false;
        }
        m_decoded.store(false, std::memory_order_relaxed);
    }
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (m_slots[i] == Slot::Pending || m_slots[i] == Slot::Ready) {
            m_slots[i] = Slot::Free;
            m_seams[i] = 0;
        }
    }
    m_awaitingFirst = false;
}

void xALOggStreamSource::collectDecodedLocked()
{
    // A plain load first: most ticks find nothing new, and it costs no RMW.
    if (!m_decoded.load(std::memory_order_relaxed) || !m_decoded.exchange(false, std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(m_jobMutex);
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (!m_job.done[i])
            continue;
        m_job.done[i] = false;
        if (m_slots[i] != Slot::Pending)
            continue;
        const Chunk& chunk = m_job.chunk[i];
        if (chunk.empty || chunk.endAfter)
            m_endOfData = true;
        if (chunk.empty) {
            m_slots[i] = Slot::Free;
            continue;
        }
        m_slots[i] = Slot::Ready;
        m_bufferFormat[i] = chunk.format;
        m_bufferRate[i] = chunk.rate;
        m_seams[i] = chunk.seams;
        m_chunkPcm[i] = chunk.startPcm;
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
    {
        std::lock_guard<std::mutex> guard(m_jobMutex);
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
            if (m_slots[i] != Slot::Free)
                continue;
            m_slots[i] = Slot::Pending;
            m_order[i] = m_nextOrder++;
            m_job.order[i] = m_order[i];
            m_job.wanted[i] = true;
            m_job.done[i] = false;
            asked = true;
        }
    }
    if (asked)
        d->request(this, firstOfRun);
}

bool xALOggStreamSource::anySlot(Slot slot) const
{
    return std::find(std::begin(m_slots), std::end(m_slots), slot) != std::end(m_slots);
}

// ---- the queue --------------------------------------------------------------

void xALOggStreamSource::queueReadyLocked()
{
    for (;;) {
        int next = -1;
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
            if (m_slots[i] == Slot::Ready && (next < 0 || m_order[i] < m_order[next]))
                next = i;
        if (next < 0)
            return;
        // Chunks play in the order they were decoded.
        for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
            if (m_slots[i] == Slot::Pending && m_order[i] < m_order[next])
                return;
        // OpenAL refuses to mix formats in one queue: a chunk of another
        // format waits until the voice has played the others out.
        if (m_queuedCount > 0 && (m_bufferFormat[next] != m_format || m_bufferRate[next] != m_rate))
            return;
        queueBuffer(next);
    }
}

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
    m_awaitingFirst = false;
}

void xALOggStreamSource::releaseQueuedBuffers(bool freeMemory)
{
    // The voice is stopped: one call takes its whole queue off. A chunk not
    // yet queued is dropped too: the stream starts over or stops. A buffer the
    // decoder is filling stays its own until it reports (restartJobLocked).
    if (m_source != 0)
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (m_slots[i] == Slot::Pending)
            continue;
        if (freeMemory && m_slots[i] != Slot::Free)
            VS_AL(alBufferData(m_buffers[i], AL_FORMAT_STEREO16, nullptr, 0, 44100));
        m_slots[i] = Slot::Free;
        m_seams[i] = 0;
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
    releaseQueuedBuffers(false);
    restartJobLocked(true, seamless, runPasses());
    m_endOfData = false;
    m_passHeard = false;
    m_awaitingFirst = decoder() != nullptr;
    requestFillsLocked(true);
    return false;
}

xALOggStreamSource::Progress xALOggStreamSource::advance()
{
    Progress progress;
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
                if (names[k] != 0 && names[k] == m_buffers[i] && m_slots[i] == Slot::Queued)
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
        if (alState == AL_PLAYING) {
            if (n > 0)
                unqueuePlayed();
            // All of it played: the voice has stopped, or is about to.
            dry = m_queuedCount == 0;
        } else {
            // Every buffer queued on a dry voice is followed by alSourcePlay below.
            dry = true;
            if (alState == AL_STOPPED && m_queuedCount > 0) {
                // One call takes the played queue off; a chunk not queued stays.
                VS_AL(alSourcei(m_source, AL_BUFFER, 0));
                for (int i = 0; i < STREAM_BUFFER_COUNT; ++i)
                    if (m_slots[i] == Slot::Queued)
                        freeSlot(i, progress);
            }
        }
    }

    // Only what the decoder has uploaded is queued; the buffers played are
    // decoded again between ticks.
    if (m_slots[0] == Slot::Ready || m_slots[1] == Slot::Ready)
        queueReadyLocked();
    requestFillsLocked(false);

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
    m_slots[i] = Slot::Free;
    --m_queuedCount;
    // The passes that ended inside this chunk have now been heard.
    progress.seamsPlayed += m_seams[i];
    m_seams[i] = 0;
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

void xALOggStreamSource::voiceStopped()
{
    releaseQueuedBuffers(true);
    restartJobLocked(false, false, 1);
    if (m_fileReader)
        m_fileReader->release();  // an idle stream holds no descriptor
}

// ---- a new device ----------------------------------------------------------

void xALOggStreamSource::forgetSoundLocked()
{
    DecoderClaim claim(decoder(), this);
    collectDecodedLocked();
    {
        std::lock_guard<std::mutex> guard(m_jobMutex);
        m_resumeRestart = m_job.restart;
    }
    // The oldest chunk not played out: the queued ones were decoded before
    // the ready ones, and each in order.
    int oldest = -1;
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (m_slots[i] != Slot::Queued && m_slots[i] != Slot::Ready)
            continue;
        if (oldest < 0 || m_order[i] < m_order[oldest])
            oldest = i;
        // Its pass ends are decoded again from there.
        if (m_passesToDecode != -1)
            m_passesToDecode += m_seams[i];
        m_seams[i] = 0;
    }
    m_resumePcm = oldest >= 0 ? m_chunkPcm[oldest] : -1;
    m_resumeEnded = oldest < 0 && m_endOfData;
    // Nothing is decoded for the old device's buffers from here on.
    restartJobLocked(false, false, 1);
    m_reloadOnDevice = m_buffers[0] != 0;
    std::fill(std::begin(m_buffers), std::end(m_buffers), 0u);
    std::fill(std::begin(m_slots), std::end(m_slots), Slot::Free);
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
        m_buffers[i] = buffers[i] != 0 && alIsBuffer(buffers[i]) ? buffers[i] : 0;
}

bool xALOggStreamSource::resumeHeardLocked()
{
    if (m_reader == nullptr || m_buffers[0] == 0 || m_buffers[1] == 0)
        return false;
    VS_AL(alSourcei(m_source, AL_LOOPING, AL_FALSE));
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
        if (ov_seekable(&m_vorbisFile) && ov_pcm_seek(&m_vorbisFile, m_resumePcm) == 0) {
            resetDecodeState();
            m_atStart = m_resumePcm == 0;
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
    DecoderClaim claim(decoder(), this);
    if (m_reader == nullptr || !ov_seekable(&m_vorbisFile))
        return false;
    if (!std::isfinite(seconds) || seconds < 0.0)
        return false;
    if (ov_time_seek(&m_vorbisFile, seconds) != 0)
        return false;
    resetDecodeState();
    m_atStart = seconds == 0.0;
    {
        // A run whose first chunk is still to come starts here instead of
        // from the beginning, with the run's own passes.
        std::lock_guard<std::mutex> jobGuard(m_jobMutex);
        if (m_job.restart) {
            m_job.restart = false;
            m_seamless = m_job.seamless;
            m_passesToDecode = m_job.passes;
            m_passBytes = 0;
        }
    }
    // What was decoded from the old place and is not queued yet is decoded
    // again from the new one: only the queued chunks play before the seek is
    // heard. Their pass ends are still to be decoded.
    collectDecodedLocked();
    for (int i = 0; i < STREAM_BUFFER_COUNT; ++i) {
        if (m_slots[i] != Slot::Ready)
            continue;
        if (m_passesToDecode != -1)
            m_passesToDecode += m_seams[i];
        m_seams[i] = 0;
        m_slots[i] = Slot::Free;
    }
    m_endOfData = false;
    if (!m_stopped && !m_waitingPass && m_source != 0)
        requestFillsLocked(m_awaitingFirst);
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
