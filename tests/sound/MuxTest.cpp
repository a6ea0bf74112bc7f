// Putting sound tracks beside a video: the composition's track identifiers, and the
// passthrough join into an MPEG-4 movie.

#include <gtest/gtest.h>

#include <fstream>
#include <stop_token>

#include "media/MediaError.h"
#include "media/RenderError.h"
#include "sound/InputSounds.h"
#include "SoundTestSupport.h"

namespace reelwright {
namespace {

using InputSounds::Hit;
using namespace soundtest;

/// Small movies and tracks shared by the tests of this file, made once.
class Media : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Both tracks get the same three hits; in the
    // one-second track the last two start after its end, and its length is still expected to be
    // one second.
    static void SetUpTestSuite() {
        dir = new TempDir;
        makeVideo(*dir / "video2s.mp4", 2.0);
        const std::vector<Hit> hits = {{0.1, InputSounds::mouseClick()}, {1.9, InputSounds::spaceKey()},
                                       {2.5, InputSounds::enterKey()}};
        InputSounds::writeTrack(hits, 3.0, *dir / "long3s.m4a");   // runs past the video's end
        InputSounds::writeTrack(hits, 1.0, *dir / "short1s.m4a");  // ends early
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::filesystem::path file(const std::string& name) { return *dir / name; }

    // Static because GoogleTest makes a new Media object for each test. The folder's contents
    // therefore carry over between tests: names meant to be absent, such as missing.mp4, gone.m4a
    // or the folder nowhere, must not be created by another test.
    static TempDir* dir;
};
TempDir* Media::dir = nullptr;

TEST_F(Media, CombineNumbersTracksInOrderAndSkipsFilesWithoutSound) {
    const auto video = file("video2s.mp4");
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> audio;
        std::vector<std::int32_t> ids;
        std::vector<std::filesystem::path> kept;
    };
    // The video holds identifier 1 and sound counts on from 2. In the last case the video file
    // stands in the middle of the sound list; it is dropped without leaving a gap, so the file
    // after it gets 3 and not 4.
    const Case cases[] = {
        {"the video alone", {}, {}, {}},
        {"clicks first, keys second", {file("long3s.m4a"), file("short1s.m4a")}, {2, 3},
         {file("long3s.m4a"), file("short1s.m4a")}},
        {"a file with no audio track gets no identifier",
         {file("short1s.m4a"), video, file("long3s.m4a")}, {2, 3}, {file("short1s.m4a"), file("long3s.m4a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto composition = InputSounds::combine(video, c.audio);
        EXPECT_EQ(composition.video, video);
        EXPECT_EQ(composition.videoTrackID, 1);
        EXPECT_NEAR(composition.duration, 2.0, 0.05);
        EXPECT_EQ(composition.audioTrackIDs(), c.ids);
        // An assertion that ends the test, since the loop below indexes composition.audio by the
        // expected count.
        ASSERT_EQ(composition.audio.size(), c.kept.size());
        for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(composition.audio[i].file, c.kept[i]);
    }
}

TEST_F(Media, CombineCutsEachTrackToTheVideo) {
    const auto composition = InputSounds::combine(file("video2s.mp4"), {file("long3s.m4a"), file("short1s.m4a")});
    ASSERT_EQ(composition.audio.size(), 2u);
    // Measured against the composition's own duration, because the video's real length is only
    // known to be near 2 s. The shorter track keeps its own length and isn't stretched or padded.
    EXPECT_DOUBLE_EQ(composition.audio[0].duration, composition.duration);
    EXPECT_NEAR(composition.audio[1].duration, 1.0, 1e-3);
}

// An audio file in the video's place: identifier 0 stands for no video track, and that file's own
// sound isn't listed, leaving 1 for the first track given.
TEST_F(Media, CombineWithoutAVideoTrackStartsNumberingAtTheAudio) {
    const auto composition = InputSounds::combine(file("long3s.m4a"), {file("short1s.m4a")});
    EXPECT_EQ(composition.videoTrackID, 0);
    EXPECT_EQ(composition.audioTrackIDs(), std::vector<std::int32_t>{1});
}

TEST_F(Media, CombineReportsFilesThatCannotBeOpened) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // combine opens the file.
    std::ofstream(file("garbage.mp4")) << "this is not a movie";
    const struct {
        const char* name;
        std::filesystem::path video;
        std::vector<std::filesystem::path> audio;
        std::filesystem::path named;
    } cases[] = {
        {"missing video", file("missing.mp4"), {}, file("missing.mp4")},
        {"not a movie", file("garbage.mp4"), {}, file("garbage.mp4")},
        {"missing audio file", file("video2s.mp4"), {file("short1s.m4a"), file("gone.m4a")}, file("gone.m4a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            InputSounds::combine(c.video, c.audio);
            // Reached only when combine returns normally. An exception of another type isn't
            // caught here and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const MediaError& e) {
            // The message has to name the file at fault: in the last case that is the second sound
            // file, not the video or the good track before it.
            EXPECT_NE(std::string(e.what()).find(c.named.string()), std::string::npos) << e.what();
        }
    }
}

struct JoinCase {
    const char* name;
    const char* audio;
    double audioSeconds;  ///< how long the audio of the result lasts, at most
};

TEST_F(Media, MuxCopiesBothStreamsAndCutsTheAudioAtTheVideosEnd) {
    const JoinCase cases[] = {
        {"audio longer than the video is cut at its end", "long3s.m4a", 2.0},
        {"audio shorter than the video ends early", "short1s.m4a", 1.0},
    };
    const auto video = file("video2s.mp4");
    // Read from the source file, so the copied stream can be held to within a microsecond of it
    // instead of to a nominal 2 s.
    const double videoSeconds = number(streams(probe(video), "video")[0].at("duration"));
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = file("joined.mp4");
        InputSounds::mux(video, file(c.audio), out);

        const auto probed = probe(out);
        EXPECT_NE(probed.at("format").at("format_name").get<std::string>().find("mp4"), std::string::npos);
        const auto v = streams(probed, "video");
        const auto a = streams(probed, "audio");
        ASSERT_EQ(v.size(), 1u);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(v[0].at("codec_name"), "h264");
        EXPECT_EQ(a[0].at("codec_name"), "aac");
        EXPECT_EQ(a[0].at("channels"), 1);
        EXPECT_NEAR(number(v[0].at("start_time")), 0.0, 1e-9);
        EXPECT_NEAR(number(a[0].at("start_time")), 0.0, 1e-9);
        EXPECT_NEAR(number(v[0].at("duration")), videoSeconds, 1e-6);
        const double audioSeconds = number(a[0].at("duration"));
        EXPECT_LE(audioSeconds, videoSeconds);
        EXPECT_LE(audioSeconds, c.audioSeconds + 1e-6);
        // Packets are copied whole, so the cut falls on a packet boundary. One holds 1024 samples,
        // about 21.3 ms at 48 kHz: audio cut at 2 s must last more than about 1.9787 s.
        EXPECT_GT(audioSeconds, c.audioSeconds - 1024.0 / 48000 - 1e-6) << "cut by at most one AAC packet";

        // Passthrough: the video's packets are the very same bytes, and the audio's a prefix of the track's.
        EXPECT_EQ(streamHash(out, "v:0"), streamHash(video, "v:0"));
        const auto inSizes = packetSizes(file(c.audio), "a:0");
        const auto outSizes = packetSizes(out, "a:0");
        // Must come before std::equal, which reads as many entries from inSizes as outSizes has
        // and would run past the end if the input had fewer.
        ASSERT_LE(outSizes.size(), inSizes.size());
        EXPECT_TRUE(std::equal(outSizes.begin(), outSizes.end(), inSizes.begin()));
        // The next case writes to the same name and should start without a file there; replacing
        // one has its own test.
        std::filesystem::remove(out);
    }
}

TEST_F(Media, MuxReplacesAnExistingFile) {
    const auto out = file("existing.mp4");
    // Filler that is no movie. The probes below can find one stream of each kind only if mux
    // writes a proper movie in its place.
    std::ofstream(out) << std::string(100000, 'x');
    InputSounds::mux(file("video2s.mp4"), file("short1s.m4a"), out);
    EXPECT_EQ(streams(probe(out), "video").size(), 1u);
    EXPECT_EQ(streams(probe(out), "audio").size(), 1u);
}

TEST_F(Media, MuxWithAFileWithoutSoundWritesTheVideoAlone) {
    const auto out = file("silent.mp4");
    // The video serves as its own sound file. Having no audio stream isn't an error: the result is
    // a movie with the video stream alone.
    InputSounds::mux(file("video2s.mp4"), file("video2s.mp4"), out);
    EXPECT_EQ(streams(probe(out), "video").size(), 1u);
    EXPECT_TRUE(streams(probe(out), "audio").empty());
}

TEST_F(Media, MuxCancelledLeavesNoFile) {
    const auto out = file("cancelled.mp4");
    // An older file at the target doesn't survive a cancelled run: the test expects the path to be
    // empty afterwards, not restored.
    std::ofstream(out) << "an earlier export";
    std::stop_source stop;
    // Requested before mux is called, so the outcome doesn't depend on timing.
    stop.request_stop();
    EXPECT_THROW(InputSounds::mux(file("video2s.mp4"), file("long3s.m4a"), out, stop.get_token()), OperationCancelled);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Media, MuxFailuresLeaveNoFile) {
    // Each case has a target of its own that didn't exist before, so a file found there afterwards
    // can only come from that case's failed run.
    const struct {
        const char* name;
        std::filesystem::path video, audio, to;
    } cases[] = {
        {"missing video", file("missing.mp4"), file("short1s.m4a"), file("out1.mp4")},
        {"missing audio", file("video2s.mp4"), file("missing.m4a"), file("out2.mp4")},
        {"target folder missing", file("video2s.mp4"), file("short1s.m4a"), file("nowhere") / "out.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(InputSounds::mux(c.video, c.audio, c.to), MediaError);
        EXPECT_FALSE(std::filesystem::exists(c.to));
    }
}

}  // namespace
}  // namespace reelwright
