// The player's command line.
#pragma once

#include <string>
#include <vector>

namespace veltoplay {

struct Options {
    std::vector<std::string> files; // played one after another
    std::string playlist;           // or one playlist through a music sequence
    std::string out;                // render to this WAV file instead of the device
    int volume = 100;               // percent, for effects and music alike
    int loop = 1;                   // passes of a file, or rounds of a playlist; -1 endless
    int pause = 0;                  // ms of silence between two passes of a file
    int gap = 0;                    // ms of silence between two playlist tracks
    int rate = 44100;               // of a render (--out): frames per second
    bool floatSamples = false;      // a render of 32-bit float samples instead of 16-bit
    bool help = false;
};

// Parses argv. On a bad command line returns false with a message in error.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

// The --help text.
const char* usageText();

} // namespace veltoplay
