// xALWavStaticSource: a RIFF WAVE sound decoded once into one OpenAL buffer;
// every pass plays that buffer from its start. A sound whose smpl chunk names
// a loop is held in three buffers instead (intro, loop, ending), queued in the
// order the run needs.
#pragma once

#include "source/ALSoundStream.h"
#include "source/PauseSilence.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

class xALWavStaticSource final : public VeltoFX::VeltoSound::xALSoundStream {
public:
    explicit xALWavStaticSource(VeltoFX::VeltoSound::xALSoundSystem* system);
    // Leaves the system's lists and frees the buffer and the voice (a sound
    // being heard fades out on its voice first).
    ~xALWavStaticSource() override;

    // A static sound has no position to seek to: false, nothing changes. A new
    // pass still starts at the beginning, because its voice was stopped.
    bool time_seek(double seconds) override;
    // Loads a WAV file into a new buffer, which replaces the one the source
    // held: mono or stereo, integer PCM of 8 to 32 bits or 32-bit float, plain
    // or WAVE_FORMAT_EXTENSIBLE. 24/32-bit and float samples go to OpenAL as
    // float where it takes float, else as 16-bit. A data chunk that runs past
    // the end of the file plays the whole frames that are there. False when
    // the file is missing, is 2 GiB or more, is not a RIFF WAVE sound or is
    // coded otherwise (the debug output says why); the source then keeps what
    // it held.
    //
    // The file is read, converted and handed to OpenAL outside g_soundLock,
    // with one copy of the samples beside OpenAL's; the lock is taken only to
    // swap the buffers, so a large file stalls neither other calls nor the
    // tick. Opens and closes of one source that overlap on several threads
    // take effect in the order they finish. False, and nothing changes, when
    // the source is deleted or its system goes away during the load.
    bool open(const char* fileName) override;
    // Reads the reader from where it stands to its end into memory and opens
    // that, as open does. The reader is neither closed nor destroyed: it stays
    // the caller's. One that cannot tell or seek is read until read gives 0;
    // one that tells a size is read up to it, and a claim beyond what it
    // delivers costs only what it delivers. False for a reader that throws.
    bool openReader(xStreamReader* reader) override;
    // Detaches and deletes the buffer (a sound being heard fades out first).
    // Always true.
    bool close() override;
    // As open, over an image of size bytes; never reads outside them.
    bool openMemory(const void* data, int size) override;

    // The whole sound, or the loop of a sound that carries one.
    unsigned int buffer() const { return m_buffer; }
    // Buffers of the silence its pauses between passes queue (kept until close).
    int pauseBuffers() const { return m_silence.buffers(); }

    // A playlist's next track may follow this one on its voice (TrackHandoff.h).
    bool lastAudioQueuedLocked() const override;
    unsigned int playingBufferLocked() const override;
    bool prepareToFollowLocked() override;
    unsigned int readyBufferLocked() override;
    void rideOnLocked(unsigned int voice) override;
    void abandonFollowLocked(unsigned int voice) override;

private:
    // Entries queued at most: copies of the buffer for a seamless run of a
    // short sound, with the intro and the ending, or the silences of pauses.
    static constexpr int kMaxQueued = 258;
    // How long before its end a playlist's next track is prepared.
    static constexpr double kFollowLeadMs = 1000.0;

    bool startSound(bool seamless) override;
    Progress advance() override;
    bool voiceHasPlayedEverything() override;
    void voiceStopped() override { m_laterPass = false; }
    // The pause's silence is queued behind the pass, and the next pass behind it.
    bool queuesPauses() const override { return true; }
    bool voiceInPauseLocked() override;
    double pauseLeftOnVoiceMsLocked() override;
    // The pause before another pass is over: the pass that follows starts at
    // the loop, and the last one plays the ending.
    void rewindForNextPass() override;
    bool hasSound() const override { return m_buffer != 0; }
    // A new device: the sound is loaded again from where it came from (its
    // file is read again; an image from memory or a reader was kept), and a
    // sound being heard goes on at the time the ticks counted.
    void forgetSoundLocked() override;
    void reloadSoundLocked() override;
    bool resumeHeardLocked() override;
    double unheardPassMsLocked(bool first, bool last) override;
    void adoptedVoiceLocked() override;
    // Attaches or queues the buffer for passes passes (-1 endless); a sound
    // with a loop queues its intro first unless told not to, and its ending
    // behind the last pass. Without pauses (queued) and not seamless, one
    // pass; with them, every pass with its pause's silence between.
    void startPasses(bool seamless, int passes, bool withIntro = true, bool lastPass = true, bool pauses = false);

    // Where a sound came from, to load it again on a new device: the file's
    // absolute name, or else a copy of the image.
    struct Origin {
        std::string fileName;
        std::vector<unsigned char> image;
    };

    // Shared with the loads in flight, which run outside g_soundLock: a load
    // hands its buffer over only while the source lives. Read and written
    // under the lock.
    struct Lifetime {
        bool alive = true;
    };
    struct LoadStart {
        std::shared_ptr<Lifetime> lifetime;  // null: the system is gone
        bool floatOffered = false;           // OpenAL takes float samples
    };
    struct PreparedSound;
    // The buffers of one sound: the whole of it in loop, or its loop with
    // the intro and the ending before and after it (0 when empty).
    struct Parts {
        unsigned int intro = 0, loop = 0, ending = 0;
    };

    // Under the lock, at the start of a load.
    LoadStart beginLoad();
    // Uploads the prepared sound into new buffers outside the lock, then
    // swaps them in under the lock. what begins the debug line of a failure.
    // Static: the source may have been deleted meanwhile, and is reached only
    // once its lifetime says it lives.
    static bool finishLoad(xALWavStaticSource* source, const LoadStart& start, PreparedSound& sound,
                           const std::string& what, Origin origin);
    // "VeltoSound: <name>: cannot open <what>", the start of a failure's line
    // on the debug output; made at the start of a load, while the source lives.
    std::string failurePrefix(const std::string& what) const;
    // The new buffers replace the source's, which are taken off the voice first.
    void installBuffersLocked(const Parts& parts, double lengthMs);
    void releaseBufferLocked();
    void forgetQueueLocked();
    // What a queued run is to queue, in order; topUpCopies queues it.
    void planQueue(bool seamless, int passes, bool withIntro, bool lastPass, bool pauses);
    void topUpCopies();
    void queuePart(unsigned int buffer, bool endsPass, bool silence, double ms, unsigned int* names, int& n);
    // Milliseconds of sound a buffer holds.
    static double bufferMs(unsigned int buffer);

    std::shared_ptr<Lifetime> m_lifetime;
    unsigned int m_buffer = 0;  // the whole sound, or its loop
    unsigned int m_intro = 0;   // of a sound with a loop: before it, 0 when none
    unsigned int m_ending = 0;  // after it, 0 when none
    double m_lengthMs = 0.0;    // of the sound in m_buffer
    double m_introMs = 0.0;
    double m_endingMs = 0.0;
    // A queued run (a seamless counted one, one with its pauses queued, or
    // any pass of a sound with a loop) queues its parts on the voice: what is
    // still to queue, in order (the intro, copies of m_buffer, -1 for ever,
    // with a pause's silence after each copy but the last, the ending), and
    // for each entry queued, oldest first, what it is.
    struct Entry {
        bool endsPass = false;  // its end is a pass's that another follows
        bool silence = false;   // a pause's
        double ms = 0.0;
    };
    bool m_queued = false;
    bool m_seamless = false;
    bool m_pauses = false;
    bool m_introToQueue = false;
    int m_copiesToQueue = 0;
    int m_silenceToQueue = 0;  // entries of the pause being queued
    bool m_endingToQueue = false;
    int m_copiesQueued = 0;  // entries on the voice
    double m_queuedMs = 0.0;  // of the entries on the voice
    int m_queueHead = 0;
    Entry m_entries[kMaxQueued];
    // Queuing on a track's voice before the voice is this one's: the
    // silence of a pause waits for it.
    bool m_riding = false;
    PauseSilence m_silence;
    // Set between a pause's end and the play it starts: that pass is a later
    // one, with the passes left from there.
    bool m_laterPass = false;
    bool m_lastPass = false;
    int m_passesFromHere = 1;
    Origin m_origin;
    bool m_reloadOnDevice = false;  // the lost device held a sound of the source
};

} // namespace VeltoSound
} // namespace VeltoFX
