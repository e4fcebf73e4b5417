// The exported C functions: factories, and one forwarder per slot. Nothing
// may escape across the C boundary, so an exception (only an allocation failure
// can raise one) becomes the neutral result of the function.
#include <VeltoSound/VeltoSound.hpp>

#include "system/ALSoundSystem.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using VeltoFX::VeltoSound::xALSoundSystem;
using VeltoFX::VeltoSound::xSoundFXSystem;
using VeltoFX::VeltoSound::xSoundSource;

namespace {

// Runs call and hands back its value converted to Result, or fallback when anything is thrown. The
// catch-all keeps an exception from reaching the noexcept boundary, where it would end the
// program. Result is normally deduced from fallback: false gives bool, 0.0f gives float. The
// pointer forwarders name it explicitly, because a bare nullptr would deduce std::nullptr_t.
template <typename Result, typename Call>
Result guarded(Result fallback, Call call) noexcept
{
    try {
        return call();
    } catch (...) {
        return fallback;
    }
}

// For calls without a result: the exception is swallowed, so the C caller gets no sign that the
// operation did not complete.
template <typename Call>
void guardedVoid(Call call) noexcept
{
    try {
        call();
    } catch (...) {
    }
}

// The name's length; its first size - 1 bytes and a zero into buffer.
int copyOut(const std::string& text, char* buffer, int size)
{
    // With a null buffer or a size of 0 nothing is written, yet the length is still returned. A
    // caller can thus ask for the length first and come back with a buffer of length + 1 bytes.
    // Testing size > 0 before the cast also keeps a negative size from turning into a huge
    // unsigned one.
    if (buffer != nullptr && size > 0) {
        // For an 8-byte name and a size of 5, min(8, 4) copies 4 bytes, the zero goes to buffer[4]
        // and the function returns 8. A result equal to or above size therefore means the name was
        // cut. The cut counts bytes, so it can fall inside a multi-byte character.
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(text.size());
}

int copyListed(const std::vector<std::string>& names, int index, char* buffer, int size)
{
    // The negative test comes first, since the cast would make such an index a large unsigned
    // number. -1 stays distinct from 0, which is the length of an empty name.
    if (index < 0 || static_cast<std::size_t>(index) >= names.size())
        return -1;
    return copyOut(names[static_cast<std::size_t>(index)], buffer, size);
}

} // namespace

extern "C" {

// The string argument is unnamed and ignored. Two failures end in null: the nothrow new returns it
// when the object's own memory is refused, and guarded supplies it when the constructor throws.
// The caller owns the system and ends it with destorySoundFXSystem.
xSoundFXSystem* createSoundFXSystem(const char*, bool multiThread) noexcept
{
    return guarded<xSoundFXSystem*>(nullptr, [&] { return new (std::nothrow) xALSoundSystem(multiThread); });
}

// Deleting null does nothing, so the result of a failed factory call may be passed in.
void destorySoundFXSystem(xSoundFXSystem* system) noexcept
{
    guardedVoid([&] { delete system; });
}

// Fixed to multi-thread mode, in which the tick runs on the update thread instead of in the host's
// calls to update.
xSoundFXSystem* createVeltoLib(void) noexcept
{
    return createSoundFXSystem("", true);
}

// Same deletion as destorySoundFXSystem, so a system from either factory may go to either
// function.
void destoryVeltoLib(xSoundFXSystem* system) noexcept
{
    destorySoundFXSystem(system);
}

void Velto_manageSoundSource(xSoundFXSystem* system, xSoundSource* source) noexcept
{
    guardedVoid([&] { system->manageSoundSource(source); });
}

void Velto_unmanageSoundSource(xSoundFXSystem* system, xSoundSource* source) noexcept
{
    guardedVoid([&] { system->unmanageSoundSource(source); });
}

bool Velto_setBackgroundMusic(xSoundFXSystem* system, xSoundSource* source) noexcept
{
    return guarded(false, [&] { return system->setBackgroundMusic(source); });
}

xSoundSource* Velto_getBackgroundMusic(xSoundFXSystem* system) noexcept
{
    return guarded<xSoundSource*>(nullptr, [&] { return system->getBackgroundMusic(); });
}

xSoundSource* Velto_createBackgroundMusic(xSoundFXSystem* system, const char* name, int type) noexcept
{
    return guarded<xSoundSource*>(nullptr, [&] { return system->createBackgroundMusic(name, type); });
}

// Falls back to true, unlike most bool forwarders here: a false can only have come from the system
// itself.
bool Velto_destorySource(xSoundFXSystem* system, xSoundSource* source) noexcept
{
    return guarded(true, [&] { return system->destorySource(source); });
}

// The third argument is fixed to true, as in the playlist loader, and C callers cannot choose it.
// The type is a set of flags, for example SOURCE_STREAMED | SOURCE_MUSIC.
xSoundSource* Velto_createSoundSource(xSoundFXSystem* system, const char* name, int type) noexcept
{
    return guarded<xSoundSource*>(nullptr, [&] { return system->createSoundSource(name, type, true); });
}

void Velto_setMusicVolume(xSoundFXSystem* system, int volume) noexcept
{
    guardedVoid([&] { system->setMusicVolume(volume); });
}

void Velto_setFXVolume(xSoundFXSystem* system, int volume) noexcept
{
    guardedVoid([&] { system->setFXVolume(volume); });
}

// A result of 0 may be a real volume or a failed call; the caller cannot tell them apart.
int Velto_getMusicVolume(xSoundFXSystem* system) noexcept
{
    return guarded(0, [&] { return system->getMusicVolume(); });
}

int Velto_getFXVolume(xSoundFXSystem* system) noexcept
{
    return guarded(0, [&] { return system->getFXVolume(); });
}

void Velto_setVolume(xSoundFXSystem* system, int volume) noexcept
{
    guardedVoid([&] { system->setVolume(volume); });
}

int Velto_getVolume(xSoundFXSystem* system) noexcept
{
    return guarded(0, [&] { return system->getVolume(); });
}

int Velto_getNumOfMixerChannel(xSoundFXSystem* system) noexcept
{
    return guarded(0, [&] { return system->getNumOfMixerChannel(); });
}

// Passes on the source's own pointer without copying the text, unlike the name functions that fill
// a caller's buffer. Nothing here keeps it valid beyond the source's life.
const char* VSRC_name(xSoundSource* source) noexcept
{
    return guarded<const char*>(nullptr, [&] { return source->name(); });
}

int VSRC_type(xSoundSource* source) noexcept
{
    return guarded(0, [&] { return source->type(); });
}

bool VSRC_setVolume(xSoundSource* source, int volume) noexcept
{
    return guarded(false, [&] { return source->setVolume(volume); });
}

int VSRC_getVolume(xSoundSource* source) noexcept
{
    return guarded(0, [&] { return source->getVolume(); });
}

bool VSRC_setAutoDelete(xSoundSource* source, bool autoDelete) noexcept
{
    return guarded(false, [&] { return source->setAutoDelete(autoDelete); });
}

bool VSRC_isAutoDelete(xSoundSource* source) noexcept
{
    return guarded(false, [&] { return source->isAutoDelete(); });
}

bool VSRC_time_seek(xSoundSource* source, double seconds) noexcept
{
    return guarded(false, [&] { return source->time_seek(seconds); });
}

// Always passes 1 to play, where the sequence's tick passes 0.
bool VSRC_play(xSoundSource* source) noexcept
{
    return guarded(false, [&] { return source->play(1); });
}

bool VSRC_stop(xSoundSource* source) noexcept
{
    return guarded(false, [&] { return source->stop(); });
}

bool VSRC_pause(xSoundSource* source) noexcept
{
    return guarded(false, [&] { return source->pause(); });
}

bool VSRC_resume(xSoundSource* source) noexcept
{
    return guarded(false, [&] { return source->resume(); });
}

int VSRC_state(xSoundSource* source) noexcept
{
    // The fallback is cast so that Result is deduced as int and not as the enum. A failure reads
    // as stopped, not as finished.
    return guarded(static_cast<int>(SOUND_STOPPED), [&] { return static_cast<int>(source->state()); });
}

bool VSRC_setLoop(xSoundSource* source, int loopCount, int loopPause) noexcept
{
    return guarded(false, [&] { return source->setLoop(loopCount, loopPause); });
}

bool VSRC_open(xSoundSource* source, const char* fileName) noexcept
{
    return guarded(false, [&] { return source->open(fileName); });
}

bool VSRC_close(xSoundSource* source) noexcept
{
    // True on an exception, as in Velto_destorySource.
    return guarded(true, [&] { return source->close(); });
}

// ---- Space, headphones and the output ----

bool Velto_setDistanceModel(xSoundFXSystem* system, int model) noexcept
{
    return guarded(false, [&] { return system->setDistanceModel(model); });
}

int Velto_getDistanceModel(xSoundFXSystem* system) noexcept
{
    return guarded(0, [&] { return system->getDistanceModel(); });
}

bool Velto_setDopplerFactor(xSoundFXSystem* system, float factor) noexcept
{
    return guarded(false, [&] { return system->setDopplerFactor(factor); });
}

float Velto_getDopplerFactor(xSoundFXSystem* system) noexcept
{
    return guarded(0.0f, [&] { return system->getDopplerFactor(); });
}

bool Velto_setSpeedOfSound(xSoundFXSystem* system, float speed) noexcept
{
    return guarded(false, [&] { return system->setSpeedOfSound(speed); });
}

float Velto_getSpeedOfSound(xSoundFXSystem* system) noexcept
{
    return guarded(0.0f, [&] { return system->getSpeedOfSound(); });
}

bool Velto_setHrtf(xSoundFXSystem* system, int mode, int index) noexcept
{
    return guarded(false, [&] { return system->setHrtf(mode, index); });
}

int Velto_getHrtfCount(xSoundFXSystem* system) noexcept
{
    // The names are collected only to obtain the count and are then dropped. Running out of memory
    // while collecting them gives 0, the same as an empty list.
    return guarded(0, [&] {
        std::vector<std::string> names;
        return system->getHrtfSets(names);
    });
}

int Velto_getHrtfName(xSoundFXSystem* system, int index, char* buffer, int size) noexcept
{
    // The list is fetched anew on every call, so an index is checked against the list of this
    // moment, not the one counted earlier. -1 stands for an index out of range as well as for a
    // failed call.
    return guarded(-1, [&] {
        std::vector<std::string> names;
        system->getHrtfSets(names);
        return copyListed(names, index, buffer, size);
    });
}

int Velto_getHrtfStatus(xSoundFXSystem* system) noexcept
{
    return guarded(0, [&] { return system->getHrtfStatus(); });
}

int Velto_getOutputCount(xSoundFXSystem* system) noexcept
{
    return guarded(0, [&] {
        std::vector<std::string> names;
        return system->getOutputs(names);
    });
}

int Velto_getOutputName(xSoundFXSystem* system, int index, char* buffer, int size) noexcept
{
    // Works as Velto_getHrtfName does. If the outputs change between the count and this call, an
    // index may name another output or give -1, so stop at -1 when walking the list.
    return guarded(-1, [&] {
        std::vector<std::string> names;
        system->getOutputs(names);
        return copyListed(names, index, buffer, size);
    });
}

bool Velto_setOutput(xSoundFXSystem* system, const char* name) noexcept
{
    return guarded(false, [&] { return system->setOutput(name); });
}

int Velto_getOutputInUse(xSoundFXSystem* system, char* buffer, int size) noexcept
{
    return guarded(-1, [&] {
        std::string name;
        // -1 when the system reports no output in use; otherwise the full length of the name, even
        // if the buffer held less.
        return system->getOutputInUse(name) ? copyOut(name, buffer, size) : -1;
    });
}

int Velto_pollOutputEvent(xSoundFXSystem* system) noexcept
{
    // An exception also yields 0, so that value alone does not prove the poll succeeded.
    return guarded(0, [&] { return system->pollOutputEvent(); });
}

} // extern "C"
