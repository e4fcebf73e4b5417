// Every stream format through the stream source, as heard: FLAC (16-bit, and
// 24-bit through float buffers), Opus, MP3 and Ogg Vorbis, from files the
// reference encoders made, played as two seamless passes; the content, not
// the name, picks the decoder.
#include "internal/ogg_test_helpers.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace coretest;

namespace {

bool haveTool(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A 0.5 s stereo tone, 440 Hz left and 660 Hz right, encoded by a command
// ({in} and {out} stand for the paths); the encoded file's path.
std::string encoded(const std::string& command, int bits, int rate, const char* suffix)
{
    vskit::WavSpec sketch;
    sketch.channels = 2;
    sketch.bits = bits;
    sketch.rate = rate;
    sketch.seconds = 0.5;
    sketch.frequencies = {440.0, 660.0};
    const std::string in = vstest::tempPath(".wav");
    EXPECT_TRUE(vskit::writeFile(in, vskit::makeWav(sketch)));
    const std::string out = vstest::tempPath(suffix);
    std::string line = command;
    line.replace(line.find("{in}"), 4, "'" + in + "'");
    line.replace(line.find("{out}"), 5, "'" + out + "'");
    EXPECT_EQ(std::system((line + " >/dev/null 2>&1").c_str()), 0) << line;
    return out;
}

class StreamFormats : public OggTest {};

TEST_F(StreamFormats, EachFormatPlaysItsPassesSeamlesslyOnItsOwnSide)
{
    for (const char* tool : {"flac", "opusenc", "lame"})
        ASSERT_TRUE(haveTool(tool)) << tool << " is missing (packages flac, opus-tools, lame)";
    useWave();
    start();
    struct Case {
        const char* what;
        const char* name;  // the source's name: it makes a stream
        std::string path;
        double passLength;
    };
    const Case cases[] = {
        {"FLAC, 16-bit", "theme.flac", encoded("flac --silent -o {out} {in}", 16, 44100, ".flac"), 0.5},
        {"FLAC, 24-bit (float buffers)", "deep.FLAC", encoded("flac --silent -o {out} {in}", 24, 48000, ".flac"), 0.5},
        {"Ogg FLAC", "theme.oga", encoded("flac --silent --ogg -o {out} {in}", 16, 44100, ".oga"), 0.5},
        {"Opus, named .opus", "voice.opus", encoded("opusenc --quiet {in} {out}", 16, 48000, ".opus"), 0.5},
        {"Opus inside a file named .ogg", "voice.ogg", encoded("opusenc --quiet {in} {out}", 16, 48000, ".ogg"), 0.5},
        {"MP3, gapless", "shot.mp3", encoded("lame --quiet -b 192 {in} {out}", 16, 44100, ".mp3"), 0.5},
        {"Ogg Vorbis", "theme.ogg", oggFile(vskit::makeOgg(tone(2, {440, 660}, 0.5))), 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xALOggStreamSource* source = create(SOURCE_MUSIC, c.name);
        ASSERT_TRUE(source->open(c.path.c_str()));
        source->setLoop(2, 0);
        ASSERT_TRUE(source->play(1));
        EXPECT_TRUE(playToTheEnd(source, 4000));
        m_ticker->runFor(300);
        m_system->destorySource(source);
    }
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), sizeof cases / sizeof cases[0]) << vskit::toString(parts);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const vskit::Segment& s = parts[i];
        // Two passes, one sound: no gap at the seam, nothing cut.
        EXPECT_NEAR(s.length(), 2 * cases[i].passLength, 0.04) << vskit::toString({s});
        EXPECT_LT(vskit::longestSilence(wave, s.start + 0.05, s.end - 0.05, 0), 0.002);
        EXPECT_NEAR(vskit::dominantFrequency(wave, s.start + 0.05, s.end - 0.05, 0), 440, 3);
        EXPECT_NEAR(vskit::dominantFrequency(wave, s.start + 0.05, s.end - 0.05, 1), 660, 3);
    }
}

} // namespace
