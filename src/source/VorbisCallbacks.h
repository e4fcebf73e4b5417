// The four decoder callbacks: they forward vorbisfile's requests to the
// InputReader passed as its data source, which never throws and reports a
// seek it cannot do, so a reader that cannot seek (a pipe) opens as a stream
// that plays from its start to its end. They take no lock: they run on the
// thread that holds the stream's decoder.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstddef>

namespace VeltoFX {
namespace VeltoSound {

std::size_t VorbisRead(void* buffer, std::size_t size, std::size_t count, void* dataSource);
// 0 when the position was reached, -1 when it cannot be.
int VorbisSeek(void* dataSource, ogg_int64_t offset, int whence);
long VorbisTell(void* dataSource);

// The record for ov_open_callbacks, in its order read, seek, close, tell. It
// has no close: the stream source closes its reader itself, exactly once.
ov_callbacks vorbisCallbacks();

} // namespace VeltoSound
} // namespace VeltoFX
