// Builds the Markdown table from the rounds' results; see Report.h.
#include "Report.h"

#include "Common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

namespace vsbench {


namespace {

// Turns the figures collected by key and round into Markdown rows, each with a median, a ratio to
// a floor or peer, and for many rows a goal with its verdict. A missing figure travels as NAN from
// the lookup through the arithmetic, is dropped before a median is taken, and shows as a dash or
// "n/a" if nothing is left, so a failed or skipped measurement never stops the report. Ratios are
// formed inside a round and only then reduced to a median. renderReport asks for the keys by name,
// so they have to match what the children print.
class Table {
public:
    Table(const Results& results, int rounds) : m_results(results), m_rounds(rounds) {}

    // The median over rounds of f(round).
    double over(const std::function<double(int)>& f) const
    {
        // Rounds without a finite value are left out instead of counted as zero, so two good
        // rounds of three give the median of those two.
        std::vector<double> v;
        for (int r = 0; r < m_rounds; ++r) {
            const double x = f(r);
            if (std::isfinite(x))
                v.push_back(x);
        }
        return v.empty() ? NAN : median(v);
    }
    double at(const std::string& key, int round) const
    {
        // Both an unknown key and a round beyond the stored ones give NAN. The allocation figures
        // exist for round 0 only, so their median over three rounds is that single value.
        auto it = m_results.find(key);
        if (it == m_results.end() || round >= static_cast<int>(it->second.size()))
            return NAN;
        return it->second[static_cast<size_t>(round)];
    }
    double med(const std::string& key) const
    {
        return over([&](int r) { return at(key, r); });
    }
    double ratio(const std::function<double(int)>& a, const std::function<double(int)>& b) const
    {
        // The division happens per round, which cancels what slowed both sides alike. With a = 10,
        // 20, 30 and b = 10, 16, 10 the ratios are 1, 1.25 and 3 and the result is 1.25, where the
        // medians alone would give 20 / 10 = 2. A zero divisor gives a value that is not finite,
        // and over() drops it.
        return over([&](int r) { return a(r) / b(r); });
    }
    double ratio(const std::string& a, const std::string& b) const
    {
        // Overload for the common case of two keys compared as they are; the one above serves
        // figures that need arithmetic first.
        return ratio([&](int r) { return at(a, r); }, [&](int r) { return at(b, r); });
    }

    // A section is an ordinary table row with five empty cells, because Markdown tables cannot be
    // interrupted by a heading without starting a new table.
    void section(const std::string& title) { m_out << "| **" << title << "** | | | | | |\n"; }
    // lib and floor arrive as finished text, since some cells hold several figures. Only the ratio
    // is formatted here, and NAN as ratio prints a dash in rows that compare nothing.
    void row(const std::string& what, const std::string& lib, const std::string& floor, double ratio,
             const std::string& goal = "", const std::string& verdict = "")
    {
        m_out << "| " << what << " | " << lib << " | " << floor << " | " << fmt(ratio, "x") << " | " << goal
              << " | " << verdict << " |\n";
    }
    // Without digits, about three significant figures are kept: 123.4 prints as 123, 12.34 as 12.3
    // and 1.234 as 1.23. Counts pass 0 to get whole numbers.
    static std::string fmt(double v, const char* unit, int digits = -1)
    {
        if (!std::isfinite(v))
            return "–";
        char text[64];
        // Fixed decimals would lose small values: 0.0123 prints as 0.012 here instead of 0.01.
        // Zero is kept out of this branch and prints as 0.00.
        if (digits < 0 && v != 0 && std::fabs(v) < 0.1)
            std::snprintf(text, sizeof text, "%.2g %s", v, unit);
        else {
            if (digits < 0)
                digits = std::fabs(v) >= 100 ? 0 : (std::fabs(v) >= 10 ? 1 : 2);
            std::snprintf(text, sizeof text, "%.*f %s", digits, v, unit);
        }
        std::string s = text;
        // With an empty unit the format leaves a blank at the end.
        if (s.back() == ' ')
            s.pop_back();
        return s;
    }
    std::string str() const { return m_out.str(); }

private:
    // Held by reference, so the results must live as long as the table.
    const Results& m_results;
    int m_rounds;
    // Rows gather in a stream of their own and are added to the report after its heading and
    // column titles.
    std::ostringstream m_out;
};

double finiteMedian(std::vector<double> v)
{
    // The vector was passed by value, so erasing the values that are not finite leaves the
    // caller's list alone. What remains may be empty, and then the answer is NAN.
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    return v.empty() ? NAN : median(v);
}

// "met" when value <= limit, "missed" otherwise, "n/a" without a value.
std::string atMost(double value, double limit)
{
    // Has to come before the comparison: NAN <= limit is false, so a measurement that did not run
    // would otherwise read as missed.
    if (!std::isfinite(value))
        return "n/a";
    return value <= limit ? "met" : "**missed**";
}

// Streaming CPU per stream above OpenAL's own mixing, library and raw
// streamer side by side: the medians over every pair of the rounds (the first
// and the repeat "#2") of each, and of the pairs' ratios.
struct StreamPairs {
    // NAN until computed, so an unset figure shows as a dash.
    double lib = NAN, raw = NAN, ratio = NAN;
};

// With three rounds and repeated set there are up to six pairs for each N. format is the part of
// the key that names the stream format and is empty for the Vorbis rows of the first section.
StreamPairs streamPairs(const Table& t, int rounds, int n, const std::string& format, bool repeated)
{
    const std::string s = std::to_string(n);
    // Takes the CPU of OpenAL's own threads off the process total of the same run and shares the
    // rest among the streams: 40 ms in cpu.lib.8 less 16 ms in alcpu.lib.8, over 8 streams, is 3
    // ms each.
    auto above = [&t, &s, n, &format](const std::string& what, const std::string& suffix, int r) {
        const std::string k = what + format + "." + s + suffix;
        return (t.at("cpu." + k, r) - t.at("alcpu." + k, r)) / n;
    };
    std::vector<double> lib, raw, ratios;
    for (int r = 0; r < rounds; ++r) {
        for (const char* p : {"", "#2"}) {
            // *p is zero for the empty suffix, so the first run is always taken and only the "#2"
            // run depends on repeated.
            if (*p && !repeated)
                continue;
            const double a = above("lib", p, r), b = above("raw", p, r);
            lib.push_back(a);
            raw.push_back(b);
            // If either side of a pair is missing, its ratio is NAN and finiteMedian drops it,
            // while the side that is there still counts in its own median.
            ratios.push_back(a / b);
        }
    }
    // The three medians are taken separately, so the ratio in a row need not equal the quotient of
    // the two figures printed beside it.
    return StreamPairs{finiteMedian(lib), finiteMedian(raw), finiteMedian(ratios)};
}

} // namespace

// Builds the text in reading order: heading, machine line, column titles, the table's rows and the
// notes on method. It computes from results alone and runs no measurement, so the same results and
// machine text give the same report.
std::string renderReport(const Results& results, int rounds, const std::string& machine)
{
    Table t(results, rounds);
    using F = std::function<double(int)>;
    // k and n are captured by value because the returned function outlives this call's parameters;
    // t is captured by reference and lives until renderReport returns.
    auto perN = [&t](const std::string& k, int n) -> F { return [&t, k, n](int r) { return t.at(k, r) / n; }; };
    // Drops the digits argument for the usual case; rows that show counts call Table::fmt directly
    // with 0 digits.
    auto fmt = [](double v, const char* unit) { return Table::fmt(v, unit); };

    std::ostringstream out;
    out << "# VeltoSound benchmarks\n\n" << machine << "\n";
    out << "Figures are medians over " << rounds
        << " rounds. Within a round the measurements run one after another, the library beside its floor and its "
           "peer, and each ratio is taken within a round before the median is taken; only the ratios compare "
           "across machines.\n\n";
    out << "| Measure | VeltoSound | Floor / peer | Ratio | Goal | |\n|---|---|---|---|---|---|\n";

    t.section("1. Streaming CPU: ms of process CPU per second of audio, 44.1 kHz stereo Ogg at quality 5, null backend");
    t.row("decode floor: a plain ov_read loop, per stream", "", fmt(t.med("cpu.decode"), "ms"), NAN);
    for (int n : {1, 8, 32}) {
        const std::string s = std::to_string(n);
        // Compares whole processes, with OpenAL's mixing on both sides, so it comes out closer to
        // 1 than a ratio of the streaming work alone would.
        const double ratio = t.ratio("cpu.lib." + s, "cpu.sfml." + s);
        // All three sizes are shown, but only N = 32 carries a goal; the other rows leave both
        // last cells empty.
        t.row("N = " + s + ": whole process (ratio: to SFML)", fmt(t.med("cpu.lib." + s), "ms"),
              "mixing floor " + fmt(t.med("cpu.mix." + s), "ms") + ", raw streamer " + fmt(t.med("cpu.raw." + s), "ms") +
                  ", SFML " + fmt(t.med("cpu.sfml." + s), "ms"),
              ratio, n == 32 ? "<= 0.75x SFML" : "", n == 32 ? atMost(ratio, 0.75) : "");
    }
    for (int n : {1, 8, 32}) {
        const std::string s = std::to_string(n);
        // The process less OpenAL Soft's own threads in the same run, per stream.
        auto above = [&t, s, n](const std::string& what) -> F {
            // The same subtraction as in streamPairs, needed here for SFML, which has no repeat
            // run and so no pairs.
            return [&t, s, n, what](int r) {
                return (t.at("cpu." + what + "." + s, r) - t.at("alcpu." + what + "." + s, r)) / n;
            };
        };
        // Every side-by-side pair of the rounds: the first, and for N >= 8 the repeat.
        const StreamPairs p = streamPairs(t, rounds, n, "", n >= 8);
        // The goal applies only where the pairs are measured twice. At N = 1 the figures are shown
        // without a verdict, because noise is large beside so small a cost.
        t.row("N = " + s + ": per stream above OpenAL's own mixing (ratio: to the raw streamer)", fmt(p.lib, "ms"),
              "raw streamer " + fmt(p.raw, "ms") + ", SFML " + fmt(t.over(above("sfml")), "ms") +
                  "; OpenAL's mixing " + fmt(t.med("alcpu.lib." + s), "ms"),
              p.ratio, n >= 8 ? "<= 1.15x raw" : "", n >= 8 ? atMost(p.ratio, 1.15) : "");
    }

    t.section("2. Tick cost: update(20) in single-thread mode, CPU time");
    t.row("one AL_SOURCE_STATE query", "", fmt(t.med("tick.query.state"), "ns"), NAN);
    t.row("one AL_BUFFERS_PROCESSED query", "", fmt(t.med("tick.query.processed"), "ns"), NAN);
    for (int n : {16, 64, 255}) {
        const std::string s = std::to_string(n);
        // The totals can be divided as they are, since both cover the same n voices. The two cells
        // of the row are divided by n: a tick of 1600 ns with 16 voices prints as 100 ns.
        const double ratio = t.ratio("tick.lib.static." + s, "tick.floor.static." + s);
        t.row("per playing static source, N = " + s + " (floor: one state query per voice)",
              fmt(t.over(perN("tick.lib.static." + s, n)), "ns"), fmt(t.over(perN("tick.floor.static." + s, n)), "ns"), ratio,
              "<= 1.5x one query", atMost(ratio, 1.5));
    }
    {
        const double ratio = t.ratio("tick.lib.stream.8", "tick.floor.stream.8");
        // The floor is two queries per stream, not one, as a stream's tick also has to learn how
        // many buffers were played.
        t.row("per stream without a refill, 8 streams (floor: state + processed query)",
              fmt(t.over(perN("tick.lib.stream.8", 8)), "ns"), fmt(t.over(perN("tick.floor.stream.8", 8)), "ns"), ratio,
              "<= 1.5x two queries", atMost(ratio, 1.5));
        const double empty = t.med("tick.lib.empty");
        // The goal is a strict "less than 1000" while atMost tests "less or equal", hence the
        // limit just below it.
        t.row("empty tick", fmt(empty, "ns"), "", NAN, "< 1000 ns", atMost(empty, 999.999));
    }

    t.section("3. Start latency: wall time of one play, median");
    {
        double ratio = t.ratio("start.lib.wav", "start.raw.wav");
        t.row("WAV play (floor: alGenSources, the same properties, alSourcePlay)", fmt(t.med("start.lib.wav"), "us"),
              fmt(t.med("start.raw.wav"), "us"), ratio, "<= 2x", atMost(ratio, 2.0));
        // The floor is only the decoding and uploading of two chunks, so what exceeds 1 is the
        // cost of the library's own steps around them.
        ratio = t.ratio("start.lib.ogg", "start.floor.ogg");
        t.row("Ogg play of an opened source (floor: decode two chunks, two alBufferData)", fmt(t.med("start.lib.ogg"), "us"),
              fmt(t.med("start.floor.ogg"), "us"), ratio, "<= 1.1x", atMost(ratio, 1.1));
        ratio = t.ratio("start.lib.ogg.openplay", "start.raw.ogg");
        t.row("Ogg openMemory + play (floor: raw start: open, decode and upload two chunks, queue, play)",
              fmt(t.med("start.lib.ogg.openplay"), "us"), fmt(t.med("start.raw.ogg"), "us"), ratio, "<= 1.1x",
              atMost(ratio, 1.1));
        // A replay is set against the same floor as a first play, because it too ends in decoding
        // two chunks; the seek back comes on top. It has no goal.
        t.row("Ogg play of a playing source: starts over (seek to 0, two chunks)", fmt(t.med("start.lib.ogg.replay"), "us"),
              fmt(t.med("start.floor.ogg"), "us"), t.ratio("start.lib.ogg.replay", "start.floor.ogg"));
        // The library's figure is the one from the WAV row above, now set against the peer. Rows
        // like this one have no verdict.
        t.row("peer: SFML sf::Sound::play; its voice is made and its buffer set before play (ratio: VeltoSound's WAV play to it)", fmt(t.med("start.lib.wav"), "us"),
              fmt(t.med("start.sfml.sound"), "us"), t.ratio("start.lib.wav", "start.sfml.sound"));
        // Takes the play with the library's thread running, as SFML also leaves the decoding to a
        // thread; the single-thread figure would compare different work.
        t.row("peer: SFML sf::Music::play (its own thread decodes after play returns)", fmt(t.med("startthr.play.p50"), "us"),
              fmt(t.med("start.sfml.music"), "us"), t.ratio("startthr.play.p50", "start.sfml.music"));
    }
    {
        // The verdict rests on p99 alone; p50 is printed for orientation. Each percentile is
        // worked out in the child for its round, and med() then takes the median of those over the
        // rounds.
        const double p99 = t.med("startthr.play.p99");
        t.row("Ogg play of an opened source, library's thread running: p50 / p99 on the calling thread",
              fmt(t.med("startthr.play.p50"), "us") + " / " + fmt(p99, "us"), "", NAN, "p99 <= 100 us", atMost(p99, 100.0));
        const double replay = t.med("startthr.replay.p99");
        t.row("Ogg replay of a playing source, library's thread running: p99 on the calling thread", fmt(replay, "us"), "", NAN,
              "p99 <= 100 us", atMost(replay, 100.0));
        // The goal covers first plays and replays alike, so the larger of the two worst cases is
        // judged, while the p50 shown is that of the first plays.
        const double heard = std::max(t.med("startthr.heard.max"), t.med("startthr.reheard.max"));
        t.row("first sample after play returns (its voice plays): p50 / max over plays and replays",
              fmt(t.med("startthr.heard.p50"), "ms") + " / " + fmt(heard, "ms"), "", NAN, "<= 10 ms", atMost(heard, 10.0));
        t.row("32 plays in one batch: the last voice plays after", fmt(t.med("startthr.batch32.last"), "ms"), "", NAN,
              "reported");
    }

    t.section("4. Lock wait of a host's getVolume() while 32 streams play in multi-thread mode (the decoding runs "
              "between ticks, outside the lock)");
    for (const char* mode : {"together", "replay"}) {
        // Both modes report the same set of names under their own prefix, such as
        // lock.together.p99 and lock.replay.p99.
        const std::string k = std::string("lock.") + mode;
        // This row tests two limits at once, so atMost does not fit and the verdict is written out
        // below: both must hold for "met", and "n/a" appears when p99 has no value.
        const double p99 = t.med(k + ".p99"), worst = t.med(k + ".max");
        // One side is made a std::string so that the text is compared and not the two pointers.
        // The ratio of the row sets the wait's p99 against the longest chunk decode; well below 1
        // shows that the host does not wait for decoding.
        t.row(std::string(mode == std::string("together") ? "streams started in one batch"
                                                          : "one of them replayed from the host every 50 ms") +
                  ": p50 / p99 / max",
              fmt(t.med(k + ".p50"), "us") + " / " + fmt(p99, "us") + " / " + fmt(worst, "us"),
              "longest chunk decode " + fmt(t.med(k + ".chunk.max"), "us") + " (median " + fmt(t.med(k + ".chunk.median"), "us") +
                  ")",
              t.ratio(k + ".p99", k + ".chunk.max"), "p99 <= 50 us, max <= 100 us",
              p99 <= 50.0 && worst <= 100.0 ? "met" : (std::isfinite(p99) ? "**missed**" : "n/a"));
    }
    {
        // Measured from the other side than the rows above: how long the tick keeps the lock, not
        // how long a host waits for it.
        const double p99 = t.med("tickhold.p99");
        t.row("the tick's hold of the lock, 32 streams refilling: p50 / p99 / max",
              fmt(t.med("tickhold.p50"), "us") + " / " + fmt(p99, "us") + " / " + fmt(t.med("tickhold.max"), "us"), "", NAN,
              "p99 <= 100 us", atMost(p99, 100.0));
    }

    t.section("5. Memory: resident KiB added");
    {
        double ratio = t.ratio("mem.stream.lib", "mem.stream.raw");
        t.row("per open, playing stream, N = 32 (ratio: to the raw streamer)", fmt(t.med("mem.stream.lib"), "KiB"),
              "raw streamer " + fmt(t.med("mem.stream.raw"), "KiB") + ", SFML " + fmt(t.med("mem.stream.sfml"), "KiB"), ratio,
              "<= 1.25x raw", atMost(ratio, 1.25));
        // The same library figure as in the row before, now with SFML as divisor. "about 1/3" is
        // an expectation in words and gets no verdict.
        t.row("per open, playing stream, to SFML", fmt(t.med("mem.stream.lib"), "KiB"), fmt(t.med("mem.stream.sfml"), "KiB"),
              t.ratio("mem.stream.lib", "mem.stream.sfml"), "about 1/3");
        ratio = t.ratio("mem.wav.lib", "mem.wav.raw");
        // The PCM size stands beside OpenAL's copy to show how much of that copy is samples and
        // how much is overhead.
        t.row("per loaded 1 s WAV opened from its file, 32 loaded (floor: OpenAL's own copy of the same PCM)",
              fmt(t.med("mem.wav.lib"), "KiB"),
              "OpenAL's copy " + fmt(t.med("mem.wav.raw"), "KiB") + " (PCM " + fmt(t.med("mem.wav.pcm"), "KiB") + "), SFML " +
                  fmt(t.med("mem.wav.sfml"), "KiB"),
              ratio, "<= 1.05x", atMost(ratio, 1.05));
        // Opened from memory the source keeps its image besides OpenAL's copy, so a ratio well
        // above 1 belongs to the design and is only reported.
        t.row("per loaded 1 s WAV opened from memory, 32 loaded: its image is kept for a new device (floor: OpenAL's "
              "own copy)",
              fmt(t.med("mem.wav.lib.memory"), "KiB"), "OpenAL's copy " + fmt(t.med("mem.wav.raw"), "KiB"),
              t.ratio("mem.wav.lib.memory", "mem.wav.raw"), "reported");
        // A single run feeds this row. With --only it is skipped, and then the count shows a dash
        // and the verdict "n/a".
        const double count = t.med("alloc.count");
        // The goal is exactly zero, so one allocation is enough to miss it. What OpenAL Soft
        // allocates inside its own calls stands in the floor column and is not judged.
        t.row("heap allocations in " + Table::fmt(t.med("alloc.ticks"), "", 0) +
                  " steady-state ticks, 8 streams refilling and 16 WAVs (floor: what OpenAL Soft allocates inside "
                  "its own calls, one list entry per buffer queued)",
              Table::fmt(count, "", 0), Table::fmt(t.med("alloc.openal"), "", 0) + " inside OpenAL Soft", NAN, "0",
              atMost(count, 0.0));
    }

    t.section("6. Scale");
    // Compares the cost per voice, not per tick: 25500 ns at 255 voices and 1600 ns at 16 are both
    // 100 ns, a ratio of 1. A rising ratio would mean that the cost of a voice grows with their
    // number.
    t.row("tick per voice: 255 voices to 16", fmt(t.over(perN("tick.lib.static.255", 255)), "ns"),
          fmt(t.over(perN("tick.lib.static.16", 16)), "ns"),
          t.ratio(perN("tick.lib.static.255", 255), perN("tick.lib.static.16", 16)), "flat");
    for (int stopped : {1000, 10000}) {
        const std::string s = std::to_string(stopped);
        // Both sides tick the same 16 playing sources, so any rise above 1 comes from the sources
        // waiting in the stopped queue. A tick that walked that queue would show it most clearly
        // at 10000.
        const double ratio = t.ratio("tick.lib.stopped." + s, "tick.lib.stopped.0");
        t.row("tick of 16 playing with " + s + " sources in the stopped queue (floor: none there)",
              fmt(t.med("tick.lib.stopped." + s), "ns"), fmt(t.med("tick.lib.stopped.0"), "ns"), ratio, "flat (<= 1.1x)",
              atMost(ratio, 1.1));
    }
    for (int stopped : {1000, 10000}) {
        const std::string s = std::to_string(stopped);
        // The same test for making a source: a lookup that scanned the stopped sources by name
        // would grow tenfold from 1000 to 10000, while the index keeps it level.
        const double ratio = t.ratio("tick.create.walk." + s, "tick.create.walk.0");
        t.row("createSoundSource of a new name with " + s + " stopped sources (the index by name; floor: none stopped)",
              fmt(t.med("tick.create.walk." + s), "ns"), fmt(t.med("tick.create.walk.0"), "ns"), ratio, "flat (<= 1.1x)",
              atMost(ratio, 1.1));
    }
    t.section("7. Heard: OpenAL Soft's wave backend, a single-thread system ticked every 20 ms");
    for (const char* kind : {"wav", "ogg"}) {
        const double silence = t.med(std::string("seam.") + kind + ".silence");
        // A limit of 0 means that a single silent sample at a seam misses the goal. A run the
        // child could not measure prints no key and reads "n/a", not 0.
        t.row(std::string("longest silent run at the seams of a run of four passes with no pause, ") +
                  (std::string(kind) == "wav" ? "WAV" : "Ogg Vorbis") + " (samples)",
              Table::fmt(silence, "", 0), "", NAN, "0 samples", atMost(silence, 0.0));
    }
    for (const char* kind : {"ogg", "wav"}) {
        const double silence = t.med(std::string("loop.") + kind + ".silence");
        t.row(std::string("silence at a loop point: a file with an intro, a loop and an ending played with setLoop(4, 0), ") +
                  (std::string(kind) == "wav" ? "WAV with a smpl loop" : "Ogg Vorbis with LOOPSTART and LOOPLENGTH") +
                  " (samples)",
              Table::fmt(silence, "", 0), "", NAN, "0 samples", atMost(silence, 0.0));
    }
    const double ramp = t.med("stop.ramp");
    // The goal has two ends. A ramp under 1 ms is as much a miss as one over 40 ms, since an
    // abrupt stop is heard as a click. NAN < 1.0 is false, so a missing value goes on to atMost
    // and becomes "n/a".
    t.row("a stop in mid-flight: 90% to 2% of the level", fmt(ramp, "ms"), "", NAN, "1 to 40 ms",
          ramp < 1.0 ? "**missed**" : atMost(ramp, 40.0));
    const double change = t.med("change.ogg.silence");
    t.row("silence at a track change: a playlist of two Ogg tracks with no interval (samples)", Table::fmt(change, "", 0), "",
          NAN, "0 samples", atMost(change, 0.0));
    t.section("8. Every stream format: the same 4 s of 44.1 kHz stereo music in each, against that format's raw "
              "streamer (the same decoder in a plain decode-and-queue loop)");
    for (Format f : kFormats) {
        // The memory children build their keys with the same keyPart, so the names agree on both
        // sides.
        const std::string part = keyPart(f), title = formatTitle(f);
        for (int n : {8, 32}) {
            // The repeat is always asked for, because both sizes of this loop are measured twice
            // per round for every format.
            const StreamPairs p = streamPairs(t, rounds, n, part, true);
            // The figure for decoding alone is context: it tells how much of the per-stream cost
            // is the decoder itself, which the ratio cannot show as both sides contain it.
            t.row(title + ", N = " + std::to_string(n) + ": CPU per stream above OpenAL's own mixing", fmt(p.lib, "ms"),
                  "raw streamer " + fmt(p.raw, "ms") + "; decoding alone " + fmt(t.med("cpu.decode" + part), "ms"),
                  p.ratio, "<= 1.15x raw", atMost(p.ratio, 1.15));
        }
        const double ratio = t.ratio("mem.stream.lib" + part, "mem.stream.raw" + part);
        t.row(title + ": memory per open, playing stream, N = 32", fmt(t.med("mem.stream.lib" + part), "KiB"),
              "raw streamer " + fmt(t.med("mem.stream.raw" + part), "KiB"), ratio, "<= 1.25x raw", atMost(ratio, 1.25));
    }
    out << t.str();
    // These notes are fixed text. The counts, sleeps, tone lengths and thresholds in them are not
    // taken from the code that uses them, so a change to a measurement has to be carried over here
    // by hand.
    out << "\nHow each is measured:\n\n"
           "1. Process CPU (every thread: OpenAL's mixer, the refill thread, the host) from the first play until every "
           "stream has played out, the opens done before, over the 4 s of audio. For N = 8 and 32 each round runs the "
           "raw streamer and the library twice, side by side, and the ratio is the median of those pairs' ratios. "
           "\"Above OpenAL's own mixing\" takes off the CPU of the "
           "threads OpenAL Soft started (its mixer) in the same run; the mixing floor (N OpenAL sources playing the "
           "same PCM from memory) shows what those cost alone. At N = 1 a stream costs a few ms per second, most of "
           "it the refill thread's 50 wake-ups, and the ratio is within the machine's noise.\n"
           "2. and 6. Google Benchmark in one child; each floor and its library run alternate five times and the "
           "fastest of each is kept. The sounds play through the runs without ending or refilling.\n"
           "3. Sources are made and opened before the clock starts and destroyed after it stops; library and floor "
           "batches alternate.\n"
           "3. (library's thread) Each play on the host thread, then the voice asked straight from OpenAL every 20 us "
           "until it plays: the first chunk was decoded on the library's thread and queued; the mixer renders it at its "
           "next period, as it does for any play.\n"
           "4. The host sleeps 0.1 to 0.9 ms between calls. Streams started together stay in step, so their refills "
           "fall in the same rounds; the decoding runs outside the lock, and a tick only queues and unqueues. The "
           "tick's hold is timed around the same steps in a system without its own thread, ticked every 20 ms "
           "(decoding after each tick, outside the lock).\n"
           "5. Resident set after minus before, over N; one of each kind is opened, played and dropped before the "
           "baseline, so that what the first one brings is in it for all alike.\n"
           "7. Every silence row measures one run of sound the same way: from its first to its last sounding 5 ms "
           "(across a gap of any length), the longest run of samples under 1e-3, less the longest such run before its "
           "first join (a sample at one of the tone's own zero crossings); a run shorter than it should be, or a looped "
           "file's run longer, gives no figure. A 0.25 s 440 Hz tone (a whole number of cycles) played four times with "
           "setLoop(4, 0), as WAV and as Ogg Vorbis, one after the other. Then a 0.5 s file of that tone whose loop "
           "points cut it into a 0.1 s intro, a 0.25 s loop and a 0.15 s ending (each whole cycles), as Ogg Vorbis "
           "with LOOPSTART and LOOPLENGTH comments and as WAV with a smpl chunk, played with setLoop(4, 0): 1.25 s "
           "of sound with four jumps from the loop's end back to its start. Then a 2 s tone stopped 0.5 s in: the "
           "time its envelope takes from 90% to 2% of the level before the stop. Then a playlist of two 0.5 s Ogg "
           "tracks of that tone (whole cycles again) with a track interval of 0: the run from the first track's "
           "start to the second's end, the first track's own silence taken off. The measure itself reads a gap "
           "of 0, 1, 11, 2526 and 8820 samples between two such tones exactly (the kit's tests).\n"
           "8. As 1., each format's material encoded at bench time from the same synthesised music (opusenc's "
           "defaults; flac -5; lame -V 2), and Ogg Vorbis the material of 1. Each format's raw streamer decodes "
           "through the library's own decoder for that format (Ogg Vorbis: plain vorbisfile, as in 1.), so the ratio "
           "is what the stream source adds around its decoder. \"Decoding alone\" is that decoder on one thread, "
           "per stream-second.\n";
    return out.str();
}

} // namespace vsbench
