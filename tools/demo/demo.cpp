// The VeltoSound demo, in every format the library plays. Over background
// music from a playlist (two tracks, a FLAC one played twice with a pause, a
// gap, an Opus one) it shows:
//   - a music bar looped with no pause: one unbroken tone across the seams;
//   - the same bar looped with pauses between its passes;
//   - the waiting queue: the device offers only a few voices, so a sound asked
//     for while they are all taken waits and starts when one frees up;
//   - an effect (an MP3 stream) stopped in mid-flight, which fades out instead
//     of clicking;
//   - effects at rising effects volumes.
// Then, alone: a piece whose file (Ogg Vorbis) carries loop points, played
// with three passes (the intro, the loop three times, the ending), the same
// piece as a WAV with pauses between its passes, and a playlist of two Ogg
// Vorbis tracks at a track interval of 0.
// It prints a timeline of what happens, in milliseconds from the start (the
// time axis of the picture). Without a sound card it renders the mix to demo.wav and draws a
// spectrogram of it, demo.png.
//
//   veltosound-demo [--device] [MATERIAL_DIR [OUT_DIR]]
//   veltosound-demo --help
//
// The material (see make_material.cpp) is made at build time by
// veltosound-demo-material.
#include <VeltoSound/VeltoSound.hpp>

#include "demo/Material.h"
#include "kit/AlsoftConfig.h"
#include "kit/Paths.h"
#include "kit/WaveAnalysis.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef VELTOSOUND_DEMO_MATERIAL
#define VELTOSOUND_DEMO_MATERIAL "demo-material"
#endif
#ifndef VELTOSOUND_DEMO_OUT
#define VELTOSOUND_DEMO_OUT "."
#endif

extern char** environ;

using namespace VeltoFX::VeltoSound;

namespace {

using Clock = std::chrono::steady_clock;

// The music: the playlist's own loop settings, and the gap the host sets.
constexpr int kTrackGapMs = 800;
constexpr int kMusicVolume = 50;

// The OpenAL voices the demo's device offers: one the sound system sets aside
// for background music, one for the playing track, two for everything else.
// A third sound at once has to wait for a voice.
constexpr int kVoices = 4;

// What the picture shows, top to bottom.
constexpr const char* kTitle =
    "VeltoSound demo   2640 Hz: an MP3 effect stopped in mid-flight fades out   1760 Hz: a bar looped 5 times with no "
    "pause (one band; its two ends are sharp, as a seamless loop has no fade), then with pauses   1320 Hz: booms at "
    "effects volume 20 to 100   990 Hz: a chime waits for a free voice, starts as boom 4 ends";
constexpr const char* kLegend =
    "Below 500 Hz: a playlist (theme A, FLAC, twice with a pause, a gap, theme B, Opus)   then 550 to 880 Hz: a "
    "piece with loop points (Ogg Vorbis), three passes (intro 550, the loop of 660 and 770 three times, ending 880), "
    "then as a WAV with pauses between its passes   then 370 and 490 Hz: a playlist of two Ogg Vorbis tracks at "
    "track interval 0";

// Milliseconds since the demo opened the device, and the printed timeline.
class Timeline {
public:
    int now() const
    {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count());
    }
    __attribute__((format(printf, 2, 3))) void say(const char* format, ...) const
    {
        std::printf("%6d ms  ", now());
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    Clock::time_point m_start = Clock::now();
};

// A source the demo watches, to say when its passes start and end. Seamless
// passes follow one another without a change of state, so only the passes that
// follow a silence are counted.
struct Watched {
    std::string label;
    xSoundSource* source = nullptr;
    int passes = 1;
    xSoundState last = SOUND_STOPPED;
    int pass = 0;
    int silentSince = -1; // ms, while silent between two passes
    int silences = 0;
    bool stoppedByHost = false;
    std::string onStart;  // said when it first starts
    std::string onFinish; // said when it finishes

    void look(const Timeline& timeline)
    {
        const xSoundState state = source->state();
        if (state == last)
            return;
        if (state == SOUND_PLAYING) {
            ++pass;
            if (pass == 1) {
                timeline.say("%s: starts%s", label.c_str(), onStart.c_str());
            } else {
                ++silences;
                timeline.say("%s: pass %d of %d, after %d ms of silence", label.c_str(), pass, passes,
                             timeline.now() - silentSince);
            }
        } else if (state == SOUND_STOPPED && last == SOUND_PLAYING && !stoppedByHost) {
            silentSince = timeline.now();
        } else if (state == SOUND_FINISHED) {
            timeline.say("%s: finished%s%s", label.c_str(),
                         passes > 1 && silences == 0 ? ", with no silence between its passes" : "", onFinish.c_str());
        }
        last = state;
    }
};

// A piece with loop points: its passes follow one another at pause 0 with no
// change of state, so its sections are named as its layout (Material.h) times
// them from the moment it starts.
struct Sections {
    std::string label;
    xSoundSource* source = nullptr;
    std::vector<std::pair<int, std::string>> marks; // ms from the start, what begins there
    int startedAt = -1;
    std::size_t next = 0;
    bool finished = false;

    void look(const Timeline& timeline)
    {
        const xSoundState state = source->state();
        if (startedAt < 0 && state == SOUND_PLAYING)
            startedAt = timeline.now();
        while (startedAt >= 0 && next < marks.size() && timeline.now() - startedAt >= marks[next].first)
            timeline.say("%s: %s", label.c_str(), marks[next++].second.c_str());
        if (!finished && state == SOUND_FINISHED) {
            finished = true;
            timeline.say("%s: finished", label.c_str());
        }
    }
};

std::vector<std::pair<int, std::string>> pieceMarks()
{
    auto ms = [](double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); };
    char text[160];
    std::vector<std::pair<int, std::string>> marks;
    std::snprintf(text, sizeof text, "starts: the intro, %.0f Hz", vsdemo::kIntroHz);
    marks.emplace_back(0, text);
    for (int loop = 1; loop <= vsdemo::kPiecePasses; ++loop) {
        if (loop == 1)
            std::snprintf(text, sizeof text, "loop 1 of %d, from its loop start (%.0f Hz, then %.0f Hz)",
                          vsdemo::kPiecePasses, vsdemo::kLoopHz[0], vsdemo::kLoopHz[1]);
        else
            std::snprintf(text, sizeof text, "loop %d of %d: from its loop end back to its loop start", loop,
                          vsdemo::kPiecePasses);
        marks.emplace_back(ms(vsdemo::kIntroSeconds + (loop - 1) * vsdemo::kLoopSeconds), text);
    }
    std::snprintf(text, sizeof text, "the ending, %.0f Hz", vsdemo::kEndingHz);
    marks.emplace_back(ms(vsdemo::kIntroSeconds + vsdemo::kPiecePasses * vsdemo::kLoopSeconds), text);
    return marks;
}

bool drawSpectrogram(const std::string& wav, const std::string& png)
{
    // Mono, 0-4 kHz: the music at the bottom, each effect on a line of its own.
    std::vector<std::string> args = {"sox", wav, "-n", "remix", "-", "rate", "8k", "spectrogram",
                                     "-o", png, "-x", "2000", "-y", "385", "-z", "80",
                                     "-t", kTitle, "-c", kLegend};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "demo: sox is not installed, so there is no picture (apt-get install sox)\n");
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "demo: sox could not draw %s\n", png.c_str());
        return false;
    }
    return true;
}

} // namespace

const char kUsage[] =
    "usage: veltosound-demo [--device] [MATERIAL_DIR [OUT_DIR]]\n"
    "\n"
    "Plays the demo over its background music and prints a timeline of its events.\n"
    "Without --device it renders the mix to OUT_DIR/demo.wav and draws its\n"
    "spectrogram, OUT_DIR/demo.png (with sox). With --device it plays on the audio\n"
    "device OpenAL chooses, under the user's own OpenAL Soft configuration\n"
    "(ALSOFT_CONF) if there is one, with 4 voices so that the waiting queue is heard.\n"
    "MATERIAL_DIR holds the sounds made at build time (default: the build's).\n";

int main(int argc, char** argv)
{
    bool device = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--device") == 0) {
            device = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "demo: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else {
            positional.push_back(argv[i]);
        }
    }
    const std::string material = vskit::absolutePath(positional.size() > 0 ? positional[0] : VELTOSOUND_DEMO_MATERIAL);
    const std::string outDir = vskit::absolutePath(positional.size() > 1 ? positional[1] : VELTOSOUND_DEMO_OUT);
    const std::string wav = outDir + "/demo.wav";
    const std::string png = outDir + "/demo.png";

    // The host, not the library, configures OpenAL Soft: it reads this file
    // (after the system's and the user's own) at its first call. The voice cap
    // holds on a sound card too, so that the waiting queue is heard there.
    {
        vskit::AlsoftConfig config;
        config.driver = device ? vskit::AlsoftConfig::Driver::Device : vskit::AlsoftConfig::Driver::Wave;
        config.waveFile = wav;
        config.sampleType = "int16";
        config.sources = kVoices;
        std::string error;
        const std::string path = outDir + "/demo-openal.conf";
        // On a device, the user's own configuration (ALSOFT_CONF: a backend, a
        // latency) comes first and stays in force; only the voice cap is added
        // after it, and OpenAL Soft takes the last value given for a key.
        const char* users = device ? std::getenv("ALSOFT_CONF") : nullptr;
        std::string text;
        if (users != nullptr && *users != '\0') {
            std::ifstream in(users);
            if (!in) {
                std::fprintf(stderr, "demo: cannot read ALSOFT_CONF %s\n", users);
                return 1;
            }
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            text += "\n";
        }
        const std::string ours = vskit::alsoftConfigText(config, error);
        if (ours.empty() || !(std::ofstream(path) << text << ours)) {
            std::fprintf(stderr, "demo: %s\n", error.empty() ? ("cannot write " + path).c_str() : error.c_str());
            return 1;
        }
        setenv("ALSOFT_CONF", path.c_str(), 1);
    }
    // A game opens its assets relative to its working directory.
    if (chdir(material.c_str()) != 0) {
        std::fprintf(stderr, "demo: no material in %s (build the demo first)\n", material.c_str());
        return 1;
    }

    // Multi-thread mode: the library's update thread runs the ticks; this
    // thread only steers and watches.
    const Timeline timeline;
    xSoundFXSystem* sound = createSoundFXSystem("", true);
    if (sound == nullptr) {
        std::fprintf(stderr, "demo: cannot create the sound system\n");
        return 1;
    }
    sound->setMusicVolume(kMusicVolume);
    sound->setFXVolume(20);

    xMusicSequence* music = sound->createMusicSequence();
    std::ifstream playlist("music.playlist");
    music->loadPlaylist(playlist);
    music->setTrackInterval(kTrackGapMs);
    music->setLoopMode(false);

    // The second playlist comes last: its tracks follow one another at a
    // track interval of 0.
    xMusicSequence* flow = sound->createMusicSequence();
    std::ifstream flowPlaylist("flow.playlist");
    flow->loadPlaylist(flowPlaylist);
    flow->setTrackInterval(0);
    flow->setLoopMode(false);

    std::vector<Watched> watched;
    for (const char* name : {"theme-a.flac", "theme-b.opus", "flow-a.ogg", "flow-b.ogg"}) {
        std::vector<xSoundSource*> found;
        if (sound->findSoundSources(name, found) == 0) {
            std::fprintf(stderr, "demo: the playlist's track %s did not load\n", name);
            for (xMusicSequence* sequence : {music, flow}) {
                sound->removeMusicSequence(sequence);
                delete sequence;
            }
            destorySoundFXSystem(sound);
            return 1;
        }
        Watched track;
        track.label = std::string("music ") + name;
        track.source = found.front();
        track.passes = watched.empty() ? 2 : 1;
        track.onFinish = watched.empty() ? "; the gap before the next track begins" : "";
        watched.push_back(track);
    }
    const std::size_t themeB = 1, flowB = 3;
    watched[flowB].onStart = ", the next track at interval 0";

    int failures = 0;

    // Opens a sound and starts it; the demo watches it unless it deletes itself.
    // Runs between two ticks (under the system's lock), so volume, source and
    // start land together.
    auto start = [&](const char* name, int type, int passes, int pauseMs, bool autoDelete) -> xSoundSource* {
        sound->lock();
        xSoundSource* s = sound->createSoundSource(name, type, true);
        const bool opened = s != nullptr && s->open(name);
        if (opened) {
            s->setAutoDelete(autoDelete);
            s->setLoop(passes, pauseMs);
        }
        const bool started = opened && s->play(0);
        sound->unlock();
        if (!opened) {
            ++failures;
            timeline.say("%s could not be opened", name);
            return nullptr;
        }
        if (!started)
            timeline.say("%s: asks for a voice, but all %d are taken: it waits in the queue", name, kVoices);
        return s;
    };
    auto watch = [&](const std::string& label, xSoundSource* s, int passes, const std::string& onStart) {
        if (s == nullptr)
            return;
        Watched w;
        w.label = label;
        w.source = s;
        w.passes = passes;
        w.onStart = onStart;
        watched.push_back(w);
    };
    int boomNumber = 0;
    auto boom = [&](int fxVolume) {
        timeline.say("boom %d at effects volume %d", ++boomNumber, fxVolume);
        sound->lock(); // the new volume reaches the boom before its first sample
        sound->setFXVolume(fxVolume);
        start("boom.wav", 0, 1, 0, true);
        sound->unlock();
    };
    xSoundSource* drone = nullptr;

    // Milliseconds after the music starts. Two voices are left for effects while
    // a track plays: the chime asks for one while the drone and boom 4 hold
    // them. Each effect but the booms plays between two volume changes, so its
    // level stays steady.
    struct Event {
        int atMs;
        std::function<void()> run;
    };
    const std::vector<Event> schedule = {
        {150, [&] { watch("bar-loop.wav (setLoop 5, 0)", start("bar-loop.wav", SOURCE_MUSIC, 5, 0, false), 5,
                          " (a 200 ms bar five times with no pause: one unbroken tone)"); }},
        {1250, [&] { boom(20); }},
        {1450, [&] { watch("bar.wav (setLoop 3, 200)", start("bar.wav", SOURCE_MUSIC, 3, 200, false), 3,
                           " (the same bar with 200 ms of silence between passes)"); }},
        {1900, [&] { boom(40); }},
        {2700, [&] { boom(60); }},
        {3400, [&] {
             sound->setFXVolume(80);
             timeline.say("effects volume 80");
             drone = start("drone.mp3", 0, 1, 0, false);
             watch("drone.mp3", drone, 1, " (an MP3 stream, 1.2 s long)");
         }},
        {3500, [&] { boom(80); }},
        {3550, [&] { watch("chime.wav", start("chime.wav", 0, 1, 0, false), 1,
                           ", now that boom 4 has finished and given its voice back"); }},
        {4150, [&] {
             if (drone == nullptr)
                 return;
             for (Watched& w : watched)
                 w.stoppedByHost = w.stoppedByHost || w.source == drone;
             drone->stop();
             timeline.say("drone.mp3: stopped in mid-flight, it fades out instead of clicking");
         }},
        {4350, [&] {
             if (drone == nullptr)
                 return;
             for (auto it = watched.begin(); it != watched.end(); ++it) {
                 if (it->source == drone) {
                     watched.erase(it);
                     break;
                 }
             }
             sound->destorySource(drone);
             drone = nullptr;
             timeline.say("drone.mp3: destroyed, its voice is free again");
         }},
        {4450, [&] { boom(100); }},
    };

    std::printf("VeltoSound demo: music at volume %d with a %d ms gap between tracks; %d OpenAL voices "
                "(sources = %d), one of them set aside for background music\n",
                kMusicVolume, kTrackGapMs, kVoices, kVoices);
    // The schedule counts from the start of the music.
    const int musicAt = timeline.now();
    timeline.say("the playlist starts");
    music->play();

    // After the first playlist and its effects, each part starts a moment
    // after the one before has finished, so that the picture keeps them apart.
    enum class Part { Effects, Piece, WavPiece, Flow, End } part = Part::Effects;
    int partAt = -1;
    Sections piece;
    piece.label = "intro-loop.ogg (setLoop 3, 0)";
    piece.marks = pieceMarks();
    int pieceAt = -1, flowAt = -1;
    xSoundSource* wavPiece = nullptr;
    std::size_t next = 0;
    int endAt = -1;
    while (timeline.now() - musicAt < 30000 && (endAt < 0 || timeline.now() < endAt)) {
        while (next < schedule.size() && timeline.now() - musicAt >= schedule[next].atMs)
            schedule[next++].run();
        for (Watched& w : watched)
            w.look(timeline);
        if (piece.source != nullptr)
            piece.look(timeline);
        const int now = timeline.now();
        if (part == Part::Effects && watched[themeB].last == SOUND_FINISHED && next == schedule.size()) {
            part = Part::Piece;
            partAt = now + 200;
        } else if (part == Part::Piece && partAt >= 0 && now >= partAt) {
            partAt = -1;
            pieceAt = now;
            piece.source = start("intro-loop.ogg", SOURCE_MUSIC, vsdemo::kPiecePasses, 0, false);
        } else if (part == Part::Piece && partAt < 0 && (piece.source == nullptr || piece.finished)) {
            part = Part::WavPiece;
            partAt = now + 200;
        } else if (part == Part::WavPiece && partAt >= 0 && now >= partAt) {
            partAt = -1;
            wavPiece = start("intro-loop.wav", SOURCE_MUSIC, vsdemo::kPiecePasses, vsdemo::kWavPiecePauseMs, false);
            watch("intro-loop.wav (setLoop 3, 300)", wavPiece, vsdemo::kPiecePasses,
                  " (its smpl loop: the intro and the loop, after each pause the loop again, the ending last)");
        } else if (part == Part::WavPiece && partAt < 0 &&
                   (wavPiece == nullptr || watched.back().last == SOUND_FINISHED)) {
            part = Part::Flow;
            partAt = now + 200;
        } else if (part == Part::Flow && partAt >= 0 && now >= partAt) {
            partAt = -1;
            flowAt = now;
            timeline.say("the second playlist starts: two tracks at track interval 0");
            flow->play();
        } else if (part == Part::Flow && partAt < 0 && watched[flowB].last == SOUND_FINISHED) {
            part = Part::End;
            endAt = now + 300;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (endAt < 0) {
        ++failures;
        std::printf("demo: the music did not finish in time\n");
    }

    // The host owns the sequences: unregister them, then delete them.
    // Destroying the system closes the device, which completes the WAV file,
    // and deletes the sources it still holds.
    for (xMusicSequence* sequence : {music, flow}) {
        sound->removeMusicSequence(sequence);
        delete sequence;
    }
    destorySoundFXSystem(sound);

    if (device)
        return failures == 0 ? 0 : 1;
    std::string error;
    if (!vskit::usePlainWaveHeader(wav, error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        ++failures;
    }
    // What the render holds at the joins of the piece and of the second
    // playlist: the timeline's clock started with the device, as the file did.
    // The silence before the first join is the music's own.
    const vskit::WaveFile rendered = vskit::readWave(wav);
    auto sayJoin = [&](const char* what, int atMs, double heard, double beforeFirstJoin) {
        if (atMs < 0 || !rendered.ok())
            return;
        const vskit::JoinSilence join =
            vskit::silenceAtJoins(rendered, atMs / 1000.0, atMs / 1000.0 + heard + 0.15, beforeFirstJoin);
        if (std::isfinite(join.samples))
            std::printf("Silence in the render at %s: %.0f samples (%.1f ms)\n", what, join.samples,
                        1000.0 * join.samples / rendered.rate);
    };
    std::printf("\n");
    sayJoin("the piece's loop points", pieceAt, vsdemo::kPieceHeard, vsdemo::kIntroSeconds + vsdemo::kLoopSeconds);
    sayJoin("the second playlist's track change", flowAt, 2 * vsdemo::kFlowSeconds, vsdemo::kFlowSeconds);
    const bool drawn = drawSpectrogram(wav, png);
    std::printf("Rendered: %s\n", wav.c_str());
    if (drawn)
        std::printf("Picture:  %s\n", png.c_str());
    return failures == 0 && drawn ? 0 : 1;
}
