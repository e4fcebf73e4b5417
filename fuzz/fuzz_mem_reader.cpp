// The memory reader under a random program of reads, seeks, tells and closes
// against a model of its contract: one position, clamped by every seek (one with an unknown origin
// too) to [0, size - 1], advanced only by read, which may reach size; after
// close an empty block.
//
// Input: two bytes of block size (0..1023), then operations of a few bytes
// each. The destination of each read is exactly as large as the model says the
// read may fill, so a copy past it stops the run under AddressSanitizer.
#include "source/MemStreamReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word()
    {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | byte();
        return w;
    }
};

struct Model {
    std::int64_t offset = 0;
    std::int64_t size = 0;

    void seek(std::int64_t offset, int origin)
    {
        switch (origin) {
        case 0: this->offset = offset; break;
        case 1: this->offset += offset; break;
        case 2: this->offset = size + offset - 1; break;
        default: break;  // no move, but the clamp below still applies
        }
        if (this->offset >= size)
            this->offset = size - 1;
        if (this->offset < 0)
            this->offset = 0;
    }
    std::uint32_t readable(std::uint32_t count) const
    {
        const std::uint32_t left = static_cast<std::uint32_t>(size - offset);
        return count < left ? count : left;
    }
};

void require(bool ok, const char* what, std::size_t step)
{
    if (!ok) {
        std::fprintf(stderr, "vsfuzz: memory reader: %s at operation byte %zu\n", what, step);
        std::abort();
    }
}

// A count near the block size most of the time, sometimes one of the extremes.
std::uint32_t readCount(Input& in)
{
    const std::uint8_t kind = in.byte();
    const std::uint32_t small = in.byte() * 5u;
    switch (kind % 8) {
    case 0: return 0;
    case 1: return 0xffffffffu - small;
    case 2: return 0x80000000u + small;
    default: return small;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in{data, size};
    const int blockSize = ((in.byte() << 8) | in.byte()) % 1024;
    // A heap block of exactly blockSize bytes, so that a read outside it shows.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockSize > 0 ? blockSize : 1]);
    for (int i = 0; i < blockSize; ++i)
        block[i] = static_cast<std::uint8_t>(i * 31 + 7);

    xMemStreamReader reader(block.get(), blockSize);
    Model model;
    model.size = blockSize;
    const std::uint8_t* current = block.get();
    bool closed = false;

    while (!in.done()) {
        const std::size_t step = in.at;
        const std::uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
        case 1: {  // read
            const std::uint32_t count = readCount(in);
            const std::uint32_t expected = model.readable(count);
            std::vector<std::uint8_t> dst(expected);
            const std::size_t got = reader.read(dst.data(), count);
            require(got == expected, "read returned a count other than the model's", step);
            require(expected == 0 || std::memcmp(dst.data(), current + model.offset, expected) == 0,
                    "read copied the wrong bytes", step);
            model.offset += expected;
            break;
        }
        case 2:
        case 3: {  // seek from the start, the current position, the end, or an unknown origin
            const std::int32_t offset = static_cast<std::int32_t>(in.word());
            const int origin = in.byte() % 4;
            require(reader.seek(offset, origin) == 0, "seek returned non-zero", step);
            model.seek(offset, origin);
            break;
        }
        case 4: {  // the low 32 bits of a 64-bit offset
            const std::uint64_t high = in.word();
            const std::int64_t wide = static_cast<std::int64_t>((high << 32) | in.word());
            const int whence = in.byte() % 3;
            const std::int32_t low = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
            require(reader.seek(low, whence) == 0, "seek returned non-zero", step);
            model.seek(low, whence);
            break;
        }
        case 5:
        case 6:  // tell
            require(reader.tell() == model.offset,
                    "tell disagrees with the model", step);
            break;
        case 7:  // close (rarely, as everything after it sees an empty block)
            if (in.byte() % 8 != 0)
                break;
            require(reader.close() == 0, "close result", step);
            closed = true;
            model.offset = 0;
            model.size = 0;
            current = nullptr;
            break;
        }
        require(reader.tell() >= 0 && reader.tell() <= model.size, "position outside [0, size]", step);
    }
    return 0;
}
