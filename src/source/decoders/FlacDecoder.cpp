// Flac streams. Not built yet: the content is recognised and refused.
#include "source/decoders/Decoder.h"

namespace VeltoFX {
namespace VeltoSound {

std::unique_ptr<Decoder> openFlacDecoder(InputReader&, std::string& why)
{
    why = "FLAC streams are not supported yet";
    return nullptr;
}

} // namespace VeltoSound
} // namespace VeltoFX
