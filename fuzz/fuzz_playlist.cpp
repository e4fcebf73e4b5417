// A playlist stream through a music sequence's loadPlaylist, then a few ticks
// of the sequence with next/previous and both dumps. The files a playlist can
// name are fixtures in a sandbox directory that the process works in: sound
// files that open, a truncated and an empty one, a broken one and none. Inputs
// with a '/' are refused, so that no fuzzed name reaches beyond the sandbox (a
// device or a pipe would block the run).
#include "FuzzSupport.h"

#include "music/ALMusicSequence.h"
#include "kit/SoundFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

void makeSandbox()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vsfuzz-playlist-XXXXXX";
    if (mkdtemp(&path[0]) == nullptr || chdir(path.c_str()) != 0) {
        std::perror("vsfuzz: sandbox");
        std::abort();
    }
    vskit::WavSpec wav;
    wav.seconds = 0.05;
    vskit::writeFile("a.wav", vskit::makeWav(wav));
    wav.channels = 2;
    wav.bits = 8;
    vskit::writeFile("b.wav", vskit::makeWav(wav));
    vskit::OggSpec ogg;
    ogg.seconds = 0.1;
    const vskit::Bytes oggImage = vskit::makeOgg(ogg);
    vskit::writeFile("c.ogg", oggImage);
    vskit::writeFile("trunc.ogg", vskit::Bytes(oggImage.begin(), oggImage.begin() + oggImage.size() / 2));
    vskit::writeFile("empty.ogg", vskit::Bytes());
    vskit::writeFile("broken.wav", vskit::Bytes(64, 0x5a));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    makeSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (std::memchr(data, '/', size) != nullptr)
        return -1;
    xALSoundSystem& system = vsfuzz::soundSystem();

    xMusicSequence* sequence = system.createMusicSequence();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    sequence->loadPlaylist(in);
    sequence->setTrackInterval(static_cast<int>(size % 40));
    sequence->play();
    for (int i = 0; i < 8; ++i) {
        system.update(20);
        if (i == 3)
            sequence->next();
        if (i == 5)
            sequence->previous();
    }
    std::ostringstream out;
    sequence->dump(out);
    system.dump(out);

    // The tracks are registered sources: destroy each once, which also takes
    // it out of the sequence.
    std::vector<xSoundSource*> tracks = static_cast<xALMusicSequence*>(sequence)->tracks();
    std::sort(tracks.begin(), tracks.end());
    tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
    // A host may just delete a track, and a sequence without removing it.
    for (xSoundSource* track : tracks) {
        if (size & 1)
            delete track;
        else
            system.destorySource(track);
    }
    if (size & 2)
        system.removeMusicSequence(sequence);
    delete sequence;

    vsfuzz::requireNoSourceListed(system);
    return 0;
}
