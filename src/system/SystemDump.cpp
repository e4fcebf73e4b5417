// The diagnostic dump: thread mode, background music and the four lists with
// every source's name and state.
#include "system/ALSoundSystem.h"

#include "system/SoundLock.h"

#include <ostream>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// The three label tables differ on purpose: each list has its own idea of
// which states are expected there.

const char* backgroundMusicLabel(xSoundState state)
{
    switch (state) {
    case SOUND_FINISHED: return " <playing finish>";
    case SOUND_NOT_OPENED: return " <not opened>";
    case SOUND_PAUSED: return " <in paused>";
    case SOUND_STOPPED: return " <in stoped>";
    case SOUND_PLAYING: return " <playing>";
    default: return " <state unkwon>";
    }
}

// Writes to the stream instead of returning a string, because the fallback carries the state's
// number, which a fixed literal could not.
void writePlayingLabel(std::ostream& out, xSoundState state)
{
    switch (state) {
    case SOUND_PLAYING: out << " <in playing>"; break;
    case SOUND_NOT_OPENED: out << " <not opened>"; break;
    case SOUND_PAUSED: out << " <in paused>"; break;
    case SOUND_STOPPED: out << " <in stoped>"; break;
    // SOUND_FINISHED has no case above and lands here with its number. updatePlayingList takes a
    // finished source off its list, so one met here has ended but is not yet retired.
    default: out << " <state unkwon :" << static_cast<int>(state) << ">"; break;
    }
}

const char* stoppedLabel(xSoundState state)
{
    switch (state) {
    case SOUND_FINISHED: return " <playing finish>";
    case SOUND_NOT_OPENED: return " <not opened>";
    case SOUND_PAUSED: return " <in paused>";
    case SOUND_STOPPED: return " <in stoped>";
    // SOUND_PLAYING lands here: retire releases a source's voice before it queues the source, so a
    // playing one is not expected in this list.
    default: return " <state unkwon>";
    }
}

} // namespace

// Reads the lists and changes none of them. Each std::endl also flushes, so a dump cut short keeps
// the lines before it, at the cost of a flush per line under the lock.
bool xALSoundSystem::dump(std::ostream& out)
{
    // Held to the last line, so no list changes while it is written; a slow
    // stream delays the next tick.
    SoundLockGuard guard(g_soundLock);
    out << "++++++++SoundEffect System begin dump infomation+++++++++++++++" << std::endl;
    out << "VeltoSound over OpenAL: thread mode, background music, then the four source lists" << std::endl;
    out << (hasUpdateThread() ? "Multi-thread used" : "Single thread used") << std::endl;

    // With no background music set, the line is left out altogether.
    if (m_backgroundMusic != nullptr) {
        out << "     -->Background Music is setted." << " name:" << m_backgroundMusic->name()
            << backgroundMusicLabel(m_backgroundMusic->state()) << std::endl;
    }

    out << " " << m_streamedPlaying.size() << " streamed sound source in playing" << std::endl;
    // The number printed is the position in the list, from 0: three sources show as 0 to 2. It
    // does not identify a source between dumps, since an erase in updatePlayingList moves the
    // later ones down.
    for (size_t i = 0; i < m_streamedPlaying.size(); ++i) {
        xSoundSource* source = m_streamedPlaying[i];
        out << "     -->playing stream no." << i << " name:" << source->name();
        writePlayingLabel(out, source->state());
        out << std::endl;
    }

    out << " " << m_staticPlaying.size() << " non-streamed sound source in playing" << std::endl;
    for (size_t i = 0; i < m_staticPlaying.size(); ++i) {
        xSoundSource* source = m_staticPlaying[i];
        out << "     -->playing static sound source no." << i << " name:" << source->name();
        writePlayingLabel(out, source->state());
        out << std::endl;
    }

    out << " " << m_stoppedQueue.size() << " stoped sound source in queue" << std::endl;
    for (size_t i = 0; i < m_stoppedQueue.size(); ++i) {
        xSoundSource* source = m_stoppedQueue[i];
        out << "     -->stopped sSound source no." << i << " name:" << source->name()
            << stoppedLabel(source->state()) << std::endl;
    }

    out << " " << m_waitingQueue.size() << " waiting sound source in queue" << std::endl;
    // Number 0 is the front, which tickLocked restarts first when a voice is freed. No state is
    // printed for this list.
    for (size_t i = 0; i < m_waitingQueue.size(); ++i)
        out << "     --> waiting Sound source  no." << i << " name:" << m_waitingQueue[i]->name() << std::endl;

    out << "++++++++end SoundEffect System begin dump infomation+++++++++++++++" << std::endl;
    // True whatever became of the output: a caller who needs to know whether the writing succeeded
    // must check the stream itself.
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
