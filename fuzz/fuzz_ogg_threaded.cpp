// An Ogg Vorbis memory image through a stream source of a system that runs its
// own update thread, which decodes between ticks outside the sound lock: the
// host's play, seek, stop, replay, close and destroy land at whatever moment
// the thread is at (a chunk being decoded, a voice being started), as in a
// game. What it looks for: a crash, a leak, a race the sanitizers see, a
// source left listed.
#include "FuzzSupport.h"

#include <chrono>
#include <thread>

using namespace VeltoFX::VeltoSound;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    xALSoundSystem& system = vsfuzz::threadedSoundSystem();
    const int length = vsfuzz::sizeOf(size);
    const int type = (size & 1) ? SOURCE_MUSIC : 0;
    // The input's last byte steers how the host interleaves its calls.
    const unsigned steer = size > 0 ? data[size - 1] : 0;

    auto* source = static_cast<xALSoundSource*>(system.createSoundSource("fuzz-threaded.ogg", type, true));
    if (source->openMemory(data, length)) {
        source->setLoop((steer & 1) ? -1 : 2, (steer & 2) ? 0 : 5);
        source->play(1);
        if (steer & 4)
            std::this_thread::yield();  // let the thread take the first chunk
        source->time_seek(0.1);
        if (steer & 8)
            source->stop();
        source->play(1);
        if (steer & 16)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (steer & 32)
            source->close();
    }
    if (steer & 64)
        delete source;
    else
        system.destorySource(source);
    // The update thread changes the lists under the lock: look under it too.
    system.lock();
    vsfuzz::requireNoSourceListed(system);
    system.unlock();
    return 0;
}
