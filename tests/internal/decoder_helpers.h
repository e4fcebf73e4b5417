// What the decoder tests share: the readers a host may hand over (a pipe that
// cannot seek, one that gives a little at a time), and decoding to the end with
// the layout of every call kept.
#ifndef CORETEST_DECODER_HELPERS_H
#define CORETEST_DECODER_HELPERS_H

#include "kit/SoundFixtures.h"

#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <VeltoSound/VeltoSound.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace coretest {

// A host's reader over bytes it does not own. A pipe (seeks = false) reads
// forward only: its seeks fail and its tell does not know. Either kind gives
// at most maxRead bytes a call, as a reader may before its end, and counts
// its reads and closes.
class HostReader final : public xStreamReader {
public:
    HostReader(const vskit::Bytes& bytes, bool seeks, unsigned int maxRead = UINT_MAX)
        : m_bytes(bytes), m_seeks(seeks), m_maxRead(maxRead)
    {
    }
    unsigned int read(void* dst, unsigned int count) override
    {
        ++reads;
        const std::size_t n = std::min<std::size_t>({count, m_maxRead, m_bytes.size() - m_at});
        if (n > 0)
            std::memcpy(dst, m_bytes.data() + m_at, n);
        m_at += n;
        return static_cast<unsigned int>(n);
    }
    int seek(int offset, int origin) override
    {
        if (!m_seeks)
            return -1;
        const long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<long>(m_at)
                                                                      : static_cast<long>(m_bytes.size());
        if (base + offset < 0)
            return -1;
        m_at = std::min<std::size_t>(static_cast<std::size_t>(base + offset), m_bytes.size());
        return 0;
    }
    int tell() override { return m_seeks ? static_cast<int>(m_at) : -1; }
    int close() override
    {
        ++closes;
        return 0;
    }

    long reads = 0;
    int closes = 0;

private:
    const vskit::Bytes& m_bytes;
    const bool m_seeks;
    const unsigned int m_maxRead;
    std::size_t m_at = 0;
};

// What decode() delivered, every sample as a float: a 16-bit sample s as
// s / 32768, exactly, so that lossless streams compare exactly.
struct Decoded {
    std::vector<float> samples;                           // interleaved
    std::vector<std::pair<VeltoFX::VeltoSound::AudioLayout, long>> runs;  // layout, frames; neighbours differ
    long frames = 0;
    long calls = 0;   // calls made, the last (which returned nothing) included
    bool ended = false;  // decode() returned 0 before the limits below
};

// Decodes in calls of capacityBytes until decode() returns 0, or at least
// maxFrames (all when negative) have come, or maxCalls calls were made. Every
// call's frames must fit in what it was given.
inline Decoded decodeAll(VeltoFX::VeltoSound::Decoder& decoder, std::size_t capacityBytes, long maxFrames = -1,
                         long maxCalls = 2000000)
{
    using VeltoFX::VeltoSound::AudioLayout;
    using VeltoFX::VeltoSound::SampleType;
    Decoded d;
    std::vector<unsigned char> chunk(capacityBytes);
    while (d.calls < maxCalls && (maxFrames < 0 || d.frames < maxFrames)) {
        AudioLayout layout;
        const long n = decoder.decode(chunk.data(), chunk.size(), layout);
        ++d.calls;
        if (n <= 0) {
            d.ended = true;
            break;
        }
        EXPECT_LE(static_cast<std::size_t>(n) * static_cast<std::size_t>(layout.frameBytes()), capacityBytes);
        const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(layout.channels);
        if (layout.sample == SampleType::Int16) {
            const std::int16_t* s = reinterpret_cast<const std::int16_t*>(chunk.data());
            for (std::size_t i = 0; i < count; ++i)
                d.samples.push_back(s[i] / 32768.0f);
        } else {
            const float* s = reinterpret_cast<const float*>(chunk.data());
            d.samples.insert(d.samples.end(), s, s + count);
        }
        if (!d.runs.empty() && d.runs.back().first == layout)
            d.runs.back().second += n;
        else
            d.runs.emplace_back(layout, n);
        d.frames += n;
    }
    return d;
}

// The largest difference in steps of a 16-bit sample between got and want
// from sample fromSample of want on, over got's length; a huge number when
// want has fewer samples.
inline double stepsApart(const std::vector<float>& got, const std::vector<float>& want, std::size_t fromSample = 0)
{
    if (fromSample > want.size() || got.size() > want.size() - fromSample)
        return 1e9;
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(got[i]) - want[fromSample + i]) * 32768.0);
    return worst;
}

} // namespace coretest

#endif
