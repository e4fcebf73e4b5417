// veltoplay: plays WAV files and streams (Ogg Vorbis, Opus, FLAC, MP3), or a
// playlist, through VeltoSound's C++ interface, as a game would; renders to a
// WAV file on request or when there is no audio device.
#include "Options.h"
#include "Output.h"
#include "DeviceWatch.h"
#include "Player.h"
#include "Progress.h"
#include "RenderTarget.h"
#include "SoundFile.h"

#include "kit/AlsoftConfig.h"
#include "kit/Paths.h"

#include <VeltoSound/VeltoSound.hpp>

#include <AL/alc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace veltoplay;

namespace {

constexpr const char* kNoDeviceVariable = "VELTOPLAY_NO_AUDIO_DEVICE";

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onStopSignal(int)
{
    g_stop.store(true);
}

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int fail(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "veltoplay: %s\n", message.c_str());
    return 1;
}

// OpenAL Soft reads its configuration once per process, so rendering to a file
// after the device failed needs a fresh process: run again with --out.
int renderInstead(int argc, char** argv, const std::string& out)
{
    std::vector<char*> args;
    args.push_back(argv[0]);
    std::string outOption = "--out";
    std::string outValue = out;
    args.push_back(&outOption[0]);
    args.push_back(&outValue[0]);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fflush(stdout);
    // Tells the new process why it renders, so that it says so once.
    setenv(kNoDeviceVariable, "1", 1);
    execv("/proc/self/exe", args.data());
    return fail(std::string("cannot run again to render to a file: ") + std::strerror(errno));
}

std::string plural(int n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string join(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// "2 of 3 files did not play: a.wav, b.ogg", in the order they were given.
std::string notPlayedText(const std::vector<std::string>& files, const std::vector<bool>& notPlayed)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (notPlayed[i])
            names.push_back(files[i]);
    return std::to_string(names.size()) + " of " + plural(static_cast<int>(files.size()), "file", "files") +
           " did not play: " + join(names);
}

// Read once, whole: the playlist may be a pipe.
bool readPlaylistText(const std::string& path, std::string& text, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open playlist " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        error = "cannot read playlist " + path + ": " + std::strerror(errno);
        return false;
    }
    text = all.str();
    return true;
}

// The last sound's end comes out of the device a few mixing periods after the
// source has stopped: three periods of the device, and a little more.
int drainMilliseconds()
{
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    ALCint refresh = 0;
    if (device != nullptr)
        alcGetIntegerv(device, ALC_REFRESH, 1, &refresh);
    const int period = refresh > 0 ? (1000 + refresh - 1) / refresh : 50;
    return 3 * period + 20;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "veltoplay: %s\nTry 'veltoplay --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }

    // A file that cannot be used is named now and the others still play; only
    // when none can is no output opened. A pipe is read only once the device is
    // open: without one this process runs again, and what it had read of the
    // pipe would be lost to the new one.
    std::vector<SoundFileInfo> infos(options.files.size());
    std::vector<bool> usable(options.files.size(), false);
    std::vector<bool> notPlayed(options.files.size(), false);
    const auto check = [&](std::size_t i, bool readPipe) {
        const std::string& file = options.files[i];
        infos[i] = SoundFileInfo();
        std::string problem = inspectSoundFile(file, infos[i], readPipe);
        if (problem.empty() && infos[i].empty)
            problem = "cannot play " + file + ": no sound: " + emptyText(infos[i].kind);
        usable[i] = problem.empty();
        notPlayed[i] = !usable[i];
        if (!usable[i]) {
            std::fflush(stdout);
            std::fprintf(stderr, "veltoplay: %s\n", problem.c_str());
            infos[i] = SoundFileInfo();
        }
    };
    const auto noneUsable = [&] { return !options.files.empty() && std::count(usable.begin(), usable.end(), true) == 0; };
    for (std::size_t i = 0; i < options.files.size(); ++i)
        check(i, false);
    if (noneUsable())
        return fail(notPlayedText(options.files, notPlayed));
    std::string playlistText;
    bool playlistPipe = false;
    if (!options.playlist.empty()) {
        struct stat st {};
        if (stat(options.playlist.c_str(), &st) != 0)
            return fail("cannot open playlist " + options.playlist + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode))
            return fail("cannot read playlist " + options.playlist + ": it is a directory");
        playlistPipe = !S_ISREG(st.st_mode);
        if (!playlistPipe && !readPlaylistText(options.playlist, playlistText, error))
            return fail(error);
    }

    const std::string out = options.out.empty() ? "" : vskit::absolutePath(options.out);
    RenderTarget target;
    std::string config;
    if (!out.empty()) {
        if (!target.prepare(out, error))
            return fail(error);
        std::string warning;
        config = writeWaveConfig(target.writePath(), options.rate, options.floatSamples, warning, error);
        if (config.empty())
            return fail(error);
        if (!warning.empty())
            std::fprintf(stderr, "veltoplay: %s\n", warning.c_str());
    }

    installStopHandlers();
    Progress progress(isatty(STDOUT_FILENO) == 1);
    VeltoFX::VeltoSound::xSoundFXSystem* system = createSoundFXSystem("", false);
    if (!config.empty())
        unlink(config.c_str()); // read by now
    if (system == nullptr)
        return fail("cannot create the sound system");
    if (alcGetCurrentContext() == nullptr) {
        destorySoundFXSystem(system);
        if (!out.empty())
            return fail("cannot render to " + out + ": OpenAL could not open it for writing");
        return renderInstead(argc, argv, vskit::absolutePath("veltoplay.wav"));
    }
    if (std::getenv(kNoDeviceVariable) != nullptr) {
        unsetenv(kNoDeviceVariable);
        progress.note("veltoplay: no audio device could be opened; rendering to " + out + " instead");
    } else if (!out.empty()) {
        progress.note("veltoplay: rendering to " + out);
    }

    for (std::size_t i = 0; i < options.files.size(); ++i)
        if (usable[i] && infos[i].pipe)
            check(i, true);
    if (noneUsable() || (playlistPipe && !readPlaylistText(options.playlist, playlistText, error))) {
        destorySoundFXSystem(system);
        return fail(noneUsable() ? notPlayedText(options.files, notPlayed) : error);
    }

    system->setFXVolume(options.volume);
    system->setMusicVolume(options.volume);

    Player player(*system, progress, g_stop);
    const auto start = std::chrono::steady_clock::now();
    // Everything played when every file played all its passes with sound, or
    // every [MUSIC] section of the playlist was heard as a track.
    Player::ListResult list;
    if (options.playlist.empty()) {
        const int count = static_cast<int>(options.files.size());
        for (int i = 0; i < count && !player.stopping(); ++i) {
            const std::size_t at = static_cast<std::size_t>(i);
            if (!usable[at])
                continue;
            const std::string& file = options.files[at];
            if (!player.playFile(file, infos[at], i + 1, count, options.loop, options.pause) && !player.stopping())
                notPlayed[at] = true;
        }
    } else {
        list = player.playPlaylist(options.playlist, playlistText, options.loop, options.gap);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A device (a sound server) also plays the end only after its latency.
    player.drain(std::max(drainMilliseconds(), out.empty() ? outputLatencyMs() : 0));
    // Closes the device: only then is a WAV being rendered complete.
    destorySoundFXSystem(system);
    progress.endStatus();
    // A run that played nothing leaves no output (and an earlier file as it was).
    bool outputKept = false;
    if (!out.empty()) {
        if (player.heard() && !vskit::usePlainWaveHeader(target.writePath(), error))
            progress.warn(error);
        if (!player.heard())
            target.discard();
        else if (target.keep(error))
            outputKept = true;
        else
            progress.warn(error);
    }

    if (list.noPlayableTrack)
        return fail("no playable track in playlist " + options.playlist);
    const bool interrupted = player.interrupted();
    if (interrupted)
        progress.note("veltoplay: interrupted");
    const std::vector<Played>& played = player.played();
    const int failed = static_cast<int>(std::count(notPlayed.begin(), notPlayed.end(), true));
    progress.note("Played " + plural(static_cast<int>(played.size()), "sound", "sounds") + " in " +
                  formatTime(seconds) + (failed > 0 ? " (" + plural(failed, "file", "files") + " could not be played)" : "") + ":");
    for (const Played& p : played)
        progress.note("  " + p.label + "  " + formatTime(p.seconds) + "  " + plural(p.passes, "pass", "passes") +
                      (!p.complete ? "  (stopped)" : p.passes == 0 || p.silent ? "  (no sound)" : ""));
    if (!out.empty() && !player.heard())
        progress.note("Output: none, nothing played" + (target.direct() ? "" : "; " + out + " was not written"));
    if (outputKept) {
        const Levels levels = measureWave(out);
        if (levels.error.empty())
            progress.note("Output: " + out + "  " + formatTime(levels.seconds) + "  peak " + formatLevel(levels.peak) +
                          "  RMS " + formatLevel(levels.rms));
        else
            progress.warn("cannot read the output " + out + ": " + levels.error);
    }

    if (interrupted)
        return 130;
    if (player.deviceGone())
        return fail("the audio device went away and none came back within " +
                    std::to_string(Player::kDeviceWaitSeconds) + " s: the sound was not all heard");
    if (failed > 0)
        return fail(notPlayedText(options.files, notPlayed));
    if (!list.missed.empty())
        return fail("playlist " + options.playlist + ": " + std::to_string(list.missed.size()) + " of " +
                    plural(list.sections, "track", "tracks") + " did not play: " + join(list.missed));
    return 0;
}
