// xALMusicSequence: a background-music playlist advanced by the system's tick.
#pragma once

#include <VeltoSound/VeltoSound.hpp>

#include <vector>

namespace VeltoFX {
namespace VeltoSound {

class xALMusicSequence final : public xMusicSequence {
public:
    explicit xALMusicSequence(xSoundFXSystem* system);
    ~xALMusicSequence() override;

    void addSource(xSoundSource* source) override;
    void removeSourceByName(const char* name) override;
    void removeSource(xSoundSource* source) override;
    void setTrackInterval(int ms) override;
    void removeAllSources() override;
    void update(int elapsedMs) override;
    void stop() override;
    void pause() override;
    void resume() override;
    void play() override;
    void setLoopMode(bool on) override;
    bool isLoopMode() override;
    void setVerbose(bool on) override;
    bool next() override;
    bool previous() override;
    bool loadPlaylist(std::istream& in) override;
    bool dump(std::ostream& out) override;

    // For tests and diagnostics; hold the lock while reading.
    const std::vector<xSoundSource*>& tracks() const { return m_tracks; }
    int countdown() const { return m_countdown; }
    int current() const { return m_current; }

private:
    std::vector<xSoundSource*> m_tracks;
    int m_countdown = 0;
    int m_trackInterval = 0;
    int m_current = 0;
    bool m_stopped = true;
    bool m_paused = false;
    bool m_loopMode = true;
    bool m_verbose = false;
    xSoundFXSystem* m_system;
};

} // namespace VeltoSound
} // namespace VeltoFX
