// The silence of a static sound's pauses between passes, in buffers of its format.
#include "source/PauseSilence.h"

#include "platform/ALCheck.h"

#include <AL/al.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// The format of a static sound's buffer: mono or stereo, 8-bit, 16-bit or float.
ALenum formatOf(int channels, int bits)
{
    const bool stereo = channels == 2;
    switch (bits) {
    case 8: return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    case 16: return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    case 32: return stereo ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32;
    // Zero makes prepareLocked give up before it touches the buffers it already holds.
    default: return 0;
    }
}

// A buffer of frames of silence; 0 when OpenAL makes none.
ALuint makeSilence(ALenum format, int frameBytes, bool unsigned8, int rate, long frames)
{
    if (frames <= 0)
        return 0;
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (buffer == 0 || !alIsBuffer(buffer))
        return 0;
    // 8-bit samples are unsigned: their silence is the middle of the range.
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(frames) * static_cast<std::size_t>(frameBytes),
                                           unsigned8 ? 0x80 : 0x00);
    VS_AL(alBufferData(buffer, format, zeros.data(), static_cast<ALsizei>(zeros.size()), rate));
    return buffer;
}

} // namespace

void PauseSilence::forget()
{
    // The rate, pause length and durations may stay stale: with m_unit at 0 the reuse test in
    // prepareLocked fails, and entries() gives 0.
    m_unit = m_rest = 0;
    m_units = 0;
    m_format = 0;
}

bool PauseSilence::prepareLocked(unsigned int like, int pauseMs)
{
    if (like == 0 || pauseMs <= 0 || !alIsBuffer(like))
        return false;
    ALint channels = 0, bits = 0, rate = 0;
    alGetBufferi(like, AL_CHANNELS, &channels);
    alGetBufferi(like, AL_BITS, &bits);
    alGetBufferi(like, AL_FREQUENCY, &rate);
    const ALenum format = formatOf(channels, bits);
    if (format == 0 || rate <= 0)
        return false;
    // A non-zero m_unit means the whole set was made, because a partial one is released below.
    if (m_unit != 0 && format == m_format && rate == m_rate && pauseMs == m_pauseMs)
        return true;
    // This deletes the old buffers, so a change of format, rate or pause length needs them off
    // every voice first.
    releaseLocked();

    // For 600 ms at 44100 Hz, frames is 26460, unitFrames 11025 and restFrames 4410: one rest of
    // 100 ms, then two units of 250 ms. A 100 ms pause is a single unit of 4410 frames with no
    // rest.
    const long frames = std::lround(static_cast<double>(pauseMs) * rate / 1000.0);
    const long unitFrames = std::min<long>(frames, std::lround(static_cast<double>(kUnitMs) * rate / 1000.0));
    const long restFrames = frames % unitFrames;
    const int frameBytes = channels * bits / 8;
    m_unit = makeSilence(format, frameBytes, bits == 8, rate, unitFrames);
    m_rest = restFrames > 0 ? makeSilence(format, frameBytes, bits == 8, rate, restFrames) : 0;
    // Without its rest the pause would come out short, so one failure drops both buffers.
    if (m_unit == 0 || (restFrames > 0 && m_rest == 0)) {
        releaseLocked();
        return false;
    }
    m_units = static_cast<int>(frames / unitFrames);
    // Taken from the rounded frame count, so it is the length really played: at 22050 Hz a unit is
    // 5513 frames, about 250.02 ms.
    m_unitMs = unitFrames * 1000.0 / rate;
    m_restMs = restFrames * 1000.0 / rate;
    m_format = format;
    m_rate = rate;
    m_pauseMs = pauseMs;
    return true;
}

// The array needs room for two names. They are packed from the front, unit before rest, which is
// not the queue order.
int PauseSilence::takeNamesLocked(unsigned int* names)
{
    int count = 0;
    for (const unsigned int name : {m_unit, m_rest})
        if (name != 0)
            names[count++] = name;
    // From here the caller owns the buffers, and a later releaseLocked cannot delete them.
    forget();
    return count;
}

void PauseSilence::releaseLocked()
{
    unsigned int names[2] = {0, 0};
    const int count = takeNamesLocked(names);
    for (int i = 0; i < count; ++i)
        if (alIsBuffer(names[i]))
            VS_AL(alDeleteBuffers(1, &names[i]));
}

} // namespace VeltoSound
} // namespace VeltoFX
