// The four decoder callbacks: they forward vorbisfile's requests to the
// xStreamReader passed as its data source. They take no lock: they run inside
// an operation of the Ogg source, which holds g_soundLock.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstddef>

namespace VeltoFX {
namespace VeltoSound {

std::size_t VorbisRead(void* buffer, std::size_t size, std::size_t count, void* dataSource);
int VorbisSeek(void* dataSource, ogg_int64_t offset, int whence);
int VorbisClose(void* dataSource);
long VorbisTell(void* dataSource);

// The record for ov_open_callbacks, in its order read, seek, close, tell.
ov_callbacks vorbisCallbacks();

} // namespace VeltoSound
} // namespace VeltoFX
