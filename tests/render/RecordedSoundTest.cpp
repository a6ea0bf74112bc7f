#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "edit/Project.h"
#include "edit/TimeMap.h"
#include "media/FlacFileWriter.h"
#include "render/Renderer.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

constexpr double cardRate = 48000 * 1.002;  // the card runs 2000 ppm fast against the host
constexpr double origin = 100.0;            // host time of the movie's first frame
constexpr double trackStart = 99.5;         // the sound started half a second before it
constexpr double latency = 0.01;

void writeCapture(const fs::path& file, double end) {
    MovieWriterSettings s;
    s.container = MovieWriterSettings::Container::mov;
    s.timeScale = 90000;
    s.fragmented = true;
    writeIndexedMovie(file, 64, 40, evenTimes(int(end * 4), 4), s, end);
}

/// A track as the recorder leaves it ("<stem>.flac", begun at host time `start`), with a
/// 10 ms 1 kHz beep at each of `beeps` (recording seconds) at half of full scale: its samples
/// run at `cardRate` against the host clock, which its timing marks (one per half second) say.
RecordedSoundTrack writeTrack(const fs::path& folder, const std::vector<double>& beeps, double length,
                              double start = trackStart, const std::string& stem = "microphone") {
    const auto samples = std::int64_t(length * cardRate);
    std::vector<std::int16_t> sound(std::size_t(samples), 0);
    for (double beep : beeps) {
        const auto first = std::int64_t((origin + beep - start) * cardRate);
        for (std::int64_t i = 0; i < std::int64_t(0.01 * cardRate); ++i)
            sound[std::size_t(first + i)] = std::int16_t(16000 * std::sin(2 * M_PI * 1000 * double(i) / cardRate));
    }
    FlacFileWriter flac(folder / (stem + ".flac"), 48000, 1);
    flac.append(sound);
    flac.finish();
    std::ofstream timing(folder / (stem + ".timing"));
    timing << "reelwright-sound-timing 1 rate 48000\n";
    timing.precision(12);
    for (std::int64_t s = 0; s < samples; s += 24000) timing << s << ' ' << start + double(s) / cardRate + latency << ' ' << latency << '\n';
    RecordedSoundTrack track;
    track.kind = stem == "desktop" ? RecordedSoundTrack::Kind::desktop : RecordedSoundTrack::Kind::microphone;
    track.file = stem + ".flac";
    track.timing = stem + ".timing";
    track.origin = origin;
    return track;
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

}  // namespace
}  // namespace reelwright
