// PauseSilence: the silence a static sound queues on its voice for the pause
// between two passes, so that the pause lasts its own length to the sample
// instead of the ticks' count of it. One buffer of the pause's length; a
// pause longer than kUnitMs is one buffer of kUnitMs queued as many times as
// it takes, behind one of the rest, so that no pause costs more than two short
// buffers.
//
// Every member runs with g_soundLock held.
#pragma once

namespace VeltoFX {
namespace VeltoSound {

class PauseSilence {
public:
    static constexpr int kUnitMs = 250;

    PauseSilence() = default;
    PauseSilence(const PauseSilence&) = delete;
    PauseSilence& operator=(const PauseSilence&) = delete;

    // Buffers of silence in the format and at the rate of buffer like, for a
    // pause of pauseMs; made again only when one of those changed. False
    // when OpenAL gives none (a pause is then counted by the ticks).
    bool prepareLocked(unsigned int like, int pauseMs);
    // The queue entries of one pause, in order.
    int entries() const { return m_units + (m_rest != 0 ? 1 : 0); }
    unsigned int entry(int i) const { return m_rest != 0 && i == 0 ? m_rest : m_unit; }
    double entryMs(int i) const { return m_rest != 0 && i == 0 ? m_restMs : m_unitMs; }
    // Hands the names over (to go with a voice that leaves) and forgets
    // them; returns how many, at most two.
    int takeNamesLocked(unsigned int* names);
    // Deletes the buffers; they must be on no voice.
    void releaseLocked();
    // The device went with the buffers: their names are forgotten.
    void forget();
    // Buffers held now, for the accounts.
    int buffers() const { return (m_unit != 0 ? 1 : 0) + (m_rest != 0 ? 1 : 0); }

private:

    unsigned int m_unit = 0;  // of the whole pause, or of kUnitMs for a long one
    unsigned int m_rest = 0;  // the rest of a long pause; 0 when none
    int m_units = 0;          // entries of m_unit per pause
    double m_unitMs = 0.0;
    double m_restMs = 0.0;
    int m_format = 0;
    int m_rate = 0;
    int m_pauseMs = 0;
};

} // namespace VeltoSound
} // namespace VeltoFX
