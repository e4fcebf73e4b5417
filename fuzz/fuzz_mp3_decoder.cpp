// The MP3 decoder on any bytes: opened over a memory reader, or (odd-sized
// inputs) over a reader that cannot seek, decoded to the end, rewound, decoded
// a little, then sent to the middle. Every call must keep to one layout that
// MP3 can have and stay within the buffer it was given; the decoder must end.
#include "source/MemStreamReader.h"
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace VeltoFX::VeltoSound;
using vsfuzz::PipeReader;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_mp3_decoder: %s\n", what);
        std::abort();
    }
}

// Decodes at most maxCalls chunks; returns the frames delivered.
long decodeSome(Decoder& decoder, long maxCalls)
{
    // Exactly the capacity given, so that a write past it stops the run.
    constexpr std::size_t kCapacity = 4000;
    std::vector<unsigned char> chunk(kCapacity);
    long total = 0;
    for (long call = 0; call < maxCalls; ++call) {
        AudioLayout layout;
        const long frames = decoder.decode(chunk.data(), kCapacity, layout);
        if (frames <= 0)
            return total;
        require(layout.channels == 1 || layout.channels == 2, "a layout MP3 cannot have");
        require(layout.rate >= 8000 && layout.rate <= 48000, "a rate MP3 cannot have");
        require(static_cast<std::size_t>(frames) * layout.frameBytes() <= kCapacity, "more than the buffer holds");
        total += frames;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int length = vsfuzz::sizeOf(size);
    xMemStreamReader memory(data, length);
    PipeReader pipe(data, static_cast<std::size_t>(length));
    const bool seekable = (size & 1) == 0;
    InputReader input(seekable ? static_cast<xStreamReader*>(&memory) : &pipe, seekable ? length : -1);
    std::string why;
    std::unique_ptr<Decoder> decoder = openMp3Decoder(input, why);
    if (!decoder) {
        require(!why.empty(), "refused without a reason");
        return 0;
    }
    const AudioLayout first = decoder->firstLayout();
    require(first.channels == 1 || first.channels == 2, "a first layout MP3 cannot have");
    require(decoder->seekable() == seekable, "seekable() does not tell the reader's truth");
    decodeSome(*decoder, 1000000);
    if (seekable) {
        require(decoder->rewind(), "a seekable stream would not rewind");
        decodeSome(*decoder, 4);
        const std::int64_t n = decoder->lengthFrames();
        if (n > 0) {
            // Damage may make a seek fail, but never land elsewhere unsaid.
            if (decoder->seekToFrame(n / 2))
                require(decoder->tellFrame() == n / 2, "a seek landed elsewhere");
            require(decoder->tellFrame() >= 0, "a position lost");
            decodeSome(*decoder, 4);
        }
    } else {
        require(!decoder->seekToFrame(0) && decoder->lengthFrames() == -1, "a pipe claimed to seek");
    }
    return 0;
}
