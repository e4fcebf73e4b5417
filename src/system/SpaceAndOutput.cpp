// Space (the distance model, the doppler factor, the speed of sound) and the
// device's side of what a player chooses: headphones (HRTF) and the output.
#include "system/ALSoundSystem.h"

#include "platform/ALCheck.h"
#include "system/AudioDevice.h"
#include "system/SoundLock.h"

#include <AL/al.h>

#include <cmath>

namespace VeltoFX {
namespace VeltoSound {

namespace {
// Keeps three spatial settings in members and passes them to OpenAL, and forwards headphone and
// output choices to the device functions. Each space setter checks its argument before locking,
// then stores it, marks the space as set and sends all three values while holding g_soundLock. The
// HRTF and output calls take no lock here, except the event poll, which reads m_outputEvents under
// it.
const ALenum kDistanceModels[] = {AL_NONE,
                                  AL_INVERSE_DISTANCE,
                                  AL_INVERSE_DISTANCE_CLAMPED,
                                  AL_LINEAR_DISTANCE,
                                  AL_LINEAR_DISTANCE_CLAMPED,
                                  AL_EXPONENT_DISTANCE,
                                  AL_EXPONENT_DISTANCE_CLAMPED};
constexpr int kDistanceModelCount = static_cast<int>(sizeof kDistanceModels / sizeof kDistanceModels[0]);
} // namespace

void xALSoundSystem::applySpaceLocked()
{
    // Until a setter has succeeded, nothing is sent and the context keeps its current values.
    // After that, changing one setting also sends the other two as stored.
    if (!m_spaceSet)
        return;
    VS_AL(alDistanceModel(kDistanceModels[m_distanceModel]));
    VS_AL(alDopplerFactor(m_dopplerFactor));
    VS_AL(alSpeedOfSound(m_speedOfSound));
}

bool xALSoundSystem::setDistanceModel(int model)
{
    // The model is an index into the table, not an OpenAL enum: 0 turns attenuation off, 2 gives
    // AL_INVERSE_DISTANCE_CLAMPED, and 7 is refused.
    if (model < 0 || model >= kDistanceModelCount)
        return false;
    SoundLockGuard guard(g_soundLock);
    m_distanceModel = model;
    m_spaceSet = true;
    applySpaceLocked();
    return true;
}

int xALSoundSystem::getDistanceModel()
{
    SoundLockGuard guard(g_soundLock);
    return m_distanceModel;
}

bool xALSoundSystem::setDopplerFactor(float factor)
{
    // NaN would slip past the comparison alone, so isfinite catches it; 0 is accepted and disables
    // the doppler shift.
    if (!std::isfinite(factor) || factor < 0.0f)
        return false;
    SoundLockGuard guard(g_soundLock);
    m_dopplerFactor = factor;
    m_spaceSet = true;
    applySpaceLocked();
    return true;
}

float xALSoundSystem::getDopplerFactor()
{
    SoundLockGuard guard(g_soundLock);
    return m_dopplerFactor;
}

bool xALSoundSystem::setSpeedOfSound(float speed)
{
    // Unlike the doppler factor, 0 is refused, as OpenAL requires a positive speed.
    if (!std::isfinite(speed) || speed <= 0.0f)
        return false;
    SoundLockGuard guard(g_soundLock);
    m_speedOfSound = speed;
    m_spaceSet = true;
    applySpaceLocked();
    return true;
}

float xALSoundSystem::getSpeedOfSound()
{
    SoundLockGuard guard(g_soundLock);
    return m_speedOfSound;
}

bool xALSoundSystem::setHrtf(int mode, int index)
{
    return requestHrtf(mode, index);
}

int xALSoundSystem::getHrtfSets(std::vector<std::string>& names)
{
    names = hrtfSets();
    return static_cast<int>(names.size());
}

int xALSoundSystem::getHrtfStatus()
{
    return hrtfStatus();
}

int xALSoundSystem::getOutputs(std::vector<std::string>& names)
{
    names = listedOutputs();
    return static_cast<int>(names.size());
}

bool xALSoundSystem::setOutput(const char* name)
{
    return chooseOutput(name);
}

bool xALSoundSystem::getOutputInUse(std::string& name)
{
    // The caller's string is overwritten even when the result is false.
    name = outputInUse();
    return !name.empty();
}

int xALSoundSystem::pollOutputEvent()
{
    SoundLockGuard guard(g_soundLock);
    return static_cast<int>(nextOutputEvent(m_outputEvents));
}

} // namespace VeltoSound
} // namespace VeltoFX
