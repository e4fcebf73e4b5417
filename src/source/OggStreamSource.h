// xALOggStreamSource: a stream (Ogg Vorbis, or any format a decoder takes)
// decoded chunk by chunk into two OpenAL buffers queued on its voice.
//
// Threads. Every operation takes g_soundLock for its whole body, but the
// opens: they read the data and set the decoder up outside it, and take it
// only to swap the new stream in. The system's tick calls update with the lock
// already held. The tick never decodes: it
// queues the chunks the decoder has uploaded and asks for the next ones. The
// decoding runs between ticks, outside g_soundLock, on the library's thread
// (in single-thread mode in the host's update), one chunk at a time.
//   - The decoder side (the format's decoder, the reader, the carry and the
//     decode position) is used by one thread at a time: the one decoding a
//     chunk, or a host thread that claimed it (open, close, time_seek, the
//     destructor), which waits for at most the one chunk under way.
//   - The exchange (what is asked for, what is done: ChunkExchange) is the
//     only state both sides touch. play and stop only touch it: they never
//     wait for a decode. A chunk decoded for a run that has since been
//     restarted or stopped is dropped.
//   - Everything else is the tick's, under g_soundLock.
#pragma once

#include "source/ALSoundStream.h"
#include "source/ChannelConversion.h"
#include "source/ChunkExchange.h"
#include "source/LoopPoints.h"
#include "source/decoders/Decoder.h"
#include "system/StreamDecoder.h"

#include <memory>
#include <string>

namespace VeltoFX {
namespace VeltoSound {

class xFileStreamReader;
class xMemStreamReader;
class InputReader;

class xALOggStreamSource final : public VeltoFX::VeltoSound::xALSoundStream,
                                 private VeltoFX::VeltoSound::DecodedStream {
public:
    static constexpr int STREAM_BUFFER_COUNT = VeltoFX::VeltoSound::ChunkExchange::kSlots;
    // Decoded bytes per buffer fill at most (about 0.37 s of 44.1 kHz stereo).
    static constexpr int STREAM_CHUNK_BYTES = 65536;

    explicit xALOggStreamSource(VeltoFX::VeltoSound::xALSoundSystem* system);
    // Leaves the system's lists, frees the buffers, the voice (a sound being
    // heard fades out on it first), the decoder and a reader the source made;
    // a host's reader of an open stream is closed (its one close).
    ~xALOggStreamSource() override;

    // Seeks the decoder. A stream being heard ramps out over the next mix;
    // the tick after that takes the old chunks off the voice and starts it on
    // the new place, ramped in over a few milliseconds: heard within two
    // ticks. Paused or stopped, only where the next audio comes from moves
    // (a paused voice plays what it holds first); while a run's first chunk is
    // being decoded, the run starts there. Waits for the one chunk being
    // decoded, if any. False without an open stream, for a stream that cannot
    // seek, and for a time the stream does not have (negative, past the end):
    // the position is then unchanged.
    bool time_seek(double seconds) override;
    // The three opens read, sniff and scan the data and set its decoder up on
    // the calling thread, outside g_soundLock (an MP3 is walked whole for its
    // exact length), and take the lock only to put the new stream in the place
    // of the one open until then, which ends there. False when the data cannot
    // be read or decoded (the debug output says why); the source is then not
    // opened. Opens and closes of one source that overlap on several threads
    // take effect in the order they finish; an open whose source is deleted,
    // or whose system goes away, before it is done returns false and leaves
    // nothing behind.
    bool open(const char* fileName) override;
    // The reader stays the caller's and must outlive the open stream; it is
    // closed once when the stream ends (close, another open, the source's
    // deletion). A failed open leaves it untouched. Opened again while it is
    // this source's stream, it is closed and its stream ends first.
    bool openReader(xStreamReader* reader) override;
    // As for any source; false too, with a line on the debug output, for a
    // stream left without its OpenAL buffers (a handoff called off, or a new
    // device, when OpenAL could make no new ones) while OpenAL still has none
    // to give.
    bool play(int unused) override;
    // Releases the stream, its buffers and a reader the source made. Always true.
    bool close() override;
    // The image is not copied: it must stay valid until the source is closed.
    bool openMemory(const void* data, int size) override;
    void detachFromSystemLocked() override;

    // A playlist's change of track on one voice (TrackHandoff.h).
    bool lastAudioQueuedLocked() const override;
    unsigned int playingBufferLocked() const override;
    bool prepareToFollowLocked() override;
    unsigned int readyBufferLocked() override;
    void rideOnLocked(unsigned int voice) override;
    void abandonFollowLocked(unsigned int voice) override;

private:
    // A run starts from the beginning of the stream: play asks the decoder for
    // the first chunks and the voice starts once the first is uploaded. A
    // tick queues what the decoder has uploaded, asks for refills of the
    // buffers OpenAL has played (two at most), restarts a voice that ran dry,
    // and the pass ends when the decoder has reported the end of the data and
    // the queue has played out.
    bool startSound(bool seamless) override;
    Progress advance() override;
    bool voiceHasPlayedEverything() override;
    // stop() gives back the queued buffers' memory; the next play starts over.
    void voiceStopped() override;
    bool playEndsPendingPause() const override { return true; }
    // The decoder writes a pause's silence into the chunks between the
    // passes; the next pass goes on in the chunk where the pause ends.
    bool queuesPauses() const override { return true; }
    bool voiceInPauseLocked() override;
    double pauseLeftOnVoiceMsLocked() override;
    bool awaitsFirstAudio() const override { return m_awaitingFirst || m_voiceWaits; }
    // The pause before another pass is over: with a loop, that pass starts
    // at the loop, and only the last one plays on past it.
    void rewindForNextPass() override;
    // A new device: new buffers, and a stream being heard goes on from the
    // start of the oldest chunk it had not played out (within a chunk of
    // where it was heard).
    void forgetSoundLocked() override;
    void reloadSoundLocked() override;
    bool resumeHeardLocked() override;
    double unheardPassMsLocked(bool first, bool last) override;
    // An effect whose time ran on while there was no output: a new run (or
    // the rest of one) from where that time says, through a sample-exact
    // seek. False when it cannot say (a stream that cannot seek or of
    // unknown length, a seamless run over a loop): it goes on as music does.
    bool resumeWhereTheTimeSaysLocked(bool& heard);
    void adoptedVoiceLocked() override;
    // The decoder's part of a run's start; the voice needs nothing.
    void startRunLocked(bool seamless);

    // The tick's view of each buffer. Pending: the decoder owns the buffer
    // until it reports the chunk; Ready: uploaded, waiting to be queued (also
    // a chunk of another format, held back until the queue has played out).
    enum class Slot { Free, Pending, Ready, Queued };

    using Chunk = VeltoFX::VeltoSound::ChunkExchange::Chunk;

    // ---- the decoder's side: the decoding thread, or a claimed host thread
    int decodeNextChunk(std::int16_t* area) override;
    // Decodes the next chunk into buffer i; empty when nothing was decoded
    // (end of the data or an error the decoder cannot read past).
    Chunk fillBuffer(int i, std::int16_t* area);
    // The pass just decoded has a pause after it: the next chunks open with
    // its silence (the last of it followed by the next pass), at rate.
    void startPause(int rate);
    // Writes as much of the pause's silence as fits at the start of a chunk,
    // in the layout of the frames before it, leaving room for a read of the
    // next pass; returns the frames written.
    long writeSilence(char* area, AudioLayout& layout);
    // At the end of the data: rewinds for the next pass of a seamless run;
    // false when the pass is the run's last (or the stream cannot rewind).
    bool continueWithNextPass();
    // The pass being decoded ends at the loop's end (another pass follows):
    // frames still to decode before it, -1 when it plays on to the end.
    std::int64_t framesToLoopEnd() const;
    // Seeks to the loop's start (the start of the stream without a loop).
    bool seekToPassStart();
    void resetDecodeState();
    bool rewind();
    VeltoFX::VeltoSound::StreamDecoder* decoder() const;

    // ---- an open: prepared outside g_soundLock, swapped in under it
    // Shared with the opens in flight: one swaps its stream in only while the
    // source lives. Read and written under the lock.
    struct Lifetime {
        bool alive = true;
    };
    struct OpenStart {
        std::shared_ptr<Lifetime> lifetime;  // null: the system is gone
        std::string name;                    // the source's, for the debug lines
    };
    struct PreparedStream;
    // Under the lock, at the start of an open of reader (null: the library's own).
    OpenStart beginOpen(const xStreamReader* reader);
    // Opens the decoder over stream.reader and reads its loop, outside the
    // lock; knownSize -1 when the reader is a host's. Touches no source.
    static void prepareStream(PreparedStream& stream, std::int64_t knownSize);
    // Takes the lock and swaps the prepared stream in. Static: the source may
    // have been deleted meanwhile, and is reached only once its lifetime says
    // it lives. what names the data in the debug line of a failure.
    static bool finishOpen(xALOggStreamSource* source, const OpenStart& start, PreparedStream& stream,
                           const std::string& what);
    // Ends the stream open until now and puts the prepared one in its place,
    // with two new buffers; false when it has no decoder or OpenAL no buffers.
    bool installStreamLocked(PreparedStream& stream, const std::string& what);

    // ---- the tick's side, under g_soundLock
    // Clears the decoder and closes the reader, once; the source's own reader
    // goes with it.
    void closeReaderLocked();
    // fade: a sound being heard fades out on its voice, which then leaves the
    // source with the buffers (close); a reopen cuts the old stream at once.
    void closeStreamLocked(bool fade);
    void releaseBuffersLocked(bool fade);
    // Makes the buffers that OpenAL could not give before; false when it
    // still cannot.
    bool makeMissingBuffersLocked();
    // Takes in what the decoder has reported since the last look.
    void collectDecodedLocked();
    // Forgets every request and every chunk not yet queued: the decoder drops
    // a chunk it is decoding for them. restart: a new run from the start.
    void restartJobLocked(bool restart, bool seamless, int passes, bool fromLoopStart = false, bool lastPass = true,
                          int pauseMs = 0);
    // Asks the decoder for a chunk in every free buffer, unless the decoder is
    // done or a chunk of a new format waits.
    void requestFillsLocked(bool firstOfRun);
    // A seek's ramp has played: the old chunks come off the stopped voice, and
    // the new place is queued as soon as it is decoded.
    void dropQueueForSeekLocked();
    // The chunks asked for are queued as soon as one is decoded.
    void hurryLocked();
    // Queues the uploaded chunks in decoding order while their format fits.
    void queueReadyLocked();
    void freeSlot(int i, Progress& progress);
    void queueBuffer(int i);
    // Takes every buffer off the stopped voice; with freeMemory the buffers
    // the decoder does not own are also emptied.
    void releaseQueuedBuffers(bool freeMemory);
    bool anySlot(Slot slot) const;

    std::shared_ptr<Lifetime> m_lifetime;
    // The line about a stream of several channels mixed down for an effect
    // has been said (once per source).
    bool m_saidMixedToMono = false;
    xStreamReader* m_reader = nullptr;          // null: no stream is open
    std::unique_ptr<xFileStreamReader> m_fileReader;  // the reader of open()
    std::unique_ptr<xMemStreamReader> m_memReader;    // the reader of openMemory()
    // What the decoder reads through: checked seeks, no exception escapes.
    std::unique_ptr<VeltoFX::VeltoSound::InputReader> m_input;
    // The format's decoder over m_input; the content chose it.
    std::unique_ptr<VeltoFX::VeltoSound::Decoder> m_codec;
    VeltoFX::VeltoSound::MultichannelFormats m_multichannel;

    // One OpenAL buffer of the stream. The name changes only under a claim
    // (open, close) and is read by both sides; the rest is the tick's.
    struct BufferRecord {
        unsigned int name = 0;
        Slot slot = Slot::Free;
        unsigned order = 0;  // decoding order of its chunk
        int format = 0;      // of its chunk
        int rate = 0;
        int seams = 0;       // pass ends its chunk holds
        long silenceFrames = 0;  // of a pause, at the start of its chunk
        long long startFrame = -1;  // the stream's frame its chunk starts at; -1 unknown
        long frames = 0;
    };
    BufferRecord m_records[STREAM_BUFFER_COUNT];
    // The chunks on the voice, in the order it plays them; returns how many.
    int queuedInOrder(const BufferRecord** out) const;
    // Milliseconds of a pause's silence ahead of the voice's place, -1 when
    // the voice is not in one (asked of OpenAL).
    double pauseAheadMsLocked() const;

    // The tick's side.
    unsigned m_nextOrder = 1;
    int m_queuedCount = 0;
    int m_format = 0;      // format and rate of the buffers queued now
    int m_rate = 0;
    bool m_endOfData = false;   // the decoder has reported the end (or a fatal error)
    bool m_passHeard = false;   // the current pass has queued audio
    bool m_awaitingFirst = false;  // play's first chunk is not queued yet
    // The voice needs the next chunk as soon as it is decoded, not at the
    // next tick: a seek dropped its queue, or it plays the last of a pause.
    bool m_voiceWaits = false;
    // Kept from a lost device for the new one: where to go on (-1: where the
    // decoder stands), whether nothing of the pass was left, whether the run
    // had not decoded its start yet, whether the stream had buffers.
    long long m_resumePcm = -1;
    bool m_resumeEnded = false;
    bool m_resumeRestart = false;
    bool m_reloadOnDevice = false;
    // The stream's length and rate for an effect's time while there is no
    // output, read once from the decoder it was read from (-1: unknown).
    const void* m_unheardCodec = nullptr;
    long long m_unheardFrames = -1;
    int m_unheardRate = 0;

    // What the tick asks of the decoder, and what it made of it.
    VeltoFX::VeltoSound::ChunkExchange m_exchange;

    // The decoder's side. The first frames of another layout (the next link
    // of a chained stream), decoded by the read that crossed into it: a chunk
    // never mixes two layouts. Made at the first such crossing; one read's
    // worth.
    std::unique_ptr<unsigned char[]> m_carry;
    int m_carrySize = 0;
    VeltoFX::VeltoSound::AudioLayout m_carryLayout;
    bool m_decodedEnd = false;  // the decoder has reached the end (or a fatal error)
    bool m_atStart = false;     // nothing decoded since the stream was opened or rewound
    // Seamless runs: passes whose audio is still to be decoded (-1 endless)
    // and bytes decoded of the current one.
    bool m_seamless = false;
    int m_passesToDecode = 1;
    long m_passBytes = 0;
    // The loop the stream's tags name (set at open, under a claim), the frame
    // the next decode() returns (-1 unknown) and whether the pass being
    // decoded is the run's last.
    VeltoFX::VeltoSound::LoopPoints m_loop;
    std::int64_t m_decodeFrame = 0;
    bool m_lastPass = true;
    // The next chunk follows a seek on a voice that was heard: it ramps in.
    bool m_rampInNext = false;
    // A run with pauses between its passes: the pause's length, the frames
    // of silence still to write, and the layout of the frames before, which
    // the silence takes.
    int m_pauseMs = 0;
    long long m_silenceLeft = 0;
    VeltoFX::VeltoSound::AudioLayout m_lastLayout;
    // The tick's: set between a pause's end and the play it starts, with the
    // passes left from there.
    bool m_nextPassLater = false;
    bool m_nextPassLast = false;
    int m_nextPasses = 1;
};

} // namespace VeltoSound
} // namespace VeltoFX
