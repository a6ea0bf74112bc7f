// The preview's sound: the same samples as the exported track, span by span, and the
// click and key switches taking effect from the next span mixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "preview/PreviewSound.h"
#include "sound/InputSounds.h"

namespace reelwright {
namespace {

using InputSounds::Hit;

constexpr std::int64_t rate = InputSounds::sampleRate;

/// A session typing and clicking across the one-second seams of the export's chunks, with
/// overlaps dense enough to clamp, a click and a key starting on the same sample (their order
/// matters to the float sum) and events outside [0, duration).
RecordingSession busySession() {
    RecordingSession s;
    s.width = 1920;
    s.height = 1080;
    for (double t : {-0.2, 0.1, 0.98, 0.99, 1.0, 1.5, 1.96, 2.5, 2.5, 2.51, 3.9, 4.2})
        s.clicks.push_back({t, 100, 200});
    std::vector<KeyEvent> keys;
    const KeyKind kinds[] = {KeyKind::regular, KeyKind::space, KeyKind::regular, KeyKind::enter,
                             KeyKind::regular, KeyKind::delete_, KeyKind::regular};
    for (int i = 0; i < 70; ++i) keys.push_back({0.3 + 0.045 * i, kinds[i % 7]});  // 0.3 ... 3.4 s
    keys.push_back({1.5, KeyKind::space});    // the same start as a click
    keys.push_back({1.0, KeyKind::enter});
    for (int i = 0; i < 6; ++i) keys.push_back({2.0 + 0.001 * i, KeyKind::regular});  // a pile-up past 1
    keys.push_back({-0.01, KeyKind::regular});
    keys.push_back({4.5, KeyKind::regular});
    s.keys = keys;
    return s;
}

constexpr double busyDuration = 4.0;

/// What the export mixes for the session with the given sounds on (see Renderer).
std::vector<Hit> exportHits(const RecordingSession& s, bool clicks, bool keys) {
    std::vector<Hit> hits;
    if (clicks) {
        auto c = InputSounds::clickHits(s);
        hits.insert(hits.end(), c.begin(), c.end());
    }
    if (keys) {
        auto k = InputSounds::keyHits(s);
        hits.insert(hits.end(), k.begin(), k.end());
    }
    return hits;
}

/// The exported track in one buffer: mixTrack's chunks one after the other.
std::vector<float> exportedTrack(const std::vector<Hit>& hits, double duration) {
    std::vector<float> track;
    InputSounds::mixTrack(hits, duration, [&](std::span<const float> chunk) {
        track.insert(track.end(), chunk.begin(), chunk.end());
    });
    return track;
}

/// Samples [first, first + n) of a whole track, silence outside it.
std::vector<float> slice(const std::vector<float>& track, std::int64_t first, std::int64_t n) {
    std::vector<float> out(std::size_t(n), 0.0f);
    for (std::int64_t i = 0; i < n; ++i)
        if (first + i >= 0 && first + i < std::int64_t(track.size())) out[std::size_t(i)] = track[std::size_t(first + i)];
    return out;
}

std::vector<float> previewSpan(const PreviewSound& sound, std::int64_t first, std::int64_t n) {
    std::vector<float> out(std::size_t(n), 123.0f);  // garbage that mix must overwrite
    sound.mix(first, out);
    return out;
}

/// How many samples differ in their bits (a length mismatch counts the longer length).
std::size_t bitMismatches(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]);
    return n;
}

double energy(std::span<const float> v, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) e += double(v[i]) * v[i];
    return e;
}

TEST(PreviewSound, LengthIsTheExportedTracksLength) {
    const RecordingSession s = busySession();
    for (double d : {busyDuration, 0.05, 0.0, 2.00001}) {
        const PreviewSound sound(s, d);
        EXPECT_EQ(sound.length(), std::int64_t(exportedTrack({}, d).size())) << d;
    }
    EXPECT_THROW(PreviewSound(s, std::nan("")), std::invalid_argument);
}

TEST(PreviewSound, SpansEqualTheExportedTrackSampleForSample) {
    const RecordingSession s = busySession();
    const std::vector<float> track = exportedTrack(exportHits(s, true, true), busyDuration);
    ASSERT_EQ(track.size(), std::size_t(busyDuration * rate));
    ASSERT_EQ(*std::max_element(track.begin(), track.end()), 1.0f) << "the fixture must reach the clamp";
    const PreviewSound sound(s, busyDuration);

    struct Case {
        const char* name;
        std::int64_t first, n;
    };
    const Case cases[] = {
        {"the whole track at once", 0, std::int64_t(track.size())},
        {"across the first chunk seam", rate - 37, 101},
        {"across the second seam, inside the pile-up's neighbourhood", 2 * rate - 2400, 4800},
        {"the click and the key on the same sample", std::int64_t(1.5 * rate) - 5, 960},
        {"the clamped pile-up", 2 * rate, 2000},
        {"one sample", 99999, 1},
        {"from before the start", -500, 1000},
        {"over the end", std::int64_t(track.size()) - 300, 1000},
        {"wholly past the end", std::int64_t(track.size()) + 10, 64},
        {"wholly before the start", -5000, 4000},
        {"an empty span", 1234, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bitMismatches(previewSpan(sound, c.first, c.n), slice(track, c.first, c.n)), 0u);
    }

    // Arbitrary spans, and the track played through in audio buffers of several sizes.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::int64_t> start(-2000, std::int64_t(track.size()) + 2000);
    std::uniform_int_distribution<std::int64_t> size(1, 30000);
    for (int i = 0; i < 300; ++i) {
        const std::int64_t first = start(random), n = size(random);
        ASSERT_EQ(bitMismatches(previewSpan(sound, first, n), slice(track, first, n)), 0u)
            << "span " << first << " + " << n;
    }
    for (std::int64_t buffer : {441, 960, 1024, 2400}) {
        std::vector<float> played;
        for (std::int64_t p = 0; p < std::int64_t(track.size()); p += buffer) {
            const auto b = previewSpan(sound, p, buffer);
            played.insert(played.end(), b.begin(), b.end());
        }
        played.resize(track.size());
        EXPECT_EQ(bitMismatches(played, track), 0u) << "buffers of " << buffer;
    }
}

TEST(PreviewSound, ATrackSwitchedOffLeavesTheOtherTracksExportedSamples) {
    const RecordingSession s = busySession();
    PreviewSound sound(s, busyDuration);
    const auto n = std::int64_t(busyDuration * rate);

    sound.setVolumes(1, 0);
    EXPECT_EQ(sound.clickVolume(), 1.0f);
    EXPECT_EQ(sound.keyVolume(), 0.0f);
    EXPECT_EQ(bitMismatches(previewSpan(sound, 0, n), exportedTrack(exportHits(s, true, false), busyDuration)), 0u)
        << "keyboard off: the clicks alone, as an export with key sounds off";

    sound.setVolumes(0, 1);
    EXPECT_EQ(bitMismatches(previewSpan(sound, 0, n), exportedTrack(exportHits(s, false, true), busyDuration)), 0u)
        << "clicks off: the keys alone, clamped on their own";

    sound.setVolumes(0, 0);
    const auto silent = previewSpan(sound, 0, n);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));

    sound.setVolumes(1, 1);
    EXPECT_EQ(bitMismatches(previewSpan(sound, 0, n), exportedTrack(exportHits(s, true, true), busyDuration)), 0u);

    // Levels stay in [0, 1].
    sound.setVolumes(7, -2);
    EXPECT_EQ(sound.clickVolume(), 1.0f);
    EXPECT_EQ(sound.keyVolume(), 0.0f);
    sound.setVolumes(std::nanf(""), 1);
    EXPECT_EQ(sound.clickVolume(), 0.0f);
}

TEST(PreviewSound, SwitchingKeysOffSilencesThemWithinOneBufferWhileClicksKeepTheirLevel) {
    // Clicks every half second over steady typing; the keys go off at 1.2 s of playback.
    RecordingSession s;
    for (int i = 0; i < 6; ++i) s.clicks.push_back({0.25 + 0.5 * i, 10, 10});
    std::vector<KeyEvent> keys;
    for (int i = 0; i < 30; ++i) keys.push_back({0.1 * i, KeyKind::regular});
    s.keys = keys;
    const double duration = 3.0;
    const auto all = exportedTrack(exportHits(s, true, true), duration);
    const auto clicksOnly = exportedTrack(exportHits(s, true, false), duration);

    PreviewSound sound(s, duration);
    constexpr std::int64_t buffer = rate / 20;  // 50 ms, the largest audio buffer the preview uses
    const std::int64_t switchAt = std::int64_t(1.2 * rate);
    std::vector<float> played;
    for (std::int64_t p = 0; p < std::int64_t(all.size()); p += buffer) {
        if (p == switchAt) sound.setVolumes(1, 0);  // between two buffers, as the GUI does it
        const auto b = previewSpan(sound, p, buffer);
        played.insert(played.end(), b.begin(), b.end());
    }
    ASSERT_EQ(played.size(), all.size());

    // Up to the switch: the full mix; from the next buffer on: the clicks alone, exactly.
    EXPECT_EQ(bitMismatches(slice(played, 0, switchAt), slice(all, 0, switchAt)), 0u);
    const std::int64_t rest = std::int64_t(all.size()) - switchAt;
    EXPECT_EQ(bitMismatches(slice(played, switchAt, rest), slice(clicksOnly, switchAt, rest)), 0u);

    // Heard as levels: between clicks (a click lasts 0.13 s, so e.g. 1.40 ... 1.74 s) typing
    // was loud before the switch and is gone after it; each click after it keeps its energy of the export's click track.
    const auto at = [](double t) { return std::size_t(t * rate); };
    EXPECT_GT(energy(played, at(0.90), at(1.24)), 1.0) << "typing before the switch";
    EXPECT_EQ(energy(played, at(1.40), at(1.74)), 0.0) << "no typing after it";
    const double oneClick = energy(InputSounds::mouseClick(), 0, InputSounds::mouseClick().size());
    for (double t : {1.25, 1.75, 2.25, 2.75}) {
        const double e = energy(played, at(t), at(t) + InputSounds::mouseClick().size());
        EXPECT_NEAR(e, oneClick, 1e-6 * oneClick) << "the click at " << t << " s keeps its level";
    }

    // And on again from the next buffer.
    sound.setVolumes(1, 1);
    EXPECT_EQ(bitMismatches(previewSpan(sound, switchAt, buffer), slice(all, switchAt, buffer)), 0u);
}

TEST(PreviewSound, SwitchesFromAnotherThreadApplyToWholeBuffers) {
    // An audio thread mixes 20 ms buffers while this thread flips the keyboard sounds: every
    // buffer is either the full mix or the clicks alone, never a torn mixture, and the
    // buffers after the last switch follow it.
    const RecordingSession s = busySession();
    const auto all = exportedTrack(exportHits(s, true, true), busyDuration);
    const auto clicksOnly = exportedTrack(exportHits(s, true, false), busyDuration);
    PreviewSound sound(s, busyDuration);
    constexpr std::int64_t buffer = 960;
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0, full = 0, clicks = 0, rounds = 0;
    std::thread audio([&] {
        while (!stop) {
            for (std::int64_t p = std::int64_t(0.9 * rate); p < std::int64_t(2.6 * rate); p += buffer) {
                const auto b = previewSpan(sound, p, buffer);
                const bool isFull = bitMismatches(b, slice(all, p, buffer)) == 0;
                const bool isClicks = bitMismatches(b, slice(clicksOnly, p, buffer)) == 0;
                // Some buffers hold no key at all and are both.
                if (!isFull && !isClicks) ++torn;
                if (isFull && !isClicks) ++full;
                if (isClicks && !isFull) ++clicks;
            }
            ++rounds;
        }
    });
    for (int i = 0; i < 2000 || rounds < 3; ++i) {
        sound.setVolumes(1, float(i % 2));
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(full + clicks, 0);
}

}  // namespace
}  // namespace reelwright
