// The status line and the event lines.
#include "Progress.h"

#include <cstdio>

namespace veltoplay {

void Progress::clearStatus()
{
    // Returns to column one and erases to the end of the line. It does not flush; the callers do
    // that.
    if (m_statusShown) {
        std::fputs("\r\033[K", stdout);
        m_statusShown = false;
    }
}

void Progress::note(const std::string& line)
{
    clearStatus();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Progress::warn(const std::string& line)
{
    clearStatus();
    // stdout is buffered apart from stderr: without this flush the warning could land on the old
    // status line and the erase come after it.
    std::fflush(stdout);
    std::fprintf(stderr, "veltoplay: %s\n", line.c_str());
}

void Progress::event(const std::string& line)
{
    // Off a terminal no status line is ever drawn, so the print below has nothing to clear first.
    if (m_terminal)
        return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Progress::status(const std::string& line, bool force)
{
    if (!m_terminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    // After a note or warning has cleared the line, m_statusShown is false and the next call
    // redraws at once.
    if (!force && m_statusShown && now - m_lastDraw < std::chrono::milliseconds(100))
        return;
    m_lastDraw = now;
    std::printf("\r\033[K%s", line.c_str());
    std::fflush(stdout);
    m_statusShown = true;
}

void Progress::endStatus()
{
    if (m_statusShown) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        m_statusShown = false;
    }
}

std::string formatTime(double seconds)
{
    if (seconds < 0)
        seconds = 0;
    // Rounding once, before the split, lets the carry reach the minutes: 59.96 becomes 600 tenths
    // and prints "1:00.0", not "0:60.0".
    const int tenths = static_cast<int>(seconds * 10 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d.%d", tenths / 600, (tenths / 10) % 60, tenths % 10);
    return text;
}

} // namespace veltoplay
