// Writes the demo's sound material into a directory: one short WAV effect, two
// short Ogg Vorbis music tracks and a playlist that uses them. Run at build
// time, so that no sound file is kept in the repository. The examples and their
// tests use the same material.
//
//   veltosound-demo-material DIR
#include "kit/SoundFixtures.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: cannot make %s\n", argv[0], dir.c_str());
        return 1;
    }

    // The effect: a bright 1320 Hz blip, far above the music in a spectrogram.
    vskit::WavSpec boom;
    boom.seconds = 0.15;
    boom.frequencies = {1320.0};
    boom.amplitude = 0.6;

    // Two stereo tracks, each with its own pair of low tones (left, right).
    vskit::OggSpec themeA;
    themeA.channels = 2;
    themeA.seconds = 1.0;
    themeA.frequencies = {220.0, 330.0};
    themeA.amplitude = 0.4;
    themeA.comments = {"TITLE=Theme A"};
    vskit::OggSpec themeB = themeA;
    themeB.seconds = 1.2;
    themeB.frequencies = {294.0, 440.0};
    themeB.comments = {"TITLE=Theme B"};

    const std::string playlist =
        "# The demo's background music: one [MUSIC] section per track.\n"
        "# loop: passes of the track; pauseTime: ms of silence between them.\n"
        "[MUSIC]\n"
        "name = theme-a.ogg\n"
        "file = theme-a.ogg\n"
        "loop = 2\n"
        "pauseTime = 400\n"
        "\n"
        "[MUSIC]\n"
        "name = theme-b.ogg\n"
        "file = theme-b.ogg\n"
        "loop = 1\n";

    bool ok = vskit::writeFile(dir + "/boom.wav", vskit::makeWav(boom)) &&
              vskit::writeFile(dir + "/theme-a.ogg", vskit::makeOgg(themeA)) &&
              vskit::writeFile(dir + "/theme-b.ogg", vskit::makeOgg(themeB));
    std::ofstream(dir + "/music.playlist") << playlist;
    ok = ok && std::ifstream(dir + "/music.playlist").good();
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write the material into %s\n", argv[0], dir.c_str());
        return 1;
    }
    return 0;
}
