// The preview plays the export's mix: recorded narration and desktop sound with the clicks
// and keys, through edits, noise reduction and volumes, sample for sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "edit/OutputTimeline.h"
#include "preview/BedCache.h"
#include "preview/PreviewSound.h"
#include "render/RecordedSound.h"
#include "render/SoundTrackFixture.h"
#include "sound/SoundMix.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

constexpr double recordingLength = 6;

RecordingSession narratedSession(const fs::path& folder, int desktopChannels) {
    RecordingSession s;
    s.videoURL = folder / "raw.mov";
    s.width = 64;
    s.height = 40;
    for (double t : {0.5, 1.02, 2.5, 4.1, 5.9}) s.clicks.push_back({t, 10, 10});
    std::vector<KeyEvent> keys;
    for (int i = 0; i < 20; ++i) keys.push_back({1.0 + 0.15 * i, KeyKind::regular});
    s.keys = keys;
    // Loud enough with the clicks to reach the clamp.
    s.soundTracks = {writeTrack(folder, {.bursts = {1, 2.4, 4}, .length = 6.6, .burstLength = 0.3, .noise = 0.02})};
    if (desktopChannels)
        s.soundTracks.push_back(writeTrack(
            folder, {.bursts = {1.1, 3}, .length = 6.6, .burstLength = 0.5, .frequency = 440,
                     .channels = desktopChannels, .stem = "desktop"}));
    return s;
}

std::size_t bitMismatches(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]);
    return n;
}

TEST(PreviewMix, ThePreviewPlaysTheExportsMixSampleForSample) {
    ScratchFolder dir;
    Project edited;
    edited.cuts = {{0.8, 1.1}};
    edited.speeds = {{2, 3, Speed::x2}, {3.5, 5, Speed::x4}};
    struct Case {
        const char* what;
        int desktopChannels;
        int exportedChannels;
        Project project;
        void (*settings)(RenderSettings&);
    };
    const Case cases[] = {
        {"narration and clicks", 0, 1, {}, [](RenderSettings&) {}},
        {"with stereo desktop sound", 2, 2, {}, [](RenderSettings&) {}},
        {"cut and sped up, pitch kept", 1, 1, edited, [](RenderSettings&) {}},
        {"cut and sped up, muted", 1, 1, edited, [](RenderSettings& s) { s.muteSpedUpSound = true; }},
        {"noise reduced", 0, 1, {}, [](RenderSettings& s) { s.reduceNoise = true; }},
        // The export leaves the muted stereo track out and is mono; the preview keeps it (to
        // unmute it live) and plays that mono sound on both channels.
        {"volumes and mute", 2, 1, edited,
         [](RenderSettings& s) {
             s.narrationVolume = 0.37;
             s.desktopMuted = true;
             s.keyboardSounds = false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir.path(std::to_string(&c - cases));
        fs::create_directories(folder);
        const RecordingSession session = narratedSession(folder, c.desktopChannels);
        Project project = c.project;
        c.settings(project.settings);
        const std::optional<OutputTimeline> output = OutputTimeline::of(project, session, recordingLength);
        const RecordingSession& heard = output ? output->session : session;
        const TimeMap* map = output ? &output->map : nullptr;
        const double duration = output ? output->duration() : recordingLength;
        const auto frames = std::int64_t(duration * 48000);
        const SoundLevels levels = SoundLevels::of(project.settings);

        // The export's: the tracks it hears, laid whole, mixed in one go.
        const SoundMix exported(heard, duration,
                                std::make_shared<const std::vector<SoundBed>>(
                                    RecordedSound::beds(session, folder, project.settings, map, frames)));
        std::vector<float> whole(std::size_t(exported.length() * exported.channels()));
        exported.mix(0, whole, levels);
        ASSERT_EQ(exported.channels(), c.exportedChannels);
        EXPECT_NE(std::count(whole.begin(), whole.end(), 1.0f), 0) << "the fixture must reach the clamp";

        // The preview's: every track kept (the levels silence them), played in audio buffers.
        BedCache cache(session, folder);
        PreviewSound preview(heard, duration, cache.beds(project.settings, map, frames));
        preview.setLevels(levels);
        ASSERT_EQ(preview.channels(), c.desktopChannels == 2 ? 2 : 1);
        ASSERT_EQ(preview.length(), exported.length());
        std::vector<float> played;
        const auto ch = std::size_t(preview.channels());
        for (std::int64_t p = 0; p < preview.length(); p += 941) {
            std::vector<float> buffer(941 * ch, 123.0f);
            preview.mix(p, buffer);
            played.insert(played.end(), buffer.begin(), buffer.end());
        }
        played.resize(std::size_t(preview.length()) * ch);
        // Each of the preview's channels against the export's (its only one when mono).
        const auto exportedCh = std::size_t(exported.channels());
        for (std::size_t k = 0; k < ch; ++k) {
            std::vector<float> a, b;
            for (std::size_t f = 0; f < std::size_t(preview.length()); ++f) {
                a.push_back(played[f * ch + k]);
                b.push_back(whole[f * exportedCh + std::min(k, exportedCh - 1)]);
            }
            EXPECT_EQ(bitMismatches(a, b), 0u) << "channel " << k;
        }
        EXPECT_TRUE(cache.failure().empty()) << cache.failure();
    }
}

// A look change that leaves the recorded sound alone lays nothing again: the preview keeps
// the very same beds (and so its sound); noise reduction or other edits make new ones.
TEST(PreviewMix, TheBedsAreLaidAgainOnlyWhenWhatTheyHoldChanges) {
    ScratchFolder dir;
    const RecordingSession session = narratedSession(dir.path(""), 0);
    BedCache cache(session, dir.path(""));
    RenderSettings settings;
    const auto first = cache.beds(settings, nullptr, 48000 * 6);
    ASSERT_NE(first, nullptr);
    settings.padding = 0.1;
    settings.narrationVolume = 0.2;
    settings.narrationMuted = true;
    EXPECT_EQ(cache.beds(settings, nullptr, 48000 * 6), first);
    settings.reduceNoise = true;
    const auto quieter = cache.beds(settings, nullptr, 48000 * 6);
    EXPECT_NE(quieter, first);
    Project cut;
    cut.cuts = {{1, 2}};
    const TimeMap map(cut, recordingLength);
    EXPECT_NE(cache.beds(settings, &map, 48000 * 5), quieter);

    RecordingSession silent = session;
    silent.soundTracks.clear();
    EXPECT_EQ(BedCache(silent, dir.path("")).beds(settings, nullptr, 48000), nullptr);
}

}  // namespace
}  // namespace reelwright
