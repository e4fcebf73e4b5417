// The file and memory readers and the decoder callbacks over them.
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"

#include "source/FileStreamReader.h"
#include "source/MemStreamReader.h"
#include "source/VorbisCallbacks.h"
#include "source/decoders/InputReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

// One row of the seek table: a reader over size bytes stands at start, seek(offset, origin) is
// called, and tell() must then give expected. Origins are 0 for the start, 1 for the current
// position and 2 for the end.
struct SeekCase {
    int size;
    int start;
    int offset;
    int origin;
    int expected;
};

} // namespace

TEST(MemStreamReader, SeeksClampToTheLastByte)
{
    // Offsets from the end count from size - 1: with size 10, seek(-3, 2) gives 9 - 3 = 6. The two
    // extreme int offsets must reach the clamp without wrapping round to the wrong end.
    const SeekCase cases[] = {
        {10, 0, 0, 2, 9},         // the end is size - 1, not size
        {10, 0, -5, 0, 0},
        {10, 0, 100, 0, 9},
        {10, 4, 3, 7, 4},         // unknown origin: unchanged
        {10, 4, 3, 1, 7},
        {10, 4, -100, 1, 0},
        {10, 0, -3, 2, 6},
        {10, 0, 2147483647, 1, 9}, // no overflow on the way to the clamp
        {10, 5, -2147483647 - 1, 1, 0},
        {0, 0, 0, 0, 0},          // empty block: every seek lands on 0
        {0, 0, 5, 2, 0},
    };
    std::vector<unsigned char> block(10, 7);
    for (const SeekCase& c : cases) {
        // The size 0 row still passes a valid pointer, so it tests an empty length and not a null
        // block.
        xMemStreamReader reader(block.data(), c.size);
        // Set directly, so that the starting position does not depend on the seek under test.
        reader.m_offset = c.start;
        // A clamped move and an unknown origin also return 0; only tell() shows where the reader
        // ended up.
        EXPECT_EQ(reader.seek(c.offset, c.origin), 0);
        EXPECT_EQ(reader.tell(), c.expected)
            << "size " << c.size << " from " << c.start << " seek(" << c.offset << ", " << c.origin << ")";
    }
}

TEST(MemStreamReader, ReadsAdvanceAndStopAtTheEnd)
{
    unsigned char block[10];
    for (int i = 0; i < 10; ++i)
        block[i] = static_cast<unsigned char>(i);
    xMemStreamReader reader(block, 10);
    unsigned char out[4];
    EXPECT_EQ(reader.read(out, 4), 4u);
    EXPECT_EQ(reader.read(out, 4), 4u);
    // 4 + 4 bytes are gone, so 2 of the 10 remain: a short count, with only out[0] and out[1]
    // written anew.
    EXPECT_EQ(reader.read(out, 4), 2u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(reader.read(out, 4), 0u);

    reader.seek(0, 2);  // lands on the last byte, which is still readable
    EXPECT_EQ(reader.tell(), 9);
    EXPECT_EQ(reader.read(out, 4), 1u);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(reader.read(out, 4), 0u);

    // After close() the reader acts like one over an empty block: nothing to read, and every
    // position becomes 0.
    EXPECT_EQ(reader.close(), 0);
    EXPECT_EQ(reader.tell(), 0);
    EXPECT_EQ(reader.read(out, 4), 0u);
    reader.seek(3, 0);
    EXPECT_EQ(reader.tell(), 0);
}

TEST(FileStreamReader, ReadsWhatTheFileHolds)
{
    const std::string path = vstest::tempPath(".bin");
    vskit::Bytes bytes(1000);
    // The values wrap at 256, but neighbours differ, so a read from a wrong nearby offset shows:
    // byte 990 is 6930 mod 256 = 18.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(vskit::writeFile(path, bytes));

    xFileStreamReader reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    std::vector<unsigned char> out(4096);
    EXPECT_EQ(reader.read(out.data(), 4096), 1000u);
    EXPECT_EQ(out[999], bytes[999]);
    EXPECT_EQ(reader.read(out.data(), 4096), 0u);
    EXPECT_EQ(reader.tell(), 1000);  // an exact read to the end leaves the stream good
    // The end is the full size here, 1000, where the memory reader would stop one byte short of
    // it.
    reader.seek(0, 2);
    EXPECT_EQ(reader.tell(), 1000);
    reader.seek(-10, 1);
    EXPECT_EQ(reader.tell(), 990);
    EXPECT_EQ(reader.read(out.data(), 4), 4u);
    EXPECT_EQ(out[0], bytes[990]);
    EXPECT_EQ(reader.close(), 0);
    std::remove(path.c_str());
}

TEST(FileStreamReader, MissingFileFailsAndStaysFailed)
{
    xFileStreamReader reader;
    EXPECT_FALSE(reader.open("/nonexistent/dir/file.ogg"));
    EXPECT_EQ(reader.tell(), -1);
    unsigned char out[8];
    EXPECT_EQ(reader.read(out, 8), 0u);
    EXPECT_EQ(reader.seek(0, 0), -1);  // it cannot move
    EXPECT_EQ(reader.tell(), -1);
    EXPECT_FALSE(xFileStreamReader().open(nullptr));
}

TEST(FileStreamReader, AFileThatShrinksGivesAShortReadThenNothing)
{
    const std::string path = vstest::tempPath(".bin");
    ASSERT_TRUE(vskit::writeFile(path, vskit::Bytes(1000, 1)));
    xFileStreamReader reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    // Rewritten while the reader has it open, after open() could see 1000 bytes.
    ASSERT_TRUE(vskit::writeFile(path, vskit::Bytes(100, 2)));  // truncated behind its back
    std::vector<unsigned char> out(1000);
    EXPECT_EQ(reader.read(out.data(), 1000), 100u);
    EXPECT_EQ(reader.read(out.data(), 1000), 0u);
    // The shortfall leaves the reader failed. In ReadsWhatTheFileHolds, asking for more than an
    // unchanged file holds keeps the position instead.
    EXPECT_EQ(reader.tell(), -1);
    std::remove(path.c_str());
}

// Readers a host may pass: one that cannot seek (a pipe), one whose tell
// fails, one that throws.
class HostReader final : public xStreamReader {
public:
    enum Kind { Pipe, NoTell, Throws };
    HostReader(Kind kind, std::size_t size) : m_kind(kind), m_bytes(size)
    {
        for (std::size_t i = 0; i < size; ++i)
            m_bytes[i] = static_cast<unsigned char>(i * 13);
    }
    unsigned int read(void* dst, unsigned int count) override
    {
        if (m_kind == Throws)
            throw std::runtime_error("device gone");
        // m_pos never passes the size, so the subtraction cannot wrap; at the end it gives 0.
        const std::size_t n = std::min<std::size_t>(count, m_bytes.size() - m_pos);
        std::memcpy(dst, m_bytes.data() + m_pos, n);
        m_pos += n;
        return static_cast<unsigned int>(n);
    }
    int seek(int offset, int origin) override
    {
        if (m_kind == Throws)
            throw std::runtime_error("device gone");
        if (m_kind == Pipe)
            return -1;
        // Any origin other than 0 or 1 counts from the end, which is the full size.
        const long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(m_pos) : static_cast<long>(m_bytes.size());
        // Clamped to 0..size, which keeps the subtraction in read() valid. Standing at size is
        // allowed and reads nothing.
        m_pos = static_cast<std::size_t>(std::max(0L, std::min(base + offset, static_cast<long>(m_bytes.size()))));
        return 0;
    }
    // Only a Pipe knows its position. Throws answers -1 here without throwing.
    int tell() override { return m_kind == Pipe ? static_cast<int>(m_pos) : -1; }
    int close() override { return 0; }

private:
    Kind m_kind;
    std::vector<unsigned char> m_bytes;
    std::size_t m_pos = 0;
};

TEST(VorbisCallbacks, ForwardToTheCheckedReaderAndReportWhatItCannotDo)
{
    unsigned char block[100] = {};
    // The marker lies where the steps below arrive: 20 bytes read, then 10 skipped.
    block[30] = 42;
    xMemStreamReader memory(block, 100);
    InputReader input(&memory, 100);
    unsigned char out[40];
    // A byte count: size times count.
    EXPECT_EQ(VorbisRead(out, 2, 10, &input), 20u);
    EXPECT_EQ(VorbisSeek(&input, 0, SEEK_CUR), 0);  // vorbisfile's probe: it seeks
    EXPECT_EQ(VorbisSeek(&input, 10, SEEK_CUR), 0);
    EXPECT_EQ(VorbisTell(&input), 30);
    EXPECT_EQ(VorbisRead(out, 1, 1, &input), 1u);
    EXPECT_EQ(out[0], 42);
    // A target before the start is refused, not clamped as the memory reader does; the position
    // stays at 30 + 1 = 31.
    EXPECT_EQ(VorbisSeek(&input, -1, SEEK_SET), -1);
    EXPECT_EQ(VorbisTell(&input), 31);
    // The end is 100, the length given to InputReader, although the memory reader's own seek to
    // the end stops at 99.
    EXPECT_EQ(VorbisSeek(&input, 0, SEEK_END), 0);
    EXPECT_EQ(VorbisTell(&input), 100);
    EXPECT_EQ(VorbisRead(out, 1, 40, &input), 0u);

    // 3 is none of the SEEK_ values. The message goes to stdout, so it is captured and compared
    // whole, and the position must not move.
    testing::internal::CaptureStdout();
    EXPECT_EQ(VorbisSeek(&input, 0, 3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** ERROR *** Unknown seek command in VorbisSeek\n");
    EXPECT_EQ(VorbisTell(&input), 100);

    // A pipe: the probe says it cannot seek; the start it kept reads again.
    HostReader pipe(HostReader::Pipe, 1000);
    InputReader piped(&pipe);
    EXPECT_EQ(VorbisSeek(&piped, 0, SEEK_CUR), -1);
    EXPECT_EQ(VorbisRead(out, 1, 40, &piped), 40u);
    EXPECT_EQ(VorbisSeek(&piped, 0, SEEK_END), -1);
    // Works although the pipe refuses every seek, because offset 13 lies within the 40 bytes
    // already read.
    EXPECT_EQ(VorbisSeek(&piped, 13, SEEK_SET), 0);
    EXPECT_EQ(VorbisRead(out, 1, 1, &piped), 1u);
    EXPECT_EQ(out[0], static_cast<unsigned char>(13 * 13));

    // A tell of -1: reads go on and the position is counted here.
    HostReader noTell(HostReader::NoTell, 1000);
    InputReader untold(&noTell);
    EXPECT_EQ(VorbisRead(out, 1, 40, &untold), 40u);
    EXPECT_EQ(VorbisTell(&untold), 40);

    // A reader that throws reads as a read error; nothing escapes.
    HostReader throwing(HostReader::Throws, 1000);
    InputReader thrown(&throwing);
    // Cleared first, since calls that succeed need not reset it. A count of 0 alone means end of
    // data; vorbisfile looks at errno to tell a read error from that.
    errno = 0;
    EXPECT_EQ(VorbisRead(out, 1, 40, &thrown), 0u);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(VorbisSeek(&thrown, 0, SEEK_CUR), -1);

    // The stream source closes its reader itself, once.
    const ov_callbacks callbacks = vorbisCallbacks();
    EXPECT_EQ(callbacks.read_func, &VorbisRead);
    EXPECT_EQ(callbacks.seek_func, &VorbisSeek);
    // With no close callback, ov_clear leaves the reader open for its owner.
    EXPECT_EQ(callbacks.close_func, nullptr);
    EXPECT_EQ(callbacks.tell_func, &VorbisTell);
}
