/*
 * Writes short synthetic clips through the export path and checks the finished files from outside.
 * Painted pictures go through ExportWriter, GifWriter or MovieWriter, a 440 Hz tone goes through
 * AudioFileWriter, and MovieJoiner puts the two into one movie. The results are read back with
 * probe or as raw pixels from ffmpeg. The order matters: append with rising times, finish, join
 * for a movie, and only then measure the file. Every test works in a ScratchFolder of its own,
 * which some also search for leftover temporary files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/MediaTestSupport.h"
#include "media/AudioFileWriter.h"
#include "media/ExportFormats.h"
#include "media/ExportWriter.h"
#include "media/GifWriter.h"
#include "media/MediaError.h"
#include "media/MovieJoiner.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using Container = ExportFormat::Container;

// Both sides are even, as the halved chroma planes need; a width of 321 is refused in the last
// test.
constexpr int clipWidth = 320, clipHeight = 180;
// Half a second is 30 pictures at 60 fps but 7.5 slots at 15 fps, so the rounding of a part slot
// is exercised too.
constexpr double clipSeconds = 0.5;
constexpr int composedRate = 60;  // a GIF is given the renderer's pictures and keeps fewer

/// A grey picture with a bright box that moves right by 4 pixels a picture.
void paintMovingBox(ExportWriter::Frame& f, int index) {
    // Rows are found by stride, which may be larger than the width.
    for (int y = 0; y < f.height(); ++y)
        for (int x = 0; x < f.width(); ++x) {
            // The box is 40 columns wide: at index 29 it covers columns 116 to 155. From index 80
            // on it would lie outside a 320-wide picture.
            const bool box = x >= 4 * index && x < 4 * index + 40 && y >= 60 && y < 120;
            // The background rises from 40 in the top row to 129 in row 179. On taller pictures
            // the cast wraps at row 432, where 40 + 216 reaches 256, and the shades start again
            // from 0.
            f.data(0)[std::ptrdiff_t(y) * f.stride(0) + x] = box ? 220 : std::uint8_t(40 + y / 2);
        }
    // The chroma planes are half size both ways and hold one value each, so the luma plane alone
    // shows the movement.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < f.height() / 2; ++y)
            std::fill_n(f.data(p) + std::ptrdiff_t(y) * f.stride(p), f.width() / 2, p == 1 ? 100 : 160);
}

/// The short synthetic clip as an export makes it: the pictures through the format's
/// writer, and for a movie a 440 Hz tone joined in.
void writeClip(const fs::path& file, const ExportFormat& format, const ScratchFolder& dir) {
    // A GIF has no sound to join, so its writer writes the target itself. A movie's pictures go to
    // a file in the scratch folder that is only an input to the join.
    const bool gif = format.container == Container::gif;
    const fs::path video = gif ? file : dir.path("video." + std::string(ExportFormats::nameOf(format.container)));
    {
        auto writer = ExportWriter::open(video, format, clipWidth, clipHeight);
        // A movie gets pictures at its own rate, while a GIF gets 60 a second and has to drop
        // some.
        const int rate = gif ? composedRate : format.fps;
        for (int i = 0; i < int(clipSeconds * rate); ++i) {
            ExportWriter::Frame f = writer->newFrame();
            // The index counts sixtieths of a second, so the box moves equally fast at each rate:
            // at 30 fps picture 5 is painted as index 10.
            paintMovingBox(f, i * 60 / rate);
            // The frame is moved away here, so each picture needs a new one from newFrame.
            writer->append(std::move(f), double(i) / rate);
        }
        // The end time tells how long the last picture stays; no later picture would give its
        // length.
        writer->finish(clipSeconds);
    }
    if (gif) return;
    // The name has no extension, so the kind of sound file can't be taken from it.
    const fs::path sound = dir.path("sound");
    {
        const AudioFileWriter::Settings settings = ExportFormats::audioSettings(format);
        AudioFileWriter audio(sound, settings);
        // 0.5 s at 48,000 samples a second gives 24,000 values.
        std::vector<float> tone(std::size_t(clipSeconds * settings.sampleRate));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(i) / settings.sampleRate));
        audio.append(tone);
        // The sound has to be finished before the join reads it.
        audio.finish();
    }
    MovieJoiner::join(video, sound, file, format.container);
}

/// A stream's length in seconds; WebM gives it only as a tag, "00:00:00.500000000".
double streamDuration(const nlohmann::json& stream) {
    if (stream.contains("duration")) return number(stream, "duration");
    // A missing "tags" object or a missing DURATION ends as an empty string instead of an
    // exception.
    const std::string tag = stream.value("tags", nlohmann::json::object()).value("DURATION", "");
    // Eight characters are the least that "00:00:00" needs for the cuts below. The -1 can't pass
    // for a length, so the caller's comparison fails.
    if (tag.size() < 8) return -1;
    // In "00:00:00.500000000" the hours start at 0, the minutes at 3 and the seconds, with their
    // fraction, at 6: 0 + 0 + 0.5.
    return std::stod(tag.substr(0, 2)) * 3600 + std::stod(tag.substr(3, 2)) * 60 + std::stod(tag.substr(6));
}

// Takes a whole file name such as "a.mp4", of which forFile uses the ending. A mix that isn't
// offered throws while the table is built, before a clip is written.
ExportFormat formatOf(const char* extension, const char* codec, int fps) {
    return ExportFormats::withFrameRate(ExportFormats::withVideoCodec(ExportFormats::forFile(extension), codec), fps);
}

TEST(ExportWriterTest, EveryFormatWritesItsCodecsRateAndLength) {
    struct Case {
        ExportFormat format;
        const char* video;     // ffprobe's codec name
        const char* tag;       // ffprobe's codec tag, "" when any
        const char* audio;     // "" for none
        const char* rate;      // ffprobe's average frame rate
    };
    // GIF delays count hundredths of a second. At 25 fps each is exactly 4, so the rate can be
    // checked; at 15 fps it would be 6.67, so that row leaves the rate empty.
    const Case cases[] = {
        {formatOf("a.mp4", "h264", 60), "h264", "avc1", "aac", "60/1"},
        {formatOf("a.mp4", "h264", 30), "h264", "avc1", "aac", "30/1"},
        {formatOf("a.mp4", "hevc", 60), "hevc", "hvc1", "aac", "60/1"},
        {formatOf("a.mp4", "hevc", 30), "hevc", "hvc1", "aac", "30/1"},
        {formatOf("a.webm", "vp9", 60), "vp9", "", "opus", "60/1"},
        {formatOf("a.webm", "vp9", 30), "vp9", "", "opus", "30/1"},
        {formatOf("a.webm", "av1", 60), "av1", "", "opus", "60/1"},
        {formatOf("a.webm", "av1", 30), "av1", "", "opus", "30/1"},
        {formatOf("a.gif", "gif", 15), "gif", "", "", ""},
        {formatOf("a.gif", "gif", 25), "gif", "", "", "25/1"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(ExportFormats::nameOf(c.format.video)) + "@" + std::to_string(c.format.fps);
        SCOPED_TRACE(name);
        ScratchFolder dir;
        const fs::path file = dir.path("clip." + std::string(ExportFormats::nameOf(c.format.container)));
        writeClip(file, c.format, dir);

        const auto probed = probe(file);
        const auto v = streamOf(probed, "video");
        // This must stop the test: the lines below look up keys in v, which a null value doesn't
        // have.
        ASSERT_FALSE(v.is_null());
        EXPECT_EQ(v["codec_name"], c.video);
        if (*c.tag) {
            EXPECT_EQ(v["codec_tag_string"], c.tag);
        }
        EXPECT_EQ(v["width"], clipWidth);
        EXPECT_EQ(v["height"], clipHeight);
        if (*c.rate) {
            EXPECT_EQ(v["avg_frame_rate"], c.rate);
        }
        // Every picture whose slot starts before the end (a GIF's 7.5 slots are 8 pictures).
        EXPECT_EQ(std::stoi(v["nb_read_frames"].get<std::string>()), int(std::ceil(clipSeconds * c.format.fps)));
        // The slack is one and a half pictures plus just over one GIF tick of 0.01 s: 0.036 s at
        // 60 fps, 0.111 s at 15 fps.
        EXPECT_NEAR(number(probed["format"], "duration"), clipSeconds, 1.5 / c.format.fps + 0.011);
        const auto a = streamOf(probed, "audio");
        if (*c.audio) {
            ASSERT_FALSE(a.is_null());
            EXPECT_EQ(a["codec_name"], c.audio);
            EXPECT_EQ(a["sample_rate"], "48000");
            EXPECT_NEAR(streamDuration(a), clipSeconds, 0.05);
        } else {
            EXPECT_TRUE(a.is_null());
        }
        // A GIF stores palette colours in RGB, so it has no YUV matrix to name.
        if (c.format.container != Container::gif) {
            EXPECT_EQ(v["color_space"], "bt709");
        }
        EXPECT_GT(fs::file_size(file), 1000u);
    }
}

/// The text libx264 stores in its first picture: every option it encoded with.
std::string x264Options(const fs::path& file) {
    // The file is read in binary and kept whole, zero bytes included, because the text lies in the
    // middle of coded data.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = bytes.find("x264 - core");
    if (start == std::string::npos) return {};
    // The text ends at a zero byte. Without one, find gives npos and substr takes everything up to
    // the end of the file.
    return bytes.substr(start, bytes.find('\0', start) - start);
}

// The classic export, written as the renderer writes it, and the default format through
// the new path: equal in every stream parameter ffprobe reports and in libx264's options.
TEST(ExportWriterTest, TheDefaultFormatWritesExactlyTheClassicExport) {
    ScratchFolder dir;
    const fs::path classic = dir.path("classic.mp4"), chosen = dir.path("chosen.mp4");
    {
        const fs::path video = dir.path("classic-video.mp4"), sound = dir.path("classic.m4a");
        // These settings are written out by hand instead of coming from ExportFormats, so a change
        // in the default format shows up as a difference.
        MovieWriterSettings ws = MovieWriterSettings::constantRate(clipWidth, clipHeight, 60);
        ws.preset = "ultrafast";
        MovieWriter writer(video, ws);
        // 30 pictures and index i are what writeClip works out for 60 fps, where i * 60 / 60 is i.
        // The pictures have to match, or the stream comparison means little.
        for (int i = 0; i < 30; ++i) {
            MovieWriter::Frame f = writer.newFrame();
            paintMovingBox(f, i);
            writer.append(std::move(f), i / 60.0);
        }
        writer.finish(clipSeconds);
        AudioFileWriter audio(sound, AudioFileWriter::Settings{.sampleRate = 48000, .bitRate = 128000});
        // The same 24,000 samples and the same formula as in writeClip.
        std::vector<float> tone(24000);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(i) / 48000));
        audio.append(tone);
        audio.finish();
        MovieJoiner::join(video, sound, classic);
    }
    // Both exports share the folder; writeClip's own names for its picture and sound files differ
    // from the two used above.
    writeClip(chosen, ExportFormat{}, dir);

    auto streams = [](const fs::path& file) {
        auto probed = probe(file)["streams"];
        for (auto& s : probed) s.erase("tags");  // the handler names only
        return probed;
    };
    const auto a = streams(classic), b = streams(chosen);
    // Two empty lists would be equal too, so the picture and the sound stream must be there first.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a, b);
    const std::string options = x264Options(classic);
    // libx264 notes its rate in kilobits, so 20,000,000 reads 20000. This check also fails on an
    // empty text, which the next line would accept if both files lacked it.
    EXPECT_NE(options.find("bitrate=20000"), std::string::npos) << options;
    EXPECT_EQ(options, x264Options(chosen));
}

/// A smooth two-way gradient: red across, green down, blue steady.
std::vector<std::uint8_t> gradient(int w, int h) {
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes a pixel in the order blue, green, red, alpha, with no padding between
            // rows.
            std::uint8_t* p = &bgra[(std::size_t(y) * w + x) * 4];
            p[0] = 96;
            // Dividing by h - 1 makes the last row exactly 255: 179 * 255 / 179. Both sides must
            // be at least 2, or this divides by zero.
            p[1] = std::uint8_t(y * 255 / (h - 1));
            p[2] = std::uint8_t(x * 255 / (w - 1));
            p[3] = 255;
        }
    return bgra;
}

/// The first picture of a GIF as RGB rows.
std::vector<std::uint8_t> firstPictureRGB(const fs::path& gif) {
    // The final "-" sends the pixels to standard output, so the string holds binary data: three
    // bytes a pixel, 172,800 for a 320 x 180 picture.
    const std::string out = run("ffmpeg -v error -i " + quoted(gif) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

// 57,600 colours into one palette of 255: each pixel stays near its colour, and the
// dithered average over 8 x 8 blocks nearer still.
TEST(GifWriterTest, TheClipsPaletteKeepsAGradientsColours) {
    for (const char* quality : {"standard", "high", "small"}) {
        SCOPED_TRACE(quality);
        ScratchFolder dir;
        const fs::path file = dir.path("gradient.gif");
        const auto source = gradient(clipWidth, clipHeight);
        {
            auto writer =
                ExportWriter::open(file, ExportFormats::withQuality(ExportFormats::forFile(file), quality), clipWidth, clipHeight);
            // The times step by 1/15 s, the default GIF rate, so each picture has a slot of its
            // own and none is dropped.
            for (int i = 0; i < 3; ++i) writer->appendBGRA(source.data(), clipWidth * 4, i / 15.0);
            writer->finish();
            EXPECT_EQ(writer->framesWritten(), 3);
        }
        const auto decoded = firstPictureRGB(file);
        // The loops below index decoded by position, so a wrong size has to stop the test here.
        ASSERT_EQ(decoded.size(), std::size_t(clipWidth) * clipHeight * 3);
        // The mean distance over all channels. Channel c of the RGB output is channel 2 - c of the
        // BGRA source: red is byte 0 in one and byte 2 in the other.
        double pixelError = 0;
        for (int y = 0; y < clipHeight; ++y)
            for (int x = 0; x < clipWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    pixelError += std::abs(int(decoded[(std::size_t(y) * clipWidth + x) * 3 + c]) -
                                           int(source[(std::size_t(y) * clipWidth + x) * 4 + 2 - c]));
        pixelError /= double(clipWidth) * clipHeight * 3;
        double blockError = 0;
        int blocks = 0;
        // Only whole blocks count: 22 rows of 40 make 880, and the last 4 of the 180 picture rows
        // are left out.
        for (int by = 0; by + 8 <= clipHeight; by += 8)
            for (int bx = 0; bx + 8 <= clipWidth; bx += 8, ++blocks)
                for (int c = 0; c < 3; ++c) {
                    // The differences keep their signs, so pixels too bright and too dark cancel
                    // within a block, as dithering intends. The absolute value is taken only after
                    // averaging.
                    double sum = 0;
                    for (int y = by; y < by + 8; ++y)
                        for (int x = bx; x < bx + 8; ++x)
                            sum += int(decoded[(std::size_t(y) * clipWidth + x) * 3 + c]) -
                                   int(source[(std::size_t(y) * clipWidth + x) * 4 + 2 - c]);
                    blockError += std::abs(sum / 64);
                }
        blockError /= double(blocks) * 3;
        RecordProperty(std::string(quality) + "_pixel_error", std::to_string(pixelError));
        EXPECT_LT(pixelError, 6.0);  // of 255, per channel
        EXPECT_LT(blockError, 3.0);
        EXPECT_TRUE(dir.tmpFiles().empty());  // the kept pictures are gone
    }
}

/// Picture k of a busy clip: text-like stripes scrolling up over a moving box.
std::vector<std::uint8_t> busyPicture(int w, int h, int k) {
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &bgra[(std::size_t(y) * w + x) * 4];
            // The pattern is made of cells 12 rows high and 7 columns wide; adding 3 * k moves it
            // up 3 rows a picture.
            const int row = (y + 3 * k) / 12, col = x / 7;
            // Ink fills at most 8 rows and 5 columns of a cell, which leaves gaps like those
            // between letters. The remainder picks the cells: row 0, column 0 gives 0 and is
            // inked, while row 0, column 2 gives 34 % 5 = 4 and stays blank.
            const bool ink = (y + 3 * k) % 12 < 8 && ((row * 31 + col * 17) % 5) < 3 && x % 7 < 5;
            // 8 * k % w is (8 * k) % w, so the left edge returns to 0 after the full width. At 640
            // wide that happens at picture 80, beyond the 60 used here.
            const bool box = x >= 8 * k % w && x < 8 * k % w + 60 && y >= 40 && y < 100;
            const std::uint8_t v = ink ? 30 : 235;
            p[0] = box ? 200 : v;
            p[1] = box ? 80 : v;
            p[2] = box ? 40 : v;
            p[3] = 255;
        }
    return bgra;
}

// The estimate from three runs of four pictures against the whole 60-picture GIF.
TEST(GifWriterTest, SizeEstimateFromASampleIsWithinAThirdOfTheRealSize) {
    ScratchFolder dir;
    const fs::path file = dir.path("busy.gif");
    const ExportFormat format = ExportFormats::forFile(file);
    const GifWriterSettings settings = ExportFormats::gifSettings(format, 640, 360);
    constexpr int pictures = 60;
    {
        GifWriter writer(file, settings);
        // The temporary vector lives until the end of this statement, so its pointer is valid
        // during the call but not after it.
        for (int k = 0; k < pictures; ++k) writer.appendBGRA(busyPicture(640, 360, k).data(), 640 * 4, double(k) / settings.fps);
        writer.finish();
    }
    const auto real = std::int64_t(fs::file_size(file));
    const std::int64_t estimate = GifWriter::estimateSize(settings, pictures, [&](GifWriter& sample) {
        // The slots run on from 0 to 11 across the three runs, so the sample is a clip without
        // gaps although its pictures come from distant places.
        int slot = 0;
        // The runs take pictures 6 to 9, 27 to 30 and 48 to 51, near the start, the middle and the
        // end.
        for (int start : {6, 27, 48})
            for (int k = start; k < start + 4; ++k)
                sample.appendBGRA(busyPicture(640, 360, k).data(), 640 * 4, double(slot++) / settings.fps);
    });
    RecordProperty("real_bytes", std::to_string(real));
    RecordProperty("estimated_bytes", std::to_string(estimate));
    // The bounds are ratios: for a real size of 1,000,000 bytes, estimates between about 752,000
    // and 1,330,000 pass.
    EXPECT_GT(double(estimate), real / 1.33) << estimate << " for " << real;
    EXPECT_LT(double(estimate), real * 1.33) << estimate << " for " << real;
    EXPECT_TRUE(dir.tmpFiles().empty());
}

/// Every picture of a GIF as RGB rows, one after another.
std::vector<std::uint8_t> allPicturesRGB(const fs::path& gif) {
    // The pictures follow each other without a header, so picture k starts at k * width * height *
    // 3.
    const std::string out = run("ffmpeg -v error -i " + quoted(gif) + " -f rawvideo -pix_fmt rgb24 -");
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

// Pictures of a few flat colours come back exactly, whatever part of them changed: a box
// moving, nothing, one corner pixel, the left column, the whole picture.
TEST(GifWriterTest, EveryPictureComesBackWhicheverPartChanged) {
    ScratchFolder dir;
    const fs::path file = dir.path("changes.gif");
    constexpr int w = clipWidth, h = clipHeight;
    struct Look {
        int boxX;
        bool corner, leftColumn, blue;
    };
    // Each look changes one field of the one before, except the third, which repeats the second. A
    // failing picture number thus names the kind of change.
    const Look looks[] = {{10, false, false, false}, {40, false, false, false}, {40, false, false, false},
                          {40, true, false, false},  {40, true, true, false},   {40, true, true, true}};
    auto paint = [&](const Look& look) {
        std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &bgra[(std::size_t(y) * w + x) * 4];
                const bool box = x >= look.boxX && x < look.boxX + 20 && y >= 20 && y < 50;
                const bool white = (look.corner && x == w - 1 && y == h - 1) || (look.leftColumn && x == 0);
                // The box wins over white and white over the background. The clip has four colours
                // in all, far fewer than a palette holds, so no colour needs to be approximated.
                const std::uint8_t b = box ? 0 : white ? 255 : look.blue ? 200 : 60, g = box ? 0 : white ? 255 : 60,
                                   r = box ? 220 : white ? 255 : 60;
                p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
            }
        return bgra;
    };
    std::vector<std::uint8_t> expected;
    {
        GifWriter writer(file, ExportFormats::gifSettings(ExportFormats::forFile(file), w, h));
        for (std::size_t k = 0; k < std::size(looks); ++k) {
            const auto picture = paint(looks[k]);
            // One picture per slot at the writer's own rate, so none is dropped and the counts can
            // match.
            writer.appendBGRA(picture.data(), w * 4, double(k) / writer.settings().fps);
            // The expected bytes drop alpha and turn BGRA into RGB, the layout that ffmpeg
            // returns.
            for (std::size_t i = 0; i < picture.size(); i += 4) expected.insert(expected.end(), {picture[i + 2], picture[i + 1], picture[i]});
        }
        writer.finish();
    }
    const auto decoded = allPicturesRGB(file);
    ASSERT_EQ(decoded.size(), expected.size());
    const std::size_t pictureBytes = std::size_t(w) * h * 3;
    for (std::size_t k = 0; k < std::size(looks); ++k) {
        SCOPED_TRACE(k);
        int wrong = 0;
        // Each comparison adds 0 or 1, so this counts channel bytes that are off by more than 2.
        for (std::size_t i = k * pictureBytes; i < (k + 1) * pictureBytes; ++i) wrong += std::abs(int(decoded[i]) - int(expected[i])) > 2;
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_TRUE(dir.tmpFiles().empty());
}

// Twelve pictures at 60 per second fill three GIF slots; the end at 1 s holds the last.
TEST(GifWriterTest, ThinsPicturesToItsRateAndHoldsTheLastUntilTheEnd) {
    ScratchFolder dir;
    const fs::path file = dir.path("held.gif");
    {
        auto writer = ExportWriter::open(file, ExportFormats::forFile(file), clipWidth, clipHeight);
        for (int i = 0; i < 12; ++i) {
            ExportWriter::Frame f = writer->newFrame();
            paintMovingBox(f, i);
            writer->append(std::move(f), i / 60.0);
        }
        // The slots start at 0, 0.067 and 0.133 s. The last picture comes at 11/60 = 0.183 s,
        // before the next slot at 0.2 s.
        EXPECT_EQ(writer->framesWritten(), 3);
        writer->finish(1.0);
    }
    const auto probed = probe(file);
    // Holding until 1 s adds one picture to the three counted above.
    EXPECT_EQ(streamOf(probed, "video")["nb_read_frames"], "4");
    EXPECT_NEAR(number(probed["format"], "duration"), 1.0, 0.011);
}

// Tall pictures, larger than any the other cases use, come back from the store all the same.
TEST(GifWriterTest, LargePicturesComeBackFromTheStore) {
    ScratchFolder dir;
    const fs::path file = dir.path("large.gif");
    // A width of 720 is just at the cap, so the tall picture keeps its full size; the check below
    // makes sure of that.
    GifWriterSettings settings = ExportFormats::gifSettings(ExportFormats::forFile(file), 720, 1280);
    ASSERT_EQ(settings.outputWidth, 720);
    {
        GifWriter writer(file, settings);
        for (int i = 0; i < 2; ++i) {
            ExportWriter::Frame f = writer.newFrame();
            paintMovingBox(f, i);
            writer.append(std::move(f), i / 15.0);
        }
        writer.finish();
    }
    const auto v = streamOf(probe(file), "video");
    EXPECT_EQ(v["width"], 720);
    EXPECT_EQ(v["height"], 1280);
    EXPECT_EQ(v["nb_read_frames"], "2");
}

TEST(GifWriterTest, AppendingNothingOrToAnUnwritablePlaceFails) {
    ScratchFolder dir;
    const ExportFormat gif = ExportFormats::forFile("a.gif");
    auto writer = ExportWriter::open(dir.path("empty.gif"), gif, clipWidth, clipHeight);
    // With no picture appended there is no GIF to make, and finish has to say so rather than leave
    // an empty file unreported.
    EXPECT_THROW(writer->finish(), MediaError);
    // A missing folder and an odd width are both reported on opening, before a picture has been
    // painted.
    EXPECT_THROW(ExportWriter::open(dir.path("no/such/folder/a.gif"), gif, clipWidth, clipHeight), MediaError);
    EXPECT_THROW(ExportWriter::open(dir.path("odd.gif"), gif, 321, 180), MediaError);
}

}  // namespace
}  // namespace reelwright
