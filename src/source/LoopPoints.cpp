// The loop-point readers; see LoopPoints.h.
#include "source/LoopPoints.h"

namespace VeltoFX {
namespace VeltoSound {

namespace {

// Beyond any sound's length, and small enough that start + length cannot
// overflow.
constexpr std::int64_t kHuge = std::int64_t(1) << 62;

enum class Number { Absent, Ok, Negative, Garbage };

// A decimal frame count, spaces around it allowed; values past kHuge
// saturate there (they lie outside any sound anyway).
Number parseFrames(const std::string& text, std::int64_t& value)
{
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return text.empty() ? Number::Absent : Number::Garbage;
    const std::size_t last = text.find_last_not_of(" \t");
    bool negative = false;
    if (text[first] == '-') {
        negative = true;
        ++first;
    }
    if (first > last)
        return Number::Garbage;
    value = 0;
    for (std::size_t i = first; i <= last; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return Number::Garbage;
        value = value <= (kHuge - 9) / 10 ? value * 10 + (c - '0') : kHuge;
    }
    return negative && value != 0 ? Number::Negative : Number::Ok;
}

// Checks the order of the points and that they lie inside the sound.
LoopPoints checked(std::int64_t start, std::int64_t end, std::int64_t totalFrames)
{
    LoopPoints loop;
    loop.tagged = true;
    loop.start = start;
    loop.end = end;
    if (totalFrames >= 0 && (start >= totalFrames || end > totalFrames))
        loop.reason = "outside the sound";
    else if (end == start)
        loop.reason = "empty";
    else if (end < start)
        loop.reason = "reversed";
    return loop;
}

bool readValue(const char* key, const std::string& text, std::int64_t& value, LoopPoints& loop)
{
    switch (parseFrames(text, value)) {
    case Number::Absent: return false;
    case Number::Ok: return true;
    case Number::Negative: loop.reason = std::string(key) + " is negative"; break;
    case Number::Garbage: loop.reason = std::string(key) + " is not a number"; break;
    }
    loop.tagged = true;
    return false;
}

} // namespace

LoopPoints loopPointsFromComments(const std::string& loopStart, const std::string& loopLength,
                                  const std::string& loopEnd, std::int64_t totalFrames)
{
    LoopPoints loop;
    std::int64_t start = 0, length = 0, end = 0;
    const bool hasStart = readValue("LOOPSTART", loopStart, start, loop);
    if (loop.tagged)
        return loop;
    const bool hasLength = readValue("LOOPLENGTH", loopLength, length, loop);
    if (loop.tagged)
        return loop;
    // LOOPLENGTH rules when both are given; a bad LOOPEND beside it is moot.
    const bool hasEnd = !hasLength && readValue("LOOPEND", loopEnd, end, loop);
    if (loop.tagged)
        return loop;
    if (!hasStart) {
        if (hasLength || hasEnd) {
            loop.tagged = true;
            loop.reason = hasLength ? "LOOPLENGTH without LOOPSTART" : "LOOPEND without LOOPSTART";
        }
        return loop;
    }
    if (hasLength)
        end = start + length;
    else if (!hasEnd)
        end = totalFrames >= 0 ? totalFrames : kHuge;
    return checked(start, end, totalFrames);
}

LoopPoints loopPointsFromSampleLoop(std::uint32_t start, std::uint32_t lastFrame, std::int64_t totalFrames)
{
    return checked(start, static_cast<std::int64_t>(lastFrame) + 1, totalFrames);
}

} // namespace VeltoSound
} // namespace VeltoFX
