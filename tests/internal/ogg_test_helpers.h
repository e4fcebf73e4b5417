// The Ogg Vorbis stream tests' tones and their fixture: stream sources, the
// images they read and the segments heard. The ticker, the voice peek, the
// host reader and the system fixture underneath are in core_test_helpers.h.
#ifndef CORETEST_OGG_TEST_HELPERS_H
#define CORETEST_OGG_TEST_HELPERS_H

#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "source/OggStreamSource.h"
#include "system/ALSoundSystem.h"

#include "core_test_helpers.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace coretest {

using namespace VeltoFX::VeltoSound;

inline vskit::OggSpec tone(int channels, std::vector<double> frequencies, double seconds, int rate = 44100)
{
    vskit::OggSpec desc;
    desc.channels = channels;
    desc.frequencies = std::move(frequencies);
    desc.seconds = seconds;
    desc.rate = rate;
    desc.amplitude = 0.5;
    return desc;
}

inline std::string oggFile(const vskit::Bytes& image)
{
    const std::string path = vstest::tempPath(".ogg");
    EXPECT_TRUE(vskit::writeFile(path, image)) << path;
    return path;
}

// The stream tests' system, with stream sources and the images they read.
class OggTest : public coretest::SystemTest {
protected:
    // A registered stream source; type 2 (SOURCE_MUSIC) or 0 (a positional effect).
    xALOggStreamSource* create(int type, const char* name = "test.ogg")
    {
        auto* source = dynamic_cast<xALOggStreamSource*>(m_system->createSoundSource(name, type, true));
        EXPECT_NE(source, nullptr) << name;
        if (source != nullptr)
            source->setVolume(100);
        return source;
    }
    std::vector<vskit::Segment> segments(const vskit::WaveFile& wave, double frequency = 0.0, int channel = vskit::kMix)
    {
        vskit::SegmentOptions options;
        options.threshold = frequency > 0.0 ? 0.05 : 0.02;
        options.window = 0.01;
        options.minGap = 0.03;
        options.frequency = frequency;
        options.channel = channel;
        return vskit::soundingSegments(wave, options);
    }

    // Keeps an image alive for the test: a stream reads its image until it is
    // closed, and the system closes its sources when it goes, before this does.
    const vskit::Bytes& keep(vskit::Bytes image)
    {
        m_images.push_back(std::move(image));
        return m_images.back();
    }

    std::list<vskit::Bytes> m_images;
};

} // namespace coretest

#endif
