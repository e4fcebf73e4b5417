// A FLAC or Ogg FLAC image through the FLAC decoder, with no sound system:
// opened on exactly the input's bytes (through a reader that seeks, or one
// that cannot, as a pipe, chosen by the input's length), decoded to the end
// in chunks whose size the length also picks, rewound and decoded a little,
// then sought into the middle. Every call must keep the decoder's promises.
#include "source/MemStreamReader.h"
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;
using vsfuzz::PipeReader;

namespace {

// One decode() call, checked; the number of frames it returned.
long decodeOnce(Decoder& decoder, std::vector<unsigned char>& chunk, std::size_t capacity)
{
    AudioLayout layout;
    const long n = decoder.decode(chunk.data(), capacity, layout);
    if (n < 0)
        std::abort();
    if (n > 0) {
        if (layout.channels < 1 || layout.channels > 8 || layout.rate <= 0 ||
            static_cast<std::size_t>(n) * layout.frameBytes() > capacity)
            std::abort();
        if (layout.sample == SampleType::Float32) {
            const float* s = reinterpret_cast<const float*>(chunk.data());
            for (long i = 0; i < n * layout.channels; ++i)
                if (!(s[i] >= -1.0f && s[i] <= 1.0f))
                    std::abort();
        }
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int length = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    xMemStreamReader memory(data, length);
    PipeReader pipe(data, size);
    const bool piped = (size & 1) != 0;
    InputReader input(piped ? static_cast<xStreamReader*>(&pipe) : &memory, piped ? -1 : length);

    std::string why;
    std::unique_ptr<Decoder> decoder = openFlacDecoder(input, why);
    if (!decoder) {
        if (why.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    if (piped && decoder->seekable())
        std::abort();

    static std::vector<unsigned char> chunk(65536);
    const std::size_t capacity = 32 + (size % 7) * 9000;
    std::int64_t total = 0;
    for (;;) {
        const long n = decodeOnce(*decoder, chunk, capacity);
        if (n == 0)
            break;
        total += n;
    }
    if (decoder->rewind()) {
        decodeOnce(*decoder, chunk, capacity);
        decodeOnce(*decoder, chunk, capacity);
    }
    if (decoder->seekToFrame(total / 2))
        decodeOnce(*decoder, chunk, capacity);
    (void)decoder->comment("TITLE");
    return 0;
}
