// Opus streams. Not built yet: the content is recognised and refused.
#include "source/decoders/Decoder.h"

namespace VeltoFX {
namespace VeltoSound {

std::unique_ptr<Decoder> openOpusDecoder(InputReader&, std::string& why)
{
    why = "Opus streams are not supported yet";
    return nullptr;
}

} // namespace VeltoSound
} // namespace VeltoFX
