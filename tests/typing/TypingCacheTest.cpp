#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "support/MediaTestSupport.h"
#include "typing/TypingCache.h"
#include "typing/TypingScene.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

struct Recording {
    ScratchFolder dir;
    RecordingSession session;
    Recording() {
        Scene scene;
        scene.marks = glyph(200, 100, 1.03);
        session.videoURL = dir.path("raw.mov");
        writeScene(session.videoURL, scene);
        session.width = scene.width;
        session.height = scene.height;
        // Times with all their digits, which the cache must keep exactly to know its presses.
        session.keys = std::vector<KeyEvent>{{1.0 / 3 + 0.6, KeyKind::regular}, {5.0 / 3, KeyKind::enter}};
    }
    fs::path folder() const { return session.videoURL.parent_path(); }
    fs::path cache() const { return folder() / TypingCache::fileName; }
};

TEST(TypingCacheTest, SpotsAreWorkedOutOnceAndReadBackAlike) {
    Recording r;
    const auto first = TypingCache::spots(r.session, r.folder());
    ASSERT_TRUE(fs::exists(r.cache()));
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(first[0].landing);
    EXPECT_FALSE(first[1].landing);

    const auto loaded = TypingCache::load(r.folder(), r.session.videoURL, *r.session.keys);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, first);
    // What is read back is the file's: a cached landing elsewhere comes back as written.
    auto moved = first;
    moved[0].landing->x = 7;
    TypingCache::save(r.folder(), *TypingCache::signatureOf(r.session.videoURL), moved);
    EXPECT_EQ(TypingCache::spots(r.session, r.folder()), moved);
}

// A stale or broken cache is not used: each change below makes `load` give nothing.
TEST(TypingCacheTest, CacheOfAnotherMoviePressesOrVersionIsNotUsed) {
    Recording r;
    const auto spots = TypingCache::spots(r.session, r.folder());
    const std::string good = TypingCache::encode(spots, *TypingCache::signatureOf(r.session.videoURL));
    const auto write = [&](const std::string& text) { std::ofstream(r.cache(), std::ios::binary) << text; };
    const auto usable = [&](const std::vector<KeyEvent>& keys) {
        return TypingCache::load(r.folder(), r.session.videoURL, keys).has_value();
    };
    const auto keys = *r.session.keys;
    write(good);
    ASSERT_TRUE(usable(keys));

    EXPECT_FALSE(usable({keys[0]})) << "fewer presses";
    EXPECT_FALSE(usable({keys[0], {std::nextafter(keys[1].t, 9.0), KeyKind::enter}})) << "another press time";
    EXPECT_FALSE(usable({keys[0], {keys[1].t, KeyKind::space}})) << "another key class";

    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\"version\": 1", "\"version\": 2"}, {"\"x\": ", "\"x\": \"a\", \"was\": "}, {"\"presses\"", "\"keys\""}}) {
        std::string text = good;
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), from.size(), to);
        write(text);
        EXPECT_FALSE(usable(keys)) << to;
    }
    write(good.substr(0, good.size() / 2));
    EXPECT_FALSE(usable(keys)) << "cut short";

    // The movie changed after the cache was written (a newer modification time).
    write(good);
    struct timespec times[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, r.session.videoURL.c_str(), times, 0), 0);
    EXPECT_FALSE(usable(keys)) << "movie modified";
}

// A cache that can't be written (here a folder stands in its name) costs only the keeping.
TEST(TypingCacheTest, UnwritableCacheStillGivesTheSpots) {
    Recording r;
    fs::create_directory(r.cache());
    const auto spots = TypingCache::spots(r.session, r.folder());
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_TRUE(spots[0].landing);
    EXPECT_TRUE(fs::is_directory(r.cache()));
}

}  // namespace
}  // namespace reelwright
