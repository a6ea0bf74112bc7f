#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "edit/Project.h"
#include "edit/TimeMap.h"
#include "render/Renderer.h"
#include "render/SoundTrackFixture.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

void writeCapture(const fs::path& file, double end) {
    MovieWriterSettings s;
    s.container = MovieWriterSettings::Container::mov;
    s.timeScale = 90000;
    s.fragmented = true;
    writeIndexedMovie(file, 64, 40, evenTimes(int(end * 4), 4), s, end);
}

/// A narration (or desktop) track with a 10 ms 1 kHz beep at each of `beeps` (recording seconds).
RecordedSoundTrack writeTrack(const fs::path& folder, const std::vector<double>& beeps, double length,
                              double start = trackStart, const std::string& stem = "microphone") {
    return testing::writeTrack(folder, {.bursts = beeps, .length = length, .start = start, .stem = stem});
}

RecordingSession sessionOf(const fs::path& movie) {
    RecordingSession s;
    s.videoURL = movie;
    s.width = 64;
    s.height = 40;
    s.cursor = {{0, 1, 39}};
    s.keys = std::vector<KeyEvent>{};
    return s;
}

RenderSettings quiet() {
    RenderSettings s;
    s.clickSounds = false;
    s.keyboardSounds = false;
    s.outputWidth = 320;
    s.fps = 10;
    return s;
}

std::vector<float> decodedSound(const fs::path& movie) {
    const std::string raw = run("ffmpeg -v error -i " + quoted(movie) + " -map 0:a -f f32le -ac 1 -ar 48000 - 2>/dev/null");
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

/// Where each beep starts (seconds) and its peak: runs above 0.05 after 0.2 s of quiet.
std::vector<std::pair<double, float>> beepsIn(const std::vector<float>& samples) {
    std::vector<std::pair<double, float>> beeps;
    double last = -1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) < 0.05) continue;
        const double t = double(i) / 48000;
        if (last < 0 || t - last > 0.2) beeps.push_back({t, 0});
        beeps.back().second = std::max(beeps.back().second, std::fabs(samples[i]));
        last = t;
    }
    return beeps;
}

// A narration drifting 2000 ppm against the host lands on the output at the moments it was
// spoken, within 2 ms at 8 s (uncorrected it would be 16 ms off); through edits, what is cut
// is not heard, a sped-up range set to mute is silent, and the rest follows the map. Its volume scales it.
TEST(RecordedSoundTest, TracksPlayAtTheirCaptureTimesThroughTheEditsAndAtTheirVolume) {
    ScratchFolder dir;
    writeCapture(dir.path("raw.mov"), 10);
    RecordingSession session = sessionOf(dir.path("raw.mov"));
    // The beep 1.5 s before the first frame lies before the movie: never heard.
    session.soundTracks = {writeTrack(dir.path(""), {-0.4, 1, 2.5, 4, 6, 8}, 10.6)};

    Project project;
    project.settings = quiet();
    project.cuts = {{2, 3}};
    project.speeds = {{5, 7, Speed::x2}};
    project.zooms = std::vector<Zoom>{};
    project.settings.muteSpedUpSound = true;
    RenderSettings halved = quiet();
    halved.narrationVolume = 0.5;
    struct Case {
        const char* what;
        std::optional<Project> project;
        RenderSettings settings;
        std::vector<double> heard;  ///< output seconds
        float peak;
    };
    const std::vector<Case> cases = {
        {"unedited", std::nullopt, quiet(), {1, 2.5, 4, 6, 8}, 0.5f},
        {"half volume", std::nullopt, halved, {1, 2.5, 4, 6, 8}, 0.25f},
        // Pieces [0, 2] from 0, [3, 5] from 2, [5, 7] at 2x from 4 (muted), [7, 10] from 5.
        {"cut and sped up", project, quiet(), {1, 3, 6}, 0.5f},
    };
    for (const Case& c : cases) {
        const fs::path out = dir.path(std::string(c.what) + ".mp4");
        if (c.project) Renderer(session, *c.project, CursorArt::fallback()).render(out, nullptr);
        else Renderer(session, c.settings, CursorArt::fallback()).render(out, nullptr);
        const auto beeps = beepsIn(decodedSound(out));
        ASSERT_EQ(beeps.size(), c.heard.size()) << c.what;
        for (std::size_t i = 0; i < beeps.size(); ++i) {
            EXPECT_NEAR(beeps[i].first, c.heard[i], 0.002) << c.what << ", beep " << i;
            EXPECT_NEAR(beeps[i].second, c.peak, c.peak * 0.15) << c.what << ", beep " << i;
        }
    }
    EXPECT_TRUE(dir.tmpFiles().empty());
}

// A desktop track that began late and ended early (a source plugged in and out) is heard only
// where it was, at the desktop volume, beside a narration over the whole recording.
TEST(RecordedSoundTest, ATrackCoveringPartOfTheRecordingIsHeardOnlyThere) {
    ScratchFolder dir;
    writeCapture(dir.path("raw.mov"), 8);
    RecordingSession session = sessionOf(dir.path("raw.mov"));
    session.soundTracks = {writeTrack(dir.path(""), {1}, 9), writeTrack(dir.path(""), {4}, 2, origin + 3, "desktop")};
    RenderSettings settings = quiet();
    settings.desktopVolume = 0.5;
    const fs::path out = dir.path("out.mp4");
    Renderer(session, settings, CursorArt::fallback()).render(out, nullptr);
    const auto beeps = beepsIn(decodedSound(out));
    ASSERT_EQ(beeps.size(), 2u);
    EXPECT_NEAR(beeps[0].first, 1, 0.002);
    EXPECT_NEAR(beeps[0].second, 0.5, 0.075);
    EXPECT_NEAR(beeps[1].first, 4, 0.002);
    EXPECT_NEAR(beeps[1].second, 0.25, 0.04);
}

// A recording without sound tracks renders as it always has: listing tracks that never
// started, or whose files are gone, changes no byte; so does a track at volume 0.
TEST(RecordedSoundTest, WithoutPlayableTracksTheExportIsTheSameBytes) {
    ScratchFolder dir;
    writeCapture(dir.path("raw.mov"), 1.5);
    RecordingSession plain = sessionOf(dir.path("raw.mov"));
    plain.clicks = {{0.3, 50, 30}, {1.1, 20, 25}};
    plain.keys = std::vector<KeyEvent>{{0.4, KeyKind::regular}};
    RenderSettings settings = quiet();
    settings.clickSounds = true;
    settings.keyboardSounds = true;
    const auto bytesOf = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const fs::path reference = dir.path("plain.mp4");
    Renderer(plain, settings, CursorArt::fallback()).render(reference, nullptr);
    ASSERT_FALSE(streamOf(probe(reference), "audio").is_null());

    RecordedSoundTrack notStarted;
    notStarted.kind = RecordedSoundTrack::Kind::desktop;
    notStarted.end = RecordedSoundTrack::End::notStarted;
    notStarted.reason = "No sound server is running (Connection refused).";
    RecordedSoundTrack gone;
    gone.file = "microphone.flac";
    gone.timing = "microphone.timing";
    gone.origin = origin;
    RecordingSession listed = plain;
    listed.soundTracks = {notStarted, gone};
    const fs::path out = dir.path("listed.mp4");
    Renderer(listed, settings, CursorArt::fallback()).render(out, nullptr);
    EXPECT_EQ(bytesOf(out), bytesOf(reference)) << "tracks not there";

    RecordingSession muted = plain;
    muted.soundTracks = {writeTrack(dir.path(""), {0.5}, 2)};
    RenderSettings silentNarration = settings;
    silentNarration.narrationVolume = 0;
    Renderer(muted, silentNarration, CursorArt::fallback()).render(out, nullptr);
    EXPECT_EQ(bytesOf(out), bytesOf(reference)) << "volume 0";
}

std::vector<float> decodedChannels(const fs::path& movie, int channels) {
    const std::string raw = run("ffmpeg -v error -i " + quoted(movie) + " -map 0:a -f f32le -ac " +
                                std::to_string(channels) + " -ar 48000 - 2>/dev/null");
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

/// The frequency of the tone in [from, from + length) seconds, by its zero crossings.
double frequencyIn(const std::vector<float>& samples, double from, double length) {
    const auto a = std::size_t(from * 48000), b = std::min(samples.size(), std::size_t((from + length) * 48000));
    int crossings = 0;
    for (std::size_t i = a + 1; i < b; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0 / length;
}

double rms(const std::vector<float>& samples, double from, double to) {
    double sum = 0;
    const auto a = std::size_t(from * 48000), b = std::min(samples.size(), std::size_t(to * 48000));
    for (std::size_t i = a; i < b; ++i) sum += double(samples[i]) * samples[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

// 200 ms tone bursts through cuts and speeds: each lands where its moment plays in the output;
// sped up at any factor it plays shorter at its own pitch (time-stretched), or not at all when
// sped-up sound is muted; a cut through a burst leaves its rest, starting where the cut ends.
TEST(RecordedSoundTest, ToneBurstsLandWhereTheEditsPutThemAndKeepTheirPitchWhenSpedUp) {
    ScratchFolder dir;
    writeCapture(dir.path("raw.mov"), 10);
    RecordingSession session = sessionOf(dir.path("raw.mov"));
    session.soundTracks = {testing::writeTrack(dir.path(""), {.bursts = {1, 3, 5.5, 8.5}, .length = 10.6, .burstLength = 0.2})};
    struct Case {
        const char* what;
        std::vector<TimeRange> cuts;
        std::vector<SpeedRange> speeds;
        bool muteSpedUp;
        std::vector<double> heard;  ///< output seconds
        std::vector<double> lengths; ///< seconds each burst lasts
        /// How early a stretched burst may begin: the stretcher's overlapping windows blend
        /// a little of it into what comes before, more with each 2x stage of the chain.
        double stretchedEarly = 0.016;
    };
    const std::vector<Case> cases = {
        {"unedited", {}, {}, false, {1, 3, 5.5, 8.5}, {0.2, 0.2, 0.2, 0.2}},
        {"a cut", {{2, 4}}, {}, false, {1, 3.5, 6.5}, {0.2, 0.2, 0.2}},
        {"a cut through a burst's start", {{0.9, 1.05}}, {}, false, {0.9, 2.85, 5.35, 8.35}, {0.15, 0.2, 0.2, 0.2}},
        {"1.5x", {}, {{5, 8, Speed::x1_5}}, false, {1, 3, 5 + 0.5 / 1.5, 7.5}, {0.2, 0.2, 0.2 / 1.5, 0.2}},
        {"2x", {}, {{5, 7, Speed::x2}}, false, {1, 3, 5.25, 7.5}, {0.2, 0.2, 0.1, 0.2}},
        {"4x", {}, {{5, 7, Speed::x4}}, false, {1, 3, 5.125, 7}, {0.2, 0.2, 0.05, 0.2}},
        {"8x", {}, {{4, 8, Speed::x8}}, false, {1, 3, 4.1875, 5}, {0.2, 0.2, 0.025, 0.2}, 0.032},
        {"2x muted", {}, {{5, 7, Speed::x2}}, true, {1, 3, 7.5}, {0.2, 0.2, 0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        project.settings = quiet();
        project.settings.muteSpedUpSound = c.muteSpedUp;
        project.cuts = c.cuts;
        project.speeds = c.speeds;
        project.zooms = std::vector<Zoom>{};
        const fs::path out = dir.path(std::string(c.what) + ".mp4");
        Renderer(session, project, CursorArt::fallback()).render(out, nullptr);
        const std::vector<float> sound = decodedSound(out);
        const auto bursts = beepsIn(sound);
        ASSERT_EQ(bursts.size(), c.heard.size());
        for (std::size_t i = 0; i < bursts.size(); ++i) {
            const bool stretched = c.lengths[i] < 0.2 && !c.cuts.size();
            if (stretched) {
                EXPECT_LE(bursts[i].first, c.heard[i] + 0.002) << "burst " << i;
                EXPECT_GE(bursts[i].first, c.heard[i] - c.stretchedEarly) << "burst " << i;
            } else {
                EXPECT_NEAR(bursts[i].first, c.heard[i], 0.002) << "burst " << i;
            }
            EXPECT_NEAR(bursts[i].second, 0.5, 0.15) << "burst " << i;
            // Its pitch, over its middle half: the recorded 1 kHz, however fast it plays.
            EXPECT_NEAR(frequencyIn(sound, c.heard[i] + c.lengths[i] / 4, c.lengths[i] / 2), 1000, 60) << "burst " << i;
            // And its length: quiet again soon after it should end.
            EXPECT_LT(rms(sound, c.heard[i] + c.lengths[i] + 0.02, c.heard[i] + c.lengths[i] + 0.1), 0.01) << "burst " << i;
        }
    }
}

// The export is stereo when a recorded track is, mono otherwise; a stereo track keeps its two
// channels apart (the fixture's right channel is at half the left's level).
TEST(RecordedSoundTest, TheExportIsStereoWhenARecordedTrackIs) {
    ScratchFolder dir;
    writeCapture(dir.path("raw.mov"), 3);
    struct Case {
        const char* what;
        int narrationChannels;  ///< 0: no narration
        int desktopChannels;    ///< 0: no desktop sound
        int exported;
    };
    const Case cases[] = {
        {"mono narration", 1, 0, 1},
        {"stereo narration", 2, 0, 2},
        {"mono narration, stereo desktop sound", 1, 2, 2},
        {"clicks alone", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSession session = sessionOf(dir.path("raw.mov"));
        session.clicks = {{2.5, 10, 10}};
        if (c.narrationChannels)
            session.soundTracks.push_back(testing::writeTrack(
                dir.path(""), {.bursts = {1}, .length = 3.6, .burstLength = 0.1, .channels = c.narrationChannels}));
        if (c.desktopChannels)
            session.soundTracks.push_back(testing::writeTrack(dir.path(""), {.bursts = {1.5}, .length = 3.6, .burstLength = 0.1,
                                                                            .channels = c.desktopChannels, .stem = "desktop"}));
        RenderSettings settings = quiet();
        settings.clickSounds = true;
        const fs::path out = dir.path(std::string(c.what) + ".mp4");
        Renderer(session, settings, CursorArt::fallback()).render(out, nullptr);
        const nlohmann::json audio = streamOf(probe(out), "audio");
        ASSERT_FALSE(audio.is_null());
        EXPECT_EQ(audio["channels"].get<int>(), c.exported);
        EXPECT_EQ(audio["sample_rate"].get<std::string>(), "48000");
        EXPECT_EQ(audio["codec_name"].get<std::string>(), "aac");
        if (c.narrationChannels == 2) {
            const std::vector<float> both = decodedChannels(out, 2);
            float left = 0, right = 0;
            // Over the burst alone (the click is mono, alike on both).
            for (std::size_t i = 2 * 48000; i + 1 < both.size() && i < 2 * 52800; i += 2) {
                left = std::max(left, std::fabs(both[i]));
                right = std::max(right, std::fabs(both[i + 1]));
            }
            EXPECT_NEAR(left, 0.5, 0.06);
            EXPECT_NEAR(right, 0.25, 0.04);
        }
    }
}

// "Reduce background noise" lowers the steady hiss between a narration's words well below
// where it was, and leaves the words (tone bursts) nearly as loud.
TEST(RecordedSoundTest, NoiseReductionLowersTheNoiseFloorOfTheNarration) {
    ScratchFolder dir;
    writeCapture(dir.path("raw.mov"), 6);
    RecordingSession session = sessionOf(dir.path("raw.mov"));
    session.soundTracks = {testing::writeTrack(
        dir.path(""), {.bursts = {1, 3, 5}, .length = 6.6, .burstLength = 0.3, .noise = 0.03})};
    RenderSettings plain = quiet();
    RenderSettings reduced = quiet();
    reduced.reduceNoise = true;
    Renderer(session, plain, CursorArt::fallback()).render(dir.path("plain.mp4"), nullptr);
    Renderer(session, reduced, CursorArt::fallback()).render(dir.path("reduced.mp4"), nullptr);
    const std::vector<float> before = decodedSound(dir.path("plain.mp4"));
    const std::vector<float> after = decodedSound(dir.path("reduced.mp4"));
    // The noise between the second and third burst, once the denoiser has measured it.
    const double noiseBefore = rms(before, 3.6, 4.8), noiseAfter = rms(after, 3.6, 4.8);
    EXPECT_GT(noiseBefore, 0.01);
    EXPECT_LT(noiseAfter, noiseBefore / 4) << "at least 12 dB quieter";
    const double wordBefore = rms(before, 3.05, 3.25), wordAfter = rms(after, 3.05, 3.25);
    EXPECT_GT(wordAfter, 0.7 * wordBefore);
}

}  // namespace
}  // namespace reelwright
