// What kind of sound a file holds, told from its content, and how long it lasts.
#pragma once

#include <string>
#include <vector>

namespace veltoplay {

// WAV loads whole; every other kind is a stream, decoded as it plays.
enum class SoundKind { Wav, OggVorbis, Opus, Flac, OggFlac, Mp3 };

bool isStream(SoundKind kind);

struct SoundFileInfo {
    SoundKind kind = SoundKind::Wav;
    double seconds = 0.0; // one pass, as it plays; 0 when the header does not say
    // A file cut short of the length its header promises (a FLAC file whose
    // stream information counts the whole): that length; else 0.
    double promisedSeconds = 0.0;
    // The file says it holds not one sample frame: it would play as silence of
    // no length. False when that is not certain.
    bool empty = false;
    // It has sample frames, but not one of them reaches the smallest step of
    // 16-bit output: it plays, and nothing is heard.
    bool silent = false;
    // The whole content of a pipe (a FIFO, /dev/stdin): a pipe can be read
    // only once, so it is played from this image. Empty for a regular file,
    // which the library opens by its name.
    std::vector<unsigned char> image;
    bool inMemory() const { return !image.empty(); }
    // A pipe left unread (readPipe false): nothing more is known of it.
    bool pipe = false;
};

// Tells the kind from the content: "RIFF....WAVE" by the library's WAV parser,
// anything else by the stream decoders, which refuse what none of them takes
// and say what it is. Then looks for a sample that is not silent.
// Returns an empty string and fills info, or a message saying why the file
// cannot be played. A pipe is read to its end into info.image, or with
// readPipe false left unread for whoever opens it by its name.
std::string inspectSoundFile(const std::string& path, SoundFileInfo& info, bool readPipe = true);

// Why the library could not open a file that inspectSoundFile took: what the
// system says when the file is opened again (missing, unreadable, too many
// open files), else that its content did not decode.
std::string openFailure(const std::string& path, const SoundFileInfo& info);

// "WAV", "Ogg Vorbis", "Opus", "FLAC", "Ogg FLAC", "MP3".
const char* kindName(SoundKind kind);
// Why a file of the kind whose info says empty plays as silence.
const char* emptyText(SoundKind kind);
// Why a file whose info says silent is not heard.
const char* silentText();
// The library's extension for the kind: the system picks the source by name
// (a stream's decoder, though, by content).
const char* kindExtension(SoundKind kind);

} // namespace veltoplay
