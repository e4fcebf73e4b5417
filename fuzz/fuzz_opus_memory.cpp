// An Opus image through the Opus decoder alone: opened on exactly the input's
// bytes (through a reader that cannot seek when the input's length is odd),
// decoded to its end, rewound and sought, decoded a little again. Every call
// must keep the decoder's promises: whole frames within the room given, one
// layout of 1 to 8 channels at 48 kHz, nothing after the end.
#include "source/MemStreamReader.h"
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;
using vsfuzz::PipeReader;

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "vsfuzz: opus decoder: %s\n", what);
        std::abort();
    }
}

// Decodes up to maxFrames (a few tiny packets can stand for minutes of sound).
std::int64_t decodeSome(Decoder& decoder, std::size_t capacity, std::int64_t maxFrames)
{
    std::vector<unsigned char> chunk(capacity);
    std::int64_t frames = 0;
    while (frames < maxFrames) {
        AudioLayout layout;
        const long n = decoder.decode(chunk.data(), chunk.size(), layout);
        require(n >= 0, "negative frame count");
        if (n == 0) {
            require(decoder.decode(chunk.data(), chunk.size(), layout) == 0, "frames after the end");
            break;
        }
        require(layout.channels >= 1 && layout.channels <= 8, "channel count outside 1..8");
        require(layout.rate == 48000, "rate other than 48 kHz");
        require(static_cast<std::size_t>(n) * layout.frameBytes() <= capacity, "more frames than room");
        frames += n;
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x7fffffff)
        return 0;
    const bool pipe = size % 2 == 1;
    xMemStreamReader mem(data, static_cast<int>(size));
    PipeReader piped(data, size);
    InputReader in(pipe ? static_cast<xStreamReader*>(&piped) : &mem,
                   pipe ? -1 : static_cast<std::int64_t>(size));
    std::string why;
    std::unique_ptr<Decoder> decoder = openOpusDecoder(in, why);
    if (!decoder) {
        require(!why.empty(), "refused without a reason");
        return 0;
    }
    require(decoder->seekable() != pipe, "seekable() disagrees with the reader");
    const AudioLayout first = decoder->firstLayout();
    require(first.channels >= 1 && first.channels <= 8 && first.rate == 48000, "bad first layout");
    decoder->comment("title");

    const std::size_t capacity = 32 + (size % 7) * 1000;
    const std::int64_t played = decodeSome(*decoder, capacity, 48000 * 60);
    if (decoder->rewind())
        decodeSome(*decoder, capacity, 4800);
    const std::int64_t length = decoder->lengthFrames();
    require(pipe ? length == -1 : length >= 0, "length disagrees with the reader");
    if (length > 0) {
        const std::int64_t at = static_cast<std::int64_t>(size * 7919u) % length;
        if (decoder->seekToFrame(at)) {
            require(decoder->tellFrame() == at, "tellFrame after a seek");
            decodeSome(*decoder, capacity, 4800);
        }
    }
    require(!decoder->seekToFrame(-1), "a seek before the start");
    (void)played;
    return 0;
}
