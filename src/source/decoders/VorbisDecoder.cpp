// Ogg Vorbis streams. The stream source still decodes Vorbis itself; this
// opener takes its place when the source moves onto the Decoder face.
#include "source/decoders/Decoder.h"

namespace VeltoFX {
namespace VeltoSound {

std::unique_ptr<Decoder> openVorbisDecoder(InputReader&, std::string& why)
{
    why = "not yet behind the decoder face";
    return nullptr;
}

} // namespace VeltoSound
} // namespace VeltoFX
