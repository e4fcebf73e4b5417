// What the player shows while it plays: one updating status line on a
// terminal, a plain line per event otherwise.
#pragma once

#include <chrono>
#include <string>

namespace veltoplay {

class Progress {
public:
    explicit Progress(bool terminal) : m_terminal(terminal) {}

    bool terminal() const { return m_terminal; }
    // Always shown, on its own line (messages, warnings go to stderr).
    void note(const std::string& line);
    void warn(const std::string& line);
    // An event (a start, a pass, a gap, an end): a line when not on a terminal.
    void event(const std::string& line);
    // The updating line, on a terminal only; redrawn at most ten times a second
    // unless forced.
    void status(const std::string& line, bool force = false);
    // Ends the status line so that later output starts on a line of its own.
    void endStatus();

private:
    void clearStatus();

    bool m_terminal;
    bool m_statusShown = false;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

// "1:02.5"
std::string formatTime(double seconds);

} // namespace veltoplay
