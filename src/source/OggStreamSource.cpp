// Placeholder until the streaming source lands: nothing can be opened.
#include "source/OggStreamSource.h"

#include "system/SoundLock.h"

using namespace VeltoFX::VeltoSound;

xALOggStreamSource::xALOggStreamSource(xALSoundSystem* system) : xALSoundStream(system)
{
    m_notOpened = true;
}

xALOggStreamSource::~xALOggStreamSource() = default;

bool xALOggStreamSource::time_seek(double) { return false; }
bool xALOggStreamSource::play(int) { return false; }
bool xALOggStreamSource::stop() { return false; }
bool xALOggStreamSource::pause() { return false; }
bool xALOggStreamSource::resume() { return false; }
xSoundState xALOggStreamSource::state() { return SOUND_NOT_OPENED; }
bool xALOggStreamSource::open(const char*) { return false; }
bool xALOggStreamSource::openReader(xStreamReader*) { return false; }
bool xALOggStreamSource::close() { return true; }
bool xALOggStreamSource::update(int) { return false; }
bool xALOggStreamSource::openMemory(const void*, int) { return false; }
bool xALOggStreamSource::openDecoder() { return false; }
void xALOggStreamSource::closeStream() {}
