/*
 * Renders a one-second recording to real files and reads them back with ffprobe and ffmpeg, so
 * both tools must be installed. Each test makes a scratch folder, lets shortRecording write the
 * raw movie into it, and hands the resulting session to a Renderer, with choices set before render
 * is called. The session holds paths into that folder, so the folder must outlive every render.
 * The last test also composes the first picture itself, as the reference for the GIF's colours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "support/MediaTestSupport.h"
#include "render/SoundTrackFixture.h"
#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"
#include "media/ExportFormats.h"
#include "render/ExportChoices.h"
#include "render/FrameSelector.h"
#include "render/Renderer.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using Size = ExportChoices::Size;
using Shape = ExportChoices::Shape;

/// A one-second capture of 320 x 200 at 10 pictures a second, the pointer crossing it and one
/// click (a sound to carry).
RecordingSession shortRecording(const ScratchFolder& dir) {
    // The movie is written on each call, and the session returned refers to it by path and does
    // not hold its pictures.
    const fs::path raw = dir.path("raw.mov");
    MovieWriterSettings s;
    s.container = MovieWriterSettings::Container::mov;
    s.timeScale = 90000;
    s.fragmented = true;
    writeIndexedMovie(raw, 320, 200, evenTimes(10, 10), s, 1.0);
    RecordingSession session;
    session.videoURL = raw;
    session.width = 320;
    session.height = 200;
    session.cursor = {{0, 20, 20}, {0.5, 300, 180}, {1.0, 160, 100}};
    session.clicks = {{0.3, 200, 120}};
    session.keys = std::vector<KeyEvent>{};
    return session;
}

// With keyboard sounds off, clicks are the one source of generated sound, and the recording has
// one at 0.3 s.
RenderSettings clicking() {
    RenderSettings s;
    s.clickSounds = true;
    s.keyboardSounds = false;
    return s;
}

// A null codec or a rate of 0 keeps what forFile gives for the container. The codec is set before
// the rate.
ExportChoices choose(Size size, Shape shape, const char* file, const char* codec = nullptr, int fps = 0,
                     const char* quality = "standard") {
    ExportChoices c;
    c.size = size;
    c.shape = shape;
    c.format = ExportFormats::withQuality(ExportFormats::forFile(file), quality);
    if (codec) c.format = ExportFormats::withVideoCodec(c.format, codec);
    if (fps) c.format = ExportFormats::withFrameRate(c.format, fps);
    return c;
}

// Every format, size and shape writes what it promises: ffprobe reads the codec, the frame,
// the rate, the frames and the length, and the sound in its container's codec (none in a GIF).
TEST(ExportRenderTest, EachChoiceWritesItsCodecFrameRateAndSound) {
    ScratchFolder dir;
    const RecordingSession session = shortRecording(dir);
    struct Case {
        const char* name;
        ExportChoices choices;
        // Names the file written; the container and codec come from the choices, whose own file
        // name serves just to pick the format.
        const char* file;
        const char* codec;
        int width, height, fps;
        const char* sound;  ///< the audio codec, or nullptr for none
    };
    // Sizes worked through: by default the 320 x 200 screen gets the least width, 640; margins of
    // 32 leave a card of 576 x 360, and 360 + 64 gives 424. The small 4:3 GIF starts as 1440 x
    // 1080 and is capped at 480 wide, so its height is 1080 * 480 / 1440 = 360.
    const Case cases[] = {
        {"default", ExportChoices{}, "default.mp4", "h264", 640, 424, 60, "aac"},
        {"720p 9:16 at 30", choose(Size::p720, Shape::portrait9x16, "a.mp4", nullptr, 30), "tall.mp4", "h264", 720,
         1280, 30, "aac"},
        {"480p 4:3 high", choose(Size::p480, Shape::standard4x3, "a.mp4", nullptr, 30, "high"), "high.mp4", "h264",
         640, 480, 30, "aac"},
        {"480p 1:1 HEVC small", choose(Size::p480, Shape::square1x1, "a.mp4", "hevc", 60, "small"), "square.mp4",
         "hevc", 480, 480, 60, "aac"},
        {"480p 16:9 VP9 at 30", choose(Size::p480, Shape::landscape16x9, "a.webm", "vp9", 30), "wide.webm", "vp9", 854,
         480, 30, "opus"},
        {"AV1 at 30", choose(Size::p480, Shape::automatic, "a.webm", "av1", 30, "small"), "small.webm", "av1", 640,
         424, 30, "opus"},
        {"GIF 1:1 at 10", choose(Size::p480, Shape::square1x1, "a.gif", nullptr, 10), "square.gif", "gif", 480, 480,
         10, nullptr},
        {"GIF 4:3 small at 20", choose(Size::p1080, Shape::standard4x3, "a.gif", nullptr, 20, "small"), "small.gif",
         "gif", 480, 360, 20, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir.path(c.file);
        // A new renderer for each case, so no choice carries over from the one before.
        Renderer renderer(session, clicking(), CursorArt::fallback());
        renderer.setChoices(c.choices);
        renderer.render(out, nullptr);

        // Checked apart from the file, so a wrong expectation or canvas can be told from a fault
        // in writing.
        EXPECT_EQ(ExportCanvas::size(c.choices, session, clicking().padding), std::pair(c.width, c.height));
        const auto probed = probe(out);
        const auto v = streamOf(probed, "video");
        // Stops here when there is no video stream, since the lines below look up its fields; the
        // message shows all that ffprobe reported.
        ASSERT_FALSE(v.is_null()) << probed.dump();
        EXPECT_EQ(v["codec_name"], c.codec);
        EXPECT_EQ(v["width"], c.width);
        EXPECT_EQ(v["height"], c.height);
        // ffprobe gives a rate as a fraction in text, such as "30/1".
        EXPECT_EQ(v["r_frame_rate"], std::to_string(c.fps) + "/1");
        // The recording lasts one second, so the frame count equals the rate: 60 frames at 60,
        // although the raw movie has just 10 pictures.
        EXPECT_EQ(v["nb_read_frames"], std::to_string(c.fps));
        EXPECT_NEAR(number(probed["format"], "duration"), 1.0, 0.05);
        const auto a = streamOf(probed, "audio");
        if (c.sound) {
            ASSERT_FALSE(a.is_null());
            EXPECT_EQ(a["codec_name"], c.sound);
            EXPECT_EQ(a["sample_rate"], "48000");
            // The sound may be shorter than the file but must not run on past its end; the
            // millisecond allows for rounding in the reported times.
            EXPECT_LE(number(a, "duration"), number(probed["format"], "duration") + 1e-3);
        } else {
            EXPECT_TRUE(a.is_null());
        }
        // A GIF stores palette indices, so the movie's pixel format and colour tags do not apply
        // to it.
        if (std::string(c.codec) != "gif") {
            EXPECT_EQ(v["pix_fmt"], "yuv420p");
            EXPECT_EQ(v["color_primaries"], "bt709");
        }
        if (std::string(c.codec) == "hevc") {
            EXPECT_EQ(v["codec_tag_string"], "hvc1");  // plays on Apple's players
        }
    }
    // Looked at after all the renders, so a temporary file left by any of them fails the test.
    EXPECT_TRUE(dir.tmpFiles().empty());
}

// A file that can't be opened gives an empty string and no error.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The default choices are the classic export, to the byte, sound and all.
TEST(ExportRenderTest, TheDefaultChoicesWriteTheClassicExportsBytes) {
    ScratchFolder dir;
    const RecordingSession session = shortRecording(dir);
    const fs::path classic = dir.path("classic.mp4"), chosen = dir.path("chosen.mp4");
    // No choices are set here: this is the renderer as it stands when setChoices is never called.
    Renderer(session, clicking(), CursorArt::fallback()).render(classic, nullptr);
    Renderer renderer(session, clicking(), CursorArt::fallback());
    renderer.setChoices(ExportChoices{});
    renderer.render(chosen, nullptr);
    // Equality to the byte also means that two renders of one session must encode alike, and that
    // neither the output's name nor the time of writing may get into the file.
    EXPECT_EQ(bytesOf(chosen), bytesOf(classic));
    const auto v = streamOf(probe(classic), "video");
    EXPECT_EQ(v["profile"], "High");
    EXPECT_EQ(v["r_frame_rate"], "60/1");
}

// A recorded stereo narration goes into a WebM as stereo Opus; a GIF has no sound, and its
// export does not even read the tracks: a damaged one stops the movie but not the GIF.
TEST(ExportRenderTest, RecordedSoundTakesTheContainersCodecAndAGifLeavesItUnread) {
    ScratchFolder dir;
    RecordingSession session = shortRecording(dir);
    // The track lasts 1.5 s, longer than the one-second recording, and has two channels so that a
    // mix down to mono would show below.
    session.soundTracks = {testing::writeTrack(dir.path(""), {.bursts = {0.4}, .length = 1.5, .channels = 2})};
    const fs::path webm = dir.path("narrated.webm");
    Renderer narrated(session, clicking(), CursorArt::fallback());
    narrated.setChoices(choose(Size::p480, Shape::automatic, "a.webm", "vp9", 30));
    narrated.render(webm, nullptr);
    const auto a = streamOf(probe(webm), "audio");
    ASSERT_FALSE(a.is_null());
    EXPECT_EQ(a["codec_name"], "opus");
    EXPECT_EQ(a["channels"], 2);

    // Overwrites the narration in place. The session still names the same path, so the renderers
    // below meet the damaged track; this has to come after the WebM is written.
    std::ofstream(dir.path("microphone.flac"), std::ios::trunc) << "not a sound file";
    const fs::path gif = dir.path("silent.gif");
    Renderer silent(session, clicking(), CursorArt::fallback());
    silent.setChoices(choose(Size::p480, Shape::automatic, "a.gif", nullptr, 10));
    silent.render(gif, nullptr);
    EXPECT_TRUE(streamOf(probe(gif), "audio").is_null());
    // Without choices this is the default MP4, which carries sound and so has to read the track.
    Renderer movie(session, clicking(), CursorArt::fallback());
    EXPECT_ANY_THROW(movie.render(dir.path("damaged.mp4"), nullptr));
    // The failed export must leave nothing under the name it was asked to write.
    EXPECT_FALSE(fs::exists(dir.path("damaged.mp4")));
}

/// The GIF's first picture as RGB.
std::vector<std::uint8_t> firstGifPicture(const fs::path& gif) {
    // Raw rgb24 on standard output has no header and no padding between rows: three bytes a pixel,
    // so its length is width * height * 3.
    const std::string out = run("ffmpeg -v error -i " + quoted(gif) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return {out.begin(), out.end()};
}

// The GIF's palette, made for the clip, keeps the composed picture's colours: the backdrop's
// gradient, the card and its shadow, within a few code values on average and nowhere far off.
TEST(ExportRenderTest, AGifKeepsTheComposedPicturesColours) {
    ScratchFolder dir;
    RecordingSession session = shortRecording(dir);
    // Without clicks, and with a pointer that stays put, there is no zoom or movement, so the
    // picture at time 0 can be composed again exactly.
    session.clicks.clear();
    session.cursor = {{0, 20, 20}};
    RenderSettings settings = clicking();
    settings.motionBlur = false;
    // The 480p 16:9 frame is 854 wide, under the high quality's cap of 960. The GIF is therefore
    // not scaled down and can be compared with the composed picture pixel by pixel.
    const ExportChoices choices = choose(Size::p480, Shape::landscape16x9, "a.gif", nullptr, 10, "high");
    const fs::path out = dir.path("gradient.gif");
    Renderer renderer(session, settings, CursorArt::fallback());
    renderer.setChoices(choices);
    renderer.render(out, nullptr);

    // Gives the reference composer the GIF's rate. The render above is already finished and took
    // its rate from the choices.
    settings.fps = 10;
    const FrameComposer composer(session, settings, CursorArt::fallback(), 1.0, ExportCanvas::frame(choices, session), 1);
    const IntRect canvas = composer.canvas();
    const VideoFrame first = readAll(session.videoURL).front();
    std::vector<std::uint8_t> bgra(std::size_t(canvas.width * canvas.height * 4));
    renderBGRA(composer.frame(imageOf(first), 0), canvas, bgra.data(), std::ptrdiff_t(canvas.width) * 4);
    const std::vector<std::uint8_t> gif = firstGifPicture(out);
    // The loop below indexes the GIF's bytes by the canvas's size, so a different length must stop
    // the test here.
    ASSERT_EQ(gif.size(), std::size_t(canvas.width * canvas.height * 3));
    double total = 0;
    std::int64_t far = 0;  // values off by more than a tenth of the range: edges of the pointer and the bands
    const std::int64_t values = canvas.width * canvas.height * 3;
    for (std::size_t i = 0; i < std::size_t(canvas.width * canvas.height); ++i)
        for (int c = 0; c < 3; ++c) {
            // The two buffers order their channels differently: red is byte 0 in the GIF's RGB and
            // byte 2 in BGRA, so 2 - c maps 0, 1, 2 to 2, 1, 0. The fourth byte, alpha, is not
            // compared.
            const int e = std::abs(int(gif[i * 3 + c]) - int(bgra[i * 4 + (2 - c)]));
            total += e;
            far += e > 25;
        }
    EXPECT_LT(total / double(values), 1.5);
    // At 854 x 480 there are 1,229,760 values, so at most about 2,459 of them may be far off. The
    // average alone could hide a small patch of wrong colour.
    EXPECT_LT(double(far) / double(values), 0.002);
}

}  // namespace
}  // namespace reelwright
