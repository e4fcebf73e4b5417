// The examples and the demo run as their users run them, rendering through the
// wave backend; what they rendered is what they promise.
#include "ToolRun.h"
#include "demo/Material.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

using vstest::RunResult;
using vstest::RunSpec;

std::string describe(const RunResult& r)
{
    return "status " + std::to_string(r.status) + (r.timedOut ? " (timed out)" : "") + "\n--- stdout:\n" + r.out +
           "--- stderr:\n" + r.err;
}

std::vector<vskit::Segment> toneSegments(const vskit::WaveFile& wave, double frequency, int channel = vskit::kMix)
{
    vskit::SegmentOptions o;
    o.frequency = frequency;
    o.threshold = 0.02;
    // Long enough windows to tell the music's tones 74 Hz apart.
    o.window = 0.05;
    o.minGap = 0.1;
    o.minLength = 0.06;
    o.channel = channel;
    return vskit::soundingSegments(wave, o);
}

// The demo's material, made by the same program as at build time.
std::string makeMaterial()
{
    const std::string dir = vstest::tempPath(".material");
    const RunResult r = run(RunSpec{{DEMO_MATERIAL_PATH, dir}, {}, "", 30});
    EXPECT_EQ(r.status, 0) << describe(r);
    return dir;
}

bool haveSox()
{
    return std::system("command -v sox >/dev/null 2>&1") == 0;
}

TEST(Examples, CHostPlaysItsEffectOnTheUpdateThread)
{
    vskit::WavSpec w;
    w.frequencies = {1000};
    w.seconds = 0.2;
    const std::string boom = vstest::tempPath(".wav");
    ASSERT_TRUE(vskit::writeFile(boom, vskit::makeWav(w)));
    const std::string out = vstest::useWaveOutput(); // names itself in ALSOFT_CONF for the child
    const RunResult r = run(RunSpec{{EXAMPLE_EFFECT_PATH, boom}, {}, "", 30});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("sounds/boom.wav at volume 60"), std::string::npos) << r.out;

    // Fire and forget, then the kept source's two passes 300 ms apart.
    const vskit::WaveFile rendered = vskit::readWave(out);
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    const auto shots = toneSegments(rendered, 1000);
    ASSERT_EQ(shots.size(), 3u) << vskit::toString(shots);
    for (const auto& s : shots)
        EXPECT_NEAR(s.length(), 0.2, 0.06) << vskit::toString(shots);
    EXPECT_NEAR(shots[2].start - shots[1].end, 0.3, 0.1) << vskit::toString(shots);
}

TEST(Examples, CppHostRunsMusicAndEffectsFromItsGameLoop)
{
    const std::string material = makeMaterial();
    const std::string out = vstest::useWaveOutput();
    const RunResult r = run(RunSpec{{EXAMPLE_GAME_LOOP_PATH, material, "3"}, {}, "", 30});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find(" No.1 name: theme-b.opus"), std::string::npos) << "the playlist did not load both tracks\n" << r.out;

    const vskit::WaveFile rendered = vskit::readWave(out);
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    // The first track's two passes (220 Hz on the left) under the shots.
    const auto music = toneSegments(rendered, 220, 0);
    ASSERT_GE(music.size(), 2u) << vskit::toString(music);
    EXPECT_NEAR(music[0].length(), 1.0, 0.1) << vskit::toString(music);
    EXPECT_NEAR(music[1].start - music[0].end, 0.4, 0.1) << vskit::toString(music);
    // Shots every 45 frames, the first on the left, the second on the right.
    const auto shots = toneSegments(rendered, 1320);
    ASSERT_GE(shots.size(), 2u) << vskit::toString(shots);
    EXPECT_LT(shots[0].start, music[0].end) << "no effect over the music: " << vskit::toString(shots);
    auto level = [&](const vskit::Segment& s, int channel) {
        return vskit::toneLevel(rendered, 1320, s.start + 0.03, s.end - 0.03, channel);
    };
    EXPECT_GT(level(shots[0], 0), 1.5 * level(shots[0], 1));
    EXPECT_GT(level(shots[1], 1), 1.5 * level(shots[1], 0));
}

// The README shows the quick starts whole, as they are in examples/quickstart/,
// and each plays what it says.
TEST(Examples, TheReadmesQuickStartsAreTheseFilesAndPlay)
{
    const vskit::Bytes readmeBytes = vskit::readFile(VELTOSOUND_SOURCE_DIR "/README.md");
    const std::string readme(readmeBytes.begin(), readmeBytes.end());
    for (const auto& [file, language] : {std::pair<std::string, std::string>{"quickstart.cpp", "cpp"}, {"quickstart.c", "c"}}) {
        const vskit::Bytes code = vskit::readFile(VELTOSOUND_SOURCE_DIR "/examples/quickstart/" + file);
        ASSERT_FALSE(code.empty()) << file;
        EXPECT_NE(readme.find("```" + language + "\n" + std::string(code.begin(), code.end()) + "```\n"),
                  std::string::npos)
            << "README.md does not show examples/quickstart/" << file << " as it is";
    }

    const std::string material = makeMaterial();
    // C: the effect twice, 300 ms apart.
    std::string out = vstest::useWaveOutput();
    RunResult r = run(RunSpec{{EXAMPLE_QUICKSTART_C_PATH, material + "/boom.wav"}, {}, "", 30});
    ASSERT_EQ(r.status, 0) << describe(r);
    vskit::WaveFile rendered = vskit::readWave(out);
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    const auto twice = toneSegments(rendered, 1320);
    ASSERT_EQ(twice.size(), 2u) << vskit::toString(twice);
    EXPECT_NEAR(twice[1].start - twice[0].end, 0.3, 0.1) << vskit::toString(twice);

    // C++: the effect over the whole of the Opus theme (294 Hz on the left).
    out = vstest::useWaveOutput();
    r = run(RunSpec{{EXAMPLE_QUICKSTART_PATH, material + "/theme-b.opus", material + "/boom.wav"}, {}, "", 30});
    ASSERT_EQ(r.status, 0) << describe(r);
    rendered = vskit::readWave(out);
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    const auto music = toneSegments(rendered, 294, 0);
    const auto boom = toneSegments(rendered, 1320);
    ASSERT_EQ(music.size(), 1u) << vskit::toString(music);
    ASSERT_EQ(boom.size(), 1u) << vskit::toString(boom);
    EXPECT_NEAR(music[0].length(), 1.6, 0.1) << vskit::toString(music);
    EXPECT_LT(boom[0].start, music[0].start + 0.1) << vskit::toString(music) << vskit::toString(boom);
    // A bad command line is refused, not a crash.
    EXPECT_EQ(run(RunSpec{{EXAMPLE_QUICKSTART_PATH}, {}, "", 30}).status, 2);
}

// Edges to within 20 ms; long enough windows to keep the neighbouring effects'
// pitches (990, 1320, 1760, 2640 Hz) apart.
std::vector<vskit::Segment> fineToneSegments(const vskit::WaveFile& wave, double frequency)
{
    vskit::SegmentOptions o;
    o.frequency = frequency;
    o.threshold = 0.02;
    o.window = 0.02;
    o.minGap = 0.04;
    o.minLength = 0.06;
    return vskit::soundingSegments(wave, o);
}

TEST(Demo, RendersMusicEffectsLoopedPiecesAndAPlaylistAtIntervalZero)
{
    const std::string material = makeMaterial();
    const std::string outDir = vstest::tempPath(".demo");
    ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
    const RunResult r = run(RunSpec{{DEMO_PATH, material, outDir}, {}, "", 60});
    const bool sox = haveSox();
    ASSERT_EQ(r.status, sox ? 0 : 1) << describe(r);
    EXPECT_NE(r.out.find("Rendered: " + outDir + "/demo.wav"), std::string::npos) << r.out;
    for (const char* event : {"chime.wav: asks for a voice, but all 4 are taken", "chime.wav: starts",
                              "music theme-a.flac: starts", "music theme-b.opus: starts",
                              "drone.mp3: starts (an MP3 stream", "drone.mp3: stopped in mid-flight"})
        EXPECT_NE(r.out.find(event), std::string::npos) << event << "\n" << r.out;

    const vskit::WaveFile rendered = vskit::readWave(outDir + "/demo.wav");
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    // theme-a (FLAC, 220 Hz left) twice, 400 ms apart; after the 800 ms gap
    // theme-b (Opus, 294 Hz left) once.
    const auto a = toneSegments(rendered, 220, 0);
    const auto b = toneSegments(rendered, 294, 0);
    ASSERT_EQ(a.size(), 2u) << vskit::toString(a);
    ASSERT_EQ(b.size(), 1u) << vskit::toString(b);
    EXPECT_NEAR(a[1].start - a[0].end, 0.4, 0.1) << vskit::toString(a);
    EXPECT_NEAR(b[0].start - a[1].end, 0.8, 0.12) << vskit::toString(a) << vskit::toString(b);
    for (const auto& s : a)
        EXPECT_NEAR(s.length(), 1.0, 0.1) << vskit::toString(a);
    EXPECT_NEAR(b[0].length(), 1.6, 0.1) << vskit::toString(b);

    // Five booms at effects volumes 20 to 100, one of them in the gap.
    const auto fx = fineToneSegments(rendered, 1320);
    ASSERT_EQ(fx.size(), 5u) << vskit::toString(fx);
    std::vector<double> levels;
    for (const auto& s : fx)
        levels.push_back(vskit::toneLevel(rendered, 1320, s.start + 0.03, s.end - 0.03));
    for (std::size_t i = 1; i < levels.size(); ++i)
        EXPECT_GT(levels[i], levels[i - 1] * 1.1) << "boom " << i + 1;
    EXPECT_NEAR(levels[4] / levels[0], 5.0, 0.5);
    bool oneInTheGap = false;
    for (const auto& s : fx)
        oneInTheGap = oneInTheGap || (s.start > a[1].end && s.end < b[0].start);
    EXPECT_TRUE(oneInTheGap) << vskit::toString(fx);

    // The 1760 Hz bar: five 200 ms passes with no pause, heard as one tone...
    const auto bars = toneSegments(rendered, 1760);
    ASSERT_EQ(bars.size(), 4u) << vskit::toString(bars);
    const vskit::Segment seamless = bars[0];
    EXPECT_GT(seamless.length(), 0.95) << vskit::toString(bars);
    EXPECT_LT(seamless.length(), 1.3) << vskit::toString(bars);
    // ... whose seams leave no silent sample: above 1.2 kHz only the bar sounds
    // there, and a tone is near zero for a sample or two at a time.
    const vskit::WaveFile high = vskit::highPass(rendered, 1200);
    const double barLevel = vskit::peak(high, seamless.start + 0.06, seamless.end - 0.06);
    EXPECT_GT(barLevel, 0.04);
    const double silentRun =
        vskit::longestSilence(high, seamless.start + 0.06, seamless.end - 0.06, vskit::kMix, 0.1 * barLevel);
    EXPECT_LE(silentRun, 0.00025) << "silence at a seam of the seamless loop: " << silentRun * 1000 << " ms";
    // ... then three passes 200 ms apart.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_NEAR(bars[i].length(), 0.2, 0.07) << vskit::toString(bars);
    for (std::size_t i = 2; i < 4; ++i)
        EXPECT_NEAR(bars[i].start - bars[i - 1].end, 0.2, 0.08) << vskit::toString(bars);

    // The chime asked for a voice while the drone and boom 4 held the last two:
    // it starts when boom 4 ends and gives its voice back, not when asked for
    // (50 ms into boom 4).
    const auto chime = fineToneSegments(rendered, 990);
    ASSERT_EQ(chime.size(), 1u) << vskit::toString(chime);
    EXPECT_GT(chime[0].start, fx[3].end - 0.04) << "chime " << vskit::toString(chime) << ", booms " << vskit::toString(fx);
    EXPECT_LT(chime[0].start, fx[3].end + 0.1) << "chime " << vskit::toString(chime) << ", booms " << vskit::toString(fx);
    EXPECT_NEAR(chime[0].length(), 0.3, 0.05) << vskit::toString(chime);

    // The 1.2 s drone (an MP3 stream), stopped 750 ms in, fades out over about
    // one mixing period instead of cutting between two samples.
    const auto drone = fineToneSegments(rendered, 2640);
    ASSERT_EQ(drone.size(), 1u) << vskit::toString(drone);
    EXPECT_NEAR(drone[0].length(), 0.75, 0.1) << vskit::toString(drone);
    // Above 2.4 kHz only the drone sounds; there a cut measures under 0.6 ms.
    const vskit::WaveFile drones = vskit::highPass(rendered, 2400);
    const double droneEnd = drone[0].end;
    EXPECT_GT(vskit::peak(drones, droneEnd - 0.07, droneEnd - 0.03), 0.04);
    const double fade = vskit::fallTime(drones, droneEnd - 0.07, droneEnd + 0.06);
    EXPECT_GE(fade, 0.001) << "the stop fades from 90 % to 2 % in " << fade * 1000 << " ms";
    EXPECT_LE(fade, 0.040) << "the stop fades from 90 % to 2 % in " << fade * 1000 << " ms";

    // Then the piece with loop points, alone, as Ogg and then as WAV: the
    // intro, the loop's two notes three times and the ending; the Ogg's notes
    // one after another, the WAV's with a pause before each pass but the first.
    struct Note {
        double hz, pauseBefore, length; // pauseBefore < 0: the first note of a piece
    };
    std::vector<Note> expected;
    for (double pause : {0.0, vsdemo::kWavPiecePauseMs / 1000.0}) {
        expected.push_back({vsdemo::kIntroHz, -1.0, vsdemo::kIntroSeconds});
        for (int pass = 0; pass < vsdemo::kPiecePasses; ++pass) {
            expected.push_back({vsdemo::kLoopHz[0], pass == 0 ? 0.0 : pause, vsdemo::kNoteSeconds});
            expected.push_back({vsdemo::kLoopHz[1], 0.0, vsdemo::kNoteSeconds});
        }
        expected.push_back({vsdemo::kEndingHz, 0.0, vsdemo::kEndingSeconds});
    }
    std::vector<std::pair<double, vskit::Segment>> heard; // pitch, where
    for (double hz : {vsdemo::kIntroHz, vsdemo::kLoopHz[0], vsdemo::kLoopHz[1], vsdemo::kEndingHz})
        for (const vskit::Segment& s : toneSegments(rendered, hz))
            heard.emplace_back(hz, s);
    std::sort(heard.begin(), heard.end(), [](const auto& x, const auto& y) { return x.second.start < y.second.start; });
    std::string notes;
    for (const auto& [hz, s] : heard)
        notes += std::to_string(static_cast<int>(hz)) + " Hz " + vskit::toString({s}) + "\n";
    ASSERT_EQ(heard.size(), expected.size()) << notes;
    EXPECT_GT(heard[0].second.start, b[0].end) << notes;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].first, expected[i].hz) << "note " << i << "\n" << notes;
        EXPECT_NEAR(heard[i].second.length(), expected[i].length, 0.06) << "note " << i << "\n" << notes;
        if (expected[i].pauseBefore >= 0) {
            EXPECT_NEAR(heard[i].second.start - heard[i - 1].second.end, expected[i].pauseBefore, 0.08)
                << "note " << i << "\n" << notes;
        }
    }
    // The Ogg's run has no silent sample at its loop points.
    const std::size_t oggNotes = expected.size() / 2;
    const vskit::Segment oggFirst = heard[0].second, oggLast = heard[oggNotes - 1].second;
    const vskit::JoinSilence piece = vskit::silenceAtJoins(rendered, oggFirst.start - 0.05, oggLast.end + 0.05,
                                                           vsdemo::kIntroSeconds + vsdemo::kLoopSeconds);
    EXPECT_NEAR(piece.span, vsdemo::kPieceHeard, 0.05);
    EXPECT_LE(piece.samples, 11.0) << "silence at the piece's loop points, in samples";
    for (const char* event : {"loop 3 of 3: from its loop end back to its loop start", "the ending, 880 Hz",
                              "intro-loop.wav (setLoop 3, 300): pass 3 of 3",
                              "Silence in the render at the piece's loop points: "})
        EXPECT_NE(r.out.find(event), std::string::npos) << event << "\n" << r.out;

    // Then the second playlist at track interval 0: flow-b follows flow-a at
    // once, not after a gap such as the first playlist's.
    const auto flowA = toneSegments(rendered, vsdemo::kFlowHz[0]);
    const auto flowB = toneSegments(rendered, vsdemo::kFlowHz[1]);
    ASSERT_EQ(flowA.size(), 1u) << vskit::toString(flowA);
    ASSERT_EQ(flowB.size(), 1u) << vskit::toString(flowB);
    EXPECT_GT(flowA[0].start, heard.back().second.end) << vskit::toString(flowA);
    EXPECT_NEAR(flowA[0].length(), vsdemo::kFlowSeconds, 0.06) << vskit::toString(flowA);
    EXPECT_NEAR(flowB[0].length(), vsdemo::kFlowSeconds, 0.06) << vskit::toString(flowB);
    EXPECT_NEAR(flowB[0].start, flowA[0].end, 0.15) << vskit::toString(flowA) << vskit::toString(flowB);
    // No silent sample at the change: the next track rides on the same voice.
    const vskit::JoinSilence change = vskit::silenceAtJoins(rendered, flowA[0].start - 0.05, flowB[0].end + 0.05,
                                                            vsdemo::kFlowSeconds);
    EXPECT_NEAR(change.span, 2 * vsdemo::kFlowSeconds, 0.06);
    EXPECT_LE(change.samples, 11.0) << "silence at the second playlist's track change, in samples";
    for (const char* event : {"music flow-b.ogg: starts, the next track at interval 0",
                              "Silence in the render at the second playlist's track change: "})
        EXPECT_NE(r.out.find(event), std::string::npos) << event << "\n" << r.out;

    if (sox) {
        EXPECT_NE(r.out.find("Picture:  " + outDir + "/demo.png"), std::string::npos) << r.out;
        const vskit::Bytes png = vskit::readFile(outDir + "/demo.png");
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    } else {
        EXPECT_NE(r.err.find("sox is not installed"), std::string::npos) << r.err;
    }
}

} // namespace
