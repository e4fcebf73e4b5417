// ChunkExchange: the only state a stream's tick and its decoding thread share.
// The tick says which of the stream's buffers it wants filled, in what order,
// and when a run starts over or stops; the decoder takes the next wanted
// buffer, decodes outside any lock, and reports the chunk. Two rules:
//   - a chunk decoded for an older run (one restarted or stopped since the
//     decoder took its job) is dropped, even when the new run wants the same
//     buffer again;
//   - a new run's parameters (from the start, seamless, passes) go with the
//     first job taken after the restart.
// Which stream's chunk is decoded first (a run's first chunk ahead of
// refills) is the StreamDecoder's. Any thread; the mutex is held briefly and
// never across a decode.
#pragma once

#include <atomic>
#include <mutex>

namespace VeltoFX {
namespace VeltoSound {

class ChunkExchange {
public:
    static constexpr int kSlots = 2;

    // A decoded chunk, as the decoder reports it.
    struct Chunk {
        bool empty = true;     // nothing decoded: the end of the data, or an error
        bool endAfter = false; // the decoder reached the end of the data
        int format = 0;
        int rate = 0;
        int seams = 0;         // pass ends inside the chunk (seamless runs), or at its end before a pause
        long silenceFrames = 0;  // of a pause between passes, at its start (all of it: a pause's middle)
        long long startFrame = -1;  // the stream's frame the chunk starts at; -1 unknown
        long frames = 0;       // it holds, at rate
    };
    // How a run decodes.
    struct Run {
        bool fromStart = false;  // rewind first: a new run
        bool seamless = false;
        int passes = 1;
        // A stream with a loop: the run is a later pass, which starts at the
        // loop; the pass is the run's last, which plays on past the loop.
        bool fromLoopStart = false;
        bool lastPass = true;
        // A run that decodes all its passes (seamless set) with a pause of
        // this many milliseconds between two, decoded as chunks of silence.
        int pauseMs = 0;
    };
    // What the decoder took: a buffer to fill, for one generation.
    struct Job {
        int slot = -1;
        unsigned generation = 0;
        bool startsRun = false;  // run holds the new run's parameters
        Run run;
    };
    // What became of a reported chunk.
    struct Outcome {
        bool accepted = false;     // for the current run: the tick will see it
        bool wantedAgain = false;  // the current run wants that buffer too
        bool more = false;         // some buffer is still wanted
        bool hurried = false;      // accepted while the voice waits for it (hurry)
    };

    // ---- the tick's side
    // Forgets every want and every chunk not yet collected; a chunk being
    // decoded now is dropped when reported. fromStart: a new run.
    void restart(const Run& run);
    // The tick wants buffer slot filled; order is the decoding order.
    void want(int slot, unsigned order);
    // The chunks reported since the last look: done[i] says which of chunk[]
    // hold one. False, nothing filled in, when there is nothing new (a plain
    // load in the common case).
    bool collect(bool done[kSlots], Chunk chunk[kSlots])
    {
        // A plain load first, here in the tick: most ticks find nothing new.
        return m_reported.load(std::memory_order_relaxed) && collectReported(done, chunk);
    }
    // The voice waits for the next chunk reported (a seek dropped its queue):
    // that report says so, as a run's first does. Until then, or a restart.
    void hurry();
    // A new run whose first job has not been taken yet: hands its parameters
    // over (a seek starts it where it lands) and clears them.
    bool takeRunStart(Run& run);
    // A new run whose first job has not been taken yet.
    bool runStartPending();

    // ---- the decoder's side
    // The wanted buffer of the lowest order; false when none is.
    bool take(Job& job);
    Outcome report(const Job& job, const Chunk& chunk);

private:
    bool collectReported(bool done[kSlots], Chunk chunk[kSlots]);

    std::mutex m_mutex;
    unsigned m_generation = 0;
    bool m_runStart = false;
    bool m_hurried = false;
    Run m_run;
    bool m_wanted[kSlots] = {false, false};
    unsigned m_order[kSlots] = {0, 0};
    bool m_done[kSlots] = {false, false};
    Chunk m_chunk[kSlots];
    std::atomic<bool> m_reported{false};  // something to collect
};

} // namespace VeltoSound
} // namespace VeltoFX
