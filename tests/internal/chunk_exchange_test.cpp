// The exchange between a stream's tick and its decoder, and the order in
// which the decoder serves streams, in scripted interleavings: no OpenAL, no
// thread, each step where a real thread could be.
#include "source/ChunkExchange.h"
#include "system/StreamDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

ChunkExchange::Chunk decoded(int seams = 0)
{
    ChunkExchange::Chunk chunk;
    chunk.empty = false;
    chunk.format = 0x1103;
    chunk.rate = 44100;
    chunk.seams = seams;
    return chunk;
}

ChunkExchange::Run newRun(bool seamless = false, int passes = 1)
{
    ChunkExchange::Run run;
    run.fromStart = true;
    run.seamless = seamless;
    run.passes = passes;
    return run;
}

// A chunk decoded for an older run is never handed to the tick, whether the
// run was restarted (and wants the same buffer again) or stopped.
TEST(ChunkExchange, AChunkDecodedForAnOlderRunIsDropped)
{
    for (bool restarted : {true, false}) {
        SCOPED_TRACE(restarted ? "restarted" : "stopped");
        ChunkExchange exchange;
        exchange.restart(newRun());
        exchange.want(0, 1);
        exchange.want(1, 2);
        ChunkExchange::Job old;
        ASSERT_TRUE(exchange.take(old));
        EXPECT_TRUE(old.startsRun);
        // The tick, while that chunk is decoded:
        if (restarted) {
            exchange.restart(newRun(true, 3));
            exchange.want(0, 3);
            exchange.want(1, 4);
        } else {
            ChunkExchange::Run stop;
            exchange.restart(stop);
        }
        const ChunkExchange::Outcome outcome = exchange.report(old, decoded(1));
        EXPECT_FALSE(outcome.accepted);
        EXPECT_EQ(outcome.wantedAgain, restarted);  // its buffer is the new run's to fill
        EXPECT_EQ(outcome.more, restarted);
        bool done[2] = {true, true};
        ChunkExchange::Chunk chunks[2];
        EXPECT_FALSE(exchange.collect(done, chunks));
        if (!restarted)
            continue;
        // The new run's first job carries its parameters, and its chunk counts.
        ChunkExchange::Job first;
        ASSERT_TRUE(exchange.take(first));
        EXPECT_EQ(first.slot, 0);
        EXPECT_TRUE(first.startsRun);
        EXPECT_TRUE(first.run.seamless);
        EXPECT_EQ(first.run.passes, 3);
        EXPECT_TRUE(exchange.report(first, decoded()).accepted);
        ASSERT_TRUE(exchange.collect(done, chunks));
        EXPECT_TRUE(done[0]);
        EXPECT_FALSE(done[1]);
        EXPECT_EQ(chunks[0].seams, 0) << "the old run's chunk came through";
    }
}

TEST(ChunkExchange, JobsInDecodingOrderAndEachChunkCollectedOnce)
{
    ChunkExchange exchange;
    exchange.restart(newRun());
    exchange.want(1, 7);
    exchange.want(0, 8);
    ChunkExchange::Job a, b, none;
    ASSERT_TRUE(exchange.take(a));
    EXPECT_EQ(a.slot, 1);
    EXPECT_TRUE(a.startsRun);
    ASSERT_TRUE(exchange.take(b));  // until reported, still the lowest wanted
    EXPECT_EQ(b.slot, 1);
    EXPECT_FALSE(b.startsRun);      // a run starts once
    const ChunkExchange::Outcome first = exchange.report(a, decoded(2));
    EXPECT_TRUE(first.accepted);
    EXPECT_TRUE(first.more);
    ASSERT_TRUE(exchange.take(b));
    EXPECT_EQ(b.slot, 0);
    EXPECT_FALSE(exchange.report(b, decoded()).more);
    EXPECT_FALSE(exchange.take(none));
    bool done[2] = {false, false};
    ChunkExchange::Chunk chunks[2];
    ASSERT_TRUE(exchange.collect(done, chunks));
    EXPECT_TRUE(done[0] && done[1]);
    EXPECT_EQ(chunks[1].seams, 2);
    EXPECT_FALSE(exchange.collect(done, chunks));
    // A second report for a buffer no longer wanted is dropped.
    EXPECT_FALSE(exchange.report(a, decoded()).accepted);
}

// A seek before a new run's first chunk takes the run's parameters itself.
TEST(ChunkExchange, ASeekTakesTheRunStartOnce)
{
    ChunkExchange exchange;
    ChunkExchange::Run run;
    EXPECT_FALSE(exchange.takeRunStart(run));
    exchange.restart(newRun(true, -1));
    exchange.want(0, 1);
    ASSERT_TRUE(exchange.takeRunStart(run));
    EXPECT_TRUE(run.seamless);
    EXPECT_EQ(run.passes, -1);
    EXPECT_FALSE(exchange.takeRunStart(run));
    ChunkExchange::Job job;
    ASSERT_TRUE(exchange.take(job));
    EXPECT_FALSE(job.startsRun);
}

// A stream that records when it is decoded; each wants `chunks` chunks.
class FakeStream final : public DecodedStream {
public:
    FakeStream(std::string name, std::vector<std::string>& log, bool firstOfRun, int chunks)
        : m_name(std::move(name)), m_log(log), m_first(firstOfRun), m_left(chunks)
    {
    }
    int decodeNextChunk(std::int16_t*) override
    {
        m_log.push_back(m_name);
        const bool first = m_first;
        m_first = false;
        --m_left;
        return (m_left > 0 ? kMore : 0) | (first ? kFirstOfRun : 0);
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    bool m_first;
    int m_left;
};

// A play's first chunks go ahead of the refills already asked for: its two
// first chunks, then the caller starts the voice, then the refills.
TEST(StreamDecoderOrder, APlaysFirstChunksGoAheadOfQueuedRefills)
{
    std::vector<std::string> log;
    StreamDecoder decoder(64);
    FakeStream a("a", log, false, 1), b("b", log, false, 1), play("play", log, true, 2);
    decoder.request(&a, false);
    decoder.request(&b, false);
    decoder.request(&play, true);
    EXPECT_EQ(decoder.runPending(nullptr), 1);  // back to the caller: a voice can start
    EXPECT_EQ(log, (std::vector<std::string>{"play", "play"}));
    EXPECT_EQ(decoder.runPending(nullptr), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"play", "play", "a", "b"}));
}

} // namespace

// After a seek dropped the voice's queue, the next chunk accepted says the
// voice waits for it (so it starts at once), once; a restart forgets that.
TEST(ChunkExchange, AHurriedChunkSaysSoOnce)
{
    ChunkExchange exchange;
    exchange.restart(newRun());
    exchange.want(0, 1);
    exchange.want(1, 2);
    ChunkExchange::Job job;
    ASSERT_TRUE(exchange.take(job));
    EXPECT_FALSE(exchange.report(job, decoded()).hurried);
    exchange.hurry();
    ASSERT_TRUE(exchange.take(job));
    EXPECT_TRUE(exchange.report(job, decoded()).hurried);
    exchange.want(0, 3);
    ASSERT_TRUE(exchange.take(job));
    EXPECT_FALSE(exchange.report(job, decoded()).hurried);

    exchange.want(1, 4);
    exchange.hurry();
    ASSERT_TRUE(exchange.take(job));
    exchange.restart(newRun());
    exchange.want(0, 5);
    EXPECT_FALSE(exchange.report(job, decoded()).hurried);  // for the old run: dropped
    ASSERT_TRUE(exchange.take(job));
    EXPECT_FALSE(exchange.report(job, decoded()).hurried);
}
