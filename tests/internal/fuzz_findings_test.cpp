// Inputs the fuzz targets (fuzz/) found to break the library, kept as cases of
// the normal suite. Each image is placed flush against an inaccessible page,
// so that a read past its end faults in any build, not only under
// AddressSanitizer.
#include "support/AlAccounting.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"

#include "source/WavStaticSource.h"
#include "system/ALSoundSystem.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

using namespace VeltoFX::VeltoSound;
using namespace std::string_literals;

namespace {

// A copy of some bytes that ends exactly where an unreadable page begins.
class GuardedImage {
public:
    explicit GuardedImage(const vskit::Bytes& bytes)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (bytes.size() + page - 1) / page + 1;
        m_length = pages * page;
        void* map = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            return;
        }
        m_map = static_cast<unsigned char*>(map);
        unsigned char* guard = m_map + m_length - page;
        if (mprotect(guard, page, PROT_NONE) != 0)
            ADD_FAILURE() << "mprotect failed";
        m_data = guard - bytes.size();
        if (!bytes.empty())
            std::memcpy(m_data, bytes.data(), bytes.size());
        // Sealed, so a write into the image would fault too.
        mprotect(m_map, m_length - page, PROT_READ);
        m_size = static_cast<int>(bytes.size());
    }
    ~GuardedImage()
    {
        if (m_map != nullptr)
            munmap(m_map, m_length);
    }
    GuardedImage(const GuardedImage&) = delete;
    GuardedImage& operator=(const GuardedImage&) = delete;

    const void* data() const { return m_data; }
    int size() const { return m_size; }

private:
    unsigned char* m_map = nullptr;
    std::size_t m_length = 0;
    unsigned char* m_data = nullptr;
    int m_size = 0;
};

vskit::Bytes bytesOf(const std::string& text)
{
    return vskit::Bytes(text.begin(), text.end());
}

void putLe32(vskit::Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

class FuzzFindings : public ::testing::Test {
protected:
    void SetUp() override
    {
        vstest::useNullOutput();
        m_system = std::make_unique<xALSoundSystem>(false);
    }
    void TearDown() override { m_system.reset(); }

    // Opens the image from memory on a fresh source, which is then destroyed:
    // the bytes of sound its buffer took, -1 when the open failed.
    int openWav(const vskit::Bytes& bytes)
    {
        GuardedImage image(bytes);
        auto* source = static_cast<xALWavStaticSource*>(m_system->createSoundSource("finding.wav", 0, true));
        int loaded = -1;
        if (source->openMemory(image.data(), image.size()))
            alGetBufferi(source->buffer(), AL_SIZE, &loaded);
        m_system->destorySource(source);
        return loaded;
    }

    std::unique_ptr<xALSoundSystem> m_system;
};

// The audio utility library's memory loader, which the source once used,
// copied what each read asked for even when the image ended sooner: a
// truncated fmt chunk (found by fuzz_wav_memory from its first seed) made it
// read past the caller's block. Every prefix of a sound that ends before its
// first sample is refused, every longer one loads the whole frames it holds,
// and none is read past its end.
TEST_F(FuzzFindings, WavImageCutAnywhereLoadsOnlyTheWholeFramesInside)
{
    vskit::WavSpec desc;
    desc.rate = 8000;
    desc.channels = 2;
    desc.seconds = 0.01;
    const vskit::Bytes whole = vskit::makeWav(desc);
    constexpr std::size_t kHeader = 44;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const int expected = cut < kHeader + 4 ? -1 : static_cast<int>((cut - kHeader) / 4 * 4);
        EXPECT_EQ(openWav(vskit::Bytes(whole.begin(), whole.begin() + cut)), expected) << "cut at " << cut;
    }
}

// Chunk lengths that promise more than the image holds, and walks that end
// without a data chunk, each flush against the end of the image.
TEST_F(FuzzFindings, WavChunksThatOverrunTheImage)
{
    vskit::WavSpec desc;
    desc.rate = 8000;
    desc.seconds = 0.01;
    desc.fault = vskit::WavSpec::Fault::TruncatedHeader;
    EXPECT_EQ(openWav(vskit::makeWav(desc)), -1);
    // A data chunk longer than the image plays what the image holds.
    desc.fault = vskit::WavSpec::Fault::ShortData;
    EXPECT_EQ(openWav(vskit::makeWav(desc)), 160);

    desc.fault = vskit::WavSpec::Fault::None;
    const vskit::Bytes good = vskit::makeWav(desc);
    vskit::Bytes fmtTooLong = good;
    putLe32(fmtTooLong, 16, 0x7ffffff0u);  // fmt chunk length
    EXPECT_EQ(openWav(fmtTooLong), -1);
    vskit::Bytes dataHuge = good;
    putLe32(dataHuge, 40, 0xfffffffeu);  // data chunk length
    EXPECT_EQ(openWav(dataHuge), 160);

    // An odd-sized extra chunk right at the end: no pad byte, no data chunk.
    vskit::Bytes header(good.begin(), good.begin() + 36);
    vskit::Bytes extra = header;
    const vskit::Bytes tail = bytesOf("LIST\x03\x00\x00\x00" "abc"s);
    extra.insert(extra.end(), tail.begin(), tail.end());
    EXPECT_EQ(openWav(extra), -1);
    EXPECT_EQ(openWav(bytesOf("RIFF\x04\x00\x00\x00WAVE"s)), -1);
    // A chunk before the fmt chunk that runs past the end hides everything.
    vskit::Bytes junkFirst = bytesOf("RIFF\x04\x00\x00\x00WAVEjunk\xff\xff\x00\x00"s);
    junkFirst.insert(junkFirst.end(), good.begin() + 12, good.end());
    EXPECT_EQ(openWav(junkFirst), -1);

    // An odd-sized chunk before the data, padded as RIFF asks, still opens.
    vskit::Bytes padded = header;
    const vskit::Bytes pad = bytesOf("junk\x03\x00\x00\x00" "abc\x00"s);
    padded.insert(padded.end(), pad.begin(), pad.end());
    padded.insert(padded.end(), good.begin() + 36, good.end());
    EXPECT_EQ(openWav(padded), 160);
}

} // namespace
