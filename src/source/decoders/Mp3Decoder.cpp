// Mp3 streams. Not built yet: the content is recognised and refused.
#include "source/decoders/Decoder.h"

namespace VeltoFX {
namespace VeltoSound {

std::unique_ptr<Decoder> openMp3Decoder(InputReader&, std::string& why)
{
    why = "MP3 streams are not supported yet";
    return nullptr;
}

} // namespace VeltoSound
} // namespace VeltoFX
