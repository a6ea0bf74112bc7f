#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "render/FollowedTyping.h"
#include "render/TypingSearch.h"
#include "support/MediaTestSupport.h"
#include "typing/TypingCache.h"
#include "typing/TypingScene.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

/// Eight glyphs typed along a line, one press every 250 ms from 1 s.
RecordingSession typedRecording(const fs::path& folder) {
    fs::create_directories(folder);
    Scene scene;
    scene.duration = 4;
    RecordingSession session;
    session.keys = std::vector<KeyEvent>{};
    for (int i = 0; i < 8; ++i) {
        const double press = 1.0 + 0.25 * i;
        session.keys->push_back({press, KeyKind::regular});
        const auto mark = glyph(24 + 8 * i, 20, press + 0.03);
        scene.marks.insert(scene.marks.end(), mark.begin(), mark.end());
    }
    writeScene(folder / "raw.mov", scene);
    session.videoURL = folder / "raw.mov";
    session.width = scene.width;
    session.height = scene.height;
    return session;
}

// The search hands over, once and from its own thread, what the export follows, and keeps it
// in the folder; one destroyed hands over nothing after.
TEST(TypingSearchTest, HandsOverTheExportsTypingOnceOrNothingWhenStopped) {
    ScratchFolder dir;
    const RecordingSession session = typedRecording(dir.path("rec"));
    std::atomic<int> calls{0};
    std::vector<CameraPath::Typing> found;
    std::atomic<bool> done{false};
    {
        TypingSearch search(session, dir.path("rec"), [&](std::vector<CameraPath::Typing> typing) {
            found = std::move(typing);
            ++calls;
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(fs::exists(dir.path("rec") / TypingCache::fileName));
    EXPECT_EQ(found, FollowedTyping::of(session, dir.path("rec")));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(FollowedTyping::cached(session, dir.path("rec")), found);

    // Destroyed at once: it stops, and its thread is gone when the destructor returns.
    const RecordingSession other = typedRecording(dir.path("other"));
    { TypingSearch stopped(other, dir.path("other"), [&](std::vector<CameraPath::Typing>) { ++calls; }); }
    const int after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, after) << "nothing is handed over after the destructor";

    // A movie that can't be read has no typing: an empty list, not a failure.
    RecordingSession broken = other;
    broken.videoURL = dir.path("missing.mov");
    std::atomic<bool> answered{false};
    std::vector<CameraPath::Typing> none{{}};
    {
        TypingSearch search(broken, dir.path("other"), [&](std::vector<CameraPath::Typing> typing) {
            none = std::move(typing);
            answered = true;
        });
        while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace reelwright
