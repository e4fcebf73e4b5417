// Voices that play out the fade of a sound that left them.
#include "system/LeavingVoices.h"

#include "platform/ALCheck.h"

#include <algorithm>

namespace VeltoFX {
namespace VeltoSound {

bool LeavingVoices::finish(const FadingVoice& leaving)
{
    bool deleted = false;
    if (leaving.voice != 0 && alIsSource(leaving.voice)) {
        VS_AL(alSourceStop(leaving.voice));
        // Detaches every buffer, queued ones included; OpenAL refuses this on a playing voice and
        // refuses to delete a buffer still attached, hence stop, detach, delete.
        VS_AL(alSourcei(leaving.voice, AL_BUFFER, 0));
        if (!leaving.keepVoice) {
            ALuint voice = leaving.voice;
            VS_AL(alDeleteSources(1, &voice));
            deleted = true;
        }
    }
    for (int i = 0; i < leaving.bufferCount; ++i) {
        ALuint buffer = leaving.buffers[i];
        if (buffer != 0 && alIsBuffer(buffer))
            VS_AL(alDeleteBuffers(1, &buffer));
    }
    return deleted;
}

void LeavingVoices::add(const FadingVoice& leaving)
{
    if (!leaving.fading) {
        finish(leaving);
        return;
    }
    // The music voice is reused at once by the next music: its old entry goes.
    if (leaving.keepVoice)
        finishVoice(leaving.voice);
    // A push_back that throws leaves the list unchanged, so the voice is finished only once.
    try {
        m_voices.push_back(leaving);
    } catch (...) {
        finish(leaving);  // no room to wait: a click rather than a leak
    }
}

int LeavingVoices::finishDue(std::uint32_t now, int fadeMs)
{
    int deleted = 0;
    // Unsigned subtraction survives the clock's wrap: since 0xFFFFFFF0 and now 0x20 give 48 ms,
    // not yet due with a fadeMs of 50.
    auto due = [&](const FadingVoice& v) { return static_cast<std::uint32_t>(now - v.since) >= static_cast<std::uint32_t>(fadeMs); };
    for (const FadingVoice& v : m_voices)
        if (due(v) && finish(v))
            ++deleted;
    // The same test with the same now drops exactly the entries finished above, kept music voices
    // included, though those are not counted.
    m_voices.erase(std::remove_if(m_voices.begin(), m_voices.end(), due), m_voices.end());
    return deleted;
}

bool LeavingVoices::finishOldest()
{
    // Entries are appended, so the first match is the oldest; a kept voice is passed over because
    // finishing it frees none.
    auto it = std::find_if(m_voices.begin(), m_voices.end(), [](const FadingVoice& v) { return !v.keepVoice; });
    if (it == m_voices.end())
        return false;
    finish(*it);
    m_voices.erase(it);
    return true;
}

void LeavingVoices::finishVoice(unsigned int voice)
{
    for (auto it = m_voices.begin(); it != m_voices.end();) {
        if (it->voice == voice) {
            finish(*it);
            it = m_voices.erase(it);
        } else {
            ++it;
        }
    }
}

void LeavingVoices::finishAll()
{
    for (const FadingVoice& v : m_voices)
        finish(v);
    // Names must not linger: OpenAL may hand them out again.
    m_voices.clear();
}

} // namespace VeltoSound
} // namespace VeltoFX
