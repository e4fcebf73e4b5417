// The WAV file a run renders to. OpenAL Soft's wave backend creates its file
// when the device opens, before anything is known to play; so the mix goes to
// a file beside the target and takes its place only when something played. A
// run that plays nothing leaves no file behind, and a file that was there
// stays as it was.
#pragma once

#include <string>

namespace veltoplay {

class RenderTarget {
public:
    RenderTarget() = default;
    ~RenderTarget(); // discards a file not kept
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Prepares rendering to path (absolute). False with a message in error.
    // A target that is no regular file (a device, a pipe) is written directly,
    // and so is one in a directory where no new file can be made.
    bool prepare(const std::string& path, std::string& error);
    // The name to give the wave backend.
    const std::string& writePath() const { return m_writePath; }
    // Written in place: a discarded run still leaves what the backend wrote.
    bool direct() const { return m_writePath == m_target; }
    // Once the device is closed: moves the rendered file into place. False
    // with a message (the rendered file is left where it is) when it cannot.
    bool keep(std::string& error);
    // Removes what was rendered; a target written directly is left alone.
    void discard();

private:
    std::string m_target;
    std::string m_writePath;
    bool m_pending = false; // a file beside the target, not moved yet
};

} // namespace veltoplay
