// An Ogg Vorbis memory image through the stream source: openMemory over
// exactly the input's bytes (as music, so stereo stays stereo, or as an effect,
// so it is folded to one channel, chosen by the input's length), then a few
// ticks of playing with a seek, a pause and a replay; and the same bytes
// through openReader with a host's reader.
#include "FuzzSupport.h"

#include "source/MemStreamReader.h"

using namespace VeltoFX::VeltoSound;

namespace {

void playAFewTicks(xALSoundSystem& system, xALSoundSource* source)
{
    source->setLoop(2, 0);
    source->play(1);
    for (int i = 0; i < 4; ++i)
        system.update(20);
    source->time_seek(0.25);
    system.update(20);
    source->pause();
    system.update(20);
    source->resume();
    source->play(1);
    for (int i = 0; i < 3; ++i)
        system.update(20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    xALSoundSystem& system = vsfuzz::soundSystem();
    const int length = vsfuzz::sizeOf(size);
    const int type = (size & 1) ? SOURCE_MUSIC : 0;

    auto* fromMemory = static_cast<xALSoundSource*>(system.createSoundSource("fuzz.ogg", type, true));
    if (fromMemory->openMemory(data, length))
        playAFewTicks(system, fromMemory);
    system.destorySource(fromMemory);

    // The reader must outlive the stream: destorySource closes it first.
    xMemStreamReader reader(data, length);
    auto* fromReader = static_cast<xALSoundSource*>(system.createSoundSource("fuzz-reader.ogg", type, true));
    if (fromReader->openReader(&reader))
        playAFewTicks(system, fromReader);
    // A host may also just delete a source, whatever it is doing.
    if (size & 2)
        delete fromReader;
    else
        system.destorySource(fromReader);
    vsfuzz::requireNoSourceListed(system);
    return 0;
}
