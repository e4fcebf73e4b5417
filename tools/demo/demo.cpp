// A first host: creates a sound system with its update thread, shows its state
// and destroys it. Renders to a WAV file when there is no sound card.
#include <VeltoSound/VeltoSound.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    const std::string outDir = argc > 1 ? argv[1] : ".";
    if (std::getenv("ALSOFT_CONF") == nullptr) {
        // No sound card here: let OpenAL Soft render to a file instead.
        const std::string conf = outDir + "/demo-openal.conf";
        std::ofstream(conf) << "[general]\ndrivers = wave\n[wave]\nfile = " << outDir << "/demo.wav\n";
        setenv("ALSOFT_CONF", conf.c_str(), 1);
    }
    VeltoFX::VeltoSound::xSoundFXSystem* system = createVeltoLib();
    if (system == nullptr) {
        std::fprintf(stderr, "demo: cannot create the sound system\n");
        return 1;
    }
    std::cout << "effects volume " << Velto_getFXVolume(system) << ", music volume "
              << Velto_getMusicVolume(system) << ", master volume " << Velto_getVolume(system) << "\n";
    system->dump(std::cout);
    destoryVeltoLib(system);
    std::cout << "demo: done\n";
    return 0;
}
