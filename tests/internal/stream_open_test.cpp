// Opening a stream: the reading, sniffing, scanning and decoder set-up run on
// the calling thread outside the sound lock, which is taken only to swap the
// new stream in. Other threads' calls go through meanwhile, even while a
// two-hour file is scanned; opens and closes that overlap take effect in the
// order they finish; a source deleted, or a system destroyed, during an open
// is left alone.
#include "internal/ogg_test_helpers.h"
#include "internal/stream_formats.h"

#include "support/AlAccounting.h"

#include "system/SoundLock.h"

#include <ogg/ogg.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace coretest;

namespace {

constexpr double kTwoHours = 2 * 3600.0;

// ---- long fixtures, made in a fraction of a second ---------------------------
// Encoding two hours takes minutes; instead a short clip's encoded frames or
// pages are repeated, which costs what copying the bytes does. What an open
// scans or reads is then what it would read of a real file of that length.

// The length of the MPEG audio frame (layer III) headed at h, 0 when h heads none.
std::size_t mp3FrameBytes(const unsigned char* h)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 3;    // 1: layer III
    const int bitrate = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (layer != 1 || version == 1 || bitrate == 0 || bitrate == 15 || rateIndex == 3)
        return 0;
    static const int kbps1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kbps2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int kbps = (mpeg1 ? kbps1 : kbps2)[bitrate];
    return static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / rate + ((h[2] >> 1) & 1));
}

// A clip's audio frames (without its LAME tag frame) over and over: the
// first frame of the clip takes nothing from the bit reservoir, so each
// repetition decodes as the clip does. No tag: the length is the frames'.
vskit::Bytes longMp3(double seconds)
{
    vskit::Mp3Spec clip;
    clip.channels = 1;
    clip.kbps = 64;
    clip.seconds = 5.0;
    const vskit::Bytes image = vskit::makeMp3(clip);
    const std::size_t tag = image.size() > 4 ? mp3FrameBytes(image.data()) : 0;
    if (tag == 0 || tag >= image.size())
        return {};
    std::size_t frames = 0;
    for (std::size_t at = tag; at + 4 <= image.size(); ++frames) {
        const std::size_t n = mp3FrameBytes(image.data() + at);
        if (n == 0)
            return {};
        at += n;
    }
    const double clipSeconds = frames * 1152.0 / clip.rate;
    const auto repeats = static_cast<std::size_t>(std::ceil(seconds / clipSeconds));
    vskit::Bytes out;
    out.reserve((image.size() - tag) * repeats);
    for (std::size_t i = 0; i < repeats; ++i)
        out.insert(out.end(), image.begin() + static_cast<long>(tag), image.end());
    return out;
}

struct OggPageAt {
    std::size_t at;
    std::size_t size;
    std::int64_t granule;
    bool endsPacket;  // its last packet ends on it
};

std::vector<OggPageAt> oggPages(const vskit::Bytes& image)
{
    std::vector<OggPageAt> pages;
    for (std::size_t at = 0; at + 27 <= image.size();) {
        const unsigned char* p = image.data() + at;
        if (std::memcmp(p, "OggS", 4) != 0)
            return {};
        const int segments = p[26];
        std::size_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += p[27 + i];
        std::int64_t granule = 0;
        for (int b = 7; b >= 0; --b)
            granule = granule << 8 | p[6 + b];
        pages.push_back({at, 27u + segments + body, granule, segments > 0 && p[26 + segments] < 255});
        at += pages.back().size;
    }
    return pages;
}

// The clip's audio pages up to the last one that ends a packet before its
// final page, repeated with their granule positions and page numbers carried
// on (end of stream only on the very last page), then the rest of the clip.
vskit::Bytes repeatOggPages(const vskit::Bytes& clip, double clipRate, double seconds)
{
    const std::vector<OggPageAt> pages = oggPages(clip);
    std::size_t first = 0;
    while (first < pages.size() && pages[first].granule <= 0)
        ++first;
    std::size_t last = pages.size() >= 2 ? pages.size() - 2 : 0;
    while (last > first && !(pages[last].endsPacket && pages[last].granule > 0))
        --last;
    if (first >= last)
        return {};
    const std::int64_t unit = pages[last].granule;
    const auto repeats = static_cast<std::int64_t>(std::ceil(seconds * clipRate / static_cast<double>(unit)));
    vskit::Bytes out(clip.begin(), clip.begin() + static_cast<long>(pages[first].at));
    // The header pages keep their numbers, 0 on.
    auto sequence = static_cast<std::uint32_t>(first);
    auto put = [&](const OggPageAt& page, std::int64_t shift, bool end) {
        const std::size_t at = out.size();
        out.insert(out.end(), clip.begin() + static_cast<long>(page.at),
                   clip.begin() + static_cast<long>(page.at + page.size));
        unsigned char* p = out.data() + at;
        if (!end)
            p[5] &= static_cast<unsigned char>(~0x04);
        if (page.granule >= 0) {
            const std::int64_t granule = page.granule + shift;
            for (int b = 0; b < 8; ++b)
                p[6 + b] = static_cast<unsigned char>(granule >> (8 * b));
        }
        for (int b = 0; b < 4; ++b)
            p[18 + b] = static_cast<unsigned char>(sequence >> (8 * b));
        ++sequence;
        ogg_page og;
        og.header = p;
        og.header_len = 27 + p[26];
        og.body = p + og.header_len;
        og.body_len = static_cast<long>(page.size) - og.header_len;
        ogg_page_checksum_set(&og);
    };
    for (std::int64_t r = 0; r < repeats; ++r)
        for (std::size_t i = first; i <= last; ++i)
            put(pages[i], r * unit, false);
    for (std::size_t i = last + 1; i < pages.size(); ++i)
        put(pages[i], (repeats - 1) * unit, true);
    return out;
}

// A stream of the format, seconds long, mono at a low bit rate. FLAC, whose
// frames carry their numbers, is encoded whole, at 1 kHz so that it is quick.
vskit::Bytes longStream(StreamFormat format, double seconds)
{
    switch (format) {
    case StreamFormat::Vorbis: {
        vskit::OggSpec clip;
        clip.seconds = 12.0;  // a few pages: the kit's pages hold 5 s of it
        clip.quality = -0.1f;
        return repeatOggPages(vskit::makeOgg(clip), clip.rate, seconds);
    }
    case StreamFormat::Opus: {
        vskit::OpusSpec clip;
        clip.seconds = 4.0;
        clip.bitrate = 6000;
        return repeatOggPages(vskit::makeOpus(clip), 48000, seconds);
    }
    case StreamFormat::Flac:
    case StreamFormat::OggFlac: {
        vskit::FlacSpec desc;
        desc.rate = 1000;
        desc.bits = 8;
        desc.frequencies = {50.0};
        desc.seconds = seconds;
        desc.ogg = format == StreamFormat::OggFlac;
        return vskit::makeFlac(desc);
    }
    case StreamFormat::Mp3: return longMp3(seconds);
    }
    return {};
}

// ---- readers ----------------------------------------------------------------

// Answers, from a thread of its own, whether another thread could take the
// sound lock at this moment.
class LockProbe {
public:
    LockProbe() : m_thread([this] { run(); }) {}
    ~LockProbe()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    bool lockIsFree()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned ticket = ++m_asked;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_answered == ticket; });
        return m_free;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_quit || m_answered != m_asked; });
            if (m_quit)
                return;
            m_free = g_soundLock.try_lock();
            if (m_free)
                g_soundLock.unlock();
            m_answered = m_asked;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_asked = 0;
    unsigned m_answered = 0;
    bool m_free = false;
    bool m_quit = false;
    std::thread m_thread;
};

// A host's reader that notes, at each call, whether the sound lock was held.
class LockWatchingReader final : public xStreamReader {
public:
    LockWatchingReader(vskit::Bytes bytes, LockProbe& probe) : m_inner(std::move(bytes)), m_probe(probe) {}

    unsigned int read(void* dst, unsigned int count) override
    {
        note();
        return m_inner.read(dst, count);
    }
    int seek(int offset, int origin) override
    {
        note();
        return m_inner.seek(offset, origin);
    }
    int tell() override
    {
        note();
        return m_inner.tell();
    }
    int close() override { return m_inner.close(); }

    bool watching = true;
    int calls = 0;
    int callsUnderTheLock = 0;

private:
    void note()
    {
        if (!watching)
            return;
        ++calls;
        if (!m_probe.lockIsFree())
            ++callsUnderTheLock;
    }

    BytesReader m_inner;
    LockProbe& m_probe;
};

// A host's reader over bytes whose first read waits, holding the open inside
// openReader, until the test lets it go.
class GatedReader final : public xStreamReader {
public:
    explicit GatedReader(vskit::Bytes bytes) : m_inner(std::move(bytes)) {}

    unsigned int read(void* dst, unsigned int count) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_inside = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        return m_inner.read(dst, count);
    }
    int seek(int offset, int origin) override { return m_inner.seek(offset, origin); }
    int tell() override { return m_inner.tell(); }
    int close() override { return m_inner.close(); }

    void waitUntilInside()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int closes() const { return m_inner.closes; }

private:
    BytesReader m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
};

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class StreamOpen : public OggTest {};

// Every call an open makes on the reader (the sniff, the decoder's set-up,
// an MP3's scan of every frame) finds the sound lock free, in every format.
TEST_F(StreamOpen, NoReaderCallOfAnOpenIsMadeUnderTheLock)
{
    start();
    LockProbe probe;
    vskit::ToneSpec tones;
    tones.seconds = 3.0;
    for (const StreamFormatInfo& info : streamFormats()) {
        SCOPED_TRACE(info.name);
        LockWatchingReader reader(streamImage(info.format, tones), probe);
        xALOggStreamSource* source = create(SOURCE_MUSIC, info.source);
        ASSERT_TRUE(source->openReader(&reader));
        reader.watching = false;
        EXPECT_GT(reader.calls, 0);
        EXPECT_EQ(reader.callsUnderTheLock, 0) << "of " << reader.calls << " calls";
        // What was opened plays.
        ASSERT_TRUE(source->play(1));
        m_system->update(0);
        EXPECT_EQ(source->state(), SOUND_PLAYING);
        m_system->destorySource(source);
    }
}

// What other threads do to a source while an open of it runs outside the
// lock (held inside the reader's first read): calls go through meanwhile,
// the stream open before plays on until the swap, the open that finishes last
// decides what the source holds, and a source deleted, or whose system went
// away, takes nothing and leaks nothing. A host's reader is closed once, by
// the stream that took it.
TEST_F(StreamOpen, WhatHappensWhileAnOpenIsInFlight)
{
    start();
    const vskit::Bytes& image = keep(vskit::makeOgg(tone(1, {440}, 0.5)));
    const vskit::Bytes& other = keep(vskit::makeOgg(tone(1, {660}, 0.5)));
    const vskit::Bytes garbage(5000, 0x41);
    struct Case {
        const char* what;
        bool garbage;  // the open in flight reads no stream
        std::function<void(xALOggStreamSource*& s, BytesReader& quick)> meanwhile;
        bool opens;
        xSoundState after;  // of the source once the open is over
        int quickCloses;    // of the reader opened meanwhile, once the open is over
    };
    const std::vector<Case> cases = {
        {"nothing", false, [](xALOggStreamSource*&, BytesReader&) {}, true, SOUND_STOPPED, 0},
        {"the stream open before plays on",
         false,
         [this](xALOggStreamSource*& s, BytesReader&) {
             EXPECT_TRUE(s->play(1));
             m_system->update(0);
             EXPECT_EQ(s->state(), SOUND_PLAYING);
         },
         true, SOUND_STOPPED, 0},
        {"a close, then an open that is over first",
         false,
         [](xALOggStreamSource*& s, BytesReader& quick) {
             EXPECT_TRUE(s->close());
             EXPECT_TRUE(s->openReader(&quick));
         },
         true, SOUND_STOPPED, 1},
        {"an open that is over first, then this one fails",
         true,
         [](xALOggStreamSource*& s, BytesReader& quick) { EXPECT_TRUE(s->openReader(&quick)); },
         false, SOUND_NOT_OPENED, 1},
        {"the source destroyed",
         false,
         [this](xALOggStreamSource*& s, BytesReader&) {
             m_system->destorySource(s);
             s = nullptr;
         },
         false, SOUND_NOT_OPENED, 0},
        {"the system destroyed",
         false,
         [this](xALOggStreamSource*&, BytesReader&) {
             m_ticker.reset();
             m_system.reset();
         },
         false, SOUND_NOT_OPENED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_system);
        // Host-owned, so that it outlives the system in the last case.
        auto* s = static_cast<xALOggStreamSource*>(m_system->createSoundSource("inflight.ogg", SOURCE_MUSIC, false));
        ASSERT_TRUE(s->openMemory(other.data(), static_cast<int>(other.size())));
        const std::size_t liveBefore = vstest::liveBuffers();
        GatedReader reader(c.garbage ? garbage : image);
        BytesReader quick(other);
        bool opened = !c.opens;
        std::thread opener([&] { opened = s->openReader(&reader); });
        reader.waitUntilInside();
        auto probe = std::async(std::launch::async, [this] { return m_system->getVolume(); });
        if (probe.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            reader.release();
            opener.join();
            delete s;  // it may hold the reader, which goes now
            FAIL() << "the lock is held while the reader is read";
        }
        xALOggStreamSource* target = s;
        c.meanwhile(target, quick);
        reader.release();
        opener.join();
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(quick.closes, c.quickCloses);
        if (!m_system) {
            EXPECT_EQ(reader.closes(), 0);
            EXPECT_EQ(s->state(), SOUND_NOT_OPENED);
            delete s;
            break;
        }
        if (target == nullptr) {
            EXPECT_EQ(reader.closes(), 0);
            // The two buffers of the stream opened before went with the source.
            EXPECT_EQ(vstest::liveBuffers() + 2, liveBefore);
            continue;
        }
        EXPECT_EQ(target->state(), c.after);
        // An open stream holds two buffers, as the one before did; a source
        // left not opened, none.
        EXPECT_EQ(vstest::liveBuffers() + (c.opens ? 0 : 2), liveBefore);
        if (c.opens) {
            // The stream it took plays.
            EXPECT_TRUE(target->play(1));
            EXPECT_TRUE(playToTheEnd(target));
        }
        delete target;
        EXPECT_EQ(reader.closes(), c.opens ? 1 : 0);
    }
}

class LongStreamOpen : public OggTest, public ::testing::WithParamInterface<StreamFormatInfo> {};

// A two-hour file of each format opens on a thread of its own while another
// thread's cheap calls go through: the scan (an MP3's walk over every frame
// header for its exact length) and the decoder's set-up take no lock. The
// worst wait of a call is the best of a few opens, so that a loaded machine's
// scheduling does not count; the bound is about the lock not being held.
TEST_P(LongStreamOpen, ATwoHourFileOpensWithoutHoldingUpOtherThreads)
{
    start();
    const StreamFormatInfo info = GetParam();
    const Clock::time_point made = Clock::now();
    const vskit::Bytes image = longStream(info.format, kTwoHours + 1.0);
    ASSERT_FALSE(image.empty());
    const std::string path = vstest::tempPath(std::string("-long-") + info.source);
    struct RemoveAfter {
        std::string path;
        ~RemoveAfter() { std::remove(path.c_str()); }
    } removeAfter{path};
    ASSERT_TRUE(vskit::writeFile(path, image));
    std::printf("fixture: %.1f MB in %.0f ms\n", image.size() / 1e6, msSince(made));

    xALOggStreamSource* source = create(SOURCE_MUSIC, info.source);
    double bestWorstMs = 1e9;
    for (int run = 0; run < 3 && bestWorstMs > 1.0; ++run) {
        ASSERT_TRUE(source->close());
        std::atomic<bool> done{false};
        bool opened = false;
        double openMs = 0.0;
        std::thread opener([&] {
            const Clock::time_point began = Clock::now();
            opened = source->open(path.c_str());
            openMs = msSince(began);
            done = true;
        });
        double worstMs = 0.0;
        int calls = 0;
        while (!done) {
            // Asleep between calls, so that a call is seldom the one preempted.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const Clock::time_point before = Clock::now();
            m_system->getVolume();
            worstMs = std::max(worstMs, msSince(before));
            ++calls;
        }
        opener.join();
        ASSERT_TRUE(opened);
        std::printf("open %.1f ms, the worst of %d calls waited %.3f ms\n", openMs, calls, worstMs);
        bestWorstMs = std::min(bestWorstMs, worstMs);
    }
    EXPECT_LE(bestWorstMs, 1.0) << "ms another thread's call waited at best";
    // The stream is all there: its end can be sought, and no further.
    EXPECT_TRUE(source->time_seek(kTwoHours - 10.0));
    EXPECT_FALSE(source->time_seek(kTwoHours + 60.0));
}

INSTANTIATE_TEST_SUITE_P(Formats, LongStreamOpen, ::testing::ValuesIn(streamFormats()),
                         [](const ::testing::TestParamInfo<StreamFormatInfo>& info) { return std::string(info.param.name); });

} // namespace
