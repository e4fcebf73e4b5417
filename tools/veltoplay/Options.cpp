// Command-line parsing: --name VALUE and --name=VALUE, "--" ends the options.
#include "Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace veltoplay {

namespace {

// Both limits are inclusive and feed the check and the error message of --rate. usageText spells
// the same numbers out by hand, so a change here must be repeated there.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;

// Reads the whole text as a decimal int from low (inclusive) to INT_MAX. On false, value keeps
// what it held, so a default in Options survives a malformed number. strtol skips leading blanks
// and takes a plus sign, so " +5" gives 5, while "5 " is refused.
bool parseInt(const std::string& text, long low, int& value)
{
    // strtol consumes nothing of an empty text and leaves end on the terminator, so without this
    // test "" would pass as 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it; an error left from an earlier call would
    // otherwise refuse a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // "10ms" stops at the 'm' and is refused. 99999999999 sets errno where long has 32 bits; where
    // it has 64 it parses, and the INT_MAX comparison catches it before the cast could cut it
    // down.
    if (errno != 0 || *end != '\0' || v < low || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

// Goes through the arguments once from left to right, storing values as they come, then checks
// which of them go together. A repeated option overrides the earlier one, while files add up.
// After false, options may already hold part of the command line.
bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    bool optionsEnded = false;
    // These two record that the option was given at all. The value cannot tell, since 0 is both
    // the default and a legal argument: "--gap 0" with sound files is still refused.
    bool pauseGiven = false;
    bool gapGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument count as file names. The empty test must come before
        // arg[0] is looked at.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Parsing goes on after the help flag, so "--help --bogus" still fails as a bad command
        // line.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--float") {
            options.floatSamples = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        const std::size_t eq = arg.find('=');
        // Cuts at the first '=', so a value may hold more of them: "--out=a=b.wav" gives the name
        // --out and the value a=b.wav. An argument with a single dash is not split and ends as an
        // unknown option.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // The bare flag was handled above, so only the form with '=' gets here, even with nothing
        // after it.
        if (name == "--float") {
            error = "--float takes no value";
            return false;
        }
        // Tested before a value is fetched, so that a mistyped last option is reported as unknown
        // and not as lacking a value. A name added here needs a branch in the chain below, or its
        // value is dropped silently.
        if (name != "--out" && name != "--volume" && name != "--loop" && name != "--pause" &&
            name != "--gap" && name != "--playlist" && name != "--rate") {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, which is what lets "--loop -1"
            // work. It also means "--out --float" names a file --float.
            value = argv[++i];
        }
        if (name == "--out" || name == "--playlist") {
            // An empty playlist name means "no playlist" in the checks after the loop, so
            // "--playlist=" has to be stopped here.
            if (value.empty()) {
                error = "option " + name + " needs a file name";
                return false;
            }
            (name == "--out" ? options.out : options.playlist) = value;
        } else if (name == "--volume") {
            if (!parseInt(value, 0, options.volume)) {
                error = "--volume takes a percentage of 0 or more, not '" + value + "'";
                return false;
            }
        } else if (name == "--loop") {
            // The range from -1 up contains 0, which would mean no pass at all, so 0 is excluded
            // separately.
            if (!parseInt(value, -1, options.loop) || options.loop == 0) {
                error = "--loop takes a count of 1 or more, or -1 for endless, not '" + value + "'";
                return false;
            }
        } else if (name == "--rate") {
            // What OpenAL Soft's wave backend takes.
            if (!parseInt(value, kMinRate, options.rate) || options.rate > kMaxRate) {
                // parseInt checks only the lower limit; the upper one is compared after storing,
                // so 200000 is refused but stays in options.rate.
                error = "--rate takes frames per second from " + std::to_string(kMinRate) + " to " +
                        std::to_string(kMaxRate) + ", not '" + value + "'";
                return false;
            }
        } else if (name == "--pause" || name == "--gap") {
            // One reference serves both options, as they share range and message. The matching
            // flag is set only once the number has been accepted.
            int& target = name == "--pause" ? options.pause : options.gap;
            if (!parseInt(value, 0, target)) {
                error = name + " takes milliseconds (0 or more), not '" + value + "'";
                return false;
            }
            (name == "--pause" ? pauseGiven : gapGiven) = true;
        }
    }
    // Help needs nothing to play, so the checks on combinations are skipped.
    if (options.help)
        return true;
    // These checks wait for the end of the loop because files and options may come in any order:
    // "--playlist a.txt b.wav" shows its conflict only at the second name.
    if (!options.playlist.empty()) {
        if (!options.files.empty()) {
            error = "give either sound files or --playlist, not both";
            return false;
        }
        if (pauseGiven) {
            error = "--pause applies to files; a playlist sets each track's pauseTime";
            return false;
        }
    } else {
        if (options.files.empty()) {
            error = "nothing to play: give sound files or --playlist FILE";
            return false;
        }
        if (gapGiven) {
            error = "--gap applies to --playlist only";
            return false;
        }
    }
    // --rate and --float without --out are accepted.
    return true;
}

// Returns a string literal, which lives as long as the program and must not be freed. Defaults and
// limits in it are typed in, not taken from Options or the constants above.
const char* usageText()
{
    return "Usage: veltoplay [OPTIONS] FILE...\n"
           "       veltoplay [OPTIONS] --playlist PLAYLIST\n"
           "\n"
           "Plays WAV files and Ogg Vorbis, Opus, FLAC and MP3 streams one after another,\n"
           "or a playlist as background music, through the VeltoSound library.\n"
           "\n"
           "Options:\n"
           "  --out FILE.wav     render the mix to FILE.wav instead of the audio device\n"
           "                     (OpenAL Soft's wave backend, in real time), 16-bit\n"
           "                     at 44100 Hz unless told otherwise; the rest of your\n"
           "                     OpenAL Soft configuration (ALSOFT_CONF: channels,\n"
           "                     dither, resampler...) stays in force\n"
           "  --rate HZ          when rendering: render at HZ frames per second (8000 to\n"
           "                     192000; 48000 to compare with an Opus reference)\n"
           "  --float            when rendering: 32-bit float samples, not dithered\n"
           "  --volume N         volume in percent, of files and playlist tracks alike\n"
           "                     (default 100; above 100 plays louder)\n"
           "  --loop COUNT       passes of each file (default 1, -1 endless); with\n"
           "                     --playlist, the number of rounds through the list\n"
           "  --pause MS         milliseconds of silence between two passes of a file\n"
           "                     (default 0)\n"
           "  --playlist FILE    play a playlist through a music sequence\n"
           "  --gap MS           with --playlist: silence between two tracks (default 0)\n"
           "  -h, --help         show this text\n"
           "\n"
           "Files are recognised by their content, not by their name: RIFF WAVE, Ogg\n"
           "Vorbis, Opus, FLAC (native or in Ogg) or MP3; the player names the format\n"
           "and the length of a pass, or says what a file it refuses is. Opus plays at\n"
           "48 kHz, MP3 gapless. WAV files load when mono or stereo, integer PCM of 8 to 32\n"
           "bits or 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE; a file cut short\n"
           "plays what it holds. Compressed WAV codings (ADPCM, A-law, ...) are refused.\n"
           "A FILE or PLAYLIST may be a pipe, such as /dev/stdin: it is read once, to\n"
           "its end, and played from memory.\n"
           "\n"
           "A playlist is a text file with one [MUSIC] section per track:\n"
           "  [MUSIC]\n"
           "  name = theme.ogg      # the track's name; .ogg/.oga/.opus/.flac/.mp3 streams\n"
           "                        # it (the content picks the decoder), .wav loads it whole\n"
           "  file = music/theme.ogg\n"
           "  loop = 2              # passes (-1 endless)\n"
           "  pauseTime = 500       # ms of silence between two passes\n"
           "Spaces and tabs are removed everywhere and '#' starts a comment. Relative\n"
           "file paths are taken from the playlist's directory (from the working\n"
           "directory when the playlist comes through a pipe).\n"
           "\n"
           "When no audio device can be opened, veltoplay renders to veltoplay.wav in\n"
           "the current directory and says so. Ctrl-C stops; a WAV being written is\n"
           "completed. At the end it prints what played, for how long, and the output\n"
           "file's peak and RMS level.\n"
           "\n"
           "The output file is written only when something played: a run that plays\n"
           "nothing leaves none behind, and an existing file as it was.\n"
           "\n"           "When the audio device goes away (a headset unplugged, the sound server\n"
           "restarted), the sound is held and goes on, from where it was heard, on the\n"
           "default output once there is one again; veltoplay waits up to 10 s for it.\n"
           "Before it closes the device it waits for the device's latency, so that the\n"
           "end of the last sound is heard.\n"
           "\n"
           "Exit status: 0 when everything played: every file all its passes, with\n"
           "sound, or every [MUSIC] section of the playlist. 1 when something did not\n"
           "(a file that cannot be used or holds no sound, or whose every sample is\n"
           "silent, a playlist track skipped;\n"
           "the others still play), a playlist has no playable track, no output could\n"
           "be opened, or the device went away and none came back. 2 for a bad command\n"
           "line, 130 after Ctrl-C.\n";
}

} // namespace veltoplay
