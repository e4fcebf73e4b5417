// Writes OpenAL Soft configuration files; see AlsoftConfig.h.
#include "kit/AlsoftConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vskit {

namespace {

// OpenAL Soft 1.19 names its layouts surround51 etc.; accept the usual short names too.
std::string alsoftChannels(const std::string& channels)
{
    // Any other value passes through unchanged, so a name already in the library's own form, such
    // as surround51, works as well.
    if (channels == "5.1") return "surround51";
    if (channels == "6.1") return "surround61";
    if (channels == "7.1") return "surround71";
    return channels;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first because the subtraction would wrap round for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

uint32_t le32(const unsigned char* p)
{
    // Each byte is widened to uint32_t before its shift; left as a promoted int, a top byte of
    // 0x80 or more would not fit at << 24.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The wave backend's layout: "fmt " of 40 bytes (extensible, PCM subformat),
// then "data", at these offsets.
constexpr std::size_t kExtensibleHeader = 68;
// 12 bytes of RIFF and WAVE, 8 + 16 of "fmt " and 8 of "data" header make 44; the extensible "fmt
// " body of 40 makes it 68.
constexpr std::size_t kPlainHeader = 44;
constexpr unsigned char kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

// Works in place, on a file whose writer has finished with it. A file that does not match the
// expected layout is left as it is and still counts as success; false means an open, read, write,
// truncate or close failed.
bool usePlainWaveHeader(const std::string& path, std::string& error)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char head[kExtensibleHeader];
    struct stat st {};
    // The order matters: head is compared only once all 68 bytes have been read. Just mono and
    // stereo qualify, so files with more channels keep their extensible header.
    const bool extensible = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                            pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                            std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVEfmt ", 8) == 0 &&
                            le32(head + 16) == 40 && head[20] == 0xFE && head[21] == 0xFF &&
                            (head[22] == 1 || head[22] == 2) && head[23] == 0 &&
                            std::memcmp(head + 44, kPcmSubformat, 16) == 0 && std::memcmp(head + 60, "data", 4) == 0;
    if (!extensible) {
        close(fd);
        return true;
    }
    unsigned char plain[kPlainHeader];
    std::memcpy(plain, head, 20);
    // The RIFF size leaves out its own first 8 bytes: a 1068-byte file shrinks to 1044, and the
    // field becomes 1036.
    put32(plain + 4, static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) - (kExtensibleHeader - kPlainHeader) - 8));
    put32(plain + 16, 16);
    plain[20] = 1;
    plain[21] = 0;
    std::memcpy(plain + 22, head + 22, 14); // channels, rate, byte rate, block align, bits
    std::memcpy(plain + 36, head + 60, 8);  // "data" and its size
    // The samples move up over the 24 bytes the header loses, front to back.
    bool ok = pwrite(fd, plain, sizeof plain, 0) == static_cast<ssize_t>(sizeof plain);
    unsigned char chunk[65536];
    off_t from = static_cast<off_t>(kExtensibleHeader);
    while (ok) {
        // Each block lands 24 bytes below where it was read, so a write never reaches unread
        // samples: the first full pass reads 68 to 65603 and writes 44 to 65579.
        const ssize_t got = pread(fd, chunk, sizeof chunk, from);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = pwrite(fd, chunk, static_cast<std::size_t>(got), from - static_cast<off_t>(kExtensibleHeader - kPlainHeader)) == got;
        from += got;
    }
    // After the move the last 24 bytes are leftovers of the old tail, so they are cut off.
    ok = ok && ftruncate(fd, st.st_size - static_cast<off_t>(kExtensibleHeader - kPlainHeader)) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (!ok)
        error = "cannot rewrite the header of " + path + ": " + std::strerror(errno);
    return ok;
}

// An empty result means a refused value, with the reason in error; otherwise the text holds at
// least the [general] line. The prefix goes in first, unchecked.
std::string alsoftConfigText(const AlsoftConfig& config, std::string& error)
{
    const auto unwritable = [](const std::string& value) { return value.find_first_of("#\r\n") != std::string::npos; };
    if (unwritable(config.waveFile)) {
        error = "cannot render to '" + config.waveFile + "': the name may not contain '#' or a line break";
        return "";
    }
    if (unwritable(config.channels) || unwritable(config.sampleType) || unwritable(config.comment)) {
        error = "cannot write an OpenAL configuration with '#' or a line break in a value";
        return "";
    }
    std::string text = config.prefix;
    if (!text.empty() && text.back() != '\n')
        text += "\n";
    if (!config.comment.empty())
        text += "# " + config.comment + "\n";
    text += "[general]\n";
    if (config.driver != AlsoftConfig::Driver::Device) {
        text += std::string("drivers = ") + (config.driver == AlsoftConfig::Driver::Wave ? "wave" : "null") + "\n";
        text += "frequency = " + std::to_string(config.frequency) + "\n";
        if (!config.channels.empty())
            text += "channels = " + alsoftChannels(config.channels) + "\n";
        text += "sample-type = " + config.sampleType + "\n";
    }
    if (config.sources > 0)
        text += "sources = " + std::to_string(config.sources) + "\n";
    if (config.linear)
        text += "output-limiter = false\ndither = false\nstereo-mode = speakers\nhrtf = false\n";
    // This section comes last because a key belongs to the section header above it; general keys
    // added after it would land in [wave].
    if (config.driver == AlsoftConfig::Driver::Wave)
        text += "[wave]\nfile = " + config.waveFile + "\n";
    return text;
}

std::string useAlsoftConfig(const AlsoftConfig& config, const std::string& path, std::string& error)
{
    const std::string text = alsoftConfigText(config, error);
    if (text.empty())
        return "";
    std::string written = path;
    // A path ending in XXXXXX is a template: mkstemp fills in the real name inside written, while
    // path keeps the template.
    const bool fresh = endsWith(path, "XXXXXX");
    const int fd = fresh ? mkstemp(&written[0]) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write an OpenAL configuration " + (fresh ? "in " + path : path) + ": " + std::strerror(errno);
        return "";
    }
    const bool complete = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = close(fd) == 0;
    // A short write counts as failure. Only a freshly made file is removed; one at a fixed path
    // stays.
    if (!complete || !closed) {
        if (fresh)
            unlink(written.c_str());
        error = "cannot write the OpenAL configuration " + written;
        return "";
    }
    // Set only once the file is complete, replacing any earlier value. OpenAL Soft must not have
    // read its configuration yet, or the change comes too late.
    setenv("ALSOFT_CONF", written.c_str(), 1);
    return written;
}

} // namespace vskit
