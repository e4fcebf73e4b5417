// Streams over readers that are not files: a host's reader that cannot seek
// (a pipe, a network stream), whose tell fails or that throws, each plays or
// fails cleanly and never hangs; every reader is closed once, whoever ends the
// stream; the file reader holds no descriptor while its stream is idle; a
// failed open says why on the debug output.
#include "internal/ogg_test_helpers.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace coretest;

namespace {

// Ends the process when a test does not finish in time, so that a hang fails
// the run at once instead of holding CI until its timeout.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_disarmed; })) {
                  std::fprintf(stderr, "watchdog: the test hung for %d s\n", seconds);
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_disarmed = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};

// A host's reader over bytes that behaves the ways real ones do.
class StreamingReader final : public xStreamReader {
public:
    enum class Throw { Never, InRead, InSeek, InTell, InClose };
    struct Behaviour {
        bool seeks = true;     // false: seek returns -1, as on a pipe
        bool tells = true;     // false: tell returns -1
        Throw throws = Throw::Never;
        long throwAfter = 0;   // InRead: bytes delivered before the first throw
    };
    StreamingReader(const vskit::Bytes& bytes, Behaviour behaviour) : m_bytes(bytes), m_how(behaviour) {}

    unsigned int read(void* dst, unsigned int count) override
    {
        if (m_how.throws == Throw::InRead && m_pos >= m_how.throwAfter)
            throw std::runtime_error("connection reset");
        long n = std::min<long>(static_cast<long>(count), static_cast<long>(m_bytes.size()) - m_pos);
        if (m_how.throws == Throw::InRead)
            n = std::min(n, m_how.throwAfter - m_pos);
        if (n <= 0)
            return 0;
        std::memcpy(dst, m_bytes.data() + m_pos, static_cast<std::size_t>(n));
        m_pos += n;
        return static_cast<unsigned int>(n);
    }
    int seek(int offset, int origin) override
    {
        if (m_how.throws == Throw::InSeek)
            throw std::runtime_error("not seekable");
        if (!m_how.seeks)
            return -1;
        const long base = origin == 0 ? 0 : origin == 1 ? m_pos : static_cast<long>(m_bytes.size());
        if (base + offset < 0)
            return -1;
        m_pos = std::min<long>(base + offset, static_cast<long>(m_bytes.size()));
        return 0;
    }
    int tell() override
    {
        if (m_how.throws == Throw::InTell)
            throw std::runtime_error("no position");
        return m_how.tells ? static_cast<int>(m_pos) : -1;
    }
    int close() override
    {
        ++closes;
        if (m_how.throws == Throw::InClose)
            throw std::runtime_error("already closed");
        return 0;
    }

    int closes = 0;

private:
    const vskit::Bytes& m_bytes;
    Behaviour m_how;
    long m_pos = 0;
};

using Throw = StreamingReader::Throw;

class OggHostReaders : public OggTest {};

// Each reader opens a stream that plays from its start to its end (what needs
// a seek then fails: time_seek, a second run, the second pass), or fails the
// open; in bounded time, the reader closed once if it was taken.
TEST_F(OggHostReaders, ReadersThatCannotSeekOrThrowPlayOnceOrFailCleanly)
{
    Watchdog watchdog(60);
    useWave();
    start();
    // One page per packet, so that a reader cut half way leaves whole pages.
    const vskit::Bytes& image = keep(vskit::makeChainedOgg({tone(1, {440}, 0.6)}));
    struct Case {
        const char* what;
        StreamingReader::Behaviour how;
        bool opens;
        bool seeks;      // time_seek and a second run work
        double heard;    // seconds of the first run, 0: a part only
    };
    // Half way through the audio, after the header pages.
    long half = 0;
    for (size_t i = 0, pages = 0; i + 4 <= image.size() && half == 0; ++i)
        if (std::memcmp(&image[i], "OggS", 4) == 0 && ++pages == 3)
            half = static_cast<long>(i + (image.size() - i) / 2);
    const Case cases[] = {
        {"a pipe: seek fails", {false, true, Throw::Never, 0}, true, false, 0.6},
        {"a pipe whose tell fails too", {false, false, Throw::Never, 0}, true, false, 0.6},
        {"seeks, but tell fails", {true, false, Throw::Never, 0}, true, false, 0.6},
        {"a pipe that throws half way", {false, true, Throw::InRead, half}, true, false, 0.0},
        {"seeks, close throws", {true, true, Throw::InClose, 0}, true, true, 0.6},
        {"read throws at once", {true, true, Throw::InRead, 0}, false, false, 0.0},
        {"seek throws", {true, true, Throw::InSeek, 0}, false, false, 0.0},
        {"tell throws", {true, true, Throw::InTell, 0}, false, false, 0.0},
    };
    std::vector<const Case*> played;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamingReader reader(image, c.how);
        xALOggStreamSource* source = create(SOURCE_MUSIC, "host.ogg");
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(source->openReader(&reader), c.opens);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
        if (!c.opens) {
            EXPECT_FALSE(source->play(1));
            EXPECT_EQ(reader.closes, 0);  // a failed open leaves the reader alone
            m_system->destorySource(source);
            EXPECT_EQ(reader.closes, 0);
            continue;
        }
        played.push_back(&c);
        source->setLoop(2, 0);  // a seamless second pass needs a seek back
        ASSERT_TRUE(source->play(1));
        EXPECT_TRUE(playToTheEnd(source, 3000));
        m_ticker->runFor(300);
        EXPECT_EQ(source->time_seek(0.1), c.seeks);
        if (!c.seeks) {
            // A second run cannot go back to the start: it ends at once, silent.
            source->setLoop(1, 0);
            source->play(1);
            EXPECT_TRUE(playToTheEnd(source, 1000));
            m_ticker->runFor(300);
        }
        m_system->destorySource(source);
        EXPECT_EQ(reader.closes, 1);
    }
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave, 440);
    ASSERT_EQ(parts.size(), played.size()) << vskit::toString(parts);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(played[i]->what);
        // The seekable reader plays its two passes as one sound.
        const double expected = played[i]->seeks ? 2 * played[i]->heard : played[i]->heard;
        if (expected > 0.0)
            EXPECT_NEAR(parts[i].length(), expected, 0.05);
        else
            EXPECT_LT(parts[i].length(), 0.55);
    }
}

// The same readers on the library's own thread, with opens from a host
// thread: the update thread is never held up by an open.
TEST_F(OggHostReaders, AnOpenOverAPipeDoesNotHoldUpTheLibrarysThread)
{
    Watchdog watchdog(30);
    vstest::useNullOutput();
    const vskit::Bytes image = vskit::makeOgg(tone(2, {440, 660}, 0.5));
    xALSoundSystem system(true);
    StreamingReader pipe(image, {false, true, Throw::Never, 0});
    xSoundSource* source = system.createSoundSource("pipe.ogg", SOURCE_MUSIC, true);
    ASSERT_TRUE(source->openReader(&pipe));
    ASSERT_TRUE(source->play(1));
    const auto began = std::chrono::steady_clock::now();
    while (source->state() != SOUND_FINISHED && std::chrono::steady_clock::now() - began < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(source->state(), SOUND_FINISHED);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400));
    EXPECT_FALSE(source->time_seek(0.2));
}

// A reader is closed exactly once, whichever way its stream ends.
TEST_F(OggHostReaders, TheReaderIsClosedOnceWhoeverEndsTheStream)
{
    const vskit::Bytes image = vskit::makeOgg(tone(1, {440}, 0.3));
    enum class End { Close, Reopen, Delete, Destroy, SystemGoes, SystemGoesThenHostDeletes };
    const struct {
        const char* what;
        End end;
    } cases[] = {
        {"close", End::Close},
        {"another open", End::Reopen},
        {"delete", End::Delete},
        {"destorySource", End::Destroy},
        {"the system deletes its source", End::SystemGoes},
        {"the host deletes its own source after the system", End::SystemGoesThenHostDeletes},
    };
    vstest::useNullOutput();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BytesReader reader(image);
        auto system = std::make_unique<xALSoundSystem>(false);
        const bool hostOwns = c.end == End::SystemGoesThenHostDeletes;
        xSoundSource* source = system->createSoundSource("once.ogg", SOURCE_MUSIC, !hostOwns);
        ASSERT_TRUE(source->openReader(&reader));
        // A source that has played is the system's to delete.
        if (!hostOwns) {
            ASSERT_TRUE(source->play(1));
            system->update(20);
        }
        switch (c.end) {
        case End::Close: source->close(); source->close(); break;
        case End::Reopen:
            ASSERT_TRUE(static_cast<xALSoundSource*>(source)->openMemory(image.data(), static_cast<int>(image.size())));
            source->close();
            break;
        case End::Delete: delete source; source = nullptr; break;
        case End::Destroy: system->destorySource(source); source = nullptr; break;
        case End::SystemGoes: break;
        case End::SystemGoesThenHostDeletes: break;
        }
        system.reset();
        EXPECT_EQ(reader.closes, 1);
        // The system closed what the host still owns when it went.
        if (hostOwns)
            delete source;
        EXPECT_EQ(reader.closes, 1);
    }
}

int openDescriptors()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++n;
        closedir(dir);
    }
    return n - 3;  // ".", ".." and the directory's own descriptor
}

// Sets the soft limit of open files; returns the one before.
rlim_t limitOpenFiles(rlim_t limit)
{
    rlimit current{};
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &current), 0);
    const rlim_t before = current.rlim_cur;
    current.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &current), 0);
    return before;
}

// Open streams that do not play hold no descriptor: far more can be open than
// the process has descriptors, and the ones played still play.
TEST_F(OggHostReaders, ManyOpenFileStreamsUnderALowDescriptorLimit)
{
    start(8);
    const std::string path = oggFile(vskit::makeOgg(tone(1, {440}, 0.3)));
    const int used = openDescriptors();
    limitOpenFiles(static_cast<rlim_t>(used + 20));
    std::vector<xALOggStreamSource*> sources;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "track" + std::to_string(i) + ".ogg";
        sources.push_back(create(SOURCE_MUSIC, name.c_str()));
        ASSERT_TRUE(sources.back()->open(path.c_str())) << "open " << i << " of 200";
    }
    EXPECT_LE(openDescriptors(), used + 2);
    for (int i : {0, 99, 199}) {
        ASSERT_TRUE(sources[i]->play(1));
        EXPECT_TRUE(playToTheEnd(sources[i], 3000)) << i;
    }
    m_ticker->tick();
    EXPECT_LE(openDescriptors(), used + 2) << "a finished stream still holds its file";
}

// A stream stopped in mid-play is idle once its fade has played out: it gives
// its file's descriptor back then, as a stream that played to its end does,
// and takes it again when it plays.
TEST_F(OggHostReaders, AStreamStoppedInMidPlayGivesItsDescriptorBack)
{
    start();
    const std::string path = oggFile(vskit::makeOgg(tone(1, {440}, 3.0)));
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    ASSERT_TRUE(source->open(path.c_str()));
    const int idle = openDescriptors();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(source->play(1));
        m_ticker->runFor(200);
        ASSERT_EQ(source->state(), SOUND_PLAYING);
        EXPECT_EQ(openDescriptors(), idle + 1) << "a stream that plays reads its file";
        ASSERT_TRUE(source->stop());
        coretest::letFadesPlayOut(*m_system);
        m_ticker->tick();
        EXPECT_EQ(openDescriptors(), idle);
    }
}

// A file replaced while its stream was idle is not read as if it were the
// old one: the next run ends at once, silent.
TEST_F(OggHostReaders, AFileReplacedWhileIdleEndsTheNextRun)
{
    start();
    const std::string path = oggFile(vskit::makeOgg(tone(1, {440}, 3.0)));
    const std::string other = oggFile(vskit::makeOgg(tone(1, {880}, 3.0)));
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    ASSERT_TRUE(source->open(path.c_str()));
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    ASSERT_TRUE(source->play(1));
    EXPECT_TRUE(playToTheEnd(source, 1000));
}

// A file opened by a relative name is read again by the same file after the
// host changes its working directory.
TEST_F(OggHostReaders, ARelativeNameOutlivesAChangeOfWorkingDirectory)
{
    start();
    const std::string path = oggFile(vskit::makeOgg(tone(1, {440}, 0.5)));
    const std::string dir = path.substr(0, path.rfind('/'));
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    const bool opened = source->open(path.substr(dir.size() + 1).c_str());
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(source->play(1));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(playToTheEnd(source, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400)) << "it did not play";
    ASSERT_EQ(chdir(previous), 0);
}

// Why an open failed goes to the debug output, in the words a player shows.
TEST_F(OggHostReaders, AFailedOpenSaysWhyOnTheDebugOutput)
{
    start();
    const std::string wav = vstest::tempPath(".ogg");
    ASSERT_TRUE(vskit::writeFile(wav, vskit::makeWav(vskit::WavSpec())));
    const vskit::Bytes good = vskit::makeOgg(tone(1, {440}, 1.0));
    const std::string cut = oggFile(vskit::Bytes(good.begin(), good.begin() + 1000));
    const std::string garbage = oggFile(vskit::Bytes(5000, 0x41));
    const std::string fine = oggFile(good);
    const std::string unreadable = oggFile(good);
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    const bool root = access(unreadable.c_str(), R_OK) == 0;
    xALOggStreamSource* source = create(SOURCE_MUSIC, "why.ogg");
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing", "/nonexistent/dir/x.ogg", "no such file"},
        {"a WAV named .ogg", wav, "a RIFF WAVE file"},
        {"neither", garbage, "not Ogg Vorbis, Opus, FLAC or MP3"},
        {"cut in its headers", cut, "Vorbis headers cut short or damaged"},
        {"a directory", "/", "not a regular file"},
        {"unreadable", unreadable, "permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (root && c.path == unreadable)
            continue;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(source->open(c.path.c_str()));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("why.ogg"), std::string::npos) << said;
        EXPECT_NE(said.find(c.path), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    }
    // Out of descriptors: the open fails and says so. (The capture needs
    // descriptors of its own.)
    testing::internal::CaptureStderr();
    const rlim_t before = limitOpenFiles(0);
    EXPECT_FALSE(source->open(fine.c_str()));
    limitOpenFiles(before);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("too many open files"), std::string::npos) << said;
}

} // namespace
