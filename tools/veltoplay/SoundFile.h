// What kind of sound a file holds, told from its content, and how long it lasts.
#pragma once

#include <string>

namespace veltoplay {

enum class SoundKind { Wav, OggVorbis };

struct SoundFileInfo {
    SoundKind kind = SoundKind::Wav;
    double seconds = 0.0; // one pass; 0 when the header does not say
    // The file says it holds not one sample frame: it would play as silence of
    // no length. False when that is not certain.
    bool empty = false;
};

// Reads the file's header: "RIFF....WAVE" or an Ogg page whose first packet is
// a Vorbis identification header. Returns an empty string and fills info, or
// a message saying why the file cannot be played.
std::string inspectSoundFile(const std::string& path, SoundFileInfo& info);

const char* kindName(SoundKind kind);
// Why a file of the kind whose info says empty plays as silence.
const char* emptyText(SoundKind kind);
// The library's extension for the kind: the system picks the source by name.
const char* kindExtension(SoundKind kind);

} // namespace veltoplay
