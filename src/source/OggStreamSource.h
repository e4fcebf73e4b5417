// xALOggStreamSource: an Ogg Vorbis stream decoded chunk by chunk into two
// OpenAL buffers queued on its voice and refilled on every tick.
//
// Every public operation takes g_soundLock for its whole body; the hooks and
// the private helpers run with it held (the pass engine and the tick call
// them) and do not take it again. The decoder and the reader are touched only
// under that lock, so one OggVorbis_File is never used by two threads.
#pragma once

#include "source/ALSoundStream.h"
#include "source/ChannelConversion.h"

#include <vorbis/vorbisfile.h>

#include <memory>

class xFileStreamReader;
class xMemStreamReader;

class xALOggStreamSource final : public VeltoFX::VeltoSound::xALSoundStream {
public:
    static constexpr int STREAM_BUFFER_COUNT = 2;
    // Decoded bytes per buffer fill at most (about 0.37 s of 44.1 kHz stereo).
    static constexpr int STREAM_CHUNK_BYTES = 65536;

    explicit xALOggStreamSource(VeltoFX::VeltoSound::xALSoundSystem* system);
    // Leaves the system's lists, frees the buffers, the voice (a sound being
    // heard fades out on it first), the decoder and a reader the source made;
    // a host's reader is not touched.
    ~xALOggStreamSource() override;

    // Seeks the decoder; heard after the chunks already queued. False without
    // an open stream, for a stream that cannot seek, and for a time the stream
    // does not have (negative, past the end): the position is then unchanged.
    bool time_seek(double seconds) override;
    // The three opens close a stream that is already open first. False when the
    // data cannot be read or decoded; the source is then not opened.
    bool open(const char* fileName) override;
    // The reader stays the caller's and must outlive the open stream; close()
    // calls its close().
    bool openReader(xStreamReader* reader) override;
    // Releases the stream, its buffers and a reader the source made. Always true.
    bool close() override;
    // The image is not copied: it must stay valid until the source is closed.
    bool openMemory(const void* data, int size) override;

private:
    // A run starts from the beginning of the stream with the chunks that could
    // be decoded; a tick refills the buffers OpenAL has played (two at most),
    // restarts a voice that ran dry, and the pass ends when the decoder has
    // reported the end of the data and the queue has played out.
    bool startSound(bool seamless) override;
    Progress advance() override;
    bool voiceHasPlayedEverything() override;
    // stop() gives back the queued buffers' memory; the next play starts over.
    void voiceStopped() override;
    bool playEndsPendingPause() const override { return true; }

    // Per-buffer bookkeeping, so that a tick need not ask OpenAL what it holds.
    enum class Slot { Free, Queued, Held };

    bool openDecoder();
    // fade: a sound being heard fades out on its voice, which then leaves the
    // source with the buffers (close); a reopen cuts the old stream at once.
    void closeStreamLocked(bool fade);
    void releaseBuffersLocked(bool fade);
    // At the end of the data: rewinds for the next pass of a seamless run;
    // false when the pass is the run's last (or the stream cannot rewind).
    bool continueWithNextPass();
    void freeSlot(int i, Progress& progress);
    // Decodes the next chunk into buffer i; false when nothing was decoded
    // (end of the data or an error the decoder cannot read past).
    bool fillBuffer(int i);
    // Queues buffer i, or holds it back while buffers of another format are
    // queued (OpenAL refuses to mix formats in one queue).
    void queueOrHold(int i);
    void queueBuffer(int i);
    // Takes every buffer off the stopped voice and forgets a held one; with
    // freeMemory the buffers are also emptied.
    void releaseQueuedBuffers(bool freeMemory);
    void resetDecodeState();
    bool rewind();

    xStreamReader* m_reader = nullptr;          // null: no stream is open
    std::unique_ptr<xFileStreamReader> m_fileReader;  // the reader of open()
    std::unique_ptr<xMemStreamReader> m_memReader;    // the reader of openMemory()
    ov_callbacks m_callbacks{};
    OggVorbis_File m_vorbisFile{};
    unsigned int m_buffers[STREAM_BUFFER_COUNT] = {0, 0};
    Slot m_slots[STREAM_BUFFER_COUNT] = {Slot::Free, Slot::Free};
    int m_bufferFormat[STREAM_BUFFER_COUNT] = {0, 0};
    int m_bufferRate[STREAM_BUFFER_COUNT] = {0, 0};
    int m_queuedCount = 0;
    int m_format = 0;      // format and rate of the buffers queued now
    int m_rate = 0;
    VeltoFX::VeltoSound::MultichannelFormats m_multichannel;

    // The first samples of the next link, decoded by the read that crossed the
    // link boundary: a chunk never mixes two links. Made at open for chained
    // streams only; one read's worth.
    std::unique_ptr<unsigned char[]> m_carry;
    int m_carrySize = 0;
    int m_carryLink = 0;

    bool m_endOfData = false;   // the decoder has reported the end (or a fatal error)
    bool m_atStart = false;     // nothing decoded since the stream was opened or rewound
    bool m_passHeard = false;   // the current pass has queued audio
    // Seamless runs: passes whose audio is still to be decoded (-1 endless),
    // bytes decoded of the current one, and the seams each chunk holds.
    bool m_seamless = false;
    int m_passesToDecode = 1;
    long m_passBytes = 0;
    int m_seams[STREAM_BUFFER_COUNT] = {0, 0};
};
