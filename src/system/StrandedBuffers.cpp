// Buffers left on another source's voice, deleted once it lets go of them.
#include "system/StrandedBuffers.h"

#include <AL/al.h>

#include <algorithm>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// OpenAL deletes no buffer a voice still holds (AL_INVALID_OPERATION) and has
// no question for whether one does: the attempt is the question, and its
// error is taken back at once.
bool deleteIfFree(unsigned int buffer)
{
    if (!alIsBuffer(buffer))
        return true;  // gone with its device
    alGetError();
    ALuint name = buffer;
    alDeleteBuffers(1, &name);
    return alGetError() == AL_NO_ERROR;
}

} // namespace

void StrandedBuffers::add(unsigned int voice, const unsigned int* buffers, int count, int queueEntries)
{
    if (count <= 0)
        return;
    try {
        Entry entry;
        entry.voice = voice;
        entry.buffers.assign(buffers, buffers + count);
        entry.queueEntries = queueEntries;
        m_entries.push_back(std::move(entry));
    } catch (...) {
        // No room to keep them: they go with the device, a leak until then.
    }
}

void StrandedBuffers::tidy()
{
    for (Entry& entry : m_entries) {
        // Deletion first: a voice deleted lets go of its buffers, and its name
        // may already be another voice's, which must not be stopped.
        entry.buffers.erase(std::remove_if(entry.buffers.begin(), entry.buffers.end(), deleteIfFree),
                            entry.buffers.end());
        if (entry.buffers.empty() || !alIsSource(entry.voice))
            continue;
        // Still held, so still queued behind what the voice plays (its owner
        // takes off only its own buffers, which come first): stop the voice
        // when they are all it has left to play.
        ALint queued = 0, processed = 0, state = AL_STOPPED;
        alGetSourcei(entry.voice, AL_SOURCE_STATE, &state);
        alGetSourcei(entry.voice, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(entry.voice, AL_BUFFERS_PROCESSED, &processed);
        if (state == AL_PLAYING && queued - processed <= entry.queueEntries)
            alSourceStop(entry.voice);
    }
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.buffers.empty(); }),
                    m_entries.end());
}

bool StrandedBuffers::holdsOn(unsigned int voice) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [voice](const Entry& e) { return e.voice == voice; });
}

std::size_t StrandedBuffers::size() const
{
    std::size_t n = 0;
    for (const Entry& entry : m_entries)
        n += entry.buffers.size();
    return n;
}

} // namespace VeltoSound
} // namespace VeltoFX
