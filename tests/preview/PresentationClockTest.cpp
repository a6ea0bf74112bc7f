#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "preview/PlaybackEngine.h"
#include "preview/PresentationClock.h"

namespace reelwright {
namespace {

/// A sound whose heard time the test sets (the device itself cannot be driven here).
class ScriptedSound : public AudioClock {
public:
    std::optional<double> heardTime() const override {
        const double t = heard.load();
        return std::isnan(t) ? std::nullopt : std::optional<double>(t);
    }
    std::atomic<double> heard{NAN};  // NaN: no sound playing
};

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The sound's clock leads once it has followed a jump; until then a stale answer (where the
// sound was before a seek) must not drag the picture back, and when it falls silent the
// picture runs on from what was last heard.
TEST(PresentationClock, FollowsTheSoundOnlyOnceItHasCaughtUp) {
    PresentationClock clock;
    clock.start(10);
    pause(0.05);
    EXPECT_NEAR(clock.now(), 10.05, 0.04) << "no sound: the monotonic clock";

    auto sound = std::make_shared<ScriptedSound>();
    clock.setAudio(sound);
    sound->heard = 2.0;  // still where it was before the seek to 10
    EXPECT_NEAR(clock.now(), 10.05, 0.04) << "a stale answer is ignored";
    sound->heard = 10.3;  // within half a second: it has followed
    EXPECT_EQ(clock.now(), 10.3);
    sound->heard = 12.0;  // once trusted, the sound leads even when it jumps
    EXPECT_EQ(clock.now(), 12.0);

    sound->heard = NAN;  // paused device: run on from 12
    pause(0.05);
    EXPECT_NEAR(clock.now(), 12.05, 0.04);

    clock.start(20);  // a seek: the sound is distrusted again until it catches up
    sound->heard = 12.1;
    EXPECT_NEAR(clock.now(), 20.0, 0.04);
    sound->heard = std::numeric_limits<double>::infinity();
    EXPECT_LT(clock.now(), 21.0) << "a non-finite answer is never taken";
}

}  // namespace
}  // namespace reelwright
