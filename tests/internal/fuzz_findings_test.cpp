// Inputs the fuzz targets (fuzz/) found to break the library, kept as cases of
// the normal suite. Each image is placed flush against an inaccessible page,
// so that a read past its end faults in any build, not only under
// AddressSanitizer.
#include "support/AlAccounting.h"
#include "support/AlConfig.h"
#include "support/SoundFixtures.h"

#include "system/ALSoundSystem.h"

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
    explicit GuardedImage(const vstest::Bytes& bytes)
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

vstest::Bytes bytesOf(const std::string& text)
{
    return vstest::Bytes(text.begin(), text.end());
}

void putLe32(vstest::Bytes& bytes, std::size_t at, std::uint32_t value)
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

    // Opens the image from memory on a fresh source; the source is destroyed.
    bool openWav(const vstest::Bytes& bytes)
    {
        GuardedImage image(bytes);
        auto* source = static_cast<xALSoundSource*>(m_system->createSoundSource("finding.wav", 0, true));
        const bool opened = source->openMemory(image.data(), image.size());
        m_system->destorySource(source);
        return opened;
    }

    std::unique_ptr<xALSoundSystem> m_system;
};

// The audio utility library's memory loader copies what each read asks for
// even when the image ends sooner: a truncated fmt chunk (found by
// fuzz_wav_memory from its first seed) made it read past the caller's block.
// Every prefix of a sound is refused without a read past its end; only the
// whole image opens.
TEST_F(FuzzFindings, WavImageCutAnywhereIsRefusedWithoutReadingPastIt)
{
    vstest::WavSpec desc;
    desc.rate = 8000;
    desc.bits = 8;
    desc.seconds = 0.01;
    const vstest::Bytes whole = vstest::makeWav(desc);
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_FALSE(openWav(vstest::Bytes(whole.begin(), whole.begin() + cut))) << "cut at " << cut;
    EXPECT_TRUE(openWav(whole));
}

// Chunk lengths that promise more than the image holds, and walks that end
// without a data chunk, each flush against the end of the image.
TEST_F(FuzzFindings, WavChunksThatOverrunTheImageAreRefused)
{
    vstest::WavSpec desc;
    desc.rate = 8000;
    desc.seconds = 0.01;
    desc.fault = vstest::WavSpec::Fault::ShortData;
    EXPECT_FALSE(openWav(vstest::makeWav(desc)));
    desc.fault = vstest::WavSpec::Fault::TruncatedHeader;
    EXPECT_FALSE(openWav(vstest::makeWav(desc)));

    desc.fault = vstest::WavSpec::Fault::None;
    const vstest::Bytes good = vstest::makeWav(desc);
    vstest::Bytes fmtTooLong = good;
    putLe32(fmtTooLong, 16, 0x7ffffff0u);  // fmt chunk length
    EXPECT_FALSE(openWav(fmtTooLong));
    vstest::Bytes dataHuge = good;
    putLe32(dataHuge, 40, 0xffffffffu);  // data chunk length
    EXPECT_FALSE(openWav(dataHuge));

    // An odd-sized extra chunk right at the end: no pad byte, no data chunk.
    vstest::Bytes header(good.begin(), good.begin() + 36);
    vstest::Bytes extra = header;
    const vstest::Bytes tail = bytesOf("LIST\x03\x00\x00\x00" "abc"s);
    extra.insert(extra.end(), tail.begin(), tail.end());
    EXPECT_FALSE(openWav(extra));
    EXPECT_FALSE(openWav(bytesOf("RIFF\x04\x00\x00\x00WAVE"s)));

    // An odd-sized chunk before the data, padded as RIFF asks, still opens.
    vstest::Bytes padded = header;
    const vstest::Bytes pad = bytesOf("junk\x03\x00\x00\x00" "abc\x00"s);
    padded.insert(padded.end(), pad.begin(), pad.end());
    padded.insert(padded.end(), good.begin() + 36, good.end());
    EXPECT_TRUE(openWav(padded));
}

} // namespace
