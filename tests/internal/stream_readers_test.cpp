// The file and memory readers and the decoder callbacks over them.
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"

#include "source/FileStreamReader.h"
#include "source/MemStreamReader.h"
#include "source/VorbisCallbacks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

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
        xMemStreamReader reader(block.data(), c.size);
        reader.m_offset = c.start;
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
    EXPECT_EQ(reader.read(out, 4), 2u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(reader.read(out, 4), 0u);

    reader.seek(0, 2);  // lands on the last byte, which is still readable
    EXPECT_EQ(reader.tell(), 9);
    EXPECT_EQ(reader.read(out, 4), 1u);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(reader.read(out, 4), 0u);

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
    EXPECT_EQ(reader.seek(0, 0), 0);
    EXPECT_EQ(reader.tell(), -1);
    EXPECT_FALSE(xFileStreamReader().open(nullptr));
}

TEST(FileStreamReader, AFileThatShrinksGivesAShortReadThenNothing)
{
    const std::string path = vstest::tempPath(".bin");
    ASSERT_TRUE(vskit::writeFile(path, vskit::Bytes(1000, 1)));
    xFileStreamReader reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    ASSERT_TRUE(vskit::writeFile(path, vskit::Bytes(100, 2)));  // truncated behind its back
    std::vector<unsigned char> out(1000);
    EXPECT_EQ(reader.read(out.data(), 1000), 100u);
    EXPECT_EQ(reader.read(out.data(), 1000), 0u);
    EXPECT_EQ(reader.tell(), -1);
    std::remove(path.c_str());
}

TEST(VorbisCallbacks, ForwardToTheReader)
{
    unsigned char block[100] = {};
    xMemStreamReader reader(block, 100);
    unsigned char out[40];
    // A byte count: size times count, returned unchanged.
    EXPECT_EQ(VorbisRead(out, 2, 10, &reader), 20u);
    EXPECT_EQ(reader.tell(), 20);
    EXPECT_EQ(VorbisSeek(&reader, 5, SEEK_CUR), 0);
    EXPECT_EQ(VorbisTell(&reader), 25);
    EXPECT_EQ(VorbisSeek(&reader, 1000, SEEK_SET), 0);  // clamped, still "success"
    EXPECT_EQ(VorbisTell(&reader), 99);

    testing::internal::CaptureStdout();
    EXPECT_EQ(VorbisSeek(&reader, 0, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** ERROR *** Unknown seek command in VorbisSeek\n");
    EXPECT_EQ(VorbisTell(&reader), 99);

    EXPECT_EQ(VorbisClose(&reader), 1);
    EXPECT_EQ(VorbisTell(&reader), 0);

    const ov_callbacks callbacks = vorbisCallbacks();
    EXPECT_EQ(callbacks.read_func, &VorbisRead);
    EXPECT_EQ(callbacks.seek_func, &VorbisSeek);
    EXPECT_EQ(callbacks.close_func, &VorbisClose);
    EXPECT_EQ(callbacks.tell_func, &VorbisTell);
}
