// xALWavStaticSource: a RIFF WAVE sound decoded once into one OpenAL buffer;
// every pass plays that buffer from its start.
#pragma once

#include "source/ALSoundStream.h"

#include <cstddef>

class xALWavStaticSource final : public VeltoFX::VeltoSound::xALSoundStream {
public:
    explicit xALWavStaticSource(VeltoFX::VeltoSound::xALSoundSystem* system);

    // A static sound has no position to seek to: false, nothing changes. A new
    // pass still starts at the beginning, because its voice was stopped.
    bool time_seek(double seconds) override;
    // Takes a voice (or waits for one), enters the static playing list, sets the
    // voice's properties and starts the run. Does not check that a sound is open.
    bool play(int unused) override;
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
    // Detaches and deletes the buffer. Always true.
    bool close() override;
    bool update(int elapsedMs) override;
    // As open, over an image of size bytes; never reads outside them.
    bool openMemory(const void* data, int size) override;

    unsigned int buffer() const { return m_buffer; }

private:
    // Makes sure m_buffer names a buffer; false when none can be had.
    bool ensureBuffer();
    // Parses the image and fills the buffer with its samples; false, with the
    // buffer as it was, for an image that does not load.
    bool upload(const void* image, std::size_t size);

    unsigned int m_buffer = 0;
};
