#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "CaptureFixture.h"
#include "capture/SoundError.h"
#include "capture/SoundMeter.h"
#include "capture/SoundSources.h"
#include "support/SoundServer.h"

namespace reelwright {
namespace {

// The meter rises while sound plays into the source and falls back in the quiet after it;
// a source unloaded leaves it at 0 and gone; one that is not there is refused.
TEST(SoundMeter, FollowsWhatPlaysAndNoticesItsSourceGone) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    testsupport::SoundServer server;
    const std::string sink = server.load("module-null-sink", "sink_name=rw_voice format=float32le rate=48000 channels=1");
    const auto listing = SoundSources::list();
    const auto voice = listing.find("rw_voice.monitor");
    ASSERT_TRUE(voice);
    SoundMeter meter(*voice);
    EXPECT_FALSE(meter.gone());

    // Clicks at full scale every 0.1 s for a second: the meter must see one of them.
    std::vector<double> clicks;
    for (double t = 0.1; t < 1.0; t += 0.1) clicks.push_back(t);
    double loudest = 0;
    std::jthread player([&] { testsupport::playClicks("rw_voice", clicks, 1.2); });
    EXPECT_TRUE(capturetest::eventually([&] { return (loudest = std::max(loudest, meter.level())) > 0.5; }))
        << "loudest " << loudest;
    player.join();
    EXPECT_TRUE(capturetest::eventually([&] { return meter.level() < 0.05; })) << "it never fell back: " << meter.level();

    server.unload(sink);
    EXPECT_TRUE(capturetest::eventually([&] { return meter.gone(); }));
    EXPECT_EQ(meter.level(), 0.0);

    try {
        SoundMeter missing(SoundSource{"rw_nope", "Nope", 1, false});
        ADD_FAILURE() << "a source that is not there was metered";
    } catch (const SoundError& e) {
        EXPECT_EQ(e.kind(), SoundError::Kind::noSuchSource) << e.what();
    }
}

}  // namespace
}  // namespace reelwright
