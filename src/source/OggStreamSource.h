// xALOggStreamSource: an Ogg Vorbis stream decoded chunk by chunk into two
// OpenAL buffers queued on its voice and refilled on every tick.
#pragma once

#include "source/ALSoundStream.h"

#include <vorbis/vorbisfile.h>

class xALOggStreamSource final : public VeltoFX::VeltoSound::xALSoundStream {
public:
    static constexpr int STREAM_BUFFER_COUNT = 2;
    static constexpr int STREAM_CHUNK_BYTES = 65536;

    explicit xALOggStreamSource(VeltoFX::VeltoSound::xALSoundSystem* system);
    ~xALOggStreamSource() override;

    bool time_seek(double seconds) override;
    bool play(int unused) override;
    bool stop() override;
    bool pause() override;
    bool resume() override;
    VeltoFX::VeltoSound::xSoundState state() override;
    bool open(const char* fileName) override;
    bool openReader(xStreamReader* reader) override;
    bool close() override;
    bool update(int elapsedMs) override;
    bool openMemory(const void* data, int size) override;

private:
    bool openDecoder();
    void closeStream();

    xStreamReader* m_reader = nullptr;
    bool m_ownsReader = false;
};
