// Decoder callbacks over xStreamReader.
#include "source/VorbisCallbacks.h"

#include <VeltoSound/VeltoSound.hpp>

#include <climits>
#include <cstdio>

namespace VeltoFX {
namespace VeltoSound {

std::size_t VorbisRead(void* buffer, std::size_t size, std::size_t count, void* dataSource)
{
    // A byte count, not an item count; the decoder always asks with size 1.
    std::size_t bytes = size * count;
    if (bytes > UINT_MAX)
        bytes = UINT_MAX;
    return static_cast<xStreamReader*>(dataSource)->read(buffer, static_cast<unsigned int>(bytes));
}

int VorbisSeek(void* dataSource, ogg_int64_t offset, int whence)
{
    if (whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END) {
        // Readers work in signed 32-bit positions: the low 32 bits.
        static_cast<xStreamReader*>(dataSource)->seek(static_cast<int>(offset), whence);
    } else {
        std::fputs("*** ERROR *** Unknown seek command in VorbisSeek\n", stdout);
    }
    // Never a failure, so the decoder treats every reader as seekable.
    return 0;
}

int VorbisClose(void* dataSource)
{
    static_cast<xStreamReader*>(dataSource)->close();
    return 1;
}

long VorbisTell(void* dataSource)
{
    return static_cast<xStreamReader*>(dataSource)->tell();
}

ov_callbacks vorbisCallbacks()
{
    ov_callbacks callbacks;
    callbacks.read_func = VorbisRead;
    callbacks.seek_func = VorbisSeek;
    callbacks.close_func = VorbisClose;
    callbacks.tell_func = VorbisTell;
    return callbacks;
}

} // namespace VeltoSound
} // namespace VeltoFX
