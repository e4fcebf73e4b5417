// What a game hears at a pass's seam, at a loop point, at a stop and at a
// track change, measured on the mix that OpenAL Soft's wave backend renders:
// the longest run of silent samples where one pass of a seamless run (no
// pause) joins the next, and how long a stop of a sound in mid-flight takes
// from 90% to 2% of its level.
//
//   heard: prints seam.wav.silence, seam.ogg.silence (samples of silence at
//   the seams beyond what the tone has at its own zero crossings),
//   loop.ogg.silence, loop.wav.silence (the same at the loop points of a file
//   with an intro, a loop and an ending), stop.ramp (ms) and
//   change.ogg.silence (where a playlist with no interval goes from one Ogg
//   track to the next), from a single-thread system ticked every 20 ms.
#include "Children.h"
#include "Common.h"

#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"
#include "kit/AlsoftConfig.h"
#include "kit/WaveAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace vsbench {

namespace {

using namespace VeltoFX::VeltoSound;

constexpr double kPass = 0.25;  // 110 cycles of 440 Hz: a seamless run is one sine
constexpr double kTrack = 0.5;  // a playlist's track, 220 cycles: a gapless change is one sine too
// A file of that tone with an intro, a loop and an ending, each of whole
// cycles, so that a run jumping from the loop's end back to its start is one
// sine as well. Four passes hear the intro, the loop four times and the ending.
constexpr long kIntroFrames = 4410;  // 0.1 s
constexpr long kLoopFrames = 11025;  // 0.25 s
constexpr double kLooped = 0.5;      // the file; its last 0.15 s are the ending
constexpr double kLoopedRun = (kIntroFrames + 4 * kLoopFrames) / 44100.0 + (kLooped - (kIntroFrames + kLoopFrames) / 44100.0);

void tickFor(xALSoundSystem& system, double seconds)
{
    const double end = wallSeconds() + seconds;
    double last = wallSeconds();
    while (wallSeconds() < end) {
        sleepSeconds(0.02);
        const double now = wallSeconds();
        system.update(static_cast<int>((now - last) * 1000.0));
        last = now;
    }
}

// With looped, the file carries the loop above: LOOPSTART and LOOPLENGTH
// comments in the Ogg, a smpl chunk in the WAV.
std::string writeTone(bool ogg, double seconds, const std::string& name, bool looped = false)
{
    vskit::Bytes image;
    if (ogg) {
        vskit::OggSpec desc;
        desc.frequencies = {440};
        desc.seconds = seconds;
        desc.quality = 1.0f;
        if (looped)
            desc.comments = {"LOOPSTART=" + std::to_string(kIntroFrames), "LOOPLENGTH=" + std::to_string(kLoopFrames)};
        image = vskit::makeOgg(desc);
    } else {
        vskit::WavSpec desc;
        desc.frequencies = {440};
        desc.seconds = seconds;
        if (looped) {
            desc.loopStart = kIntroFrames;
            desc.loopLast = kIntroFrames + kLoopFrames - 1;
        }
        image = vskit::makeWav(desc);
    }
    const std::string path = materialDir() + "/heard-" + name + (ogg ? ".ogg" : ".wav");
    vskit::writeFile(path, image);
    return path;
}

} // namespace

int childHeard(const Args&)
{
    vskit::AlsoftConfig config;
    config.driver = vskit::AlsoftConfig::Driver::Wave;
    config.waveFile = materialDir() + "/heard.wav";
    config.linear = true;
    std::string error;
    if (vskit::useAlsoftConfig(config, materialDir() + "/heard-XXXXXX", error).empty()) {
        std::fprintf(stderr, "heard: %s\n", error.c_str());
        return 1;
    }
    const std::string out = config.waveFile;
    const std::string wav = writeTone(false, kPass, "pass"), ogg = writeTone(true, kPass, "pass"),
                      longWav = writeTone(false, 2.0, "long");
    const std::string trackA = writeTone(true, kTrack, "track-a"), trackB = writeTone(true, kTrack, "track-b");
    const std::string loopedOgg = writeTone(true, kLooped, "looped", true),
                      loopedWav = writeTone(false, kLooped, "looped", true);
    double wavStart = 0, oggStart = 0, loopStart[2] = {0, 0}, stopAt = 0, changeStart = 0;
    {
        auto system = std::make_unique<xALSoundSystem>(false);
        const double opened = wallSeconds();
        xSoundSource* loops[2] = {system->createSoundSource("seam.wav", SOURCE_MUSIC, true),
                                  system->createSoundSource("seam.ogg", SOURCE_MUSIC, true)};
        loops[0]->open(wav.c_str());
        loops[1]->open(ogg.c_str());
        xSoundSource* stopped = system->createSoundSource("stopped.wav", SOURCE_MUSIC, true);
        stopped->open(longWav.c_str());
        tickFor(*system, 0.2);
        // One after another, so each is heard alone.
        for (int i = 0; i < 2; ++i) {
            loops[i]->setLoop(4, 0);
            (i == 0 ? wavStart : oggStart) = wallSeconds() - opened;
            loops[i]->play(1);
            tickFor(*system, 4 * kPass + 0.2);
        }
        xSoundSource* looped[2] = {system->createSoundSource("loop.ogg", SOURCE_MUSIC, true),
                                   system->createSoundSource("loop.wav", SOURCE_MUSIC, true)};
        looped[0]->open(loopedOgg.c_str());
        looped[1]->open(loopedWav.c_str());
        for (int i = 0; i < 2; ++i) {
            looped[i]->setLoop(4, 0);
            loopStart[i] = wallSeconds() - opened;
            looped[i]->play(1);
            tickFor(*system, kLoopedRun + 0.2);
        }
        stopped->play(1);
        tickFor(*system, 0.5);
        stopAt = wallSeconds() - opened;
        stopped->stop();
        tickFor(*system, 0.5);
        // Two Ogg tracks of the same tone in a playlist with no interval.
        xMusicSequence* sequence = system->createMusicSequence();
        std::istringstream playlist("[MUSIC]\nname=track-a.ogg\nfile=" + trackA + "\n[MUSIC]\nname=track-b.ogg\nfile=" +
                                    trackB + "\n");
        sequence->loadPlaylist(playlist);
        sequence->setTrackInterval(0);
        sequence->setLoopMode(false);
        changeStart = wallSeconds() - opened;
        sequence->play();
        tickFor(*system, 2 * kTrack + 0.3);
        system->removeMusicSequence(sequence);
        delete sequence;
    }
    const vskit::WaveFile wave = vskit::readWave(out);
    if (!wave.ok())
        return 1;
    // Each join lies somewhere within its run; the silence is looked for over
    // the whole run, from its first to its last sounding sample, across any
    // gap. Not a figure unless the run is as long as it should be: a shorter
    // one lost a pass or a track, a longer looped one ignored its loop points.
    auto joinSilence = [&](const char* what, double from, double run, double own, bool exact) {
        const vskit::JoinSilence join = vskit::silenceAtJoins(wave, from, from + run + 0.15, own);
        if (join.span < run - 0.05 || (exact && join.span > run + 0.05)) {
            std::fprintf(stderr, "heard: %s sounded for %.3f s, not %.3f s\n", what, join.span, run);
            return static_cast<double>(NAN);
        }
        return join.samples;
    };
    put("seam.wav.silence", joinSilence("the WAV's seams", wavStart, 4 * kPass, kPass, false));
    put("seam.ogg.silence", joinSilence("the Ogg's seams", oggStart, 4 * kPass, kPass, false));
    // The first join is the loop's end, after the intro and one loop.
    const double beforeFirstLoopEnd = (kIntroFrames + kLoopFrames) / 44100.0;
    put("loop.ogg.silence", joinSilence("the Ogg with loop points", loopStart[0], kLoopedRun, beforeFirstLoopEnd, true));
    put("loop.wav.silence", joinSilence("the WAV with loop points", loopStart[1], kLoopedRun, beforeFirstLoopEnd, true));
    put("stop.ramp", 1000.0 * vskit::fallTime(wave, stopAt - 0.06, stopAt + 0.12, 0));
    // A gap of any length leaves both tracks in the run.
    put("change.ogg.silence", joinSilence("the playlist", changeStart, 2 * kTrack, kTrack, false));
    return 0;
}

} // namespace vsbench
