// Decoder callbacks over InputReader.
#include "source/VorbisCallbacks.h"

#include "source/decoders/InputReader.h"

#include <cerrno>
#include <cstdio>

namespace VeltoFX {
namespace VeltoSound {

std::size_t VorbisRead(void* buffer, std::size_t size, std::size_t count, void* dataSource)
{
    // A byte count, not an item count; the decoder always asks with size 1.
    InputReader* reader = static_cast<InputReader*>(dataSource);
    const std::size_t got = reader->read(buffer, size * count);
    // vorbisfile tells a read error from the end of the data by errno.
    if (got == 0 && reader->failed())
        errno = EIO;
    return got;
}

int VorbisSeek(void* dataSource, ogg_int64_t offset, int whence)
{
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        std::fputs("*** ERROR *** Unknown seek command in VorbisSeek\n", stdout);
        return -1;
    }
    return static_cast<InputReader*>(dataSource)->seek(offset, whence) ? 0 : -1;
}

long VorbisTell(void* dataSource)
{
    return static_cast<long>(static_cast<InputReader*>(dataSource)->tell());
}

ov_callbacks vorbisCallbacks()
{
    ov_callbacks callbacks;
    callbacks.read_func = VorbisRead;
    callbacks.seek_func = VorbisSeek;
    callbacks.close_func = nullptr;
    callbacks.tell_func = VorbisTell;
    return callbacks;
}

} // namespace VeltoSound
} // namespace VeltoFX
