// Voices that sources gave up while they were being heard: each plays the ramp
// of its gain to 0 for one mixing period before it is stopped and deleted with
// the buffers it played, so that a stop, close or destroy never clicks.
#pragma once

#include <cstdint>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

struct FadingVoice {
    // A stream's two; the three parts of a WAV that carries a loop, and the
    // two silences of its pauses.
    static constexpr int kMaxBuffers = 5;
    unsigned int voice = 0;
    unsigned int buffers[kMaxBuffers] = {};
    int bufferCount = 0;
    bool keepVoice = false;  // the music voice: silenced and kept, never deleted
    bool fading = false;     // false: finished at once
    std::uint32_t since = 0; // platform::milliseconds() when its ramp began
};

// All members run with g_soundLock held.
class LeavingVoices {
public:
    // Takes the voice and its buffers; finishes them at once when not fading.
    void add(const FadingVoice& leaving);
    // Finishes the voices whose ramp has played (fadeMs since it began); returns
    // how many voices were deleted.
    int finishDue(std::uint32_t now, int fadeMs);
    // Finishes the oldest one at once, to free its voice for a source that
    // needs one; false when there is none.
    bool finishOldest();
    // Finishes the entry of this voice, if any (the voice is about to be reused).
    void finishVoice(unsigned int voice);
    void finishAll();
    bool empty() const { return m_voices.empty(); }
    std::size_t size() const { return m_voices.size(); }
    const std::vector<FadingVoice>& voices() const { return m_voices; }
    // Stops the voice, takes its buffers off and deletes them, and the voice
    // unless it is kept; true when a voice was deleted.
    static bool finish(const FadingVoice& leaving);

private:
    std::vector<FadingVoice> m_voices;
};

} // namespace VeltoSound
} // namespace VeltoFX
