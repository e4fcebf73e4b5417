// The player's loop: start a sound, tick the system, watch the sound's state.
#include "Player.h"

#include "PlaylistView.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

using VeltoFX::VeltoSound::SOUND_FINISHED;
using VeltoFX::VeltoSound::SOUND_NOT_OPENED;
using VeltoFX::VeltoSound::SOUND_PAUSED;
using VeltoFX::VeltoSound::SOUND_PLAYING;
using VeltoFX::VeltoSound::SOUND_STOPPED;
using VeltoFX::VeltoSound::xMusicSequence;
using VeltoFX::VeltoSound::xSoundSource;
using VeltoFX::VeltoSound::xSoundState;

namespace veltoplay {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string inPlaylistDir(const std::string& dir, const std::string& file)
{
    return file[0] == '/' || dir == "." ? file : dir + "/" + file;
}

// The system chooses the kind of source from the name (".ogg" anywhere makes a
// stream), so the name is built from what the file's content is.
std::string libraryName(const std::string& path, SoundKind kind)
{
    std::string stem = baseName(path);
    std::replace(stem.begin(), stem.end(), '.', '_');
    if (stem.size() > 100)
        stem.resize(100);
    return stem + kindExtension(kind);
}

// Passes a run asks for: -1 endless, any other count below 2 one pass.
int passTotal(int loop)
{
    return loop == -1 ? -1 : std::max(1, loop);
}

std::string passText(int pass, int total)
{
    return "pass " + std::to_string(pass) + (total > 0 ? "/" + std::to_string(total) : "");
}

// Counts the passes of a run from its state as seen after each tick. A pass
// begins when the sound starts playing; between passes it reports
// SOUND_STOPPED. A stream that goes on into its next pass without a pause may
// not stop at all, so without a pause a pass also begins when a whole pass's
// time has been played (with a margin for late ticks).
class PassWatch {
public:
    PassWatch() = default;
    PassWatch(double passSeconds, int pauseMs, int loop)
        : m_passMs(passSeconds * 1000.0), m_pauseMs(pauseMs), m_total(passTotal(loop))
    {
    }

    // True when a new pass began.
    bool observe(xSoundState state, int elapsedMs)
    {
        if (state != SOUND_PLAYING) {
            m_playing = false;
            return false;
        }
        bool begins = false;
        if (!m_playing) {
            begins = true;
            m_playedMs = 0.0;
        } else {
            m_playedMs += elapsedMs;
            if (m_pauseMs == 0 && m_passMs > 0.0 && m_playedMs >= m_passMs + 150.0) {
                begins = true;
                m_playedMs -= m_passMs;
            }
        }
        m_playing = true;
        if (begins && (m_total < 0 || m_pass < m_total)) {
            ++m_pass;
            return true;
        }
        return false;
    }

    int pass() const { return m_pass; }
    int total() const { return m_total; }

private:
    double m_passMs = 0.0;
    int m_pauseMs = 0;
    int m_total = 1;
    int m_pass = 0;
    bool m_playing = false;
    double m_playedMs = 0.0;
};

const char* stateText(xSoundState state, int pass)
{
    switch (state) {
    case SOUND_PLAYING: return "playing";
    case SOUND_PAUSED: return "paused";
    case SOUND_FINISHED: return "finished";
    case SOUND_NOT_OPENED: return "not opened";
    case SOUND_STOPPED: return pass > 0 ? "pause between passes" : "waiting for a voice";
    }
    return "?";
}

// What the sequence's dump tells: its tracks, its current index, whether it
// stopped. The interface has no other way to list a sequence's tracks.
struct SequenceView {
    std::vector<std::string> names;
    int current = 0;
    bool stopped = false;
};

SequenceView look(xMusicSequence& sequence)
{
    SequenceView view;
    std::ostringstream out;
    sequence.dump(out);
    std::istringstream in(out.str());
    std::string line;
    const std::string track = " No.";
    const std::string current = " current playing No.";
    while (std::getline(in, line)) {
        if (line == " playlist stopped") {
            view.stopped = true;
        } else if (line.compare(0, current.size(), current) == 0) {
            view.current = std::atoi(line.c_str() + current.size());
        } else if (line.compare(0, track.size(), track) == 0) {
            const std::size_t colon = line.find(" name: ");
            if (colon != std::string::npos)
                view.names.push_back(line.substr(colon + 7));
        }
    }
    return view;
}

// Changes the working directory for as long as it lives.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir)
    {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr && chdir(dir.c_str()) == 0)
            m_previous = cwd;
    }
    ~WorkingDirectory()
    {
        if (!m_previous.empty() && chdir(m_previous.c_str()) != 0) {
        }
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string m_previous;
};

} // namespace

Player::Player(VeltoFX::VeltoSound::xSoundFXSystem& system, Progress& progress, const std::atomic<bool>& stop)
    : m_system(system), m_progress(progress), m_stop(stop), m_lastTick(Clock::now())
{
}

int Player::tick()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastTick);
    m_lastTick += elapsed;
    const int ms = static_cast<int>(std::min<long long>(elapsed.count(), INT_MAX));
    m_system.update(ms);
    return ms;
}

bool Player::playFile(const std::string& path, const SoundFileInfo& info, int index, int count, int loop, int pause)
{
    const std::string label = "[" + std::to_string(index) + "/" + std::to_string(count) + "] " + baseName(path);
    // Registered, not auto-delete: after its run the source waits in the
    // stopped queue, so the pointer stays valid until it is destroyed below.
    // A music source, so that a stereo stream keeps its stereo image (the
    // library makes other streams positional, which is mono).
    xSoundSource* source = m_system.createSoundSource(libraryName(path, info.kind).c_str(), VeltoFX::VeltoSound::SOURCE_MUSIC, true);
    if (source == nullptr) {
        m_progress.warn("cannot create a sound source for " + path);
        return false;
    }
    if (!source->open(path.c_str())) {
        // The header was checked before: what fails here is the decoding itself.
        m_progress.warn("cannot decode " + path + " (" + kindName(info.kind) + ")");
        m_system.destorySource(source);
        return false;
    }
    source->setAutoDelete(false);
    source->setLoop(loop, pause);

    PassWatch watch(info.seconds, pause, loop);
    const int total = watch.total();
    const double runSeconds = total > 0 ? total * info.seconds + (total - 1) * pause / 1000.0 : 0.0;
    std::string length = info.seconds > 0 ? formatTime(info.seconds) : "?";
    m_progress.event(label + ": " + kindName(info.kind) + ", " + length + " a pass, " +
                     (total > 0 ? std::to_string(total) + (total == 1 ? " pass" : " passes") : "endless"));

    const Clock::time_point start = Clock::now();
    m_lastTick = start;
    if (!source->play(1))
        m_progress.event(label + ": waiting for a voice");
    xSoundState state = SOUND_STOPPED;
    while (!m_stop.load()) {
        const int elapsed = tick();
        state = source->state();
        if (watch.observe(state, elapsed))
            m_progress.event(label + ": " + passText(watch.pass(), total));
        if (state == SOUND_FINISHED || state == SOUND_NOT_OPENED)
            break;
        std::string line = label + "  " + stateText(state, watch.pass()) + "  " + formatTime(secondsSince(start));
        if (runSeconds > 0)
            line += " / " + formatTime(runSeconds);
        if (watch.pass() > 0)
            line += "  " + passText(watch.pass(), total);
        m_progress.status(line);
    }
    Played played;
    played.label = label;
    played.seconds = secondsSince(start);
    played.passes = watch.pass();
    played.complete = state == SOUND_FINISHED;
    m_played.push_back(played);
    m_progress.status(label + "  " + (played.complete ? "finished" : "stopped") + "  " + formatTime(played.seconds), true);
    m_progress.endStatus();
    m_progress.event(label + ": " + (played.complete ? "finished" : "stopped") + " after " + formatTime(played.seconds));
    m_system.destorySource(source);
    m_heard = m_heard || played.passes > 0;
    // Its header promised sound (see inspectSoundFile), but the library
    // decoded none: a stream whose pages hold no decodable audio.
    if (played.complete && played.passes == 0) {
        m_progress.warn(path + ": no sound: the library decoded no audio from it");
        return false;
    }
    return played.complete;
}

Player::ListResult Player::playPlaylist(const std::string& path, int rounds, int gapMs)
{
    std::vector<PlaylistEntry> entries;
    {
        std::ifstream in(path);
        entries = readPlaylistEntries(in);
    }
    const std::string dir = directoryOf(path);
    ListResult result;
    result.sections = static_cast<int>(entries.size());
    auto sectionName = [&](std::size_t i) {
        return std::to_string(i + 1) + " (" + (entries[i].name.empty() ? "no name" : entries[i].name) + ")";
    };
    // Say why a section will be skipped; the sequence skips it silently. One
    // that holds no sound becomes a track, but plays as silence.
    enum class Section { Loads, Silent, Skipped };
    std::vector<Section> sections(entries.size(), Section::Skipped);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PlaylistEntry& e = entries[i];
        const std::string which = "playlist track " + sectionName(i);
        const bool ogg = e.name.find(".ogg") != std::string::npos || e.name.find(".oga") != std::string::npos;
        if (!ogg && e.name.find(".wav") == std::string::npos) {
            m_progress.warn(which + ": the name has none of .ogg, .oga and .wav; skipped");
            continue;
        }
        if (e.file.empty()) {
            m_progress.warn(which + ": no file; skipped");
            continue;
        }
        SoundFileInfo info;
        const std::string error = inspectSoundFile(inPlaylistDir(dir, e.file), info);
        if (!error.empty()) {
            m_progress.warn(which + ": " + error + "; skipped");
        } else if (ogg != (info.kind == SoundKind::OggVorbis)) {
            m_progress.warn(which + ": the name makes it " + (ogg ? "an Ogg Vorbis stream" : "a WAV sound") +
                            " but the file is " + kindName(info.kind) + "; skipped");
        } else if (info.empty) {
            m_progress.warn(which + ": no sound: " + emptyText(info.kind) + "; it plays as silence");
            sections[i] = Section::Silent;
        } else {
            sections[i] = Section::Loads;
        }
    }

    xMusicSequence* sequence = m_system.createMusicSequence();
    if (sequence == nullptr) {
        result.noPlayableTrack = true;
        return result;
    }
    {
        // The tracks' files are named relative to the playlist.
        std::ifstream in(path);
        WorkingDirectory inPlaylistDir(dir);
        sequence->loadPlaylist(in);
    }
    SequenceView view = look(*sequence);
    const int count = static_cast<int>(view.names.size());
    if (count == 0) {
        m_system.removeMusicSequence(sequence);
        delete sequence;
        result.noPlayableTrack = true;
        return result;
    }
    // Which track each section became: the sequence keeps the sections it
    // could open, in file order. Should the checks above disagree with the
    // library, match by name alone.
    std::vector<int> trackOf(entries.size(), -1);
    for (bool trustChecks : {true, false}) {
        int next = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            trackOf[i] = -1;
            if ((!trustChecks || sections[i] != Section::Skipped) && next < count &&
                view.names[static_cast<std::size_t>(next)] == entries[i].name)
                trackOf[i] = next++;
        }
        if (next == count)
            break;
    }
    std::vector<bool> silentTrack(static_cast<std::size_t>(count), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (trackOf[i] >= 0)
            silentTrack[static_cast<std::size_t>(trackOf[i])] = sections[i] == Section::Silent;
        else if (sections[i] != Section::Skipped)
            m_progress.warn("playlist track " + sectionName(i) + ": the library could not open it; skipped");
    }
    std::vector<bool> heard(static_cast<std::size_t>(count), false);
    std::vector<xSoundSource*> tracks;
    std::vector<PlaylistEntry> settings;
    for (const std::string& name : view.names) {
        std::vector<xSoundSource*> found;
        m_system.findSoundSources(name.c_str(), found);
        tracks.push_back(found.empty() ? nullptr : found.front());
        PlaylistEntry setting;
        for (const PlaylistEntry& e : entries)
            if (e.name == name)
                setting = e; // a later section of the same name set the shared source last
        settings.push_back(setting);
    }
    m_progress.event("playlist " + baseName(path) + ": " + std::to_string(count) + (count == 1 ? " track" : " tracks") +
                     ", " + std::to_string(gapMs) + " ms between tracks, " +
                     (rounds < 0 ? std::string("endless") : std::to_string(rounds) + (rounds == 1 ? " round" : " rounds")));

    sequence->setTrackInterval(gapMs);
    sequence->setLoopMode(rounds < 0);
    m_lastTick = Clock::now();
    sequence->play();

    int round = 1;
    int current = -1;
    PassWatch watch;
    Played track;
    bool started = false;
    bool anyStarted = false;
    xSoundState state = SOUND_STOPPED;
    Clock::time_point trackStart = Clock::now();
    Clock::time_point gapStart = Clock::now();

    auto endTrack = [&]() {
        if (!started)
            return;
        track.seconds = secondsSince(trackStart);
        track.passes = watch.pass();
        track.complete = state == SOUND_FINISHED;
        m_played.push_back(track);
        m_progress.status(track.label + "  " + (track.complete ? "finished" : "stopped") + "  " + formatTime(track.seconds), true);
        m_progress.endStatus();
        m_progress.event(track.label + ": " + (track.complete ? "finished" : "stopped") + " after " + formatTime(track.seconds));
        started = false;
        gapStart = Clock::now();
    };

    while (!m_stop.load()) {
        const int elapsed = tick();
        view = look(*sequence);
        if (view.stopped) {
            endTrack();
            if (rounds > 0 && round >= rounds)
                break;
            ++round;
            m_progress.event("playlist: round " + std::to_string(round));
            sequence->play();
            current = -1;
            continue;
        }
        if (view.current != current) {
            endTrack();
            current = view.current;
            if (current < count) {
                const PlaylistEntry& s = settings[static_cast<std::size_t>(current)];
                SoundFileInfo info;
                if (!s.file.empty())
                    inspectSoundFile(inPlaylistDir(dir, s.file), info);
                watch = PassWatch(info.seconds, s.pauseTime, s.loop);
                track = Played();
                track.label = "track " + std::to_string(current + 1) + "/" + std::to_string(count) + " " +
                              view.names[static_cast<std::size_t>(current)];
            }
        }
        std::string line;
        if (current >= count || tracks[static_cast<std::size_t>(current)] == nullptr) {
            line = "playlist  gap after the last track  " + formatTime(secondsSince(gapStart));
        } else {
            state = tracks[static_cast<std::size_t>(current)]->state();
            if (watch.observe(state, elapsed)) {
                if (!started) {
                    const std::string after = anyStarted ? " after a gap of " + formatTime(secondsSince(gapStart)) : "";
                    started = true;
                    anyStarted = true;
                    heard[static_cast<std::size_t>(current)] = true;
                    m_heard = m_heard || !silentTrack[static_cast<std::size_t>(current)];
                    trackStart = Clock::now();
                    m_progress.event(track.label + ": playing" + after + ", " + passText(watch.pass(), watch.total()));
                } else {
                    m_progress.event(track.label + ": " + passText(watch.pass(), watch.total()));
                }
            }
            if (started)
                line = track.label + "  " + stateText(state, watch.pass()) + "  " + formatTime(secondsSince(trackStart)) +
                       "  " + passText(watch.pass(), watch.total());
            else
                line = track.label + "  " + (anyStarted ? "gap " : "starting ") + formatTime(secondsSince(gapStart));
        }
        if (round > 1)
            line += "  round " + std::to_string(round);
        m_progress.status(line);
    }
    if (m_stop.load()) {
        sequence->stop();
        endTrack();
    }
    m_system.removeMusicSequence(sequence);
    delete sequence;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int t = trackOf[i];
        if (t < 0 || !heard[static_cast<std::size_t>(t)] || silentTrack[static_cast<std::size_t>(t)])
            result.missed.push_back(sectionName(i));
    }
    return result;
}

} // namespace veltoplay
