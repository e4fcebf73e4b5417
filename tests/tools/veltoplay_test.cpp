// veltoplay as a user runs it: rendering files and playlists to a WAV file,
// its errors and exit status, Ctrl-C, the fallback without an audio device and
// the terminal status line.
#include "ToolRun.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using vstest::RunResult;
using vstest::RunSpec;

// Writes one plain tone to a fresh temporary path and returns that path. The write is checked with
// EXPECT, since ASSERT needs a function that returns void; a failed write marks the test as
// failed, yet the caller still gets a path. Fields not set here keep the kit's defaults.
std::string writeWavFixture(double frequency, double seconds)
{
    vskit::WavSpec w;
    w.frequencies = {frequency};
    w.seconds = seconds;
    const std::string path = vstest::tempPath(".wav");
    EXPECT_TRUE(vskit::writeFile(path, vskit::makeWav(w)));
    return path;
}

// The Ogg counterpart of writeWavFixture, with the same contract: the path comes back even when
// the write failed. Tests that mix both give the two files different pitches, so that toneSegments
// can tell them apart in one render.
std::string writeOggFixture(double frequency, double seconds)
{
    vskit::OggSpec o;
    o.frequencies = {frequency};
    o.seconds = seconds;
    const std::string path = vstest::tempPath(".ogg");
    EXPECT_TRUE(vskit::writeFile(path, vskit::makeOgg(o)));
    return path;
}

// An Ogg Vorbis image cut where its audio starts (the headers take two pages)
// and, with damaged, its audio pages kept but their bodies spoiled: framing and
// granule positions still promise sound, but no page passes its checksum.
std::string writeSoundlessOgg(bool damaged)
{
    vskit::OggSpec o;
    o.seconds = 0.5;
    vskit::Bytes image = vskit::makeOgg(o);
    std::size_t audio = 0;
    // Looks for the "OggS" mark that opens a page and stops at the third one, the first page of
    // audio. The bound i + 4 <= size keeps the comparison inside the image.
    for (std::size_t i = 0, pages = 0; i + 4 <= image.size(); ++i)
        if (std::memcmp(&image[i], "OggS", 4) == 0 && ++pages == 3) {
            audio = i;
            break;
        }
    // The image itself starts with a page, so a found audio page never has offset 0; 0 means that
    // the search ran out.
    EXPECT_GT(audio, 0u) << "no audio page";
    // Without damage the image ends right before the audio page. Otherwise the page header stays:
    // it has 27 fixed bytes, the last of which (offset 26) counts the entries of the segment table
    // behind them. With 10 entries the body begins 37 bytes into the page. From there to the end
    // of the image the XOR changes each byte, so the checksum in the header no longer fits.
    if (!damaged)
        image.resize(audio);
    else
        for (std::size_t i = audio + 27 + image[audio + 26]; i < image.size(); ++i)
            image[i] ^= 0x5A;
    const std::string path = vstest::tempPath(".ogg");
    EXPECT_TRUE(vskit::writeFile(path, image));
    return path;
}

bool haveTool(const std::string& tool)
{
    // The shell's own lookup gives status 0 when the tool is on the PATH. The name is put in
    // unquoted, so it has to be a plain word.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A WAV the kit writes, turned into another format by its reference encoder:
// command names the input {in} and the output {out}; suffix is the output's
// name, which need not say what it holds.
std::string encodedFixture(const std::string& command, const vskit::WavSpec& wav, const std::string& suffix)
{
    // The intermediate WAV has a temporary path of its own, so several encodings in one test do
    // not overwrite each other's input.
    const std::string in = vstest::tempPath(".wav");
    EXPECT_TRUE(vskit::writeFile(in, vskit::makeWav(wav)));
    const std::string out = vstest::tempPath(suffix);
    std::string line = command;
    // The lengths 4 and 5 are those of "{in}" and "{out}". Both have to occur in the command, in
    // whichever order the encoder wants them: for a missing one find gives npos and replace
    // throws. The quotes keep a path with spaces in one argument.
    line.replace(line.find("{in}"), 4, "'" + in + "'");
    line.replace(line.find("{out}"), 5, "'" + out + "'");
    // The encoder's output is thrown away, so the failure message shows the finished command line,
    // which can be repeated by hand.
    EXPECT_EQ(std::system((line + " >/dev/null 2>&1").c_str()), 0) << line;
    return out;
}

// A specification for one tone, in the argument order the encoder tests use. A frequency of 0
// gives the silent fixtures of the rejection test.
vskit::WavSpec toneSpec(double frequency, double seconds, int channels = 1, int bits = 16, int rate = 44100)
{
    vskit::WavSpec w;
    w.frequencies = {frequency};
    w.seconds = seconds;
    w.channels = channels;
    w.bits = bits;
    w.rate = rate;
    return w;
}

std::string writeText(const std::string& suffix, const std::string& text)
{
    const std::string path = vstest::tempPath(suffix);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // text is on disk before a player is started on the path. Text with zero bytes is written
    // whole, because the string carries its length.
    std::ofstream(path) << text;
    return path;
}

// The player on the null backend unless it renders with --out.
RunResult veltoplay(std::vector<std::string> args, const std::string& cwd = "")
{
    RunSpec desc;
    desc.args = {VELTOPLAY_PATH};
    desc.args.insert(desc.args.end(), args.begin(), args.end());
    // The configuration is handed to the child alone, so one test's choice does not leak into the
    // next through the environment of the test program.
    desc.env = {{"ALSOFT_CONF", vstest::useNullOutput()}};
    desc.cwd = cwd;
    // There is no using declaration for run: it is found through the namespace of its argument,
    // vstest::RunSpec.
    return run(desc);
}

// Everything needed to understand a failed run, for the message of an assertion: exit status,
// whether it ran out of time, and both output streams.
std::string describe(const RunResult& r)
{
    return "status " + std::to_string(r.status) + (r.timedOut ? " (timed out)" : "") + "\n--- stdout:\n" + r.out +
           "--- stderr:\n" + r.err;
}

// Finds the stretches where one pitch sounds, so a render holding several tones can be taken apart
// file by file. The limits fit the fixtures: a 0.3 s pause exceeds the 0.1 s minGap and splits two
// passes, and tones of 0.3 s and more are well above the 0.1 s minLength.
std::vector<vskit::Segment> toneSegments(const vskit::WaveFile& wave, double frequency)
{
    vskit::SegmentOptions o;
    o.frequency = frequency;
    o.threshold = 0.03;
    o.window = 0.02;
    o.minGap = 0.1;
    o.minLength = 0.1;
    return vskit::soundingSegments(wave, o);
}

// The number the summary prints after `label` ("peak 0.298 (...)").
double summaryNumber(const std::string& out, const std::string& label)
{
    const std::size_t at = out.find(label);
    // The label must include the space before the number; atof then reads up to the first
    // character that is no part of it, so "peak 0.298 (...)" gives 0.298. A missing label gives
    // -1, which fails the comparisons made with it, whereas 0 could pass for the peak of a silent
    // render.
    return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + label.size());
}

// The order to be seen in the file is 440 Hz, a pause, 440 Hz, then the same with 660 Hz. The
// first file takes about 0.4 + 0.3 + 0.4 = 1.1 s, and the second may not start before that.
TEST(Veltoplay, RendersFilesOneAfterAnotherWithTheirPassesAndPauses)
{
    const std::string wav = writeWavFixture(440, 0.4);
    const std::string ogg = writeOggFixture(660, 0.5);
    const std::string out = vstest::tempPath(".wav");
    const RunResult r = veltoplay({"--out", out, "--loop", "2", "--pause", "300", wav, ogg});
    ASSERT_EQ(r.status, 0) << describe(r);

    // The samples are read by the kit rather than judged by what the player prints, so the
    // messages and the file are tested against each other further down.
    const vskit::WaveFile rendered = vskit::readWave(out);
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    // Plain 16-bit PCM, the header every tool reads: format 1, 16 bits.
    const vskit::Bytes bytes = vskit::readFile(out);
    // The fixed offsets below are read without another check, so a shorter file has to end the
    // test here.
    ASSERT_GE(bytes.size(), 44u);
    // Six bytes from offset 16: the size of the fmt chunk, 16 as a little-endian 32-bit number,
    // then format tag 1 in 16 bits. An extensible header would have a larger chunk and another
    // tag. The zero bytes inside the literal are why this is memcmp with a length.
    EXPECT_EQ(std::memcmp(&bytes[16], "\x10\0\0\0\x01\0", 6), 0);
    EXPECT_EQ(bytes[34], 16);
    const auto a = toneSegments(rendered, 440);
    const auto b = toneSegments(rendered, 660);
    // The count is an ASSERT because a[1] and b[1] are used below.
    ASSERT_EQ(a.size(), 2u) << vskit::toString(a);
    ASSERT_EQ(b.size(), 2u) << vskit::toString(b);
    for (const auto& s : a)
        EXPECT_NEAR(s.length(), 0.4, 0.08) << vskit::toString(a);
    for (const auto& s : b)
        EXPECT_NEAR(s.length(), 0.5, 0.08) << vskit::toString(b);
    // The pause is measured from the end of one pass to the start of the next, so an error in the
    // length of the passes does not add to it. The 0.1 s tolerance leaves room for the 20 ms
    // windows of the measurement and for the moment at which the next pass is started.
    EXPECT_NEAR(a[1].start - a[0].end, 0.3, 0.1) << vskit::toString(a);
    EXPECT_NEAR(b[1].start - b[0].end, 0.3, 0.1) << vskit::toString(b);
    // The 0.05 s allowance is for the edges of the segments, which are found in windows and can
    // overlap slightly for sounds that follow each other directly.
    EXPECT_GT(b[0].start, a[1].end - 0.05) << "the second file started before the first had finished";

    // Not a terminal: a plain line per event, no status line.
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    // Lines carry the bare file name, not the path given on the command line, hence the cut after
    // the last slash.
    EXPECT_NE(r.out.find("[1/2] " + wav.substr(wav.rfind('/') + 1) + ": pass 2/2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[2/2] " + ogg.substr(ogg.rfind('/') + 1) + ": pass 2/2"), std::string::npos) << r.out;
    // The summary names the output and measures it as it is on disk.
    EXPECT_NE(r.out.find("Output: " + out), std::string::npos) << r.out;
    // One second more than the file lasts, so that the measured range takes in the last sample
    // whatever the rounding.
    const double end = rendered.seconds() + 1;
    double peak = 0;
    // The kit's peak is taken per channel, and the summary's single number has to match the
    // loudest of them.
    for (int c = 0; c < rendered.channels; ++c)
        peak = std::max(peak, vskit::peak(rendered, 0, end, c));
    // A number printed with three decimals is off by at most 0.001, whether rounded or cut, so
    // 0.002 leaves a little for the conversion of the samples.
    EXPECT_NEAR(summaryNumber(r.out, "peak "), peak, 0.002) << r.out;
    EXPECT_GT(summaryNumber(r.out, "RMS "), 0.05) << r.out;
}

// A render's rate and sample type come from the command line, everything
// else from the user's own OpenAL Soft configuration (here the channels and no
// dither), and the tone plays at its pitch whatever the rate.
TEST(Veltoplay, RendersAtTheAskedRateAndSampleTypeUnderTheUsersConfiguration)
{
    const std::string wav = writeWavFixture(440, 0.4);
    // No channels, rate or sample type here, so the first two cases show the player's own defaults
    // and its options.
    const std::string stereo = writeText(".conf", "[general]\ndrivers = null\ndither = false\n");
    // The rate and sample type contradict what is expected on purpose. With --rate=32000 the
    // result has to be 32000 Hz and 16-bit PCM; 22050 Hz or float would show that the
    // configuration had won. The channel count, which has no option, has to come through as 1.
    const std::string mono = writeText(".conf", "[general]\nchannels = mono\nfrequency = 22050\nsample-type = float32\n");
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string config;
        int rate, channels, format, bits;  // format 1: PCM, 3: float (a WAVE_FORMAT_EXTENSIBLE subformat)
    } cases[] = {
        {"the defaults", {}, stereo, 44100, 2, 1, 16},
        {"48 kHz float", {"--rate", "48000", "--float"}, stereo, 48000, 2, 3, 32},
        {"the user's channels; the rate and type of the command line", {"--rate=32000"}, mono, 32000, 1, 1, 16},
    };
    for (const auto& c : cases) {
        // The assertions below do not name the case themselves; the trace adds it to each failure
        // inside the loop.
        SCOPED_TRACE(c.what);
        const std::string out = vstest::tempPath(".wav");
        RunSpec desc;
        desc.args = {VELTOPLAY_PATH, "--out", out};
        desc.args.insert(desc.args.end(), c.options.begin(), c.options.end());
        desc.args.push_back(wav);
        desc.env = {{"ALSOFT_CONF", c.config}};
        const RunResult r = run(desc);
        ASSERT_EQ(r.status, 0) << describe(r);
        const vskit::Bytes bytes = vskit::readFile(out);
        ASSERT_GE(bytes.size(), 44u);
        // The format tag is a little-endian 16-bit number at offset 20. Tag 0xFFFE only says that
        // the real format is in the extension: its subformat identifier starts 24 bytes into the
        // chunk's contents, at 20 + 24 = 44, and its first byte is 1 for PCM or 3 for float. The
        // size check keeps that read inside the file.
        const unsigned tag = bytes[20] | bytes[21] << 8;
        const unsigned format = tag == 0xFFFE && bytes.size() >= 46 ? bytes[44] : tag;
        EXPECT_EQ(format, static_cast<unsigned>(c.format));
        EXPECT_EQ(bytes[34], c.bits);
        const vskit::WaveFile rendered = vskit::readWave(out);
        ASSERT_TRUE(rendered.ok()) << rendered.error;
        // The header has to agree with the request, but that alone does not prove the sound was
        // resampled; the pitch below does.
        EXPECT_EQ(rendered.rate, c.rate);
        EXPECT_EQ(rendered.channels, c.channels);
        const auto s = toneSegments(rendered, 440);
        ASSERT_EQ(s.size(), 1u) << vskit::toString(s);
        EXPECT_NEAR(s[0].length(), 0.4, 0.08) << vskit::toString(s);
        // Fails if samples were written under another rate without resampling: 44100 Hz data
        // labelled 48000 Hz would sound at 440 * 48000 / 44100 = 479 Hz. The 0.05 s taken off each
        // end keeps the onset and the cut-off out of the spectrum.
        EXPECT_NEAR(vskit::dominantFrequency(rendered, s[0].start + 0.05, s[0].end - 0.05), 440, 3);
    }

    // A configuration that cannot be read is left out, with a word.
    const std::string out = vstest::tempPath(".wav");
    // The path is absent rather than broken, and the run still has to succeed with the one tone in
    // its output; the user learns of it on standard error alone.
    RunSpec desc;
    desc.args = {VELTOPLAY_PATH, "--out", out, wav};
    desc.env = {{"ALSOFT_CONF", "/nonexistent/alsoft.conf"}};
    const RunResult r = run(desc);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.err.find("cannot read ALSOFT_CONF /nonexistent/alsoft.conf"), std::string::npos) << r.err;
    EXPECT_EQ(toneSegments(vskit::readWave(out), 440).size(), 1u);
}

TEST(Veltoplay, VolumeScalesWhatIsRendered)
{
    const std::string wav = writeWavFixture(440, 0.4);
    // Two renders of the same file, at 100 and 50 percent. Comparing them to each other makes the
    // fixture's amplitude and any fixed gain of the output cancel out.
    double level[2] = {0, 0};
    const char* volumes[2] = {"100", "50"};
    for (int i = 0; i < 2; ++i) {
        const std::string out = vstest::tempPath(".wav");
        const RunResult r = veltoplay({"--out", out, "--volume", volumes[i], wav});
        ASSERT_EQ(r.status, 0) << describe(r);
        const vskit::WaveFile rendered = vskit::readWave(out);
        const auto s = toneSegments(rendered, 440);
        ASSERT_EQ(s.size(), 1u) << vskit::toString(s);
        // The level of the 440 Hz part alone, taken inside the tone: silence around it would lower
        // both levels by amounts that depend on where the segment was found.
        level[i] = vskit::toneLevel(rendered, 440, s[0].start + 0.05, s[0].end - 0.05);
    }
    // The percentage is a linear factor on the amplitude, so half the volume gives a ratio of 0.5.
    EXPECT_NEAR(level[1] / level[0], 0.5, 0.05);
}

TEST(Veltoplay, PlaysAPlaylistThroughAMusicSequence)
{
    const std::string ogg = writeOggFixture(330, 0.4);
    const std::string wav = writeWavFixture(880, 0.3);
    // The playlist gets bare names, without a directory. They resolve only against the directory
    // of the playlist, since the run below starts in the root directory.
    const std::string oggName = ogg.substr(ogg.rfind('/') + 1);
    const std::string wavName = wav.substr(wav.rfind('/') + 1);
    // Files named relative to the playlist, which is run from elsewhere; two
    // sections that cannot play are skipped with a reason.
    const std::string playlist = writeText(".playlist",
        "# test\n"
        "[MUSIC]\nname = Theme.ogg\nfile = " + oggName + "\nloop = 2\npauseTime = 300\n"
        "[MUSIC]\nname = song.mid\nfile = " + oggName + "\n"
        "[MUSIC]\nname = gone.ogg\nfile = missing.ogg\n"
        "[MUSIC]\nname = blip.wav\nfile = " + wavName + "\n");
    const std::string out = vstest::tempPath(".wav");
    const RunResult r = veltoplay({"--out", out, "--gap", "500", "--playlist", playlist}, "/");
    // Not everything played: the skipped sections are named at the end.
    ASSERT_EQ(r.status, 1) << describe(r);
    // Here sections are counted as they stand in the playlist, the skipped ones included: song.mid
    // is 2 and gone.ogg is 3 of 4. The progress lines checked below count playable tracks only,
    // where blip.wav is 2 of 2.
    EXPECT_NE(r.err.find("veltoplay: playlist " + playlist + ": 2 of 4 tracks did not play: 2 (song.mid), 3 (gone.ogg)\n"),
              std::string::npos) << r.err;

    const vskit::WaveFile rendered = vskit::readWave(out);
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    const auto theme = toneSegments(rendered, 330);
    const auto blip = toneSegments(rendered, 880);
    ASSERT_EQ(theme.size(), 2u) << vskit::toString(theme);
    ASSERT_EQ(blip.size(), 1u) << vskit::toString(blip);
    EXPECT_NEAR(theme[1].start - theme[0].end, 0.3, 0.1) << vskit::toString(theme);
    // Between two tracks the silence is the 500 ms of --gap alone. If the first track's pauseTime
    // of 300 were added after its last pass, 0.8 s would be measured and the test would fail.
    EXPECT_NEAR(blip[0].start - theme[1].end, 0.5, 0.12) << vskit::toString(theme) << vskit::toString(blip);

    // The playlist says Theme.ogg; the player shows the name in lower case.
    EXPECT_NE(r.out.find("track 1/2 theme.ogg: pass 2/2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("track 2/2 blip.wav: playing after a gap"), std::string::npos) << r.out;
    // This section points to the same good Ogg file as the first one, so its name alone gets it
    // refused. The next section has a fitting name and fails because its file is missing.
    EXPECT_NE(r.err.find("(song.mid): the name has none of .ogg, .oga, .opus, .flac, .mp3 and .wav; skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(gone.ogg): cannot open"), std::string::npos) << r.err;
}

TEST(Veltoplay, RejectsWhatItCannotUseWithAMessageAndAStatus)
{
    const std::string wav = writeWavFixture(440, 0.2);
    // The suffix says WAV and the text does not, so the message has to come from the content.
    const std::string junk = writeText(".wav", "just some text, long enough to be read as a header\n");
    // The length 16 is given because the literal holds zero bytes: "RIFF", a 4-byte size, "AVI "
    // and "LIST". Without it the string would end inside the size.
    const std::string avi = writeText(".wav", std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(40, ' '));
    // An Ogg page built by hand: version 0, flag 2 for the first page of a stream, 20 zero bytes
    // for position, serial number, sequence and checksum, then a table of one segment of 0x13 = 19
    // bytes. "OpusHead" and 11 zeros make up these 19, so the framing holds and the emptiness of
    // the header is what is wrong.
    std::string opus = "OggS";
    opus += std::string("\0\x02", 2) + std::string(20, '\0') + std::string("\x01\x13", 2) + "OpusHead" + std::string(11, '\0');
    const std::string notOpus = writeText(".ogg", opus);
    // The same page with one segment of 0x50 = 80 bytes: the 8 bytes of the Speex mark, padded
    // with spaces, and 72 zeros. The player has to name the codec instead of calling the file
    // unknown.
    std::string speex = "OggS";
    speex += std::string("\0\x02", 2) + std::string(20, '\0') + std::string("\x01\x50", 2) + "Speex   " + std::string(72, '\0');
    const std::string speexOgg = writeText(".ogg", speex);
    // Streams the reference encoders made, spoiled or holding nothing heard.
    for (const char* tool : {"flac", "opusenc", "lame"})
        ASSERT_TRUE(haveTool(tool)) << tool << " is missing (packages flac, opus-tools, lame)";
    const std::string flacCmd = "flac --silent -o {out} {in}";
    // A real stream that is then cut to 30 bytes. The "fLaC" mark takes 4, the header of the first
    // block 4 and its contents 34, in all 42, so the cut falls inside the stream information.
    const vskit::Bytes goodFlac = vskit::readFile(encodedFixture(flacCmd, toneSpec(440, 0.2), ".flac"));
    const std::string cutFlac = vstest::tempPath(".flac");
    vskit::writeFile(cutFlac, vskit::Bytes(goodFlac.begin(), goodFlac.begin() + 30));
    const std::string silentFlac = encodedFixture(flacCmd, toneSpec(0, 0.2), ".flac");
    const std::string silentOpus = encodedFixture("opusenc --quiet {in} {out}", toneSpec(0, 0.2), ".opus");
    const std::string silentMp3 = encodedFixture("lame --quiet {in} {out}", toneSpec(0, 0.2), ".mp3");
    const std::string noSampleFlac = vstest::tempPath(".flac");
    // The encoder is fed raw samples from /dev/null. It writes valid headers for a stream with no
    // sample in it, which a WAV input could not express as directly.
    EXPECT_EQ(std::system(("flac --silent --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 "
                           "--sample-rate=44100 -o '" + noSampleFlac + "' - </dev/null").c_str()), 0);
    // WAV files that cannot load, each for a reason of its own.
    auto wavFile = [](auto change) {
        // Starts from a good 0.05 s file and applies one change, so each refusal can be put down
        // to the field the lambda touched.
        vskit::WavSpec desc;
        desc.seconds = 0.05;
        change(desc);
        const std::string path = vstest::tempPath(".wav");
        vskit::writeFile(path, vskit::makeWav(desc));
        return path;
    };
    const std::string adpcm = wavFile([](vskit::WavSpec& d) { d.formatTag = 0x11; });
    const std::string noData = wavFile([](vskit::WavSpec& d) { d.fault = vskit::WavSpec::Fault::NoDataChunk; });
    const std::string noChannels = wavFile([](vskit::WavSpec& d) { d.channels = 0; });
    const std::string rateZero = wavFile([](vskit::WavSpec& d) { d.rate = 0; });
    // The name the playlist and the refusal cases use when only the fact counts that the file
    // cannot be decoded, not why.
    const std::string undecodable = adpcm;
    const std::string dir = vstest::tempPath(".dir");
    mkdir(dir.c_str(), 0755);
    // Two ways for a track to drop out: a name without a supported suffix, and a supported name
    // whose file does not exist. Together they leave nothing playable.
    const std::string noTrack = writeText(".playlist", "[MUSIC]\nname = x.mid\nfile = a.mid\n[MUSIC]\nname=y.ogg\nfile=/nonexistent.ogg\n");
    const std::string headersOnly = writeSoundlessOgg(false);
    const std::string damaged = writeSoundlessOgg(true);
    vskit::WavSpec noFrames;
    // Zero seconds gives a WAV whose headers are in order and whose data chunk has no sample
    // frame.
    noFrames.seconds = 0;
    const std::string emptyWav = vstest::tempPath(".wav");
    vskit::writeFile(emptyWav, vskit::makeWav(noFrames));
    // The library refuses the second section and plays the third as silence.
    const std::string someSkipped = writeText(".playlist", "[MUSIC]\nname=ok.wav\nfile=" + wav + "\n[MUSIC]\nname=bad.wav\nfile=" +
                                                               undecodable + "\n[MUSIC]\nname=e.ogg\nfile=" + headersOnly + "\n");
    const std::string silentWav = wavFile([](vskit::WavSpec& d) { d.frequencies = {0}; d.seconds = 0.2; });
    vskit::OggSpec quiet;
    quiet.frequencies = {0};
    quiet.seconds = 0.2;
    const std::string silentOgg = vstest::tempPath(".ogg");
    vskit::writeFile(silentOgg, vskit::makeOgg(quiet));
    const std::string silentList = writeText(".playlist", "[MUSIC]\nname=s.wav\nfile=" + silentWav + "\n");
    // Cut to its field, the long path would name the good file.
    std::string longPath = wav;
    // Each round puts "/." in front of the last slash, which still names the same file: /tmp/a.wav
    // becomes /tmp/./a.wav. Two characters are added per round until there are at least 290.
    while (longPath.size() < 290)
        longPath.insert(longPath.rfind('/'), "/.");
    // The byte-order mark sits directly before the first [MUSIC]. If it were not skipped, the
    // first section would be lost and the totals in the message would no longer read 1 of 2
    // tracks, with track 2 named.
    const std::string bomList = writeText(".playlist", "\xEF\xBB\xBF[MUSIC]\nname=ok.wav\nfile=" + wav +
                                                           "\n[MUSIC]\nname=long.wav\nfile=" + longPath + "\n");
    // A refusal must neither leave an output behind nor clobber one that was there.
    const std::string out = vstest::tempPath(".wav");
    // Its text is compared after each case, so a refused run that had already opened its output
    // for writing would be noticed.
    const std::string existing = writeText(".wav", "an earlier output\n");

    // The status separates two kinds of failure: 2 for a command line that makes no sense, 1 for
    // files, playlists or outputs that could not be used. The message needs to be only a part of
    // standard error.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
        bool noDevice = false; // run where no audio device opens: it renders to ./veltoplay.wav
    } cases[] = {
        {"missing file", {wav, "/nonexistent/x.wav"}, 1, "cannot open /nonexistent/x.wav: No such file or directory"},
        {"text file", {junk}, 1, "cannot play " + junk + ": not Ogg Vorbis, Opus, FLAC or MP3"},
        {"RIFF but not WAVE", {avi}, 1, "cannot play " + avi + ": not Ogg Vorbis, Opus, FLAC or MP3"},
        {"Ogg of Speex", {speexOgg}, 1, "cannot play " + speexOgg + ": an Ogg stream of Speex, not Vorbis, Opus or FLAC"},
        {"Opus header of nothing", {notOpus}, 1, "cannot play " + notOpus + ": not an Opus stream"},
        {"FLAC cut in its headers", {cutFlac}, 1, "cannot play " + cutFlac + ": a FLAC file, cut in its headers"},
        {"FLAC without a sample", {"--out", out, noSampleFlac}, 1, "no sound: a FLAC stream with no audio after its headers"},
        {"directory", {dir}, 1, "it is a directory"},
        {"WAV not PCM", {adpcm}, 1, "cannot play " + adpcm + ": a WAV file with IMA ADPCM (format 0x0011), not PCM or float"},
        {"WAV without data", {noData}, 1, "cannot play " + noData + ": a WAV file with no data chunk"},
        {"WAV of no channels", {noChannels}, 1, "cannot play " + noChannels + ": a WAV file with zero channels"},
        {"WAV of rate 0", {rateZero}, 1, "cannot play " + rateZero + ": a WAV file with rate 0"},
        {"WAV refused over an earlier output", {"--out", existing, undecodable}, 1, "cannot play " + undecodable + ": a WAV file with IMA ADPCM"},
        {"WAV refused, no device", {undecodable}, 1, "cannot play " + undecodable + ": a WAV file with IMA ADPCM", true},
        {"Ogg cut after its headers", {"--out", out, headersOnly}, 1, "no sound: an Ogg Vorbis stream with no audio after its headers"},
        {"WAV without a sample frame", {"--out", existing, emptyWav}, 1, "a WAV file with no whole sample frame in the data chunk"},
        {"Ogg the library decodes nothing from", {"--out", out, damaged}, 1, "1 of 1 file did not play: " + damaged},
        {"unknown option", {"--bogus", wav}, 2, "unknown option '--bogus'"},
        {"option without its value", {wav, "--volume"}, 2, "option --volume needs a value"},
        {"volume not a number", {"--volume", "loud", wav}, 2, "--volume takes a percentage"},
        {"negative volume", {"--volume=-5", wav}, 2, "--volume takes a percentage"},
        {"zero loops", {"--loop", "0", wav}, 2, "--loop takes a count of 1 or more"},
        {"negative pause", {"--pause", "-1", wav}, 2, "--pause takes milliseconds"},
        {"rate out of range", {"--rate", "4000", wav}, 2, "--rate takes frames per second from 8000 to 192000"},
        {"float with a value", {"--float=yes", wav}, 2, "--float takes no value"},
        {"nothing to play", {}, 2, "nothing to play"},
        {"files and a playlist", {"--playlist", noTrack, wav}, 2, "not both"},
        {"gap without a playlist", {"--gap", "100", wav}, 2, "--gap applies to --playlist only"},
        {"missing playlist", {"--playlist", "/nonexistent.playlist"}, 1, "cannot open playlist /nonexistent.playlist"},
        {"no playable track", {"--out", out, "--playlist", noTrack}, 1, "no playable track in playlist " + noTrack},
        {"tracks skipped or silent", {"--playlist", someSkipped}, 1, "2 of 3 tracks did not play: 2 (bad.wav), 3 (e.ogg)"},
        {"output in a missing directory", {"--out", "/nonexistent/dir/out.wav", wav}, 1, "cannot render to /nonexistent/dir/out.wav"},
        {"all-silent WAV", {"--out", out, silentWav}, 1, silentWav + ": no sound: every sample is silent"},
        {"all-silent Ogg", {"--out", out, silentOgg}, 1, "no sound: every sample is silent"},
        {"all-silent FLAC", {"--out", out, silentFlac}, 1, silentFlac + ": no sound: every sample is silent"},
        {"all-silent Opus", {"--out", out, silentOpus}, 1, silentOpus + ": no sound: every sample is silent"},
        {"all-silent MP3", {"--out", out, silentMp3}, 1, silentMp3 + ": no sound: every sample is silent"},
        {"playlist of a silent track", {"--out", out, "--playlist", silentList}, 1, "1 of 1 track did not play: 1 (s.wav)"},
        {"playlist saved with a byte-order mark, a path too long",
         {"--playlist", bomList}, 1, "1 of 2 tracks did not play: 2 (long.wav)"},
    };
    for (const Case& c : cases) {
        // A new directory name for each case. It is created here only for a case without a device,
        // where the player would put its fallback file into it.
        const std::string cwd = vstest::tempPath(".dir");
        RunResult r;
        if (c.noDevice) {
            mkdir(cwd.c_str(), 0755);
            RunSpec desc;
            desc.args = {VELTOPLAY_PATH};
            desc.args.insert(desc.args.end(), c.args.begin(), c.args.end());
            // No backend has this name, so opening a device fails on every machine, including one
            // with working sound.
            desc.env = {{"ALSOFT_CONF", writeText(".conf", "[general]\ndrivers = no-such-backend\n")}};
            desc.cwd = cwd;
            r = run(desc);
        } else {
            r = veltoplay(c.args);
        }
        // EXPECT throughout the loop: a failing case is reported with its name and the rest of the
        // table still runs.
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << describe(r);
        EXPECT_NE(r.err.find("veltoplay: "), std::string::npos) << c.what << "\n" << describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << describe(r);
        // Only mistakes on the command line point to the help; for a file that cannot be played it
        // would be of no use.
        if (c.status == 2) {
            EXPECT_NE(r.err.find("Try 'veltoplay --help'."), std::string::npos) << c.what;
        }
        struct stat st {};
        // stat has to fail here: success would mean that the file exists.
        EXPECT_NE(stat(out.c_str(), &st), 0) << c.what << ": a run that played nothing left " << out;
        EXPECT_NE(stat((cwd + "/veltoplay.wav").c_str(), &st), 0) << c.what << ": a run that played nothing left veltoplay.wav";
        EXPECT_EQ(vstest::readText(existing), "an earlier output\n") << c.what << ": a run that played nothing overwrote it";
        unlink(out.c_str()); // each case on its own
        // Restored even after a failure, so that one case that overwrote it does not make all
        // later ones fail too.
        std::ofstream(existing) << "an earlier output\n";
    }
}

// Every stream format is told by its content, whatever the file is called,
// and plays at its pitch for its length; the player names the format and the
// length a pass lasts, from a file, a pipe and a playlist alike.
TEST(Veltoplay, PlaysEveryStreamFormatRecognisedByItsContent)
{
    // The encoders are required, not optional: a missing one fails the test at once with the names
    // of the packages, rather than as a row of confusing player errors.
    for (const char* tool : {"flac", "opusenc", "lame"})
        ASSERT_TRUE(haveTool(tool)) << tool << " is missing (packages flac, opus-tools, lame)";
    // Each command names its input and output with the placeholders of encodedFixture. The flac
    // tool wants the output first, the other two last.
    const std::string flac = "flac --silent -o {out} {in}";
    const std::string oggFlac = "flac --silent --ogg -o {out} {in}";
    const std::string opus = "opusenc --quiet {in} {out}";
    const std::string mp3 = "lame --quiet -b 192 {in} {out}";
    const std::string mp3Track = encodedFixture(mp3, toneSpec(700, 0.4), ".mp3");
    const std::string playlist =
        writeText(".playlist", "[MUSIC]\nname = theme.mp3\nfile = " + mp3Track + "\n");
    // The expected text includes the length of a pass, so it fails when the format is recognised
    // but its duration is not worked out. The playlist case has no such line and is checked by its
    // track message.
    struct Case {
        const char* what;
        std::string path;
        double frequency;
        double seconds;
        std::string says; // on standard output
        bool pipe = false;
    } cases[] = {
        {"FLAC", encodedFixture(flac, toneSpec(300, 0.4), ".flac"), 300, 0.4, "FLAC, 0:00.4 a pass"},
        {"FLAC of 24-bit stereo, named .wav", encodedFixture(flac, toneSpec(500, 0.6, 2, 24, 48000), ".wav"), 500, 0.6,
         "FLAC, 0:00.6 a pass"},
        {"Ogg FLAC", encodedFixture(oggFlac, toneSpec(700, 0.4), ".oga"), 700, 0.4, "Ogg FLAC, 0:00.4 a pass"},
        {"Opus", encodedFixture(opus, toneSpec(900, 0.4), ".opus"), 900, 0.4, "Opus, 0:00.4 a pass"},
        {"Opus named .ogg", encodedFixture(opus, toneSpec(1100, 0.4, 2), ".ogg"), 1100, 0.4, "Opus, 0:00.4 a pass"},
        {"MP3", encodedFixture(mp3, toneSpec(1300, 0.4), ".mp3"), 1300, 0.4, "MP3, 0:00.4 a pass"},
        {"MP3 named .flac", encodedFixture(mp3, toneSpec(500, 0.6, 2), ".flac"), 500, 0.6, "MP3, 0:00.6 a pass"},
        {"Opus through a pipe", encodedFixture(opus, toneSpec(300, 0.4), ".opus"), 300, 0.4, "Opus, 0:00.4 a pass", true},
        {"MP3 in a playlist", playlist, 700, 0.4, "track 1/1 theme.mp3: playing"},
    };
    for (const Case& c : cases) {
        const std::string out = vstest::tempPath(".wav");
        // The playlist is told from the sound files by its path, as it is the one entry that goes
        // behind --playlist.
        const bool list = c.path == playlist;
        RunSpec desc;
        // A shell pipeline ends with the status of its last command, here the player, so the
        // status check below holds for the piped case as well.
        if (c.pipe)
            desc.args = {"/bin/sh", "-c", "cat '" + c.path + "' | '" VELTOPLAY_PATH "' --out '" + out + "' /dev/stdin"};
        else if (list)
            desc.args = {VELTOPLAY_PATH, "--out", out, "--playlist", c.path};
        else
            desc.args = {VELTOPLAY_PATH, "--out", out, c.path};
        desc.env = {{"ALSOFT_CONF", vstest::useNullOutput()}};
        desc.timeoutSeconds = 20;
        const RunResult r = run(desc);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << describe(r);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << describe(r);
        const vskit::WaveFile rendered = vskit::readWave(out);
        // An unreadable output ends the test, since the measurements after it would only repeat
        // the same failure in other words.
        ASSERT_TRUE(rendered.ok()) << c.what << ": " << rendered.error << "\n" << describe(r);
        // No frequency is set: any sound counts, not just the expected tone. Noise or padding that
        // an encoder added and the player did not remove would then show as a second segment or as
        // extra length.
        vskit::SegmentOptions o;
        o.threshold = 0.03;
        o.minGap = 0.1;
        o.minLength = 0.05;
        const auto parts = vskit::soundingSegments(rendered, o);
        ASSERT_EQ(parts.size(), 1u) << c.what << ": " << vskit::toString(parts);
        EXPECT_NEAR(parts[0].length(), c.seconds, 0.06) << c.what << ": " << vskit::toString(parts);
        EXPECT_NEAR(vskit::dominantFrequency(rendered, parts[0].start + 0.05, parts[0].end - 0.05), c.frequency, 5)
            << c.what;
    }
}

// A FLAC file cut in half still promises its whole length in its header: the
// player says it is cut and gives the length that plays.
TEST(Veltoplay, SaysAFlacFileIsCutAndHowLongItPlays)
{
    // The tone is steady, so half of the bytes holds roughly half of the 2 s. The exact share
    // depends on the frames, which is why the limits below are as wide as 0.7 to 1.3 s.
    vskit::FlacSpec f;
    f.frequencies = {440};
    f.seconds = 2.0;
    vskit::Bytes image = vskit::makeFlac(f);
    image.resize(image.size() / 2);
    const std::string flac = vstest::tempPath(".flac");
    ASSERT_TRUE(vskit::writeFile(flac, image));
    const std::string out = vstest::tempPath(".wav");
    const RunResult r = veltoplay({"--out", out, flac});
    ASSERT_EQ(r.status, 0) << describe(r);
    // The promised length comes from the header, which survives the cut because it stands at the
    // start of the file.
    EXPECT_NE(r.out.find("(the file is cut: its header promises 0:02.0)"), std::string::npos) << r.out;
    const std::size_t at = r.out.find("FLAC, 0:");
    ASSERT_NE(at, std::string::npos) << r.out;
    // "FLAC, 0:" has 8 characters, so the number starts at the seconds: from "FLAC, 0:01.0" atof
    // reads 01.0 and gives 1.0. This works for lengths below a minute.
    const double said = std::atof(r.out.c_str() + at + 8);  // "0:01.0": the seconds after "0:"
    const auto heard = toneSegments(vskit::readWave(out), 440);
    ASSERT_EQ(heard.size(), 1u) << vskit::toString(heard);
    EXPECT_GT(heard[0].length(), 0.7) << vskit::toString(heard);
    EXPECT_LT(heard[0].length(), 1.3) << vskit::toString(heard);
    // The point of the test: the length announced has to be the one heard, not the one promised.
    // The announcement has steps of a tenth of a second, so the tolerance has to cover that as
    // well as the edges of the segment.
    EXPECT_NEAR(said, heard[0].length(), 0.08) << r.out << vskit::toString(heard);
}

// One file that cannot be used does not stop the others: they play, and the
// run ends with status 1 naming every file that did not play.
TEST(Veltoplay, PlaysTheUsableFilesAndNamesTheOthers)
{
    const std::string wav = writeWavFixture(440, 0.3);
    const std::string ogg = writeOggFixture(660, 0.3);
    const std::string junk = writeText(".wav", "just some text, long enough to be read as a header\n");
    const std::string out = vstest::tempPath(".wav");
    // The two bad files stand between the good ones, so the last tone can be in the output only if
    // the player went on after both failures.
    const RunResult r = veltoplay({"--out", out, wav, junk, "/nonexistent/x.ogg", ogg});
    ASSERT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("cannot play " + junk + ": not Ogg Vorbis, Opus, FLAC or MP3"), std::string::npos) << r.err;
    // Files are named as they were given on the command line and in that order, and the line break
    // in the expected text makes sure that nothing follows the second name.
    EXPECT_NE(r.err.find("veltoplay: 2 of 4 files did not play: " + junk + ", /nonexistent/x.ogg\n"), std::string::npos)
        << r.err;
    const vskit::WaveFile rendered = vskit::readWave(out);
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    EXPECT_EQ(toneSegments(rendered, 440).size(), 1u) << vskit::toString(toneSegments(rendered, 440));
    EXPECT_EQ(toneSegments(rendered, 660).size(), 1u) << vskit::toString(toneSegments(rendered, 660));
    // Positions count all files of the command line, including the two that did not play: the
    // second good file is 4 of 4, not 2 of 2.
    EXPECT_NE(r.out.find("[4/4] " + ogg.substr(ogg.rfind('/') + 1) + ": pass 1/1"), std::string::npos) << r.out;
}

// A sound cut off sharply at its end: the render holds all of it and goes on
// after it, however the end falls against the device's mixing periods.
TEST(Veltoplay, TheLastSoundIsRenderedToItsEnd)
{
    vskit::WavSpec w;
    w.frequencies = {440};
    w.seconds = 0.25;
    const std::string wav = vstest::tempPath(".wav");
    ASSERT_TRUE(vskit::writeFile(wav, vskit::makeWav(w)));
    const std::string out = vstest::tempPath(".wav");
    const RunResult r = veltoplay({"--out", out, wav});
    ASSERT_EQ(r.status, 0) << describe(r);
    const vskit::WaveFile rendered = vskit::readWave(out);
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    // The length is taken from single samples here, not from toneSegments: its 20 ms windows are
    // far too coarse to show a few missing milliseconds.
    std::size_t first = 0, last = 0;
    bool found = false;
    for (std::size_t i = 0; i < rendered.samples.size(); ++i)
        if (std::fabs(rendered.samples[i]) > 0.05) {
            if (!found)
                first = i;
            found = true;
            last = i;
        }
    ASSERT_TRUE(found) << "nothing rendered";
    // Samples of the channels alternate, so the integer division gives the frame: in stereo,
    // sample 2001 belongs to frame 1000, which at 44100 Hz lies at 0.0227 s. At 440 Hz a cycle
    // lasts 2.27 ms and a quarter 0.57 ms; losing up to that much at both ends makes 1.14 ms,
    // within the 1.5 ms allowed below.
    const double start = static_cast<double>(first / rendered.channels) / rendered.rate;
    const double end = static_cast<double>(last / rendered.channels) / rendered.rate;
    // The last sample above the threshold lies within a quarter cycle of the end.
    EXPECT_GT(end - start, 0.25 - 0.0015) << "the end of the sound is missing";
    // The file must go on for more than 40 ms after the sound. An output that stopped with the
    // last audible sample could just as well have been cut there.
    EXPECT_GT(rendered.seconds() - end, 0.04) << "the output ends with the sound";
}

// A pipe can be read only once and has no size: a FIFO and standard input
// play all the same, a sound file and a playlist alike.
TEST(Veltoplay, PlaysFromAFifoAndFromStandardInput)
{
    const std::string wav = writeWavFixture(440, 0.3);
    const std::string ogg = writeOggFixture(660, 0.3);
    const std::string fifo = vstest::tempPath(".fifo");
    // Created before the writer thread starts, and checked while it is still possible to leave the
    // test: returning with a running thread that was not joined would end the whole program.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Writes the file into the FIFO once a reader has opened it.
    std::thread writer([&] {
        const vskit::Bytes bytes = vskit::readFile(wav);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int fd = -1;
        // With O_NONBLOCK, opening a FIFO for writing fails as long as nobody reads it, so the
        // thread tries again every 10 ms. A plain open would wait without limit if the player
        // never opened the FIFO, and the join below would hang.
        while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Giving up needs no message of its own: the checks on the run fail when nothing was
        // written.
        if (fd < 0)
            return;
        // Clears O_NONBLOCK now that a reader is there. The write then waits while the pipe is
        // full instead of stopping short, so one call can deliver the whole file.
        fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Closing the last writing end is what gives the reader its end of file.
        close(fd);
    });
    const std::string fromFifo = vstest::tempPath(".wav");
    RunSpec fifoRun;
    fifoRun.args = {VELTOPLAY_PATH, "--out", fromFifo, fifo};
    fifoRun.env = {{"ALSOFT_CONF", vstest::useNullOutput()}};
    // Shorter than the writer's 20 s, so a stuck player is stopped first and reported as such.
    fifoRun.timeoutSeconds = 15;
    const RunResult r = run(fifoRun);
    // Joined before any check on the result, so that no path out of the test leaves the thread
    // behind.
    writer.join();
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(toneSegments(vskit::readWave(fromFifo), 440).size(), 1u) << describe(r);

    // Through a pipe, the playlist's files are named from the working directory.
    const std::string playlist = writeText(".playlist", "[MUSIC]\nname=b.ogg\nfile=" + ogg.substr(1) + "\n");
    // Without an audio device the player runs again to render: the pipe is
    // read by the run that plays it.
    const std::string noDevice = writeText(".conf", "[general]\ndrivers = no-such-backend\n");
    // The run without a device writes veltoplay.wav into its working directory; a directory of its
    // own keeps that file apart from others.
    const std::string noDeviceDir = vstest::tempPath(".dir");
    ASSERT_EQ(mkdir(noDeviceDir.c_str(), 0755), 0);
    // The last case has no device and therefore no --out: the player has to find that out before
    // it has used up the pipe, or the tone is missing from the fallback file.
    struct Case {
        std::string input;
        std::vector<std::string> args;
        double frequency;
        bool device = true;
    } cases[] = {{ogg, {"/dev/stdin"}, 660},
                 {wav, {"/dev/stdin"}, 440},
                 {playlist, {"--playlist", "/dev/stdin"}, 660},
                 {wav, {"/dev/stdin"}, 440, false}};
    for (const Case& c : cases) {
        const std::string out = c.device ? vstest::tempPath(".wav") : noDeviceDir + "/veltoplay.wav";
        RunSpec desc;
        // The input is passed through cat, so the player gets a real pipe; a redirected file would
        // have a size and could be read twice.
        std::string command = "cat '" + c.input + "' | '" + VELTOPLAY_PATH + "'" + (c.device ? " --out '" + out + "'" : "");
        for (const std::string& a : c.args)
            command += " '" + a + "'";
        desc.args = {"/bin/sh", "-c", command};
        desc.env = {{"ALSOFT_CONF", c.device ? vstest::useNullOutput() : noDevice}};
        // The playlist names its file without the leading slash, as in tmp/b.ogg for /tmp/b.ogg.
        // Starting in the root directory makes that name resolve.
        desc.cwd = c.device ? "/" : noDeviceDir;
        // A player that went back to a pipe it had already emptied, or waited for more, is stopped
        // after 15 s.
        desc.timeoutSeconds = 15;
        const RunResult p = run(desc);
        EXPECT_EQ(p.status, 0) << command << "\n" << describe(p);
        EXPECT_EQ(toneSegments(vskit::readWave(out), c.frequency).size(), 1u) << command << "\n" << describe(p);
    }
}

// When the library cannot open a file the checks took, the player says why:
// with no descriptor left once the device holds its own, "Too many open
// files". The lowest limit that leaves one for the checks depends on what the
// process inherits, so the limit rises until the checks pass.
TEST(Veltoplay, NamesWhyTheLibraryCouldNotOpenAFile)
{
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer's type checks need a descriptor of their own
    // and report every virtual call as invalid without one.
    GTEST_SKIP() << "the sanitizer runtime cannot work without descriptors";
#endif
    const std::string wav = writeWavFixture(440, 0.1);
    bool named = false;
    std::string seen;
    // Starts at 3, just enough for the three standard streams, and goes up one at a time so that
    // the narrow range between too few for the checks and enough for everything is not stepped
    // over.
    for (int limit = 3; limit <= 64 && !named; ++limit) {
        RunSpec desc;
        // The shell lowers its own limit and exec then puts the player in its place, so the player
        // inherits the limit and the exit status is its own.
        desc.args = {"/bin/sh", "-c",
                     "ulimit -n " + std::to_string(limit) + " && exec '" + VELTOPLAY_PATH + "' --out '" +
                         vstest::tempPath(".wav") + "' '" + wav + "'"};
        desc.env = {{"ALSOFT_CONF", vstest::useNullOutput()}};
        const RunResult r = run(desc);
        // Runs at lower limits fail in other ways, which is expected; they are collected and shown
        // only if no run gave the message looked for.
        seen += "limit " + std::to_string(limit) + ": " + describe(r) + "\n";
        named = r.err.find("cannot play " + wav + ": Too many open files") != std::string::npos;
        if (r.status == 0)
            break; // enough descriptors for everything: no limit below this one named it
    }
    EXPECT_TRUE(named) << seen;
}

TEST(Veltoplay, HelpDocumentsEveryOptionAndThePlaylist)
{
    const RunResult r = veltoplay({"--help"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // A list of the words the help must contain: the options with the names of their values, the
    // playlist keys, the fallback file, and the formats. A new option has to be added here by
    // hand.
    for (const char* text : {"--out FILE.wav", "--rate HZ", "--float", "--volume N", "--loop COUNT", "--pause MS", "--playlist FILE", "--gap MS",
                             "--help", "[MUSIC]", "pauseTime", "veltoplay.wav", "Ctrl-C", "Exit status", "Opus", "FLAC", "MP3"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// RIFF and data chunk sizes that agree with the file: the header was finalised.
::testing::AssertionResult completeWav(const std::string& path)
{
    const vskit::Bytes bytes = vskit::readFile(path);
    // Reads a little-endian 32-bit number. The bytes are widened to unsigned before the shift: as
    // a plain int, a top byte of 128 or more shifted by 24 would not fit. The caller has to make
    // sure that four bytes are there.
    auto le32 = [&](std::size_t at) {
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
               static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0)
        return ::testing::AssertionFailure() << path << " is no RIFF file (" << bytes.size() << " bytes)";
    // The RIFF size leaves out the 8 bytes of the mark and the size itself: a file of 1044 bytes
    // has to say 1036. A header that was written at the start and not updated would fail here.
    if (le32(4) != bytes.size() - 8)
        return ::testing::AssertionFailure() << "RIFF size " << le32(4) << ", file " << bytes.size();
    // The first chunk follows "RIFF", the size and the form type, 4 bytes each.
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = le32(pos + 4);
        if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            // The data has to be the last chunk and not empty: its size is compared with
            // everything after its 8-byte header, so a chunk behind it would count as a mismatch
            // too.
            if (size == 0 || size != bytes.size() - (pos + 8))
                return ::testing::AssertionFailure() << "data size " << size << ", bytes after its header " << bytes.size() - (pos + 8);
            return ::testing::AssertionSuccess();
        }
        // Chunks start at even offsets, so an odd size is followed by one padding byte that it
        // does not count: size 5 moves on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return ::testing::AssertionFailure() << "no data chunk";
}

TEST(Veltoplay, CtrlCStopsCleanlyAndLeavesACompleteWav)
{
    const std::string wav = writeWavFixture(440, 0.3);
    const std::string out = vstest::tempPath(".wav");
    RunSpec desc;
    // With --loop -1 the player repeats without end, so the signal is what ends this run; the 20 s
    // limit is there in case it does not.
    desc.args = {VELTOPLAY_PATH, "--out", out, "--loop", "-1", "--pause", "200", wav};
    desc.timeoutSeconds = 20;
    vstest::Child child(desc);
    ASSERT_TRUE(child.started());
    // Interrupt it in the middle of its second pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the message of the second pass rather than for a fixed time, as a render need not
    // run at the speed of playback on each machine. The deadline ends the wait if the message
    // never comes, and the checks below then report it.
    while (child.outputSoFar().find(": pass 2") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Well into the 0.3 s pass, so that its part in the file outlasts the
    // 0.1 s a segment needs, even when a loaded machine reports it late.
    std::this_thread::sleep_for(std::chrono::milliseconds(180));
    child.signal(SIGINT);
    const RunResult r = child.wait();
    // The shell convention for a program ended by a signal: 128 plus the number of the signal, 2
    // for SIGINT.
    ASSERT_EQ(r.status, 130) << describe(r);
    EXPECT_NE(r.out.find("veltoplay: interrupted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(stopped)"), std::string::npos) << r.out;
    // The size fields are tested on the raw bytes, because a reader that tolerates wrong sizes
    // could accept an unfinished header.
    EXPECT_TRUE(completeWav(out));
    const vskit::WaveFile rendered = vskit::readWave(out);
    // One whole pass and the interrupted one make two. More are allowed, since a signal that
    // arrives late can fall into a later pass.
    EXPECT_GE(toneSegments(rendered, 440).size(), 2u) << vskit::toString(toneSegments(rendered, 440)) << "\n" << describe(r);
}

TEST(Veltoplay, RendersToAFileWhenNoAudioDeviceOpens)
{
    const std::string wav = writeWavFixture(440, 0.3);
    const std::string dir = vstest::tempPath(".dir");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    RunSpec desc;
    desc.args = {VELTOPLAY_PATH, wav};
    desc.env = {{"ALSOFT_CONF", writeText(".conf", "[general]\ndrivers = no-such-backend\n")}};
    // The fallback goes into the working directory, so the test gives the player an empty one and
    // knows the full path to expect.
    desc.cwd = dir;
    const RunResult r = run(desc);
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string fallback = dir + "/veltoplay.wav";
    // The message has to give the complete path: the user did not choose this file and has to be
    // told where it is.
    EXPECT_NE(r.out.find("no audio device could be opened; rendering to " + fallback), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Output: " + fallback), std::string::npos) << r.out;
    const vskit::WaveFile rendered = vskit::readWave(fallback);
    ASSERT_TRUE(rendered.ok()) << rendered.error;
    EXPECT_EQ(toneSegments(rendered, 440).size(), 1u) << vskit::toString(toneSegments(rendered, 440));
}

TEST(Veltoplay, ShowsOneUpdatingStatusLineOnATerminal)
{
    const std::string wav = writeWavFixture(440, 0.3);
    const std::string name = wav.substr(wav.rfind('/') + 1);
    RunSpec desc;
    desc.args = {VELTOPLAY_PATH, "--out", vstest::tempPath(".wav"), "--loop", "2", "--pause", "300", wav};
    desc.timeoutSeconds = 20;
    // Here the player's output is a terminal, which makes it choose the status line instead of the
    // plain line per event tested in the first test.
    const RunResult r = runOnTerminal(desc);
    ASSERT_EQ(r.status, 0) << r.out;
    // Redrawn in place: carriage return and erase-line, never a new line per event.
    EXPECT_NE(r.out.find("\r\033[K[1/1] " + name + "  playing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pause between passes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pass 2/2"), std::string::npos) << r.out;
    // The plain form puts a colon after the file name, the status line two spaces. Finding the
    // colon form would mean that both kinds of output were printed.
    EXPECT_EQ(r.out.find(name + ": pass"), std::string::npos) << r.out;
    // Two passes of one file count as one sound in the summary.
    EXPECT_NE(r.out.find("Played 1 sound"), std::string::npos) << r.out;
}

} // namespace
