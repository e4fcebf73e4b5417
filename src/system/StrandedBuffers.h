// Buffers a track queued on another track's voice and then gave up (a
// playlist's handoff cancelled: TrackHandoff.h). OpenAL cannot take buffers off
// a voice before they have played, so they wait here until the voice lets go
// of them, and are then deleted. A voice that reaches them is stopped: what
// they hold is no longer to be heard.
//
// All members run with g_soundLock held.
#pragma once

#include <vector>

namespace VeltoFX {
namespace VeltoSound {

class StrandedBuffers {
public:
    // The buffers are distinct; queueEntries counts their entries in the
    // voice's queue.
    void add(unsigned int voice, const unsigned int* buffers, int count, int queueEntries);
    // Deletes the buffers no voice holds any more; stops a voice that has
    // nothing but stranded buffers left to play.
    void tidy();
    // The device went with every name on it.
    void forgetAll() { m_entries.clear(); }
    bool empty() const { return m_entries.empty(); }
    bool holdsOn(unsigned int voice) const;
    std::size_t size() const;

private:
    struct Entry {
        unsigned int voice = 0;
        std::vector<unsigned int> buffers;
        int queueEntries = 0;
    };
    std::vector<Entry> m_entries;
};

} // namespace VeltoSound
} // namespace VeltoFX
