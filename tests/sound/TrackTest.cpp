// Placing hits on a track: the exact mix in one-second chunks, and the AAC file it becomes.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <vector>

#include "media/MediaError.h"
#include "sound/InputSounds.h"
#include "SoundTestSupport.h"

namespace reelwright {
namespace {

using InputSounds::Hit;
using namespace soundtest;

// What the mixer delivered: the size of each chunk in call order, kept beside the joined samples
// so that a test can check the seams as well as the sound.
struct Mixed {
    std::vector<std::size_t> chunkSizes;
    std::vector<float> samples;  ///< the chunks one after the other
};

// Gathers the chunks passed to the callback into one buffer. The samples are copied because a span
// only points at memory owned elsewhere.
Mixed mix(const std::vector<Hit>& hits, double duration) {
    Mixed m;
    InputSounds::mixTrack(hits, duration, [&](std::span<const float> chunk) {
        m.chunkSizes.push_back(chunk.size());
        m.samples.insert(m.samples.end(), chunk.begin(), chunk.end());
    });
    return m;
}

/// The whole track in one buffer, the plain way: filter, stable sort, add, clamp.
std::vector<float> referenceMix(std::vector<Hit> hits, double duration) {
    // The length is raised to at least 0.1 s and cut to whole samples: a duration of 0.05 gives
    // 4800 samples, 1.00001 gives 48000.
    std::vector<float> track(std::size_t(std::max(duration, 0.1) * 48000), 0.0f);
    // Compares with the duration as given, not the raised one. The test is written as a negated
    // "in range" so that a NaN time, for which both comparisons are false, is erased too.
    std::erase_if(hits, [&](const Hit& h) { return !(h.time >= 0 && h.time < duration); });
    // Float addition depends on order in its last bits, so the order of adding is part of the
    // expected result. Hits are ordered by start sample, and those sharing a start sample keep the
    // order they were given in.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return long(a.time * 48000) < long(b.time * 48000); });
    for (const Hit& h : hits) {
        const std::size_t start = std::size_t(h.time * 48000);
        // The second bound cuts a sound off at the end of the track instead of growing it.
        for (std::size_t k = 0; k < h.sound.size() && start + k < track.size(); ++k) track[start + k] += h.sound[k];
    }
    // Clamping waits until all hits are added; doing it earlier would change sums in which later
    // hits bring the level back down.
    for (float& s : track) s = std::clamp(s, -1.0f, 1.0f);
    return track;
}

// Counts samples that differ in any bit, which is stricter than ==, as 0.0 and -0.0 count as
// different. Buffers of unequal length start at the longer length, so they can never yield 0.
std::size_t bitMismatches(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]);
    return n;
}

const std::vector<float> constant06(4800, 0.6f);   // 0.1 s at 0.6: two of them overlap past 1
const std::vector<float> constantM06(4800, -0.6f);

// With no hits, only the splitting is tested: 2.5 s is 120000 samples, so two full chunks of 48000
// and a rest of 24000. A duration of exactly 1.0 must not be followed by an empty chunk, which
// comparing the whole size list would reveal.
TEST(InputSoundsMix, ChunksAndLengths) {
    struct Case {
        const char* name;
        double duration;
        std::vector<std::size_t> chunks;
    };
    const Case cases[] = {
        {"a short track is one short chunk", 0.5, {24000}},
        {"exactly one second", 1.0, {48000}},
        {"the last chunk is the rest", 2.5, {48000, 48000, 24000}},
        {"below 0.1 s the track is raised to 0.1 s", 0.05, {4800}},
        {"a zero duration still gives 0.1 s", 0.0, {4800}},
        {"a negative duration too", -3.0, {4800}},
        {"whole part of the sample count", 1.00001, {48000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mixed m = mix({}, c.duration);
        EXPECT_EQ(m.chunkSizes, c.chunks);
        EXPECT_TRUE(std::all_of(m.samples.begin(), m.samples.end(), [](float s) { return s == 0.0f; }))
            << "no hits: a silent track of the full length";
    }
}

// Compares the chunked mix with the plain whole-track one, so a sound crossing a seam must
// continue in the next chunk at the very sample where it stopped.
TEST(InputSoundsMix, MatchesTheWholeTrackMixSampleForSample) {
    const auto click = InputSounds::mouseClick();
    const auto key = InputSounds::regularKeys()[2];
    struct Case {
        const char* name;
        std::vector<Hit> hits;
        double duration;
    };
    // Seams lie at multiples of 48000 samples. The hits at 0.995 and 0.999 start at about 47760
    // and 47952, just before the first one, and 1.99 starts at about 95520, just before the second
    // at 96000.
    const Case cases[] = {
        {"a click 0.1 s before the one-second mark runs on into the next chunk", {{0.9, click}}, 2.0},
        {"hits across several seams, unsorted, overlapping",
         {{2.98, key}, {0.995, click}, {0.999, key}, {1.99, click}, {0.3, click}}, 3.2},
        {"two clicks 0.01 s apart add up", {{0.5, click}, {0.51, click}}, 1.0},
        {"a hit 0.05 s before the end is cut off there", {{1.45, key}}, 1.5},
        {"hits at the end, past it and before 0 are dropped", {{1.5, click}, {1.7, click}, {-0.05, click}, {0.0, key}}, 1.5},
        {"a short call keeps its 0.1 s but drops a hit at 0.07 s", {{0.07, click}, {0.01, key}}, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mixed m = mix(c.hits, c.duration);
        EXPECT_EQ(bitMismatches(m.samples, referenceMix(c.hits, c.duration)), 0u);
    }
}

// Infinity and NaN have no sample count, so they must throw. Negative infinity is among them,
// although a finite negative duration is accepted and raised to 0.1 s.
TEST(InputSoundsMix, RejectsDurationsWithoutALength) {
    for (double d : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_THROW(mix({}, d), std::invalid_argument) << d;
}

TEST(InputSoundsMix, FilterUsesTheUnraisedDuration) {
    const std::vector<float> one(10, 0.5f);
    // 0.07 s lies inside the 0.1 s track, but after the 0.05 s the caller asked for.
    EXPECT_EQ(mix({{0.07, one}}, 0.05).samples[3360], 0.0f);
    // 0.04 s is before the requested end of 0.05 s, so the hit is kept and starts at sample 1920
    // (0.04 × 48000).
    EXPECT_EQ(mix({{0.04, one}}, 0.05).samples[1920], 0.5f);
    // Exactly at the duration is already past it; just before it is kept.
    EXPECT_EQ(mix({{1.0, one}}, 1.0).samples.back(), 0.0f);
    // The hit starts about five samples before the end, so roughly half of its ten samples fit and
    // the track's last sample is still covered.
    EXPECT_EQ(mix({{(48000.0 - 5) / 48000.0, one}}, 1.0).samples.back(), 0.5f);
    EXPECT_EQ(mix({{std::nan(""), one}}, 1.0).samples[0], 0.0f) << "a time that is no number is dropped";
}

TEST(InputSoundsMix, OverlapsAddAndClampToPlusMinusOne) {
    // Each sound lasts 4800 samples and the second starts at 2400, so they overlap from 2400 to
    // 4799. The second alone goes on to 7199, and silence follows.
    const Mixed up = mix({{0.0, constant06}, {0.05, constant06}}, 0.3);
    EXPECT_FLOAT_EQ(up.samples[100], 0.6f);    // one hit only
    EXPECT_EQ(up.samples[2400], 1.0f);         // 1.2 clamped
    EXPECT_FLOAT_EQ(up.samples[5000], 0.6f);   // the first has ended
    EXPECT_EQ(up.samples[8000], 0.0f);
    const Mixed down = mix({{0.0, constantM06}, {0.0, constantM06}}, 0.3);
    EXPECT_EQ(down.samples[0], -1.0f);
    // The clamp acts on the sum, not on each hit: +0.6 and -0.6 cancel, they don't saturate.
    const Mixed both = mix({{0.0, constant06}, {0.0, constant06}, {0.0, constantM06}}, 0.3);
    // 0.6 + 0.6 - 0.6 gives 0.6. Clamping after each addition would give 1.0 - 0.6 = 0.4 instead,
    // so this value tells the two apart.
    EXPECT_FLOAT_EQ(both.samples[10], 0.6f);
}

TEST(InputSoundsTrackFile, IsMonoAAC48kOfTheTrackLength) {
    TempDir dir;
    struct Case {
        const char* name;
        double duration;
        double expectedSeconds;
    };
    // Both cases write to the same path, so the second also replaces the first one's file.
    const Case cases[] = {
        {"silent track of 2.5 s (no hits)", 2.5, 2.5},
        {"raised to 0.1 s", 0.05, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "track.m4a";
        InputSounds::writeTrack({}, c.duration, file);
        const auto probed = probe(file);
        const auto audio = streams(probed, "audio");
        ASSERT_EQ(audio.size(), 1u);
        ASSERT_EQ(probed.at("streams").size(), 1u);
        EXPECT_EQ(audio[0].at("codec_name"), "aac");
        EXPECT_EQ(audio[0].at("sample_rate"), "48000");
        EXPECT_EQ(audio[0].at("channels"), 1);
        // The stated duration must be the track's own length, not that length rounded up to whole
        // encoder frames.
        EXPECT_NEAR(number(audio[0].at("duration")), c.expectedSeconds, 1e-6);
        EXPECT_NE(probed.at("format").at("format_name").get<std::string>().find("mp4"), std::string::npos);
        const auto samples = decodeAudio(file);
        // 2.5 s is 120000 samples, which is no multiple of the 1024 samples in an AAC frame, so
        // the decoded sound may run a little past the track.
        const auto expected = std::size_t(c.expectedSeconds * 48000);
        EXPECT_GE(samples.size(), expected);
        EXPECT_LT(samples.size(), expected + 1024) << "at most one encoder frame of padding";
        EXPECT_LT(*std::max_element(samples.begin(), samples.end(),
                                    [](float a, float b) { return std::fabs(a) < std::fabs(b); }),
                  1e-4f);
    }
}

TEST(InputSoundsTrackFile, CarriesTheMixedSoundsAtTheirTimes) {
    TempDir dir;
    const auto file = dir / "clicks.m4a";
    // Sounds over both chunk seams and a dense stretch of typing.
    std::vector<Hit> hits = {{0.97, InputSounds::spaceKey()}, {1.95, InputSounds::mouseClick()}};
    // Forty keys 0.02 s apart, from 2.0 to 2.78 s, cycling through the first six regular keys.
    for (int i = 0; i < 40; ++i) hits.push_back({2.0 + 0.02 * i, InputSounds::regularKeys()[std::size_t(i % 6)]});
    InputSounds::writeTrack(hits, 3.0, file);

    const auto decoded = decodeAudio(file);
    const auto expected = referenceMix(hits, 3.0);
    // The ratio below indexes both buffers up to the expected length, so a shorter decode has to
    // stop the test here. A longer one is fine because of the padding.
    ASSERT_GE(decoded.size(), expected.size());
    // AAC is lossy: compare by signal-to-error ratio, overall and around the chunk seams,
    // where a gap or a repeated stretch would stand out at once.
    const auto snr = [&](std::size_t from, std::size_t to) {
        double signal = 0, error = 0;
        for (std::size_t i = from; i < to; ++i) {
            signal += double(expected[i]) * expected[i];
            error += (double(decoded[i]) - expected[i]) * (double(decoded[i]) - expected[i]);
        }
        // In decibels: a result above 15 means the error energy is less than about 1/32 of the
        // signal's. Samples are compared index by index, so a shift in time lowers the result as
        // well.
        return 10 * std::log10(signal / error);
    };
    EXPECT_GT(snr(0, expected.size()), 15.0);
    // A window of 1000 samples on each side of the seam at 48000; the next line does the same at
    // 96000. A fault this short could vanish in the overall ratio.
    EXPECT_GT(snr(47000, 49000), 15.0);
    EXPECT_GT(snr(95000, 97000), 15.0);
}

TEST(InputSoundsTrackFile, ReplacesAnEarlierFileAndReportsUnwritableTargets) {
    TempDir dir;
    const auto file = dir / "old.m4a";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the track is written over it.
    std::ofstream(file) << "not a sound file";
    const std::vector<Hit> hits = {{0.2, InputSounds::mouseClick()}};
    InputSounds::writeTrack(hits, 1.0, file);
    EXPECT_EQ(streams(probe(file), "audio").size(), 1u);

    const auto missingFolder = dir / "no such folder" / "track.m4a";
    try {
        InputSounds::writeTrack({}, 1.0, missingFolder);
        FAIL() << "writing into a missing folder succeeded";
    } catch (const MediaError& e) {
        // The message must name the target and carry the system's reason, so that a failed write
        // can be understood from the text alone.
        EXPECT_NE(std::string(e.what()).find(missingFolder.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(missingFolder));
}

TEST(InputSoundsTemporaryURL, FreshUpperCaseUUIDNamesInTheTemporaryFolder) {
    // The pattern fixes the version digit to 4 and the variant digit to 8, 9, A or B, as in a
    // random UUID, and allows no lower-case hex digits.
    const std::regex name("Reelwright-clicks-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.m4a");
    std::set<std::filesystem::path> seen;
    for (int i = 0; i < 50; ++i) {
        const auto url = InputSounds::temporaryURL("clicks");
        EXPECT_EQ(url.parent_path(), std::filesystem::temp_directory_path());
        EXPECT_TRUE(std::regex_match(url.filename().string(), name)) << url;
        EXPECT_FALSE(std::filesystem::exists(url)) << "only a name; nothing is created";
        seen.insert(url);
    }
    // The set drops duplicates, so a size of 50 proves that no name came twice.
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_TRUE(InputSounds::temporaryURL("sounds").filename().string().starts_with("Reelwright-sounds-"));
}

}  // namespace
}  // namespace reelwright
