// The measurements, each run by the driver in a child process of its own
// ("veltosound-bench --child NAME ARGS..."), so that each starts from a fresh
// process with one OpenAL device and reports "key value" lines.
#pragma once

#include "Common.h"

#include <string>
#include <vector>

namespace vsbench {

using Args = std::vector<std::string>;

// 1. Streaming CPU (StreamCpu.cpp; SFML in SfmlPeer.cpp). Argument: N streams.
int childDecodeFloor(const Args&);
int childMixFloor(const Args&);
int childRawStream(const Args&);
int childLibStream(const Args&);
int childSfmlStream(const Args&);
// 2. and 6. Tick cost and scale, Google Benchmark (TickBench.cpp).
int childTick(const Args&);
// 3. Start latency (StartLatency.cpp; SFML in SfmlPeer.cpp).
int childStart(const Args&);
int childStartThread(const Args&);
int childSfmlStart(const Args&);
// 4. Lock wait (LockWait.cpp). Argument: milliseconds between the stream starts.
int childLockWait(const Args&);
// Heard.cpp: the silence at a seamless seam and the ramp of a stop.
int childHeard(const Args&);
int childTickHold(const Args&);
// 5. Memory (Memory.cpp; SFML in SfmlPeer.cpp). Argument: N.
int childMemLibStream(const Args&);
int childMemRawStream(const Args&);
int childMemSfmlStream(const Args&);
int childMemLibWav(const Args&);
int childMemRawWav(const Args&);
int childMemSfmlWav(const Args&);

int intArg(const Args& args, size_t i, int fallback);
// The format named by args[i] ("ogg", "opus", "flac", "mp3"); Ogg Vorbis
// when absent. Throws on an unknown name.
Format formatArg(const Args& args, size_t i);

} // namespace vsbench
