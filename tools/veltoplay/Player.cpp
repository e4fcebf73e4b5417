// The player's loop: start a sound, tick the system, watch the sound's state.
#include "Player.h"

#include "DeviceWatch.h"

#include "music/Playlist.h"
#include "music/SequenceDump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

namespace veltoplay {

using namespace VeltoFX::VeltoSound;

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

// The system chooses the kind of source from the name (".ogg", ".opus",
// ".flac" or ".mp3" anywhere makes a stream), so the name is built from what
// the file's content is.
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
xSequenceDumpView look(xMusicSequence& sequence)
{
    std::ostringstream out;
    sequence.dump(out);
    return readSequenceDump(out.str());
}

// The playlist's sections, their names lower-cased as the system stores them.
std::vector<xPlaylistTrack> readSections(const std::string& text)
{
    std::istringstream in(text);
    std::vector<xPlaylistTrack> sections = readPlaylistSections(in);
    for (xPlaylistTrack& section : sections)
        for (char& c : section.name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    return sections;
}

std::string sectionName(const std::vector<xPlaylistTrack>& entries, std::size_t i)
{
    return std::to_string(i + 1) + " (" + (entries[i].name.empty() ? "no name" : entries[i].name) + ")";
}

// What the player expects of a section before the sequence loads it.
enum class Section { Loads, Silent, Skipped };

// Says why a section will be skipped; the sequence skips it silently. One
// that holds no sound becomes a track, but plays as silence.
std::vector<Section> checkSections(const std::vector<xPlaylistTrack>& entries, const std::string& dir, Progress& progress)
{
    std::vector<Section> sections(entries.size(), Section::Skipped);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const xPlaylistTrack& e = entries[i];
        const std::string which = "playlist track " + sectionName(entries, i);
        if (!e.refused.empty()) {
            progress.warn(which + ": " + e.refused + "; skipped");
            continue;
        }
        // The names the library streams or loads (in any letter case).
        std::string lower = e.name;
        for (char& c : lower)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        bool ogg = false;  // a stream
        for (const char* extension : {".ogg", ".oga", ".opus", ".flac", ".mp3"})
            ogg = ogg || lower.find(extension) != std::string::npos;
        if (!ogg && lower.find(".wav") == std::string::npos) {
            progress.warn(which + ": the name has none of .ogg, .oga, .opus, .flac, .mp3 and .wav; skipped");
            continue;
        }
        if (e.file.empty()) {
            progress.warn(which + ": no file; skipped");
            continue;
        }
        SoundFileInfo info;
        const std::string error = inspectSoundFile(inPlaylistDir(dir, e.file), info, false);
        if (!error.empty()) {
            progress.warn(which + ": " + error + "; skipped");
        } else if (ogg != isStream(info.kind)) {
            progress.warn(which + ": the name makes it " + (ogg ? "a stream" : "a WAV sound") +
                          " but the file is " + kindName(info.kind) + "; skipped");
        } else if (info.pipe) {
            // Left unread for the library, which opens the track by its name.
            sections[i] = Section::Loads;
        } else if (info.empty || info.silent) {
            progress.warn(which + ": no sound: " + (info.empty ? emptyText(info.kind) : silentText()) +
                          "; it plays as silence");
            sections[i] = Section::Silent;
        } else {
            sections[i] = Section::Loads;
        }
    }
    return sections;
}

// Which track each section became (-1: none): the sequence keeps the sections
// it could open, in file order. Should the checks disagree with the library,
// match by name alone.
std::vector<int> trackOfSection(const std::vector<xPlaylistTrack>& entries, const std::vector<Section>& sections,
                                const std::vector<std::string>& names)
{
    const int count = static_cast<int>(names.size());
    std::vector<int> trackOf(entries.size(), -1);
    for (bool trustChecks : {true, false}) {
        int next = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            trackOf[i] = -1;
            if ((!trustChecks || sections[i] != Section::Skipped) && next < count &&
                names[static_cast<std::size_t>(next)] == entries[i].name)
                trackOf[i] = next++;
        }
        if (next == count)
            break;
    }
    return trackOf;
}

// The current track of a playlist as seen after each tick: when it is first
// heard, its passes, its end, and the gap before the next one. Each track
// that was heard goes into played when it ends.
class TrackWatch {
public:
    TrackWatch(Progress& progress, std::vector<Played>& played)
        : m_progress(progress), m_played(played), m_gapStart(Clock::now())
    {
    }

    // The sequence moved on to another track.
    void select(const std::string& label, const PassWatch& watch)
    {
        m_watch = watch;
        m_track = Played();
        m_track.label = label;
    }

    // The track's state after a tick. True when the track was heard for the
    // first time.
    bool observe(xSoundState state, int elapsedMs)
    {
        m_state = state;
        if (!m_watch.observe(state, elapsedMs))
            return false;
        const std::string passes = passText(m_watch.pass(), m_watch.total());
        if (m_started) {
            m_progress.event(m_track.label + ": " + passes);
            return false;
        }
        const std::string after = m_anyStarted ? " after a gap of " + formatTime(secondsSince(m_gapStart)) : "";
        m_started = true;
        m_anyStarted = true;
        m_trackStart = Clock::now();
        m_progress.event(m_track.label + ": playing" + after + ", " + passes);
        return true;
    }

    // Ends the track, if it was heard; the gap begins.
    void end()
    {
        if (!m_started)
            return;
        m_track.seconds = secondsSince(m_trackStart);
        m_track.passes = m_watch.pass();
        m_track.complete = m_state == SOUND_FINISHED;
        m_played.push_back(m_track);
        const std::string how = m_track.complete ? "finished" : "stopped";
        m_progress.status(m_track.label + "  " + how + "  " + formatTime(m_track.seconds), true);
        m_progress.endStatus();
        m_progress.event(m_track.label + ": " + how + " after " + formatTime(m_track.seconds));
        m_started = false;
        m_gapStart = Clock::now();
    }

    std::string statusLine() const
    {
        if (!m_started)
            return m_track.label + "  " + (m_anyStarted ? "gap " : "starting ") + formatTime(secondsSince(m_gapStart));
        return m_track.label + "  " + stateText(m_state, m_watch.pass()) + "  " + formatTime(secondsSince(m_trackStart)) +
               "  " + passText(m_watch.pass(), m_watch.total());
    }

    std::string lastGapLine() const { return "playlist  gap after the last track  " + formatTime(secondsSince(m_gapStart)); }

private:
    Progress& m_progress;
    std::vector<Played>& m_played;
    PassWatch m_watch;
    Played m_track;
    bool m_started = false;
    bool m_anyStarted = false;
    xSoundState m_state = SOUND_STOPPED;
    Clock::time_point m_trackStart;
    Clock::time_point m_gapStart;
};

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
    watchDevice(now);
    return ms;
}

void Player::watchDevice(Clock::time_point now)
{
    if (outputConnected()) {
        if (m_outputLost)
            m_progress.event("veltoplay: the audio device is back; playing on");
        m_outputLost = false;
        return;
    }
    if (!m_outputLost) {
        m_outputLost = true;
        m_lostAt = now;
        m_progress.event("veltoplay: the audio device went away; waiting up to " +
                         std::to_string(kDeviceWaitSeconds) + " s for it to come back");
    } else if (now - m_lostAt >= std::chrono::seconds(kDeviceWaitSeconds)) {
        m_deviceGone = true;
    }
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
    xALSoundSource* al = static_cast<xALSoundSource*>(source);
    const bool opened = info.inMemory() ? al->openMemory(info.image.data(), static_cast<int>(info.image.size()))
                                        : source->open(path.c_str());
    if (!opened) {
        m_progress.warn("cannot play " + path + ": " + openFailure(path, info));
        m_system.destorySource(source);
        return false;
    }
    source->setAutoDelete(false);
    source->setLoop(loop, pause);

    PassWatch watch(info.seconds, pause, loop);
    const int total = watch.total();
    const double runSeconds = total > 0 ? total * info.seconds + (total - 1) * pause / 1000.0 : 0.0;
    std::string length = (info.seconds > 0 ? formatTime(info.seconds) : "?") + " a pass";
    if (info.promisedSeconds > 0)
        length += " (the file is cut: its header promises " + formatTime(info.promisedSeconds) + ")";
    m_progress.event(label + ": " + kindName(info.kind) + ", " + length + ", " +
                     (total > 0 ? std::to_string(total) + (total == 1 ? " pass" : " passes") : "endless"));

    const Clock::time_point start = Clock::now();
    m_lastTick = start;
    if (!source->play(1))
        m_progress.event(label + ": waiting for a voice");
    xSoundState state = SOUND_STOPPED;
    while (!stopping()) {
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
    played.silent = info.silent;
    m_played.push_back(played);
    m_progress.status(label + "  " + (played.complete ? "finished" : "stopped") + "  " + formatTime(played.seconds), true);
    m_progress.endStatus();
    m_progress.event(label + ": " + (played.complete ? "finished" : "stopped") + " after " + formatTime(played.seconds));
    m_system.destorySource(source);
    m_heard = m_heard || (played.passes > 0 && !info.silent);
    // Its header promised sound (see inspectSoundFile), but the library
    // decoded none: a stream whose pages hold no decodable audio.
    if (played.complete && played.passes == 0) {
        m_progress.warn(path + ": no sound: the library decoded no audio from it");
        return false;
    }
    if (played.complete && info.silent) {
        m_progress.warn(path + ": no sound: " + silentText());
        return false;
    }
    return played.complete;
}

void Player::drain(int ms)
{
    const Clock::time_point start = Clock::now();
    m_lastTick = start;
    while (secondsSince(start) * 1000.0 < ms)
        tick();
}

Player::ListResult Player::playPlaylist(const std::string& path, const std::string& text, int rounds, int gapMs)
{
    const std::vector<xPlaylistTrack> entries = readSections(text);
    // A playlist that comes through a pipe names its files from here.
    struct stat st {};
    const std::string dir = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? directoryOf(path) : ".";
    ListResult result;
    result.sections = static_cast<int>(entries.size());
    const std::vector<Section> sections = checkSections(entries, dir, m_progress);

    xMusicSequence* sequence = m_system.createMusicSequence();
    if (sequence == nullptr) {
        result.noPlayableTrack = true;
        return result;
    }
    {
        // The tracks' files are named relative to the playlist.
        std::istringstream in(text);
        WorkingDirectory inPlaylistDir(dir);
        sequence->loadPlaylist(in);
    }
    xSequenceDumpView view = look(*sequence);
    const int count = static_cast<int>(view.names.size());
    if (count == 0) {
        m_system.removeMusicSequence(sequence);
        delete sequence;
        result.noPlayableTrack = true;
        return result;
    }
    const std::vector<int> trackOf = trackOfSection(entries, sections, view.names);
    std::vector<bool> silentTrack(static_cast<std::size_t>(count), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (trackOf[i] >= 0)
            silentTrack[static_cast<std::size_t>(trackOf[i])] = sections[i] == Section::Silent;
        else if (sections[i] != Section::Skipped) {
            const std::string file = inPlaylistDir(dir, entries[i].file);
            SoundFileInfo info;
            inspectSoundFile(file, info, false);
            m_progress.warn("playlist track " + sectionName(entries, i) + ": the library could not open " + file + ": " +
                            openFailure(file, info) + "; skipped");
        }
    }
    std::vector<bool> heard(static_cast<std::size_t>(count), false);
    std::vector<xSoundSource*> tracks;
    std::vector<xPlaylistTrack> settings;
    for (const std::string& name : view.names) {
        std::vector<xSoundSource*> found;
        m_system.findSoundSources(name.c_str(), found);
        tracks.push_back(found.empty() ? nullptr : found.front());
        xPlaylistTrack setting;
        for (const xPlaylistTrack& e : entries)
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
    TrackWatch watch(m_progress, m_played);
    while (!stopping()) {
        const int elapsed = tick();
        view = look(*sequence);
        if (view.stopped) {
            watch.end();
            if (rounds > 0 && round >= rounds)
                break;
            ++round;
            m_progress.event("playlist: round " + std::to_string(round));
            sequence->play();
            current = -1;
            continue;
        }
        if (view.current != current) {
            watch.end();
            current = view.current;
            if (current < count) {
                const xPlaylistTrack& s = settings[static_cast<std::size_t>(current)];
                SoundFileInfo info;
                if (!s.file.empty())
                    inspectSoundFile(inPlaylistDir(dir, s.file), info, false);
                watch.select("track " + std::to_string(current + 1) + "/" + std::to_string(count) + " " +
                                 view.names[static_cast<std::size_t>(current)],
                             PassWatch(info.seconds, s.pauseTime, s.loop));
            }
        }
        std::string line;
        if (current >= count || tracks[static_cast<std::size_t>(current)] == nullptr) {
            line = watch.lastGapLine();
        } else {
            const std::size_t t = static_cast<std::size_t>(current);
            if (watch.observe(tracks[t]->state(), elapsed)) {
                heard[t] = true;
                m_heard = m_heard || !silentTrack[t];
            }
            line = watch.statusLine();
        }
        if (round > 1)
            line += "  round " + std::to_string(round);
        m_progress.status(line);
    }
    if (stopping()) {
        sequence->stop();
        watch.end();
    }
    m_system.removeMusicSequence(sequence);
    delete sequence;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int t = trackOf[i];
        if (t < 0 || !heard[static_cast<std::size_t>(t)] || silentTrack[static_cast<std::size_t>(t)])
            result.missed.push_back(sectionName(entries, i));
    }
    return result;
}

} // namespace veltoplay
