// WAV reader and level, pitch and timing measurements; see WaveAnalysis.h.
#include "kit/WaveAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vskit {

namespace {

// Turns a WAV image into float samples and measures level, pitch and timing in it. The
// measurements take a window in seconds, which frameRange makes into a clamped range of frames,
// and read it through WaveFile::at, where a negative channel means the average of all channels.
// Pitch work goes through a Hann window to goertzel and fft; soundingSegments builds on rms or
// toneLevel, and silenceAtJoins on the segments and longestSilence. Reading does not throw on bad
// input but leaves a message in the error field, which soundingSegments and highPass check through
// ok().
constexpr double kPi = 3.141592653589793;

uint32_t le(const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    // Starts from the last byte, the most significant one: 34 12 gives 0x1234. The result holds
    // four bytes at most.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

float decodeSample(const unsigned char* p, int bits, bool isFloat)
{
    if (isFloat) {
        if (bits == 32) {
            float f;
            // Copied because the sample may sit at an address that is not aligned for a float.
            std::memcpy(&f, p, 4);
            return f;
        }
        double d;
        std::memcpy(&d, p, 8);
        return static_cast<float>(d);
    }
    switch (bits) {
    // Unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives about 0.992.
    case 8: return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16: return static_cast<int16_t>(le(p, 2)) / 32768.0f;
    // The shift puts the 24-bit sign into bit 31, so the cast extends it: FF FF FF becomes -256,
    // and divided by 2^31 that is -1/8388608.
    case 24: return static_cast<int32_t>(le(p, 3) << 8) / 2147483648.0f;
    default: return static_cast<int32_t>(le(p, 4)) / 2147483648.0f;
    }
}

// Frame range [first, last) of the window, clamped to the file.
void frameRange(const WaveFile& wave, double from, double to, size_t& first, size_t& last)
{
    const double n = static_cast<double>(wave.frames());
    // Clamped while still a double, since converting a negative or huge value to size_t is
    // undefined. A window from -1 s starts at frame 0.
    first = static_cast<size_t>(std::clamp(std::floor(from * wave.rate), 0.0, n));
    last = static_cast<size_t>(std::clamp(std::floor(to * wave.rate), 0.0, n));
    // A reversed window becomes an empty one, so last - first cannot wrap.
    if (last < first) last = first;
}

std::vector<double> windowed(const WaveFile& wave, double from, double to, int channel)
{
    size_t first, last;
    frameRange(wave, from, to, first, last);
    const size_t n = last - first;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        // The half-frame offset makes the window symmetric, with a sum of n/2 that goertzel relies
        // on: for n = 4 the weights are about 0.146, 0.854, 0.854 and 0.146, together 2.
        const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / n);
        x[i] = hann * wave.at(first + i, channel);
    }
    return x;
}

// Amplitude of frequency f in Hann-windowed samples x (sum of the window = n/2).
double goertzel(const std::vector<double>& x, double f, int rate)
{
    if (x.empty()) return 0.0;
    const double w = 2.0 * kPi * f / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (double v : x) {
        const double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can push the power of a near-silent input slightly below zero, and the square root
    // would then give NaN.
    const double power = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
    // A sine of amplitude A has magnitude A * n/4 after the window, so doubling it and dividing by
    // n/2 gives back A.
    return 2.0 * std::sqrt(power) / (x.size() / 2.0);
}

// In-place radix-2 transform without scaling. The size must be a power of two, as
// dominantFrequency makes it.
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Puts the elements in bit-reversed order, with j counting as i does but from the top bit
    // down. For n = 8, element 1 (001) trades places with 4 (100); the test i < j keeps a pair
    // from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins transforms of half the length in pairs, doubling the length until one covers the whole
    // array.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi / len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

} // namespace

float WaveFile::at(size_t frame, int channel) const
{
    // The frame is not checked here; callers keep it below frames().
    const float* f = &samples[frame * channels];
    if (channel >= 0) return f[channel];
    // The average lets opposite channels cancel: 0.5 and -0.5 give 0, so a mix can look silent
    // while its channels are not.
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += f[c];
    return sum / channels;
}

WaveFile parseWave(const Bytes& image)
{
    WaveFile wave;
    const size_t size = image.size();
    const unsigned char* b = image.data();
    // The RIFF size at byte 4 is not consulted, so a placeholder there does no harm.
    if (size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) {
        wave.error = "not a RIFF WAVE file";
        return wave;
    }
    int tag = 0, bits = 0, blockAlign = 0;
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint32_t chunkSize = le(b + pos + 4, 4);
        const unsigned char* body = b + pos + 8;
        const size_t available = size - pos - 8;
        // A fmt chunk cut short is passed over. In makeWav's TruncatedHeader image only 10 bytes
        // follow the chunk head, so the walk moves on to byte 36, past the end, and reports that
        // there is no data chunk.
        if (std::memcmp(b + pos, "fmt ", 4) == 0 && available >= 16) {
            tag = static_cast<int>(le(body, 2));
            wave.channels = static_cast<int>(le(body + 2, 2));
            wave.rate = static_cast<int>(le(body + 4, 4));
            blockAlign = static_cast<int>(le(body + 12, 2));
            bits = static_cast<int>(le(body + 14, 2));
            // WAVE_FORMAT_EXTENSIBLE: the real tag opens the sub-format GUID.
            if (tag == 0xFFFE && chunkSize >= 40 && available >= 26) tag = static_cast<int>(le(body + 24, 2));
        } else if (std::memcmp(b + pos, "data", 4) == 0) {
            // The fmt chunk has to come first: if data is met before it, the tag is still 0 and is
            // reported as unsupported.
            if (tag != 1 && tag != 3) {
                wave.error = "unsupported format tag " + std::to_string(tag);
                return wave;
            }
            if (wave.channels <= 0 || bits == 0 || bits % 8 != 0 || blockAlign != wave.channels * bits / 8) {
                wave.error = "bad fmt chunk";
                return wave;
            }
            size_t bytes = chunkSize;
            // Writers that stream leave 0, all ones or an oversized value here, and then
            // everything up to the end counts as samples. A chunk that promises twice its bytes is
            // thus read without an error.
            if (chunkSize == 0 || chunkSize == 0xFFFFFFFFu || chunkSize > available) bytes = available;
            // An incomplete frame at the end is dropped.
            const size_t frames = bytes / blockAlign;
            const int step = bits / 8;
            wave.samples.resize(frames * wave.channels);
            for (size_t i = 0; i < wave.samples.size(); ++i)
                wave.samples[i] = decodeSample(body + i * step, bits, tag == 3);
            // Returns at the first data chunk, so a smpl chunk behind it is not read.
            return wave;
        }
        // Chunks start at even offsets, so an odd size is followed by one pad byte that it does
        // not count.
        pos += 8 + chunkSize + (chunkSize & 1);
    }
    wave.error = "no data chunk";
    return wave;
}

WaveFile readWave(const std::string& path)
{
    // An empty file and an unreadable one look the same here, hence the wording of the message.
    const Bytes image = readFile(path);
    if (image.empty()) {
        WaveFile wave;
        wave.error = "cannot read " + path + " (or it is empty)";
        return wave;
    }
    WaveFile wave = parseWave(image);
    if (!wave.error.empty()) wave.error = path + ": " + wave.error;
    return wave;
}

double rms(const WaveFile& wave, double from, double to, int channel)
{
    size_t first, last;
    frameRange(wave, from, to, first, last);
    // An empty window would divide zero by zero.
    if (last == first) return 0.0;
    double sum = 0.0;
    for (size_t i = first; i < last; ++i) {
        const double v = wave.at(i, channel);
        sum += v * v;
    }
    return std::sqrt(sum / (last - first));
}

double peak(const WaveFile& wave, double from, double to, int channel)
{
    size_t first, last;
    frameRange(wave, from, to, first, last);
    double p = 0.0;
    for (size_t i = first; i < last; ++i) p = std::max(p, std::fabs(static_cast<double>(wave.at(i, channel))));
    return p;
}

double longestSilence(const WaveFile& wave, double from, double to, int channel, double below)
{
    size_t first, last;
    frameRange(wave, from, to, first, last);
    size_t run = 0, longest = 0;
    for (size_t i = first; i < last; ++i) {
        // Samples near a zero crossing count as well, so a sounding tone can have short runs of
        // its own; silenceAtJoins subtracts those.
        run = std::fabs(static_cast<double>(wave.at(i, channel))) <= below ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return wave.rate > 0 ? static_cast<double>(longest) / wave.rate : 0.0;
}

double largestStep(const WaveFile& wave, double from, double to, int channel)
{
    size_t first, last;
    frameRange(wave, from, to, first, last);
    double step = 0.0;
    // Starts one frame in, so that both samples of a pair lie in the window. For scale, a 440 Hz
    // sine of amplitude 0.5 at 44100 Hz steps by at most about 0.031; a click stands out above
    // that.
    for (size_t i = first + 1; i < last; ++i)
        step = std::max(step, std::fabs(static_cast<double>(wave.at(i, channel)) - wave.at(i - 1, channel)));
    return step;
}

namespace {

// Peak of |x| over the 3.5 ms that start at each frame of the window.
std::vector<double> envelope(const WaveFile& wave, size_t first, size_t last, int channel)
{
    // At 44100 Hz this is 155 frames. The span covers half a cycle from about 143 Hz up, so the
    // envelope of such a tone does not dip at its zero crossings.
    const size_t span = static_cast<size_t>(wave.rate * 0.0035) + 1;
    std::vector<double> env(last > first ? last - first : 0, 0.0);
    for (size_t i = first; i < last; ++i) {
        double p = 0.0;
        for (size_t j = i; j < std::min(i + span, wave.frames()); ++j)
            p = std::max(p, std::fabs(static_cast<double>(wave.at(j, channel))));
        env[i - first] = p;
    }
    return env;
}

// Measures a fall from 90 to 2 percent of the level. A rise is handled as the fall of the reversed
// envelope; -1 means that no edge could be measured.
double edgeTime(const WaveFile& wave, double from, double to, int channel, bool falling)
{
    size_t first, last;
    frameRange(wave, from, to, first, last);
    if (last <= first + 10 || wave.rate <= 0)
        return -1.0;
    std::vector<double> env = envelope(wave, first, last, channel);
    if (!falling)
        std::reverse(env.begin(), env.end());
    // The reference is the peak of the first 50 ms, or of the last 50 ms for a rise, so the window
    // must include that much steady sound beside the edge.
    const size_t ref = std::min(env.size(), static_cast<size_t>(wave.rate * 0.05));
    const double level = *std::max_element(env.begin(), env.begin() + static_cast<std::ptrdiff_t>(ref));
    if (level <= 0.0)
        return -1.0;
    size_t low = env.size();
    for (size_t i = 0; i < env.size(); ++i) {
        if (env[i] < 0.02 * level) {
            low = i;
            break;
        }
    }
    if (low == env.size())
        return -1.0;
    // Searching back from the low point finds the last frame at 90 percent, so earlier dips do not
    // lengthen the result. A straight fall over 1000 frames gives roughly frames 100 and 980,
    // hence 880 frames.
    size_t high = low;
    while (high > 0 && env[high] < 0.9 * level)
        --high;
    return static_cast<double>(low - high) / wave.rate;
}

} // namespace

double fallTime(const WaveFile& wave, double from, double to, int channel)
{
    return edgeTime(wave, from, to, channel, true);
}

double riseTime(const WaveFile& wave, double from, double to, int channel)
{
    return edgeTime(wave, from, to, channel, false);
}

double toneLevel(const WaveFile& wave, double frequency, double from, double to, int channel)
{
    return goertzel(windowed(wave, from, to, channel), frequency, wave.rate);
}

double dominantFrequency(const WaveFile& wave, double from, double to, int channel, double minHz, double maxHz)
{
    const std::vector<double> x = windowed(wave, from, to, channel);
    if (x.size() < 16) return 0.0;
    // Coarse: the strongest bin of a 4x zero-padded FFT; fine: golden-section
    // search of the Goertzel level within one bin either side.
    size_t n = 1;
    while (n < 4 * x.size()) n <<= 1;
    std::vector<std::complex<double>> a(n);
    std::copy(x.begin(), x.end(), a.begin());
    fft(a);
    // For 0.1 s at 44100 Hz, 4410 samples are padded to 32768, which makes a bin about 1.35 Hz
    // wide.
    const double binHz = static_cast<double>(wave.rate) / n;
    // Bin 0 is left out so that a constant offset is not taken for a tone, and the top stays below
    // half the sample rate.
    const size_t lo = std::max<size_t>(1, static_cast<size_t>(minHz / binHz));
    const size_t hi = std::min(n / 2 - 1, static_cast<size_t>(maxHz / binHz) + 1);
    size_t best = lo;
    for (size_t k = lo; k <= hi; ++k)
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    // Corresponds to an amplitude of about 4e-9: anything weaker is silence and has no pitch.
    if (std::abs(a[best]) < 1e-9 * x.size()) return 0.0;

    double left = (best - 1.0) * binHz, right = (best + 1.0) * binHz;
    const double g = 0.6180339887498949;
    // Each step keeps 0.618 of the interval, so 40 steps shrink it to about 4e-9 of its width.
    // This needs a single peak inside, and two padded bins are narrow enough to lie within the
    // Hann window's main lobe.
    for (int i = 0; i < 40; ++i) {
        const double m1 = right - g * (right - left), m2 = left + g * (right - left);
        if (goertzel(x, m1, wave.rate) < goertzel(x, m2, wave.rate))
            left = m1;
        else
            right = m2;
    }
    return 0.5 * (left + right);
}

std::vector<Segment> soundingSegments(const WaveFile& wave, const SegmentOptions& options)
{
    std::vector<Segment> segments;
    if (!wave.ok() || options.window <= 0.0) return segments;
    const double total = wave.seconds();
    // Rounded up, so a shorter last window covers the rest: 1.02 s in windows of 0.05 s makes 21,
    // the last from 1.00 to 1.02.
    const size_t windows = static_cast<size_t>(std::ceil(total / options.window));
    for (size_t i = 0; i < windows; ++i) {
        const double from = i * options.window, to = std::min(total, from + options.window);
        const double level = options.frequency > 0.0 ? toneLevel(wave, options.frequency, from, to, options.channel)
                                                     : rms(wave, from, to, options.channel);
        if (level <= options.threshold) continue;
        // Neighbouring windows have a gap of about zero, so minGap must be above zero for them to
        // join at all.
        if (!segments.empty() && from - segments.back().end < options.minGap)
            segments.back().end = to;
        else
            segments.push_back({from, to});
    }
    // Done after the joining, so that short pieces which together are long enough survive.
    segments.erase(std::remove_if(segments.begin(), segments.end(),
                                  [&](const Segment& s) { return s.length() < options.minLength; }),
                   segments.end());
    return segments;
}

std::string toString(const std::vector<Segment>& segments)
{
    std::string text;
    char part[64];
    for (const Segment& s : segments) {
        // Gives text such as [0.000-0.500] [1.000-1.500], in seconds.
        std::snprintf(part, sizeof part, "%s[%.3f-%.3f]", text.empty() ? "" : " ", s.start, s.end);
        text += part;
    }
    return text.empty() ? "(silence)" : text;
}

// Takes the longest silence in the whole run, less the longest one the sound has within its first
// ownSeconds, as what the joins add. With 1 sample of its own and 45 overall, the result is 44.
JoinSilence silenceAtJoins(const WaveFile& wave, double from, double to, double ownSeconds, int channel, double below)
{
    // Fine windows and no bridging, so that a gap of any length still leaves
    // the sound on both sides of it inside the run.
    SegmentOptions options;
    options.window = 0.005;
    options.minGap = 0.005;
    options.channel = channel;
    JoinSilence result;
    double start = -1.0, end = -1.0;
    for (const Segment& s : soundingSegments(wave, options)) {
        // A segment that only overlaps the window counts in full, so the run may begin before from
        // or end after to.
        if (s.end > from && s.start < to) {
            if (start < 0.0)
                start = s.start;
            end = s.end;
        }
    }
    if (start < 0.0) {
        // NaN keeps a window without sound from passing as a join without silence.
        result.samples = NAN;
        return result;
    }
    result.span = end - start;
    // A window's width in from each edge: the edges are found to about one.
    const double own = longestSilence(wave, start + options.window, start + ownSeconds - 2 * options.window, channel, below);
    const double all = longestSilence(wave, start + options.window, end - options.window, channel, below);
    // Going back from seconds to samples leaves rounding errors, which round removes.
    result.samples = std::round(std::max(0.0, all - own) * wave.rate);
    return result;
}

WaveFile highPass(const WaveFile& wave, double cutoffHz)
{
    // Works on a copy; the second section then filters what the first left in it.
    WaveFile out = wave;
    if (!wave.ok() || cutoffHz <= 0.0) return out;
    // Two critically damped sections (RBJ cookbook, Q = 1/2): all four poles
    // real, so a tone that stops dies out in the filter within a fraction of a
    // millisecond instead of ringing on.
    const double w = 2.0 * kPi * cutoffHz / wave.rate;
    for (int section = 0; section < 2; ++section) {
        const double alpha = std::sin(w), c = std::cos(w), a0 = 1.0 + alpha;
        // The three b coefficients add up to zero, so a constant offset is removed completely.
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
        const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        for (int ch = 0; ch < wave.channels; ++ch) {
            // Fresh history for each channel and section, so no channel leaks into another.
            double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
            for (size_t i = 0; i < out.frames(); ++i) {
                float& v = out.samples[i * wave.channels + ch];
                const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1;
                // v refers to the stored sample, so the input is saved here before the output
                // overwrites it.
                x1 = v;
                y2 = y1;
                y1 = y;
                v = static_cast<float>(y);
            }
        }
    }
    return out;
}

} // namespace vskit
