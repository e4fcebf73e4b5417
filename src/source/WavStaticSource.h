// xALWavStaticSource: a RIFF WAVE sound decoded once into one OpenAL buffer;
// every pass plays that buffer from its start.
#pragma once

#include "source/ALSoundStream.h"

class xALWavStaticSource final : public VeltoFX::VeltoSound::xALSoundStream {
public:
    explicit xALWavStaticSource(VeltoFX::VeltoSound::xALSoundSystem* system);

    // A static sound has no position to seek to: false, nothing changes. A new
    // pass still starts at the beginning, because its voice was stopped.
    bool time_seek(double seconds) override;
    // Takes a voice (or waits for one), enters the static playing list, sets the
    // voice's properties and starts the run. Does not check that a sound is open.
    bool play(int unused) override;
    // Loads a WAV file (8 or 16 bit, mono or stereo) into the buffer. False when
    // the file is missing, is not a RIFF WAVE sound, or is truncated; the
    // buffer then keeps what it held.
    bool open(const char* fileName) override;
    // Reads the reader from where it stands to its end into memory and opens
    // that. False for a reader whose size comes out negative or 0; a reader
    // that claims more than it delivers costs only what it delivers.
    bool openReader(xStreamReader* reader) override;
    // Detaches and deletes the buffer. Always true.
    bool close() override;
    bool update(int elapsedMs) override;
    // Never reads outside the size bytes at data.
    bool openMemory(const void* data, int size) override;

    unsigned int buffer() const { return m_buffer; }

private:
    // Makes sure m_buffer names a buffer; false when none can be had.
    bool ensureBuffer();
    // Hands decoded PCM from the loader to the buffer and frees it.
    bool upload(void* data, int format, int size, float frequency);

    unsigned int m_buffer = 0;
};
