/*
 * Checks the rules that turn a file name and typed choices into an export format, and a format
 * into encoder settings. A format starts from forFile or as a default ExportFormat, passes by
 * value through the with... functions, and ends in validate, movieSettings, audioSettings or
 * gifSettings. No media is written: the cases compare returned values and the exact texts of
 * std::invalid_argument. The tests share no state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "media/ExportFormats.h"

namespace reelwright {
namespace {

using Container = ExportFormat::Container;
using VideoCodec = ExportFormat::VideoCodec;
using AudioCodec = ExportFormat::AudioCodec;
using Quality = ExportFormat::Quality;

// Both asserts are settled while compiling, so the second also needs a constexpr operator==. A
// changed default breaks the build here before a test can run.
static_assert(std::is_trivially_copyable_v<ExportFormat>, "a plain value");
static_assert(ExportFormat{} == ExportFormat{Container::mp4, VideoCodec::h264, AudioCodec::aac, 60, Quality::standard});

TEST(ExportFormatsTest, TheExtensionChoosesTheContainerAndItsDefaults) {
    struct Case {
        const char* file;
        ExportFormat expected;
    };
    // Only the ending counts, in either case: folders and an upper-case .MP4 still give the
    // default format.
    const Case cases[] = {
        {"talk.mp4", ExportFormat{}},
        {"/home/me/Videos/TALK.MP4", ExportFormat{}},
        {"talk.webm", {Container::webm, VideoCodec::vp9, AudioCodec::opus, 60, Quality::standard}},
        {"talk.gif", {Container::gif, VideoCodec::gif, AudioCodec::none, 15, Quality::standard}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ExportFormats::forFile(c.file), c.expected);
        // The defaults of a container must themselves be a legal mix, so validate has to accept
        // each of them.
        EXPECT_NO_THROW(ExportFormats::validate(c.expected));
    }
}

// Every refusal is one line that names what the user may choose instead.
TEST(ExportFormatsTest, RefusalsNameTheValidValues) {
    const ExportFormat mp4, webm = ExportFormats::forFile("a.webm"), gif = ExportFormats::forFile("a.gif");
    struct Case {
        // std::function lets lambdas with different captures share one array. Those that capture
        // by reference use the three formats above, which outlive the array.
        std::function<void()> call;
        const char* message;
    };
    // An unknown name and a misplaced one are refused in different words: "h265" is no codec name
    // at all, while "vp9" is one that .mp4 doesn't take. Both texts list the choices of the
    // container at hand.
    const Case cases[] = {
        {[] { ExportFormats::forFile("talk.avi"); }, "Cannot export to \"talk.avi\": the file name must end in .mp4|.webm|.gif"},
        {[] { ExportFormats::forFile("talk"); }, "Cannot export to \"talk\": the file name must end in .mp4|.webm|.gif"},
        {[&] { ExportFormats::withVideoCodec(mp4, "h265"); }, "Unknown video codec \"h265\": choose h264|hevc"},
        {[&] { ExportFormats::withVideoCodec(mp4, "vp9"); }, "Video codec \"vp9\" cannot go into .mp4: choose h264|hevc"},
        {[&] { ExportFormats::withVideoCodec(webm, "h264"); }, "Video codec \"h264\" cannot go into .webm: choose vp9|av1"},
        {[&] { ExportFormats::withQuality(mp4, "best"); }, "Unknown quality \"best\": choose standard|high|small"},
        {[&] { ExportFormats::withFrameRate(mp4, 24); }, "Frame rate 24 is not offered for .mp4: choose 60|30"},
        {[&] { ExportFormats::withEncoder(mp4, "cuda"); }, "Unknown encoder \"cuda\": choose software|gpu"},
        {[&] { ExportFormats::withEncoder(webm, "gpu"); },
         "Encoder \"gpu\" encodes H.264 only: choose software, or the h264 codec"},
        {[&] {
             // The encoder comes first and the codec second. The pair may be refused by
             // withVideoCodec or by validate, as long as the text is the same.
             ExportFormat f = ExportFormats::withVideoCodec(ExportFormats::withEncoder(mp4, "gpu"), "hevc");
             ExportFormats::validate(f);
         },
         "Encoder \"gpu\" encodes H.264 only: choose software, or the h264 codec"},
        {[&] { ExportFormats::withFrameRate(gif, 60); }, "Frame rate 60 is not offered for .gif: choose 10|15|20|25|30"},
        {[&] {
             // Setting the field directly goes around the with... functions, so validate alone has
             // to catch the pair.
             ExportFormat f = gif;
             f.audio = AudioCodec::aac;
             ExportFormats::validate(f);
         },
         "Sound \"aac\" cannot go into .gif: it takes none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.call();
            // ADD_FAILURE records and goes on, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // The std::string makes this compare text; two const char* would be compared as
            // pointers.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ExportFormatsTest, NamesAreTakenInAnyCase) {
    // Read from the inside out: .webm has to be chosen first, because .mp4 would refuse av1.
    const ExportFormat f =
        ExportFormats::withQuality(ExportFormats::withVideoCodec(ExportFormats::forFile("a.webm"), "AV1"), "Small");
    EXPECT_EQ(f.video, VideoCodec::av1);
    EXPECT_EQ(f.quality, Quality::small);
    EXPECT_EQ(ExportFormats::withFrameRate(f, 30).fps, 30);
}

// The default format is the classic export, setting for setting.
TEST(ExportFormatsTest, TheDefaultFormatGivesTheClassicEncoderSettings) {
    // Built without ExportFormats, so the two sides of the comparison come by different routes.
    const MovieWriterSettings classic = [] {
        MovieWriterSettings s = MovieWriterSettings::constantRate(1920, 1080, 60);
        s.preset = "ultrafast";
        return s;
    }();
    const MovieWriterSettings s = ExportFormats::movieSettings(ExportFormat{}, 1920, 1080);
    EXPECT_EQ(s.codec, classic.codec);
    EXPECT_EQ(s.container, classic.container);
    EXPECT_EQ(s.width, classic.width);
    EXPECT_EQ(s.height, classic.height);
    EXPECT_EQ(s.averageBitRate, classic.averageBitRate);
    // The line above would still pass if both sides moved together; the number pins the rate
    // itself.
    EXPECT_EQ(s.averageBitRate, 20'000'000);
    EXPECT_EQ(s.constantQuality, classic.constantQuality);
    EXPECT_EQ(s.expectedFrameRate, classic.expectedFrameRate);
    EXPECT_EQ(s.preset, classic.preset);
    EXPECT_EQ(s.x264Options, classic.x264Options);
    EXPECT_EQ(s.tune, classic.tune);
    EXPECT_EQ(s.timeScale, classic.timeScale);
    EXPECT_EQ(s.fragmented, classic.fragmented);
    EXPECT_EQ(s.threads, classic.threads);
    EXPECT_EQ(s.keyframeInterval, classic.keyframeInterval);

    const AudioFileWriter::Settings a = ExportFormats::audioSettings(ExportFormat{});
    EXPECT_EQ(a.codec, AudioFileWriter::Settings::Codec::aac);
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(a.bitRate, 128000);
}

TEST(ExportFormatsTest, SmallFilesUseAConstantQualityAndGifsAreCappedInWidth) {
    ExportFormat small = ExportFormats::withQuality(ExportFormat{}, "small");
    EXPECT_EQ(ExportFormats::movieSettings(small, 1920, 1080).constantQuality, 23);
    // High asks for twice the 20,000,000 of standard at the same size.
    EXPECT_EQ(ExportFormats::movieSettings(ExportFormats::withQuality(ExportFormat{}, "high"), 1920, 1080).averageBitRate,
              40'000'000);
    const ExportFormat gif = ExportFormats::forFile("a.gif");
    const GifWriterSettings g = ExportFormats::gifSettings(gif, 1920, 1080);
    // 1920 is cut to 720 and the height keeps the shape: 1080 * 720 / 1920 = 405.
    EXPECT_EQ(g.outputWidth, 720);
    EXPECT_EQ(g.outputHeight(), 405);
    EXPECT_EQ(g.fps, 15);
    EXPECT_EQ(ExportFormats::gifSettings(gif, 320, 180).outputWidth, 320);  // never scaled up
    // A GIF has neither movie settings nor sound, so both calls must throw rather than return
    // settings nobody can use.
    EXPECT_THROW(ExportFormats::movieSettings(gif, 320, 180), std::invalid_argument);
    EXPECT_THROW(ExportFormats::audioSettings(gif), std::invalid_argument);
}

}  // namespace
}  // namespace reelwright
