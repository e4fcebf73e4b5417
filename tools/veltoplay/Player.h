// Plays files and playlists through the library's C++ interface, in
// single-thread mode: the player's loop is the game loop that drives the tick.
#pragma once

#include "Progress.h"
#include "SoundFile.h"

#include <VeltoSound/VeltoSound.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace veltoplay {

struct Played {
    std::string label;
    double seconds = 0.0; // wall time from its start to its end
    int passes = 0;
    bool complete = false; // ran all its passes
    bool silent = false;   // every sample of it is silent
};

class Player {
public:
    Player(VeltoFX::VeltoSound::xSoundFXSystem& system, Progress& progress, const std::atomic<bool>& stop);

    // Plays one file for all its passes. True when it played: the library
    // opened it, it finished on its own and a pass was heard; false, with a
    // warning, when it could not be opened, played as silence or was stopped.
    bool playFile(const std::string& path, const SoundFileInfo& info, int index, int count, int loop, int pause);

    struct ListResult {
        bool noPlayableTrack = false;
        int sections = 0;                // [MUSIC] sections in the file
        std::vector<std::string> missed; // "2 (song.mp3)": sections that did not play
    };
    // Plays a playlist rounds times (-1 endless) with gapMs between tracks. A
    // section played when it became a track of the sequence and was heard.
    // text is the playlist's content, read once (the file may be a pipe).
    ListResult playPlaylist(const std::string& path, const std::string& text, int rounds, int gapMs);

    // Goes on ticking for ms milliseconds. The device puts out the last
    // milliseconds of a sound a period or two after its source has stopped,
    // so closing it right when the last sound ends cuts that end off.

    void drain(int ms);

    const std::vector<Played>& played() const { return m_played; }
    bool interrupted() const { return m_stop.load(); }
    // The audio device went away and no output came back within
    // kDeviceWaitSeconds: what was playing stopped.
    bool deviceGone() const { return m_deviceGone; }
    static constexpr int kDeviceWaitSeconds = 10;
    // Ctrl-C, or no device to play on.
    bool stopping() const { return interrupted() || m_deviceGone; }
    // Whether anything reached the output: a pass of a sound with sound in it.
    bool heard() const { return m_heard; }

private:
    // Sleeps a little, ticks the system with the milliseconds since the last
    // tick (no time is lost to rounding) and returns them.
    int tick();
    // After a tick: notes when the output went away, and gives up when none
    // has come back for kDeviceWaitSeconds (the library holds the sound
    // meanwhile and goes on when one does).
    void watchDevice(std::chrono::steady_clock::time_point now);

    VeltoFX::VeltoSound::xSoundFXSystem& m_system;
    Progress& m_progress;
    const std::atomic<bool>& m_stop;
    std::chrono::steady_clock::time_point m_lastTick;
    std::vector<Played> m_played;
    bool m_heard = false;
    bool m_deviceGone = false;
    bool m_outputLost = false;
    std::chrono::steady_clock::time_point m_lostAt;
};

} // namespace veltoplay
