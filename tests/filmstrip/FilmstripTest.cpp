/*
 * Checks the strip of small pictures made from a movie: which keyframes are chosen, whether each
 * picture shows the frame of its time, and when a kept strip may be used again. The test movies
 * carry each frame's index in the picture itself, so the pixels of a thumbnail reveal which frame
 * was decoded. Lookup and spacing are tested on plain numbers, and the other tests encode a movie
 * in a scratch folder, make a strip from it and, for the cache, save and load it beside the movie.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <cmath>

#include "filmstrip/FilmstripCache.h"
#include "filmstrip/FilmstripMaker.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

/// The frame index a thumbnail of an indexed movie shows, read from its green channel.
int indexIn(const Filmstrip& strip, std::size_t i) {
    const std::uint8_t* p = strip.thumb(i);
    const int y = strip.thumbHeight / 2;
    int index = 0;
    for (int b = 0; b < indexBits; ++b) {
        // Adding 0.5 samples the middle of the column, away from edges that scaling and
        // compression blur.
        const int x = int(strip.thumbWidth * (b + 0.5) / indexBits);
        if (p[y * strip.stride() + x * 4 + 1] > 128) index |= 1 << b;
    }
    return index;
}

/// A 10 s indexed movie at 30 frames a second with a keyframe every second.
void writeTenSeconds(const fs::path& file, MovieWriterSettings settings) {
    settings.keyframeInterval = 30;
    settings.expectedFrameRate = 30;
    writeIndexedMovie(file, 320, 200, evenTimes(300, 30), settings, 10.0);
}

TEST(FilmstripTest, PictureAtATimeIsTheLastOneAtOrBeforeIt) {
    Filmstrip strip;
    strip.times = {0, 2, 4};
    const struct { double time; std::size_t index; } cases[] = {
        {-1, 0}, {0, 0}, {1.99, 0}, {2, 1}, {3.5, 1}, {4, 2}, {100, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(strip.at(c.time), c.index) << c.time;
    // An empty strip also answers 0, so callers must check that there are pictures before using
    // the index.
    EXPECT_EQ(Filmstrip{}.at(3), 0u);
}

TEST(FilmstripTest, ChosenKeyframesKeepTheSpacingAndTheCount) {
    const std::vector<double> keys{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const struct {
        double spacing;
        std::size_t count;
        std::vector<double> chosen;
    } cases[] = {
        {1, 600, keys},
        {2, 600, {0, 2, 4, 6, 8}},
        {1, 4, {0, 3, 6, 9}},   // 10 s over 4 pictures: 2.5 s apart at the least
        {1.5, 600, {0, 2, 4, 6, 8}},
        {20, 600, {0}},
    };
    // The spacing in force is the larger of the minimum and the duration divided by the count, and
    // it is measured from the last keyframe chosen. With 2.5, the first key at or after 2.5 is 3,
    // then 6 follows 5.5 and 9 follows 8.5. A spacing of 1.5 likewise gives 0, 2, 4 and so on.
    for (const auto& c : cases) {
        FilmstripMaker::Options options;
        options.minimumSpacing = c.spacing;
        options.maximumCount = c.count;
        EXPECT_EQ(FilmstripMaker::chosenTimes(keys, 10, options), c.chosen) << c.spacing << " " << c.count;
    }
    EXPECT_TRUE(FilmstripMaker::chosenTimes({}, 10, {}).empty());
}

// An export-style movie (an index to seek by) and a capture-style fragmented one give the
// strip alike: pictures at keyframes, each showing that very frame.
TEST(FilmstripTest, PicturesShowTheKeyframesAtTheirTimes) {
    ScratchFolder scratch;
    const struct { const char* name; MovieWriterSettings settings; } movies[] = {
        {"export.mp4", MovieWriterSettings::constantRate(320, 200, 30)},
        {"capture.mov", MovieWriterSettings::capture(320, 200)},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.name);
        const fs::path file = scratch.path(m.name);
        writeTenSeconds(file, m.settings);
        const std::atomic<bool> cancel{false};
        const std::optional<Filmstrip> strip = FilmstripMaker::make(file, {}, cancel);
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->thumbHeight, 52);
        EXPECT_EQ(strip->thumbWidth, 84);  // 52 x 1.6, even
        // The encoder puts keyframes where it likes (at most 30 frames apart): a second
        // apart at the least, each picture is the frame shown at its time.
        ASSERT_GE(strip->count(), 5u);
        // Four bytes a pixel and no padding between rows or pictures.
        ASSERT_EQ(strip->pixels.size(), strip->count() * 52 * 84 * 4);
        EXPECT_EQ(strip->times.front(), 0);
        for (std::size_t i = 0; i < strip->count(); ++i) {
            if (i > 0) {
                // The small allowance absorbs rounding in the movie's timestamps.
                EXPECT_GE(strip->times[i], strip->times[i - 1] + 1 - 1e-6) << i;
            }
            // At 30 frames a second, 2 s is frame 60. Rounding matters because a stored time
            // slightly below 2 would be cut down to 59.
            EXPECT_EQ(indexIn(*strip, i), int(std::lround(strip->times[i] * 30))) << i;
            EXPECT_EQ(strip->thumb(i)[3], 255);
        }
        // Keyframes are at most a second apart and the spacing is a second, so the next picture
        // comes within about 2 s. A 10 s movie therefore has one at 8 s or later.
        EXPECT_GE(strip->times.back(), 8.0);
    }
}

TEST(FilmstripTest, MakingStopsWhenCancelled) {
    ScratchFolder scratch;
    const fs::path file = scratch.path("movie.mp4");
    writeTenSeconds(file, MovieWriterSettings::constantRate(320, 200, 30));
    // Set before the work begins, so the result must be no strip at all, not a partial one.
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(FilmstripMaker::make(file, {}, cancel));
}

TEST(FilmstripTest, KeptStripIsReusedUntilTheMovieChanges) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path("recording");
    fs::create_directories(folder);
    const fs::path movie = folder / "movie.mp4";
    writeTenSeconds(movie, MovieWriterSettings::constantRate(320, 200, 30));
    const std::atomic<bool> cancel{false};
    const Filmstrip strip = *FilmstripMaker::make(movie, {}, cancel);

    EXPECT_FALSE(FilmstripCache::load(folder, movie, 52)) << "nothing kept yet";
    FilmstripCache::save(folder, movie, strip);
    EXPECT_TRUE(fs::exists(folder / FilmstripCache::pictureName));
    const std::optional<Filmstrip> loaded = FilmstripCache::load(folder, movie, 52);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, strip);
    EXPECT_FALSE(FilmstripCache::load(folder, movie, 40)) << "another height";

    // Made again after each of these.
    const struct { const char* what; void (*spoil)(const fs::path& folder, const fs::path& movie); } cases[] = {
        {"movie touched", [](const fs::path&, const fs::path& movie) {
             // Only the modification time changes, and by 5 s, enough to show even where file
             // times are coarse.
             fs::last_write_time(movie, fs::last_write_time(movie) + std::chrono::seconds(5));
         }},
        {"movie replaced", [](const fs::path&, const fs::path& movie) {
             writeIndexedMovie(movie, 320, 200, evenTimes(60, 30), MovieWriterSettings::constantRate(320, 200, 30));
         }},
        {"index damaged", [](const fs::path& folder, const fs::path&) {
             // The JSON stops in the middle of a list. Loading has to treat that as nothing kept
             // and not let the parse error escape.
             std::ofstream(folder / FilmstripCache::indexName) << "{\"version\": 1, \"times\": [";
         }},
        {"index from a newer version", [](const fs::path& folder, const fs::path&) {
             std::ifstream in(folder / FilmstripCache::indexName);
             nlohmann::json j = nlohmann::json::parse(in);
             // Everything but the version stays valid, so the version alone must cause the
             // refusal.
             j["version"] = 2;
             std::ofstream(folder / FilmstripCache::indexName) << j.dump();
         }},
        {"picture of another strip", [](const fs::path& folder, const fs::path&) {
             // The index is untouched, so the mismatch has to be noticed from the picture file.
             std::ofstream(folder / FilmstripCache::pictureName, std::ios::app) << "more";
         }},
        {"picture gone", [](const fs::path& folder, const fs::path&) { fs::remove(folder / FilmstripCache::pictureName); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the previous case did to the movie. The save must come after this, because a
        // kept strip is tied to the movie as it stands when saved.
        writeTenSeconds(movie, MovieWriterSettings::constantRate(320, 200, 30));
        FilmstripCache::save(folder, movie, strip);
        // Shows that the strip was usable just before, so the miss below is due to the spoiling
        // alone.
        ASSERT_TRUE(FilmstripCache::load(folder, movie, 52));
        c.spoil(folder, movie);
        EXPECT_FALSE(FilmstripCache::load(folder, movie, 52));
    }
}

}  // namespace
}  // namespace reelwright
