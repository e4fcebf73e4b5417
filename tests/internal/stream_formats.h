// The formats a stream source plays, for tests that run the same behaviour
// over each: the source name that makes a stream of it, the rate it plays at,
// and an image of given tones at the quality the stream tests assume (lossy
// codecs near transparent, so that their own error at a stream's edges stays
// far below a seam's tolerance).
#ifndef CORETEST_STREAM_FORMATS_H
#define CORETEST_STREAM_FORMATS_H

#include "kit/SoundFixtures.h"

#include <ostream>
#include <string>
#include <vector>

namespace coretest {

enum class StreamFormat { Vorbis, Opus, Flac, OggFlac, Mp3 };

struct StreamFormatInfo {
    StreamFormat format;
    const char* name;    // for test names: "Ogg", "Opus", ...
    const char* source;  // a source name that makes a stream
};

inline void PrintTo(const StreamFormatInfo& info, std::ostream* out)
{
    *out << info.name;
}

// Every format, Ogg Vorbis first. Ogg FLAC goes by the registered Ogg audio
// extension, as sound themes ship it.
inline const std::vector<StreamFormatInfo>& streamFormats()
{
    static const std::vector<StreamFormatInfo> all{{StreamFormat::Vorbis, "Ogg", "a.ogg"},
                                                   {StreamFormat::Opus, "Opus", "a.opus"},
                                                   {StreamFormat::Flac, "Flac", "a.flac"},
                                                   {StreamFormat::OggFlac, "OggFlac", "a.oga"},
                                                   {StreamFormat::Mp3, "Mp3", "a.mp3"}};
    return all;
}

// Opus decodes at 48 kHz whatever it was made from: its tones are made there.
inline int streamRate(StreamFormat format)
{
    return format == StreamFormat::Opus ? 48000 : 44100;
}

// The tones at the format's rate; bits is FLAC's sample width.
inline vskit::Bytes streamImage(StreamFormat format, vskit::ToneSpec tones, int bits = 16)
{
    tones.rate = streamRate(format);
    switch (format) {
    case StreamFormat::Vorbis: {
        vskit::OggSpec desc;
        static_cast<vskit::ToneSpec&>(desc) = tones;
        desc.quality = 1.0f;
        return vskit::makeOgg(desc);
    }
    case StreamFormat::Opus: {
        vskit::OpusSpec desc;
        static_cast<vskit::ToneSpec&>(desc) = tones;
        return vskit::makeOpus(desc);
    }
    case StreamFormat::Flac:
    case StreamFormat::OggFlac: {
        vskit::FlacSpec desc;
        static_cast<vskit::ToneSpec&>(desc) = tones;
        desc.bits = bits;
        desc.ogg = format == StreamFormat::OggFlac;
        return vskit::makeFlac(desc);
    }
    case StreamFormat::Mp3: {
        vskit::Mp3Spec desc;
        static_cast<vskit::ToneSpec&>(desc) = tones;
        return vskit::makeMp3(desc);
    }
    }
    return {};
}

} // namespace coretest

#endif
