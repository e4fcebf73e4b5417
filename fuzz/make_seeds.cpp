// Writes the seed corpora of the fuzz targets into DIR/<target>/, so that no
// binary file needs to be kept in the repository:
//
//   fuzz_make_seeds DIR
//
// Sound images (WAV, Ogg Vorbis, FLAC, Opus) are kept short, so that a seed stays within a few kilobytes.
#include "kit/SoundFixtures.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vskit::Bytes;

// Set once by main before any seed is made. Every path is built as g_root + "/" + name, and the
// encoders' scratch files lie directly in it, beside the target directories.
std::string g_root;
// Failures are counted, not thrown or returned, so that one missing encoder still leaves the other
// corpora written; main turns the count into the exit status.
int g_failures = 0;

// Writes one seed file and counts a failure instead of stopping. It makes only the last directory
// level, so g_root must exist by then.
void putOne(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const std::string dir = g_root + "/" + target;
    // The result is ignored on purpose: from a target's second seed on, the directory is already
    // there. If it really cannot be made, the write below fails and is counted.
    mkdir(dir.c_str(), 0755);
    if (!vskit::writeFile(dir + "/" + name, bytes)) {
        std::fprintf(stderr, "fuzz_make_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
        ++g_failures;
    }
}

// The threaded Ogg target takes the same images as the single-thread one.
void put(const std::string& target, const std::string& name, const Bytes& bytes)
{
    putOne(target, name, bytes);
    if (target == "fuzz_ogg_memory")
        putOne("fuzz_ogg_threaded", name, bytes);
}

// Text goes out byte for byte, with no closing NUL, so CRLF line ends and bytes that are not UTF-8
// reach the target as written. Passing Bytes picks the overload above, so this does not call
// itself.
void put(const std::string& target, const std::string& name, const std::string& text)
{
    put(target, name, Bytes(text.begin(), text.end()));
}

// Two tables feed one directory: the first varies the layout and the fault, the second the header
// form and the coding. The names must differ across both tables.
void wavSeeds()
{
    struct Case { const char* name; int channels, bits, rate; vskit::WavSpec::Fault fault; };
    const Case cases[] = {
        {"mono16.wav", 1, 16, 8000, vskit::WavSpec::Fault::None},
        {"stereo16.wav", 2, 16, 11025, vskit::WavSpec::Fault::None},
        {"mono8.wav", 1, 8, 8000, vskit::WavSpec::Fault::None},
        {"stereo8.wav", 2, 8, 22050, vskit::WavSpec::Fault::None},
        {"truncated-header.wav", 1, 16, 8000, vskit::WavSpec::Fault::TruncatedHeader},
        {"wrong-magic.wav", 1, 16, 8000, vskit::WavSpec::Fault::WrongMagic},
        {"short-data.wav", 2, 16, 8000, vskit::WavSpec::Fault::ShortData},
        {"not-pcm.wav", 1, 16, 8000, vskit::WavSpec::Fault::NotPcm},
    };
    for (const Case& c : cases) {
        vskit::WavSpec desc;
        desc.channels = c.channels;
        desc.bits = c.bits;
        desc.rate = c.rate;
        // Short enough for tiny files: 0.02 s at 8000 Hz is 160 frames, or 320 bytes of samples in
        // 16-bit mono.
        desc.seconds = 0.02;
        desc.fault = c.fault;
        put("fuzz_wav_memory", c.name, vskit::makeWav(desc));
    }
    // The forms other tools write, and codings still refused.
    struct Form { const char* name; int channels, bits; bool isFloat, extensible; long long statedSizes; int formatTag; };
    // statedSizes is a long long so that the 0xFFFFFFFF row stays 4294967295 and cannot be
    // mistaken for the -1 of the rows that state no size of their own; in 32 bits the two would be
    // the same value.
    const Form forms[] = {
        {"placeholder-7ffff000.wav", 1, 16, false, false, 0x7ffff000, 0},
        {"placeholder-0.wav", 2, 16, false, false, 0, 0},
        {"placeholder-ffffffff.wav", 1, 24, false, false, 0xFFFFFFFF, 0},
        {"pcm24.wav", 1, 24, false, false, -1, 0},
        {"pcm32.wav", 2, 32, false, false, -1, 0},
        {"float32.wav", 1, 32, true, false, -1, 0},
        {"extensible16.wav", 2, 16, false, true, -1, 0},
        {"extensible24.wav", 1, 24, false, true, -1, 0},
        {"extensible-float.wav", 2, 32, true, true, -1, 0},
        {"extensible-alaw.wav", 1, 8, false, true, -1, 0x06},
        {"ima-adpcm.wav", 1, 4, false, false, -1, 0x11},
    };
    for (const Form& f : forms) {
        // A fresh spec for each row, so that no setting of one form leaks into the next.
        vskit::WavSpec desc;
        desc.channels = f.channels;
        desc.bits = f.bits;
        desc.isFloat = f.isFloat;
        desc.extensible = f.extensible;
        desc.statedSizes = f.statedSizes;
        desc.formatTag = f.formatTag;
        desc.rate = 8000;
        desc.seconds = 0.02;
        put("fuzz_wav_memory", f.name, vskit::makeWav(desc));
    }
}

// Each spec starts as a copy of an earlier one, so a change to mono also reaches all the others,
// and a change to stereo reaches the second link of chained.ogg.
void oggSeeds()
{
    vskit::OggSpec mono;
    mono.rate = 8000;
    mono.seconds = 0.2;
    mono.quality = 0.0f;
    put("fuzz_ogg_memory", "mono.ogg", vskit::makeOgg(mono));

    vskit::OggSpec stereo = mono;
    stereo.channels = 2;
    stereo.frequencies = {440.0, 660.0};
    put("fuzz_ogg_memory", "stereo.ogg", vskit::makeOgg(stereo));

    vskit::OggSpec surround = mono;
    surround.channels = 6;
    // One tone per channel: six entries for six channels.
    surround.frequencies = {300.0, 350.0, 400.0, 100.0, 450.0, 500.0};
    put("fuzz_ogg_memory", "six.ogg", vskit::makeOgg(surround));

    // The second link differs from the first in both channels (1, then 2) and rate (8000, then
    // 11025), so a decoder meets a change of layout in mid-stream.
    vskit::OggSpec other = stereo;
    other.rate = 11025;
    put("fuzz_ogg_memory", "chained.ogg", vskit::makeChainedOgg({mono, other}));

    vskit::OggSpec commented = mono;
    commented.comments = {"TITLE=seed", "ARTIST=fuzz"};
    const Bytes image = vskit::makeOgg(commented);
    put("fuzz_ogg_memory", "commented.ogg", image);
    // Cut at half the byte count, wherever that falls in a page, so the stream stops without its
    // proper end.
    put("fuzz_ogg_memory", "half.ogg", Bytes(image.begin(), image.begin() + image.size() / 2));
}

// A FLAC image made with libFLAC's encoder: a tone per channel, in memory.
struct FlacImage {
    Bytes bytes;
    // The encoder's file position, shared by the four callbacks below. It equals bytes.size()
    // while the encoder only appends, and falls behind once the encoder seeks back.
    std::size_t at = 0;
};

// Writes at the current position instead of appending, because libFLAC returns to the header at
// the end to fill in what it knows only then. With 1000 bytes stored and the position at 26, a
// 16-byte write replaces bytes 26 to 41 and the size stays 1000.
FLAC__StreamEncoderWriteStatus flacWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                         uint32_t, uint32_t, void* image)
{
    FlacImage& out = *static_cast<FlacImage*>(image);
    if (out.bytes.size() < out.at + bytes)
        out.bytes.resize(out.at + bytes);
    std::memcpy(out.bytes.data() + out.at, buffer, bytes);
    out.at += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// On entry *bytes is the room in buffer, on return the count delivered. The inner min keeps the
// unsigned subtraction from wrapping when the position is past the end: at 120 of 100 bytes it
// gives 100 - 100 = 0.
FLAC__StreamEncoderReadStatus flacRead(const FLAC__StreamEncoder*, FLAC__byte buffer[], size_t* bytes, void* image)
{
    FlacImage& in = *static_cast<FlacImage*>(image);
    *bytes = std::min(*bytes, in.bytes.size() - std::min(in.at, in.bytes.size()));
    // Must come before the copy: a position past the end also ends up here, so the memcpy below
    // starts inside the image.
    if (*bytes == 0)
        return FLAC__STREAM_ENCODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(buffer, in.bytes.data() + in.at, *bytes);
    in.at += *bytes;
    return FLAC__STREAM_ENCODER_READ_STATUS_CONTINUE;
}

// Takes any offset without a check; flacRead and flacWrite deal with a position beyond the end,
// the first by reporting the end, the second by growing the image.
FLAC__StreamEncoderSeekStatus flacSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* image)
{
    static_cast<FlacImage*>(image)->at = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

// Must report the same position that flacWrite advances, since libFLAC uses it to note where parts
// of the stream begin and later seeks back to them.
FLAC__StreamEncoderTellStatus flacTell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* image)
{
    *offset = static_cast<FlacImage*>(image)->at;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct FlacSeed {
    const char* name;
    // frames and blocksize both count samples per channel. No row's frames is a multiple of its
    // blocksize, so each image ends in a short block: 800 frames in blocks of 192 make four full
    // ones and one of 32.
    int channels, bits, rate, frames, blocksize;
    bool ogg, comments;
};

// Encodes one seed in memory and returns its bytes, or none if encoding failed. libFLAC fixes the
// order: settings and metadata before init, then samples, finish, and delete.
Bytes makeFlac(const FlacSeed& seed)
{
    FlacImage image;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__StreamMetadata* tags = nullptr;
    if (encoder == nullptr)
        return image.bytes;
    // The setters' results are not checked one by one: a combination that libFLAC cannot encode
    // makes the init call below fail, which clears ok.
    FLAC__stream_encoder_set_channels(encoder, seed.channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, seed.bits);
    FLAC__stream_encoder_set_sample_rate(encoder, seed.rate);
    FLAC__stream_encoder_set_blocksize(encoder, seed.blocksize);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    FLAC__stream_encoder_set_streamable_subset(encoder, false);  // 8-bit and odd block sizes
    FLAC__stream_encoder_set_total_samples_estimate(encoder, seed.frames);
    if (seed.comments) {
        tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        // The entry allocates its own text. The final false appends it without a copy, so tags
        // takes ownership and the text is freed once, together with tags.
        if (tags && FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "TITLE", "seed"))
            FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false);
        if (tags)
            FLAC__stream_encoder_set_metadata(encoder, &tags, 1);
    }
    // Only the Ogg form needs flacRead: an Ogg page carries a checksum, so to change the header
    // the encoder must read the page back and write it again whole.
    const FLAC__StreamEncoderInitStatus init =
        seed.ogg ? FLAC__stream_encoder_init_ogg_stream(encoder, flacRead, flacWrite, flacSeek, flacTell, nullptr, &image)
                 : FLAC__stream_encoder_init_stream(encoder, flacWrite, flacSeek, flacTell, nullptr, &image);
    bool ok = init == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    std::vector<FLAC__int32> samples(static_cast<std::size_t>(seed.frames) * seed.channels);
    // The largest sample value at this depth, 32767 for 16 bits. It is computed as a double so
    // that 32 bits does not overflow an int; the factor 0.5 below then keeps the peak near 16384
    // for 16 bits.
    const double top = std::ldexp(1.0, seed.bits - 1) - 1.0;
    // Interleaved order: channel c of frame i is at i * channels + c. Channels get 300, 410, 520
    // Hz and so on, so a swapped channel can be told apart; six channels reach 850 Hz, well below
    // half of the lowest rate, 8000.
    for (int i = 0; i < seed.frames; ++i)
        for (int c = 0; c < seed.channels; ++c)
            samples[static_cast<std::size_t>(i) * seed.channels + c] = static_cast<FLAC__int32>(
                std::lround(0.5 * top * std::sin(2.0 * 3.14159265358979 * (300.0 + 110.0 * c) * i / seed.rate)));
    // The count is in frames, not in elements of samples. After a failed init this call is
    // skipped.
    ok = ok && FLAC__stream_encoder_process_interleaved(encoder, samples.data(), seed.frames);
    // finish stands on the left so that it runs even when ok is already false. It also encodes the
    // last short block and completes the header, so its result counts too.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    // Freed only after the encoder is gone, because the encoder holds a pointer to this block, not
    // a copy.
    if (tags)
        FLAC__metadata_object_delete(tags);
    if (!ok) {
        std::fprintf(stderr, "fuzz_make_seeds: cannot encode %s\n", seed.name);
        ++g_failures;
        // A partly written image must not pass for a whole one.
        image.bytes.clear();
    }
    return image.bytes;
}

void flacSeeds()
{
    // Columns follow FlacSeed: channels, bits, rate, frames, blocksize, then whether it is wrapped
    // in Ogg and whether it carries a title tag.
    const FlacSeed seeds[] = {
        {"mono16.flac", 1, 16, 8000, 800, 192, false, false},
        {"stereo16.flac", 2, 16, 11025, 700, 256, false, true},
        {"mono8.flac", 1, 8, 8000, 600, 160, false, false},
        {"stereo24.flac", 2, 24, 8000, 500, 192, false, false},
        {"mono32.flac", 1, 32, 8000, 300, 128, false, false},
        {"six16.flac", 6, 16, 8000, 300, 128, false, false},
        {"stereo16.oga", 2, 16, 8000, 600, 192, true, true},
        {"mono24.oga", 1, 24, 8000, 400, 128, true, false},
    };
    for (const FlacSeed& seed : seeds) {
        const Bytes image = makeFlac(seed);
        put("fuzz_flac_memory", seed.name, image);
        put("fuzz_flac_memory", std::string("half-") + seed.name, Bytes(image.begin(), image.begin() + image.size() / 2));
    }
}

// Opus images come from opusenc (opus-tools), fed a synthesised WAV.
Bytes opusImage(const vskit::WavSpec& wav, std::vector<std::string> options)
{
    // Scratch files lie in the root, not in a target's directory, so they never count as seeds.
    // Each call reuses the two names, so calls must not overlap.
    const std::string in = g_root + "/opus-seed-input.wav";
    const std::string out = g_root + "/opus-seed-output.opus";
    Bytes image;
    if (vskit::writeFile(in, vskit::makeWav(wav))) {
        // 0.2 s at 16 kbit/s is about 400 bytes of sound. The options go before the two paths.
        std::vector<std::string> args{"opusenc", "--quiet", "--bitrate", "16"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in);
        args.push_back(out);
        // These pointers lead into the strings of args, so args must not change until the process
        // is started. No shell is involved, so a space in DIR needs no quoting.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = -1;
        // The output is read only after a normal exit with status 0. A missing opusenc shows
        // either as a spawn error or as a nonzero exit, and both leave image empty.
        if (posix_spawnp(&pid, "opusenc", nullptr, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            image = vskit::readFile(out);
    }
    // Done on success and failure alike; a file that was never made does no harm here.
    unlink(in.c_str());
    unlink(out.c_str());
    if (image.empty()) {
        std::fprintf(stderr, "fuzz_make_seeds: opusenc failed or is missing (Debian package opus-tools)\n");
        ++g_failures;
    }
    return image;
}

void opusSeeds()
{
    vskit::WavSpec mono;
    mono.rate = 8000;
    mono.seconds = 0.2;
    const Bytes monoImage = opusImage(mono, {"--serial", "1", "--title", "seed"});
    put("fuzz_opus_memory", "mono.opus", monoImage);

    vskit::WavSpec stereo = mono;
    stereo.channels = 2;
    stereo.rate = 48000;
    stereo.frequencies = {440.0, 660.0};
    // The serial differs from the mono image's because the links of a chained Ogg file need
    // distinct serial numbers; chained.opus below joins the two.
    const Bytes stereoImage = opusImage(stereo, {"--serial", "2", "--max-delay", "40"});
    put("fuzz_opus_memory", "stereo.opus", stereoImage);
    put("fuzz_opus_memory", "half.opus", Bytes(stereoImage.begin(), stereoImage.begin() + stereoImage.size() / 2));
    // Chaining Ogg streams is plain concatenation: the second stream's first page follows the
    // first stream's last, and the channel count goes from 1 to 2 there.
    Bytes chained = monoImage;
    chained.insert(chained.end(), stereoImage.begin(), stereoImage.end());
    put("fuzz_opus_memory", "chained.opus", chained);

    vskit::WavSpec surround = mono;
    surround.channels = 6;
    surround.frequencies = {300.0, 350.0, 400.0, 100.0, 450.0, 500.0};
    put("fuzz_opus_memory", "six.opus", opusImage(surround, {}));
}

// MP3 files from the reference encoder (Debian package lame), short enough to
// stay a few kilobytes: both layouts, MPEG-1, -2 and -2.5 rates, CBR and VBR,
// with and without the LAME tag, ID3 tags, and a file cut in half.
void mp3Seeds()
{
    // Asked once up front, so that a missing lame counts as one failure and not as one for each
    // case.
    if (std::system("command -v lame >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "fuzz_make_seeds: lame is missing (Debian package lame)\n");
        ++g_failures;
        return;
    }
    struct Case { const char* name; int channels, rate; const char* options; };
    const Case cases[] = {
        {"mono-cbr.mp3", 1, 44100, "-b 64"},
        {"stereo-vbr.mp3", 2, 44100, "-V 6"},
        {"mono-22k.mp3", 1, 22050, "-b 32"},
        {"stereo-8k.mp3", 2, 8000, "-b 16"},
        {"stereo-48k-untagged.mp3", 2, 48000, "-b 128 -t"},
        {"mono-id3.mp3", 1, 32000, "-b 48 --add-id3v2 --tt seed --ta fuzz"},
    };
    const std::string wav = g_root + "/mp3-seed-in.wav";
    const std::string mp3 = g_root + "/mp3-seed-out.mp3";
    for (const Case& c : cases) {
        vskit::WavSpec desc;
        desc.channels = c.channels;
        desc.rate = c.rate;
        desc.seconds = 0.15;
        desc.frequencies = {440.0, 660.0};
        // The options stay unquoted so that the shell splits them into words; the paths are in
        // single quotes so that a space in DIR does not split them.
        const std::string command = std::string("lame --quiet ") + c.options + " '" + wav + "' '" + mp3 + "'";
        Bytes image;
        // lame runs only if its input was written, and the output is read only if lame succeeded.
        // Since all cases share one output path, this keeps an earlier case's file from being
        // taken for this one's.
        if (vskit::writeFile(wav, vskit::makeWav(desc)) && std::system(command.c_str()) == 0)
            image = vskit::readFile(mp3);
        if (image.empty()) {
            std::fprintf(stderr, "fuzz_make_seeds: lame failed for %s\n", c.name);
            ++g_failures;
            continue;
        }
        put("fuzz_mp3_decoder", c.name, image);
        // True for the stereo-vbr.mp3 row alone. A second stereo row at 44100 would write to the
        // same half.mp3.
        if (c.channels == 2 && c.rate == 44100)
            put("fuzz_mp3_decoder", "half.mp3", Bytes(image.begin(), image.begin() + image.size() / 2));
    }
    std::remove(wav.c_str());
    std::remove(mp3.c_str());
}

// Playlists name the fixtures of fuzz_playlist's sandbox.
const std::vector<std::pair<std::string, std::string>>& playlists()
{
    // Built on the first call and kept, so the returned reference stays valid. No text may contain
    // a '/', since fuzz_playlist refuses such input. Besides plain lists, the rows cover files
    // that fail to open, one name given to several files, CRLF line ends, malformed headers and
    // keys, a pauseTime too large for a 32-bit int, and over-long lines, the last of them without
    // a newline.
    static const std::vector<std::pair<std::string, std::string>> lists = {
        {"two-tracks.ini",
         "# background music\n[MUSIC]\nname=first.wav\nfile=a.wav\nloop=2\npauseTime=30\n\n"
         "[MUSIC]\nname = second . ogg\nfile = c.ogg # streamed\nloop=-1\n"},
        {"failures.ini",
         "[MUSIC]\nname=broken.wav\nfile=broken.wav\n[MUSIC]\nname=missing.ogg\nfile=missing.ogg\n"
         "[MUSIC]\nname=trunc.ogg\nfile=trunc.ogg\n[MUSIC]\nname=empty.ogg\nfile=empty.ogg\n"
         "[MUSIC]\nname=readme.txt\nfile=a.wav\n[MUSIC]\nfile=b.wav\n"},
        {"reuse.ini",
         "[MUSIC]\nname=same.wav\nfile=a.wav\n[MUSIC]\nname=same.wav\nfile=b.wav\n"
         "[MUSIC]\nname=same.wav\nfile=missing.wav\n[MUSIC]\nname=same.ogg\nfile=c.ogg\n"},
        {"crlf.ini", "[MUSIC]\r\nname=a.wav\r\nfile=a.wav\r\nloop=3x\r\npauseTime=-5\r\n[other]\r\nname=b.wav\r\n"},
        {"odd-lines.ini",
         "key=before any header\n[]\n=5\na=b=c\n[a]b]\n[x\nx]\nloop\n[MUSIC]\nname=b.wav\nfile=b.wav\n"
         "loop=1\nloop=2\npauseTime=99999999999\n[music]\nname=a.wav\nfile=a.wav\nname=\xc3\xa9\xff\xfe\n"},
        {"long-line.ini",
         "[MUSIC]\nname=" + std::string(300, 'n') + ".wav\nfile=a.wav\n[" + std::string(40, 'S') +
             "]\n" + std::string(40, 'k') + "=" + std::string(200, 'v') + "\n[MUSIC]\nname=ok.wav\nfile=a.wav"},
    };
    return lists;
}

// Both targets read the same syntax, so each list goes to both.
void textSeeds()
{
    for (const auto& list : playlists()) {
        put("fuzz_playlist", list.first, list.second);
        put("fuzz_ini_file", list.first, list.second);
    }
}

// Reader programs: block size, then operations (see fuzz_mem_reader.cpp).
void readerSeeds()
{
    // These bytes mean something only through the operation coding in fuzz_mem_reader.cpp; if that
    // changes, they must change with it.
    put("fuzz_mem_reader", "walk.bin", Bytes{0, 10, 0, 0, 4, 5, 0, 0, 4, 5, 0, 0, 4, 5, 0, 0, 4, 6});
    put("fuzz_mem_reader", "seeks.bin",
        Bytes{0, 10, 2, 0xff, 0xff, 0xff, 0xfb, 0, 5, 2, 0, 0, 0, 100, 0, 5, 2, 0, 0, 0, 3, 7, 5,
              3, 0, 0, 0, 0, 2, 5, 0, 1, 4, 0, 0, 0});
    put("fuzz_mem_reader", "callbacks.bin",
        Bytes{1, 0, 4, 0, 0, 0, 1, 0, 0, 0, 7, 1, 6, 1, 7, 200, 6, 7, 0, 5, 0, 9, 5});
    put("fuzz_mem_reader", "empty-block.bin", Bytes{0, 0, 2, 0, 0, 0, 5, 0, 0, 1, 255, 5, 2, 0, 0, 0, 0, 2, 5});
}

} // namespace

// Exit status: 0 when every seed was made, 1 when at least one failed, 2 for wrong usage.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // Must be set, and the directory made, before the first seed function runs. Only the last
    // level is created, so DIR's parent must exist; a DIR that is already there is fine.
    g_root = argv[1];
    mkdir(g_root.c_str(), 0755);
    wavSeeds();
    oggSeeds();
    flacSeeds();
    opusSeeds();
    mp3Seeds();
    textSeeds();
    readerSeeds();
    return g_failures == 0 ? 0 : 1;
}
