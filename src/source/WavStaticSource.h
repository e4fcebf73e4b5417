// xALWavStaticSource: a RIFF WAVE sound decoded once into one OpenAL buffer;
// every pass plays that buffer from its start.
#pragma once

#include "source/ALSoundStream.h"

#include <cstddef>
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
    // Loads a WAV file into the buffer: mono or stereo, integer PCM of 8 to 32
    // bits or 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE. 24/32-bit and
    // float samples go to OpenAL as float where it takes float, else as 16-bit.
    // A data chunk that runs past the end of the file plays the whole frames
    // that are there. False when the file is missing, is 2 GiB or more, is not
    // a RIFF WAVE sound or is coded otherwise (parseWavImage says why); the
    // buffer then keeps what it held.
    bool open(const char* fileName) override;
    // Reads the reader from where it stands to its end into memory and opens
    // that. False for a reader whose size comes out negative or 0; a reader
    // that claims more than it delivers costs only what it delivers.
    bool openReader(xStreamReader* reader) override;
    // Detaches and deletes the buffer (a sound being heard fades out first).
    // Always true.
    bool close() override;
    // As open, over an image of size bytes; never reads outside them.
    bool openMemory(const void* data, int size) override;

    unsigned int buffer() const { return m_buffer; }

private:
    // Copies of the buffer queued at most for a seamless run of a short sound.
    static constexpr int kMaxCopies = 256;

    bool startSound(bool seamless) override;
    Progress advance() override;
    bool voiceHasPlayedEverything() override;
    // A new device: the sound is loaded again from where it came from (its
    // file is read again; an image from memory or a reader was kept), and a
    // sound being heard goes on at the time the ticks counted.
    void forgetSoundLocked() override;
    void reloadSoundLocked() override;
    bool resumeHeardLocked() override;
    // Attaches or queues the buffer for passes passes (-1 endless).
    void startPasses(bool seamless, int passes);

    // Makes sure m_buffer names a buffer; false when none can be had.
    bool ensureBuffer();
    // Parses the image and fills the buffer with its samples; false, with the
    // buffer as it was, for an image that does not load.
    bool upload(const void* image, std::size_t size);
    void releaseBufferLocked();
    void topUpCopies();

    unsigned int m_buffer = 0;
    double m_lengthMs = 0.0;  // of the sound in the buffer
    // A seamless counted run queues copies of the buffer: how many are queued
    // now and how many passes are still to be queued.
    bool m_queued = false;
    int m_copiesQueued = 0;
    int m_copiesToQueue = 0;
    // Where the sound in the buffer came from, to load it again on a new
    // device: the file it was read from, or else a copy of the image.
    std::string m_fileName;
    std::vector<unsigned char> m_image;
    bool m_reloadOnDevice = false;  // the lost device held a sound of the source
};

} // namespace VeltoSound
} // namespace VeltoFX
