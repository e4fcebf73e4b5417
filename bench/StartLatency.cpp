// 3. Start latency: how long a host's play takes, side by side with the same
// start written straight on OpenAL (and vorbisfile). Wall time of each call,
// in batches that alternate library and floor; sources are made and opened
// before the clock starts and destroyed after it stops.
#include "Children.h"
#include "Common.h"

#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"

#include <algorithm>
#include <memory>

using VeltoFX::VeltoSound::SOURCE_MUSIC;
using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xALSoundStream;
using VeltoFX::VeltoSound::xALSoundSystem;
using VeltoFX::VeltoSound::xSoundSource;

namespace vsbench {

namespace {

// 40 batches of 16 make 640 Wav starts on each side, and 12 batches of 4 make 48 Ogg starts for
// each figure.
constexpr int kWavBatches = 40;
constexpr int kWavBatch = 16;
constexpr int kOggBatches = 12;
constexpr int kOggBatch = 4;

// The properties the library gives a voice, set on a fresh one, and the start.
double rawWavStart(ALuint buffer, std::vector<ALuint>& made)
{
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    const double t0 = wallSeconds();
    ALuint s = 0;
    alGenSources(1, &s);
    alSourcef(s, AL_GAIN, 0.6f);
    alSourcefv(s, AL_POSITION, zero);
    alSource3f(s, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSource3f(s, AL_DIRECTION, 0.0f, 0.0f, 0.0f);
    alSourcef(s, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(s);
    const double t = wallSeconds() - t0;
    // Recorded after the clock has stopped, so growth of the vector is not timed. The voice keeps
    // playing until deleteVoices.
    made.push_back(s);
    return t;
}

// Clears the list as well, so the next batch starts empty and no id is deleted twice.
void deleteVoices(std::vector<ALuint>& made)
{
    alSourceStopv(static_cast<ALsizei>(made.size()), made.data());
    alDeleteSources(static_cast<ALsizei>(made.size()), made.data());
    made.clear();
}

// Once opened, vf keeps a pointer to file in the same object, so a RawOgg must not be moved or
// copied between rawOggStart and rawOggEnd.
struct RawOgg {
    MemFile file;
    OggVorbis_File vf;
    ALuint source = 0;
    ALuint buffers[2] = {0, 0};
};

// Open, decode and upload two chunks, queue, play.
double rawOggStart(const Material& m, RawOgg& r, std::vector<char>& area)
{
    const double t0 = wallSeconds();
    r.file = MemFile{m.ogg.data(), static_cast<long>(m.ogg.size()), 0};
    ov_open_callbacks(&r.file, &r.vf, nullptr, 0, memCallbacks());
    alGenSources(1, &r.source);
    alGenBuffers(2, r.buffers);
    // One scratch area serves both chunks, because alBufferData copies the samples before it
    // returns. Format and rate are fixed, so the Ogg material has to be 44.1 kHz stereo.
    for (ALuint b : r.buffers) {
        const int bytes = decodeChunk(&r.vf, area.data(), kChunkBytes);
        alBufferData(b, AL_FORMAT_STEREO16, area.data(), bytes, 44100);
    }
    alSourceQueueBuffers(r.source, 2, r.buffers);
    alSourcePlay(r.source);
    return wallSeconds() - t0;
}

// The order matters: the queue can be dropped only from a stopped source, and a buffer can be
// deleted only when no source holds it.
void rawOggEnd(RawOgg& r)
{
    alSourceStop(r.source);
    alSourcei(r.source, AL_BUFFER, 0);
    alDeleteSources(1, &r.source);
    alDeleteBuffers(2, r.buffers);
    ov_clear(&r.vf);
}

// Only the decode of the two chunks and their upload, on an open stream.
double decodeUpload(const Material& m, std::vector<char>& area)
{
    MemFile file{m.ogg.data(), static_cast<long>(m.ogg.size()), 0};
    OggVorbis_File vf;
    ov_open_callbacks(&file, &vf, nullptr, 0, memCallbacks());
    ALuint buffers[2] = {0, 0};
    alGenBuffers(2, buffers);
    // Opening the stream and generating the buffers come before the clock, so this covers less
    // work than rawOggStart, which times both of them too.
    const double t0 = wallSeconds();
    for (ALuint b : buffers) {
        const int bytes = decodeChunk(&vf, area.data(), kChunkBytes);
        alBufferData(b, AL_FORMAT_STEREO16, area.data(), bytes, 44100);
    }
    const double t = wallSeconds() - t0;
    alDeleteBuffers(2, buffers);
    ov_clear(&vf);
    return t;
}

// The casts here are unchecked and rest on the system making xALSoundSource objects. Each source
// goes back through destorySource.
xALSoundSource* libSource(xALSoundSystem& system, const char* extension, int type)
{
    return static_cast<xALSoundSource*>(system.createSoundSource(uniqueName(extension).c_str(), type, true));
}

} // namespace

int childStart(const Args&)
{
    const Material m = loadMaterial(materialDir());
    // The raw OpenAL calls below need a current context, and this function sets up none by itself,
    // so the system has to come first and stay alive until the last of them.
    std::unique_ptr<xALSoundSystem> system(new xALSoundSystem(false));
    const Pcm pcm = wavPcm(m.wav1s);
    // Uploaded once and shared by every floor voice, so no upload is timed in the raw Wav figure.
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, pcm.format, pcm.bytes.data(), static_cast<ALsizei>(pcm.bytes.size()), pcm.rate);

    std::vector<double> raw, lib;
    std::vector<ALuint> made;
    // Alternating within each batch lets a drift in machine speed fall on both sides alike.
    for (int batch = 0; batch < kWavBatches; ++batch) {
        for (int i = 0; i < kWavBatch; ++i)
            raw.push_back(rawWavStart(buffer, made));
        deleteVoices(made);

        std::vector<xALSoundSource*> sources;
        for (int i = 0; i < kWavBatch; ++i) {
            sources.push_back(libSource(*system, ".wav", 0));
            sources.back()->openMemory(m.wav1s.data(), static_cast<int>(m.wav1s.size()));
        }
        // Started voices are kept until the whole batch is timed, as on the raw side, so both meet
        // a similar number of live voices.
        for (xALSoundSource* s : sources) {
            const double t0 = wallSeconds();
            s->play(0);
            lib.push_back(wallSeconds() - t0);
        }
        for (xALSoundSource* s : sources)
            system->destorySource(s);
    }
    // Seconds to microseconds: a median of 0.000025 s is reported as 25.
    put("start.raw.wav", median(raw) * 1e6);
    put("start.lib.wav", median(lib) * 1e6);
    alDeleteBuffers(1, &buffer);

    // The lists time different spans. rawOgg and libOpenPlay both include opening the stream, so
    // those two compare directly; libPlay starts on a source already opened, and floorOgg holds
    // just decode and upload.
    std::vector<double> floorOgg, rawOgg, libPlay, libReplay, libOpenPlay;
    std::vector<char> area(kChunkBytes);
    const int size = static_cast<int>(m.ogg.size());
    for (int batch = 0; batch < kOggBatches; ++batch) {
        for (int i = 0; i < kOggBatch; ++i)
            floorOgg.push_back(decodeUpload(m, area));

        // Sized up front and never grown, so that the opened elements stay where they are.
        std::vector<RawOgg> raws(kOggBatch);
        for (RawOgg& r : raws)
            rawOgg.push_back(rawOggStart(m, r, area));
        for (RawOgg& r : raws)
            rawOggEnd(r);

        std::vector<xALSoundSource*> sources;
        for (int i = 0; i < kOggBatch; ++i) {
            sources.push_back(libSource(*system, ".ogg", SOURCE_MUSIC));
            sources.back()->openMemory(m.ogg.data(), size);
        }
        for (xALSoundSource* s : sources) {
            const double t0 = wallSeconds();
            s->play(0);
            libPlay.push_back(wallSeconds() - t0);
        }
        // play on a stream that plays: it starts over from the beginning
        for (xALSoundSource* s : sources) {
            const double t0 = wallSeconds();
            s->play(0);
            libReplay.push_back(wallSeconds() - t0);
        }
        for (xALSoundSource* s : sources)
            system->destorySource(s);

        // The pointers in sources are dangling at this point. This loop overwrites all kOggBatch
        // slots before the second destroy loop reads them, so both loops must keep the same count.
        for (int i = 0; i < kOggBatch; ++i) {
            xALSoundSource* s = libSource(*system, ".ogg", SOURCE_MUSIC);
            const double t0 = wallSeconds();
            s->openMemory(m.ogg.data(), size);
            s->play(0);
            libOpenPlay.push_back(wallSeconds() - t0);
            sources[static_cast<size_t>(i)] = s;
        }
        for (xALSoundSource* s : sources)
            system->destorySource(s);
    }
    put("start.floor.ogg", median(floorOgg) * 1e6);
    put("start.raw.ogg", median(rawOgg) * 1e6);
    put("start.lib.ogg", median(libPlay) * 1e6);
    put("start.lib.ogg.replay", median(libReplay) * 1e6);
    put("start.lib.ogg.openplay", median(libOpenPlay) * 1e6);
    return 0;
}

namespace {

// Until the voice plays (its first chunk queued and started: the mixer's next
// period renders it, as for any play), in seconds after since; the voice is
// asked straight from OpenAL, without the library's lock.
double untilHeard(xALSoundSource* s, double since)
{
    // The cast is unchecked: pass only sources made as ".ogg" with SOURCE_MUSIC, as the callers
    // below do.
    const ALuint voice = static_cast<xALSoundStream*>(s)->voice();
    for (;;) {
        ALint state = AL_INITIAL;
        alGetSourcei(voice, AL_SOURCE_STATE, &state);
        const double now = wallSeconds();
        // Gives up after one second and returns the time waited, so a voice that never starts
        // shows up as about 1000 ms in the report instead of hanging the run.
        if (state == AL_PLAYING || now - since > 1.0)
            return now - since;
        // The poll step limits the resolution: the result can be late by one sleep, which the
        // system may stretch beyond 20 microseconds.
        sleepSeconds(20e-6);
    }
}

} // namespace

// Ogg play on a host thread with the library's thread running: what the call
// costs, and how long after it returns the voice plays.
int childStartThread(const Args&)
{
    const Material m = loadMaterial(materialDir());
    std::unique_ptr<xALSoundSystem> system(new xALSoundSystem(true));
    const int size = static_cast<int>(m.ogg.size());
    std::vector<double> play, replay, heard, reheard, batchLast;
    for (int batch = 0; batch < kOggBatches; ++batch) {
        std::vector<xALSoundSource*> sources;
        for (int i = 0; i < kOggBatch; ++i) {
            sources.push_back(libSource(*system, ".ogg", SOURCE_MUSIC));
            sources.back()->openMemory(m.ogg.data(), size);
        }
        // Leaves any work that the opens started in the background time to settle before the first
        // timed play.
        sleepSeconds(0.03);
        for (xALSoundSource* s : sources) {
            const double t0 = wallSeconds();
            s->play(0);
            const double t1 = wallSeconds();
            play.push_back(t1 - t0);
            // Counted from the return of play, so the delay seen from the call is play plus heard.
            // The wait also means that the next play is not issued until this voice runs or times
            // out.
            heard.push_back(untilHeard(s, t1));
        }
        // Lets the voices get into their playback, so that the second round measures a restart in
        // mid-stream.
        sleepSeconds(0.05);
        for (xALSoundSource* s : sources) {
            const double t0 = wallSeconds();
            s->play(0);
            const double t1 = wallSeconds();
            replay.push_back(t1 - t0);
            reheard.push_back(untilHeard(s, t1));
        }
        for (xALSoundSource* s : sources)
            system->destorySource(s);
    }
    // 32 plays in one batch: when does the last voice start?
    for (int round = 0; round < 3; ++round) {
        std::vector<xALSoundSource*> sources;
        for (int i = 0; i < 32; ++i) {
            sources.push_back(libSource(*system, ".ogg", SOURCE_MUSIC));
            sources.back()->openMemory(m.ogg.data(), size);
        }
        sleepSeconds(0.03);
        for (xALSoundSource* s : sources)
            s->play(0);
        // Taken after the last of the 32 plays has returned, so the time spent in the calls
        // themselves is not in the figure.
        const double t1 = wallSeconds();
        double last = 0;
        // Polling the voices in turn still finds the latest start: if the first starts at 5 ms and
        // the second at 2 ms, the second is read just after 5 ms, and the maximum stays about 5.
        for (xALSoundSource* s : sources)
            last = std::max(last, untilHeard(s, t1));
        // One value per round; the median of the three is reported.
        batchLast.push_back(last);
        for (xALSoundSource* s : sources)
            system->destorySource(s);
    }
    // The cost of the calls is put in microseconds, the delays until a voice plays in
    // milliseconds. With 48 samples the 99th percentile lies close to the slowest call.
    put("startthr.play.p50", median(play) * 1e6);
    put("startthr.play.p99", percentile(play, 99.0) * 1e6);
    put("startthr.replay.p99", percentile(replay, 99.0) * 1e6);
    put("startthr.heard.p50", median(heard) * 1e3);
    put("startthr.heard.max", maxOf(heard) * 1e3);
    put("startthr.reheard.max", maxOf(reheard) * 1e3);
    put("startthr.batch32.last", median(batchLast) * 1e3);
    return 0;
}

} // namespace vsbench
