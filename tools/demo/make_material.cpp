// Writes the demo's sound material into a directory, in every format the
// library plays: WAV effects and an MP3 one, a music bar made to loop, two
// short music tracks (one FLAC, one Opus) and a playlist that uses them, a
// piece with an intro, a loop and an ending whose loop points it carries (as
// Ogg Vorbis comments and as a WAV smpl chunk), and a second playlist of two
// Ogg Vorbis tracks to be played one straight after the other.
// Run at build time, so that no sound file is kept in the repository. The
// examples and their tests use the same material.
//
// Every sound starts and ends with a few milliseconds of attack and release, as
// a sound designer's files do, so that any click left in the mix is the
// library's. The one exception is bar-loop.wav, made to be looped with no pause:
// it holds a whole number of cycles and starts and ends at a zero crossing, so
// pass after pass joins into one unbroken tone; a fade would dip at every seam.
// The tracks of the second playlist are made the same way (Material.h).
//
//   veltosound-demo-material DIR
#include "demo/Material.h"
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

    constexpr double kEdge = 0.004; // attack and release, seconds

    // The effects, each at a pitch of its own, far above the music in a
    // spectrogram. boom: a bright 1320 Hz blip.
    vskit::WavSpec boom;
    boom.seconds = 0.15;
    boom.frequencies = {1320.0};
    boom.amplitude = 0.6;
    boom.edgeSeconds = kEdge;
    vskit::WavSpec chime = boom;
    chime.seconds = 0.3;
    chime.frequencies = {990.0};
    chime.amplitude = 0.5;
    // Long enough to be stopped in mid-flight; an MP3, streamed.
    vskit::Mp3Spec drone;
    drone.seconds = 1.2;
    drone.frequencies = {2640.0};
    drone.amplitude = 0.5;
    drone.edgeSeconds = kEdge;

    // A 200 ms bar of 1760 Hz: 352 whole cycles, from zero back to zero.
    vskit::WavSpec barLoop;
    barLoop.seconds = 0.2;
    barLoop.frequencies = {1760.0};
    barLoop.amplitude = 0.5;
    // The same bar as a one-shot, for a loop with pauses between its passes.
    vskit::WavSpec bar = barLoop;
    bar.edgeSeconds = kEdge;

    // Two stereo tracks, each with its own pair of low tones (left, right):
    // FLAC, and Opus (at 48 kHz, its own rate).
    vskit::FlacSpec themeA;
    themeA.channels = 2;
    themeA.seconds = 1.0;
    themeA.frequencies = {220.0, 330.0};
    themeA.amplitude = 0.4;
    themeA.edgeSeconds = kEdge;
    themeA.comments = {"TITLE=Theme A"};
    vskit::OpusSpec themeB;
    themeB.channels = 2;
    themeB.seconds = 1.6;
    themeB.frequencies = {294.0, 440.0};
    themeB.amplitude = 0.4;
    themeB.edgeSeconds = kEdge;
    themeB.comments = {"TITLE=Theme B"};

    // The piece with loop points (Material.h): the comments are the loop's
    // first frame and its length, in frames.
    vskit::OggSpec piece;
    piece.rate = vsdemo::kRate;
    piece.seconds = vsdemo::kIntroSeconds + vsdemo::kLoopSeconds + vsdemo::kEndingSeconds;
    piece.frequencies = {vsdemo::kIntroHz};
    piece.changes = {{vsdemo::kIntroSeconds, {vsdemo::kLoopHz[0]}},
                     {vsdemo::kIntroSeconds + vsdemo::kNoteSeconds, {vsdemo::kLoopHz[1]}},
                     {vsdemo::kIntroSeconds + vsdemo::kLoopSeconds, {vsdemo::kEndingHz}}};
    piece.amplitude = 0.4;
    piece.edgeSeconds = kEdge; // only at the file's two ends, away from the loop
    piece.comments = {"TITLE=Intro and loop", "LOOPSTART=" + std::to_string(vsdemo::framesOf(vsdemo::kIntroSeconds)),
                      "LOOPLENGTH=" + std::to_string(vsdemo::framesOf(vsdemo::kLoopSeconds))};

    vskit::WavSpec wavPiece;
    wavPiece.rate = piece.rate;
    wavPiece.seconds = piece.seconds;
    wavPiece.frequencies = piece.frequencies;
    wavPiece.changes = piece.changes;
    wavPiece.amplitude = piece.amplitude;
    wavPiece.edgeSeconds = piece.edgeSeconds;
    wavPiece.loopStart = vsdemo::framesOf(vsdemo::kIntroSeconds);
    wavPiece.loopLast = vsdemo::framesOf(vsdemo::kIntroSeconds + vsdemo::kLoopSeconds) - 1; // the smpl end is inclusive

    vskit::OggSpec flowA;
    flowA.rate = vsdemo::kRate;
    flowA.seconds = vsdemo::kFlowSeconds;
    flowA.frequencies = {vsdemo::kFlowHz[0]};
    flowA.amplitude = 0.4;
    flowA.comments = {"TITLE=Flow A"};
    vskit::OggSpec flowB = flowA;
    flowB.frequencies = {vsdemo::kFlowHz[1]};
    flowB.comments = {"TITLE=Flow B"};

    const std::string playlist =
        "# The demo's background music: one [MUSIC] section per track.\n"
        "# loop: passes of the track; pauseTime: ms of silence between them.\n"
        "[MUSIC]\n"
        "name = theme-a.flac\n"
        "file = theme-a.flac\n"
        "loop = 2\n"
        "pauseTime = 400\n"
        "\n"
        "[MUSIC]\n"
        "name = theme-b.opus\n"
        "file = theme-b.opus\n"
        "loop = 1\n";

    const std::string flowPlaylist =
        "# Two tracks the demo plays with a track interval of 0, one straight\n"
        "# after the other.\n"
        "[MUSIC]\n"
        "name = flow-a.ogg\n"
        "file = flow-a.ogg\n"
        "\n"
        "[MUSIC]\n"
        "name = flow-b.ogg\n"
        "file = flow-b.ogg\n";

    bool ok = vskit::writeFile(dir + "/boom.wav", vskit::makeWav(boom)) &&
              vskit::writeFile(dir + "/chime.wav", vskit::makeWav(chime)) &&
              vskit::writeFile(dir + "/drone.mp3", vskit::makeMp3(drone)) &&
              vskit::writeFile(dir + "/bar-loop.wav", vskit::makeWav(barLoop)) &&
              vskit::writeFile(dir + "/bar.wav", vskit::makeWav(bar)) &&
              vskit::writeFile(dir + "/theme-a.flac", vskit::makeFlac(themeA)) &&
              vskit::writeFile(dir + "/theme-b.opus", vskit::makeOpus(themeB)) &&
              vskit::writeFile(dir + "/intro-loop.ogg", vskit::makeOgg(piece)) &&
              vskit::writeFile(dir + "/intro-loop.wav", vskit::makeWav(wavPiece)) &&
              vskit::writeFile(dir + "/flow-a.ogg", vskit::makeOgg(flowA)) &&
              vskit::writeFile(dir + "/flow-b.ogg", vskit::makeOgg(flowB));
    std::ofstream(dir + "/music.playlist") << playlist;
    std::ofstream(dir + "/flow.playlist") << flowPlaylist;
    ok = ok && std::ifstream(dir + "/music.playlist").good() && std::ifstream(dir + "/flow.playlist").good();
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write the material into %s\n", argv[0], dir.c_str());
        return 1;
    }
    return 0;
}
