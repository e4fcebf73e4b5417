// What a game hears at a pass's seam and at a stop, measured on the mix that
// OpenAL Soft's wave backend renders: the longest run of silent samples where
// one pass of a seamless run (no pause) joins the next, and how long a stop of
// a sound in mid-flight takes from 90% to 2% of its level.
//
//   heard: prints seam.wav.silence, seam.ogg.silence (samples of silence at
//   the seams beyond what the tone has at its own zero crossings),
//   stop.ramp (ms) and change.ogg.silence (samples of silence where a playlist
//   with no interval goes from one Ogg track to the next), from a
//   single-thread system ticked every 20 ms.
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

std::string writeTone(bool ogg, double seconds, const std::string& name)
{
    vskit::Bytes image;
    if (ogg) {
        vskit::OggSpec desc;
        desc.frequencies = {440};
        desc.seconds = seconds;
        desc.quality = 1.0f;
        image = vskit::makeOgg(desc);
    } else {
        vskit::WavSpec desc;
        desc.frequencies = {440};
        desc.seconds = seconds;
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
    double wavStart = 0, oggStart = 0, stopAt = 0, changeStart = 0;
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
    // The seams lie somewhere within each run; the silence is looked for over
    // the whole run between its first and last sample above the noise.
    auto seamSilence = [&](double from) {
        vskit::SegmentOptions options;
        options.window = 0.005;
        options.minGap = 0.1;
        for (const vskit::Segment& s : vskit::soundingSegments(wave, options)) {
            if (s.end > from + 0.05 && s.start < from + 4 * kPass) {
                // A sample at a zero crossing of the tone may itself be under
                // the threshold: what the first pass alone has is not a gap.
                const double own = vskit::longestSilence(wave, s.start + 0.005, s.start + kPass - 0.01, 0, 1.0e-3);
                const double all = vskit::longestSilence(wave, s.start + 0.005, s.end - 0.005, 0, 1.0e-3);
                return std::max(0.0, all - own) * wave.rate;
            }
        }
        return -1.0;
    };
    put("seam.wav.silence", seamSilence(wavStart));
    put("seam.ogg.silence", seamSilence(oggStart));
    put("stop.ramp", 1000.0 * vskit::fallTime(wave, stopAt - 0.06, stopAt + 0.12, 0));
    // A gap of any length splits the sound in two segments; the span from the
    // first track's start to the second's end holds both, and the silence is
    // looked for across it. Not a figure unless both tracks were heard.
    auto changeSilence = [&](double from) {
        vskit::SegmentOptions options;
        options.window = 0.005;
        options.minGap = 0.005;
        double start = -1, end = -1;
        for (const vskit::Segment& s : vskit::soundingSegments(wave, options)) {
            if (s.end > from + 0.05 && s.start < from + 2 * kTrack + 0.2) {
                if (start < 0)
                    start = s.start;
                end = s.end;
            }
        }
        if (start < 0 || end - start < 2 * kTrack - 0.05)
            return static_cast<double>(NAN);
        const double own = vskit::longestSilence(wave, start + 0.005, start + kTrack - 0.01, 0, 1.0e-3);
        const double all = vskit::longestSilence(wave, start + 0.005, end - 0.005, 0, 1.0e-3);
        return std::max(0.0, all - own) * wave.rate;
    };
    put("change.ogg.silence", changeSilence(changeStart));
    return 0;
}

} // namespace vsbench
