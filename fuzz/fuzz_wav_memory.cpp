// A WAV memory image through the static source: openMemory over exactly the
// input's bytes, and openReader over a memory reader of the same bytes; when
// either opens, the sound plays two passes for a few ticks and is destroyed.
#include "FuzzSupport.h"

#include "source/MemStreamReader.h"

using namespace VeltoFX::VeltoSound;

namespace {

void playAFewTicks(xALSoundSystem& system, xALSoundSource* source)
{
    source->setLoop(2, 0);
    source->play(1);
    for (int i = 0; i < 3; ++i)
        system.update(20);
    source->pause();
    source->resume();
    source->stop();
    system.update(20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    xALSoundSystem& system = vsfuzz::soundSystem();
    const int length = vsfuzz::sizeOf(size);

    auto* fromMemory = static_cast<xALSoundSource*>(system.createSoundSource("fuzz.wav", 0, true));
    if (fromMemory->openMemory(data, length))
        playAFewTicks(system, fromMemory);
    system.destorySource(fromMemory);

    auto* fromReader = static_cast<xALSoundSource*>(system.createSoundSource("fuzz-reader.wav", 0, true));
    xMemStreamReader reader(data, length);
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
