/*
 * Writes small movies with MovieWriter and reads them back with MovieReader and probe, to check
 * times, picture order, colour tags and the handling of damaged or unusable files.
 * writeIndexedMovie and paintIndex put each picture's number into its pixels and readIndex gets it
 * back after decoding, so a lost, repeated or swapped picture shows as a wrong number. Times are
 * in seconds. A plain movie has to be finished before it can be read, while fragmented ones are
 * also read after their writer was destroyed without finish. The seek test reads a stored sample;
 * the others make their own files in a ScratchFolder.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <fstream>

#include "support/MediaTestSupport.h"
#include "media/MediaError.h"
#include "media/MovieReader.h"
#include "media/MovieWriter.h"
#include "media/RenderError.h"
#include "media/VaapiEncoder.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

TEST(MovieWriterTest, ConstantRateExportIsTaggedHighProfileBT709AndReadsBackInOrder) {
    ScratchFolder dir;
    const fs::path file = dir.path("cfr.mp4");
    // 30 pictures at 60 a second, at the times 0, 1/60 and so on up to 29/60.
    writeIndexedMovie(file, 160, 96, evenTimes(30, 60), MovieWriterSettings::constantRate(160, 96, 60));

    const auto probed = probe(file);
    const auto v = streamOf(probed, "video");
    ASSERT_FALSE(v.is_null());
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["profile"], "High");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["color_primaries"], "bt709");
    EXPECT_EQ(v["color_transfer"], "bt709");
    EXPECT_EQ(v["color_space"], "bt709");
    EXPECT_EQ(v["color_range"], "tv");
    EXPECT_EQ(v["r_frame_rate"], "60/1");
    EXPECT_EQ(v["avg_frame_rate"], "60/1");
    EXPECT_EQ(v["nb_read_frames"], "30");
    EXPECT_NEAR(number(v, "start_time"), 0.0, 1e-9);
    // The last picture counts with its full length: 29/60 + 1/60 = 0.5. Without it the movie would
    // end at 0.483 s.
    EXPECT_NEAR(number(probed["format"], "duration"), 0.5, 1e-3);
    EXPECT_EQ(probed["format"]["format_name"].get<std::string>().find("mp4") != std::string::npos, true);

    const auto frames = readAll(file);
    ASSERT_EQ(frames.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        // The margin is far below one tick of a usual time scale, so each time has to be i/60
        // itself and not a rounded neighbour.
        EXPECT_NEAR(frames[i].time, i / 60.0, 1e-9) << i;
        EXPECT_EQ(readIndex(frames[i]), i) << i;
        EXPECT_EQ(frames[i].layout, VideoFrame::Layout::yuv420);
        EXPECT_TRUE(frames[i].bt709);
        EXPECT_FALSE(frames[i].fullRange);
    }
    // A reader that has decoded nothing yet must already know the length and the size.
    MovieReader reader(file);
    EXPECT_NEAR(reader.duration(), 0.5, 1e-3);
    EXPECT_EQ(reader.width(), 160);
    EXPECT_EQ(reader.height(), 96);
}

// The recorder writes only changed pictures at their capture times into a QuickTime movie
// (fragmented, so a crash loses little) and ends the movie at the stop time.
TEST(MovieWriterTest, VariableRateMovieKeepsTimesAndLastsUntilTheEnd) {
    for (bool fragmented : {true, false}) {
        SCOPED_TRACE(fragmented ? "fragmented" : "plain");
        ScratchFolder dir;
        const fs::path file = dir.path("raw.mov");
        // No size is set, since writeIndexedMovie is given it separately; the tests that build a
        // MovieWriter themselves have to set it.
        MovieWriterSettings s;
        s.container = MovieWriterSettings::Container::mov;
        s.timeScale = 90000;
        s.fragmented = fragmented;
        const std::vector<double> times = {0.0, 0.0171, 0.4, 0.41, 1.25};
        // The last picture comes at 1.25 s and the movie ends at 2.0 s, so that picture has to be
        // held for 0.75 s.
        writeIndexedMovie(file, 128, 64, times, s, 2.0);

        const auto probed = probe(file);
        EXPECT_NE(probed["format"]["format_name"].get<std::string>().find("mov"), std::string::npos);
        EXPECT_NEAR(number(probed["format"], "duration"), 2.0, 0.02);
        const auto frames = readAll(file);
        // At least, not exactly: a held last picture may be stored once more to reach the end.
        ASSERT_GE(frames.size(), times.size());
        for (std::size_t k = 0; k < times.size(); ++k) {
            // One tick of the time scale is allowed, about 11 microseconds; 0.0171 s is tick 1539.
            EXPECT_NEAR(frames[k].time, times[k], 1.0 / 90000) << k;
            EXPECT_EQ(readIndex(frames[k]), int(k)) << k;
        }
        // The held last picture is all that follows.
        for (std::size_t k = times.size(); k < frames.size(); ++k) EXPECT_EQ(readIndex(frames[k]), int(times.size()) - 1);
    }
}

TEST(MovieWriterTest, NonIncreasingTimesStillGiveDistinctIncreasingTimes) {
    ScratchFolder dir;
    const fs::path file = dir.path("same.mov");
    MovieWriterSettings s;
    s.container = MovieWriterSettings::Container::mov;
    s.timeScale = 90000;
    // The second time repeats the first and the third goes backwards. The writer has to move such
    // pictures forward rather than drop them or fail.
    writeIndexedMovie(file, 64, 64, {0.1, 0.1, 0.05, 0.2}, s);
    const auto frames = readAll(file);
    ASSERT_EQ(frames.size(), 4u);
    // Only the order is checked, not the values, because the times given can't all be kept.
    for (std::size_t k = 1; k < frames.size(); ++k) EXPECT_GT(frames[k].time, frames[k - 1].time);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(readIndex(frames[k]), k);
}

TEST(MovieWriterTest, CrashedFragmentedMovieStaysReadableUpToItsLastFragment) {
    ScratchFolder dir;
    const fs::path file = dir.path("crash.mov");
    {
        MovieWriterSettings s;
        s.width = 128;
        s.height = 64;
        s.container = MovieWriterSettings::Container::mov;
        s.timeScale = 90000;
        s.fragmented = true;
        MovieWriter writer(file, s);
        for (int i = 0; i < 300; ++i) {  // 5 s at 60 fps
            auto f = writer.newFrame();
            paintIndex(f, i);
            writer.append(std::move(f), i / 60.0);
        }
        // Destroyed without finish: the process died mid-recording.
    }
    const auto frames = readAll(file);
    EXPECT_GE(frames.size(), 150u);  // at most about two seconds lost
    // The numbers must run from 0 without a gap, so pictures may be missing at the end only.
    for (std::size_t k = 0; k < frames.size(); ++k) ASSERT_EQ(readIndex(frames[k]), int(k));
}

// A still screen sends no later picture to close a fragment: the recorder flushes it
// itself. Flushed pictures survive a crash, and times stay exact across the cuts.
TEST(MovieWriterTest, FlushedFragmentsSurviveACrashAndKeepTheirTimes) {
    const std::vector<double> times = {0.0, 1.5, 1.6};
    for (bool crashed : {true, false}) {
        SCOPED_TRACE(crashed ? "crashed" : "finished");
        ScratchFolder dir;
        const fs::path file = dir.path("still.mov");
        {
            MovieWriter writer(file, MovieWriterSettings::capture(128, 64));
            for (std::size_t k = 0; k < times.size(); ++k) {
                auto f = writer.newFrame();
                paintIndex(f, int(k));
                writer.append(std::move(f), times[k]);
                // A flush comes before the next time is known: picture 0 is written out before the
                // one at 1.5 s exists, and that one must still land on 1.5 s.
                if (k < 2) writer.flushFragment();  // the last picture is still pending
            }
            writer.flushFragment();
            writer.flushFragment();  // nothing pending: nothing written
            // Leaving the block without finish stands for the crash; what was flushed has to be
            // enough for reading.
            if (!crashed) writer.finish(3.0);
        }
        const auto frames = readAll(file);
        ASSERT_GE(frames.size(), times.size());
        for (std::size_t k = 0; k < times.size(); ++k) {
            EXPECT_NEAR(frames[k].time, times[k], 1.0 / 90000) << k;
            EXPECT_EQ(readIndex(frames[k]), int(k)) << k;
        }
        // A crashed movie was never told its end, so only the finished one can last the full 3 s.
        if (!crashed) {
            EXPECT_NEAR(number(probe(file)["format"], "duration"), 3.0, 0.02);
        }
    }
}

TEST(MovieWriterTest, BGRAIsConvertedWithBT709LimitedRange) {
    ScratchFolder dir;
    const fs::path file = dir.path("bgra.mp4");
    MovieWriter writer(file, MovieWriterSettings::constantRate(64, 32, 60));
    std::vector<std::uint8_t> red(64 * 32 * 4);
    // The vector starts as zeros, so blue and green stay 0 and only red and alpha need a value.
    for (std::size_t i = 0; i < red.size(); i += 4) red[i + 2] = 255, red[i + 3] = 255;  // B G R A
    writer.appendBGRA(red.data(), 64 * 4, 0);
    writer.finish();
    const auto frames = readAll(file);
    ASSERT_EQ(frames.size(), 1u);
    // The pointer belongs to frames[0], so frames has to stay alive while f is used.
    const AVFrame* f = frames[0].frame.get();
    // BT.709 limited: pure red is Y' 63, Cb 102, Cr 240.
    EXPECT_NEAR(f->data[0][16 * f->linesize[0] + 32], 63, 3);
    // The chroma planes are half size, so the luma point at column 32, row 16 is column 16, row 8
    // here. The margin of 3 leaves room for lossy coding.
    EXPECT_NEAR(f->data[1][8 * f->linesize[1] + 16], 102, 3);
    EXPECT_NEAR(f->data[2][8 * f->linesize[2] + 16], 240, 3);
}

TEST(MovieWriterTest, RefusesBadSizesAndUnwritablePlaces) {
    ScratchFolder dir;
    // An odd width, an empty height and a negative width: each must be refused by the constructor,
    // before a frame is asked for.
    for (auto [w, h] : {std::pair{63, 32}, {64, 0}, {-2, 2}})
        EXPECT_THROW(MovieWriter(dir.path("odd.mp4"), MovieWriterSettings::constantRate(w, h, 60)), MediaError) << w << "x" << h;
    // The text matters here as well as the type: the user has to see which path failed, so
    // EXPECT_THROW isn't enough.
    try {
        MovieWriter(dir.path("missing/folder/out.mp4"), MovieWriterSettings::constantRate(64, 64, 60));
        FAIL() << "no error";
    } catch (const MediaError& e) {
        EXPECT_NE(std::string(e.what()).find("missing/folder/out.mp4"), std::string::npos) << e.what();
    }
}

// No machine here has a GPU: asking for one must still give the software export, whatever
// stands in the way (no node folder, no node in it, a "node" that isn't a device).
TEST(MovieWriterTest, HardwareEncodingFallsBackToSoftwareWhenNoRenderNodeOpens) {
    ScratchFolder dir;
    // The folder "missing" is never made, so the loop below meets an absent folder, an empty one
    // and one with unusable nodes.
    fs::create_directories(dir.path("empty"));
    fs::create_directories(dir.path("fake"));
    // renderD129 is made first, so the expected renderD128 can't come from the order of creation.
    // card0 would sort before both if it weren't passed over.
    std::ofstream(dir.path("fake/renderD129")) << "not a device";
    std::ofstream(dir.path("fake/renderD128")) << "not a device";
    std::ofstream(dir.path("fake/card0")) << "not a render node";
    EXPECT_EQ(VaapiEncoder::renderNode(dir.path("fake")), dir.path("fake/renderD128"));
    EXPECT_EQ(VaapiEncoder::renderNode(dir.path("empty")), std::nullopt);

    for (const char* nodes : {"missing", "empty", "fake"}) {
        SCOPED_TRACE(nodes);
        MovieWriterSettings settings = MovieWriterSettings::constantRate(160, 96, 60);
        settings.hardware = true;
        // Pointing the search at a scratch folder keeps the result independent of the devices of
        // the machine that runs the test.
        settings.renderNodes = dir.path(nodes);
        const fs::path file = dir.path(std::string(nodes) + ".mp4");
        {
            // This writer only answers whether the hardware was taken and why not. It ends without
            // a picture, and writeIndexedMovie then writes the same path anew.
            MovieWriter writer(file, settings);
            EXPECT_FALSE(writer.hardwareEncoding());
            EXPECT_FALSE(writer.hardwareRefusal().empty());
        }
        writeIndexedMovie(file, 160, 96, evenTimes(12, 60), settings);
        // The fallback must give the same kind of file as an export that never asked for hardware.
        const auto v = streamOf(probe(file), "video");
        EXPECT_EQ(v["codec_name"], "h264");
        EXPECT_EQ(v["profile"], "High");
        EXPECT_EQ(v["color_space"], "bt709");
        EXPECT_EQ(v["nb_read_frames"], "12");
        const auto frames = readAll(file);
        ASSERT_EQ(frames.size(), 12u);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(readIndex(frames[std::size_t(i)]), i) << i;
    }
    // Not asked for, nothing is refused.
    MovieWriter software(dir.path("software.mp4"), MovieWriterSettings::constantRate(64, 64, 60));
    EXPECT_FALSE(software.hardwareEncoding());
    EXPECT_TRUE(software.hardwareRefusal().empty());
}

TEST(MovieReaderTest, ReportsUnopenableFilesAndMoviesWithoutVideo) {
    ScratchFolder dir;
    const fs::path text = dir.path("notes.mov");
    std::ofstream(text) << "this is not a movie\n";
    const fs::path audioOnly = dir.path("audio.m4a");
    run("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.3 -c:a aac " + quoted(audioOnly));
    // Without this check a failed ffmpeg run would look like the expected refusal to open a file.
    ASSERT_TRUE(fs::exists(audioOnly));
    // Pictures wider than any recording: refused from the header, before a buffer is made.
    const fs::path tooWide = dir.path("wide.mov");
    run("ffmpeg -v error -f lavfi -i color=c=red:s=16400x2:d=0.1 -c:v png " + quoted(tooWide));
    ASSERT_TRUE(fs::exists(tooWide));

    // Each error has to name its file, whether the file is absent, isn't a movie or is too wide.
    for (const fs::path& bad : {dir.path("absent.mov"), text, tooWide}) {
        try {
            MovieReader r(bad);
            FAIL() << bad;
        } catch (const MediaError& e) {
            EXPECT_NE(std::string(e.what()).find(bad.filename().string()), std::string::npos) << e.what();
        }
    }
    // A sound file opens well enough, so it gets an error of its own, with a kind that callers can
    // test instead of the text.
    try {
        MovieReader r(audioOnly);
        FAIL() << "audio only";
    } catch (const RenderError& e) {
        EXPECT_EQ(e.kind(), RenderError::Kind::noVideoTrack);
        EXPECT_STREQ(e.what(), "The recording has no video track.");
    }
    // probe accepts the file that the constructor refuses, so a caller can ask what a file holds
    // before it decodes anything.
    const MovieInfo info = MovieReader::probe(audioOnly);
    EXPECT_FALSE(info.hasVideo());
    EXPECT_TRUE(info.hasAudio());
    // AAC is coded in blocks of 1024 samples, so the length needn't be exactly 0.3 s.
    EXPECT_NEAR(info.duration, 0.3, 0.05);
}

TEST(MovieReaderTest, MovieCutShortEitherFailsToOpenOrEndsEarly) {
    ScratchFolder dir;
    // A plain movie keeps its index at the end: cut, it can't be opened at all.
    const fs::path plain = dir.path("plain.mp4");
    writeIndexedMovie(plain, 128, 64, evenTimes(60, 60), MovieWriterSettings::constantRate(128, 64, 60));
    fs::resize_file(plain, fs::file_size(plain) / 2);
    // The braces matter: with parentheses this statement would declare a new reader named plain
    // instead of opening the file.
    EXPECT_THROW(MovieReader{plain}, MediaError);

    // A fragmented one opens, and decoding stops where the data stops.
    const fs::path frag = dir.path("frag.mov");
    MovieWriterSettings s = MovieWriterSettings::constantRate(128, 64, 60);
    s.container = MovieWriterSettings::Container::mov;
    s.fragmented = true;
    writeIndexedMovie(frag, 128, 64, evenTimes(360, 60), s);
    // Two thirds of 6 s is about 4 s of data, and the cut may fall inside a fragment. The bounds
    // below are wide for that reason.
    fs::resize_file(frag, fs::file_size(frag) * 2 / 3);
    const auto frames = readAll(frag);
    EXPECT_GT(frames.size(), 60u);
    EXPECT_LT(frames.size(), 360u);
    // What can still be decoded has to be the start of the movie, in order and without a gap.
    for (std::size_t k = 0; k < frames.size(); ++k) ASSERT_EQ(readIndex(frames[k]), int(k));
}

// Seeks take any time a user may type (the preview's "--preview-frame rec 1e300"): far times
// land on the first or last keyframe instead of going through an out-of-range conversion.
TEST(MovieReaderTest, SeekToFarTimesLandsOnTheEndKeyframes) {
    const fs::path movie = fs::path(REELWRIGHT_SOURCE_DIR) / "tests/data/fuzz/movie_reader/capture_fragmented_64x64.mov";
    MovieReader reader(movie);
    const std::vector<double> keyframes = reader.keyframeTimes();
    // With a single keyframe the first and the last would be the same, and a seek to the wrong end
    // would go unnoticed.
    ASSERT_GE(keyframes.size(), 2u);
    const auto first = reader.next();
    ASSERT_TRUE(first);
    // 1e300 is finite but far beyond a 64-bit timestamp, and HUGE_VAL is infinity; both must be
    // limited before they become an integer.
    for (const double far : {1e300, HUGE_VAL}) {
        SCOPED_TRACE(far);
        ASSERT_TRUE(reader.seek(far));
        const auto frame = reader.next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->time, keyframes.back());
    }
    // A seek far before the start may be refused or may succeed, but if it succeeds it has to land
    // on the first picture.
    if (reader.seek(-1e300)) {
        const auto frame = reader.next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->time, first->time);
    }
    // NaN compares false with everything, so limiting it to a range doesn't help and it has to be
    // refused.
    EXPECT_FALSE(reader.seek(std::nan("")));
}

// Page faults of the whole process so far that needed no disk access. Memory touched for the first
// time causes them, so the difference between two calls shows how much fresh memory was mapped, by
// decoder threads too.
long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

TEST(MovieReaderTest, AReservedPoolMapsNoFreshMemoryWhileDecoding) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "TSan maps shadow memory of its own while the decoder runs: page faults tell nothing here";
#endif
    // 1080 rows are coded as 1088: the pool must grow in the decoder's own shape, or the
    // decoder starts a pool anew and maps every picture afresh.
    ScratchFolder dir;
    const fs::path file = dir.path("raw.mov");
    writeIndexedMovie(file, 1920, 1080, evenTimes(12, 30), MovieWriterSettings::capture(1920, 1080));
    // A 4:2:0 picture takes one and a half bytes a pixel: 3,110,400 bytes, or 759 pages of 4096.
    const long pagesPerPicture = 1920L * 1080 * 3 / 2 / 4096;
    // The pictures stay in held, so their buffers can't go back to the pool and each new picture
    // needs another one.
    const auto decodeHolding = [&](MovieReader& reader, std::vector<VideoFrame>& held, int count) {
        const long before = minorFaults();
        for (int i = 0; i < count; ++i) {
            auto picture = reader.next();
            // An ASSERT would return without a value, which a lambda that returns a count can't
            // do; the if below guards the use instead.
            EXPECT_TRUE(picture);
            if (picture) held.push_back(std::move(*picture));
        }
        return minorFaults() - before;
    };
    {
        MovieReader fresh(file, MovieReader::Threads::slices);
        std::vector<VideoFrame> held;
        // The first picture is decoded outside the measurement, so the cost of starting the
        // decoder isn't counted.
        decodeHolding(fresh, held, 1);
        // This proves that the measurement works: eight fresh pictures touch about 6,072 pages,
        // and more than 3,036 must show up.
        EXPECT_GT(decodeHolding(fresh, held, 8), 4 * pagesPerPicture) << "decoding maps its pictures";
    }
    MovieReader reader(file, MovieReader::Threads::slices);
    std::vector<VideoFrame> held;
    decodeHolding(reader, held, 1);
    // reserve returns false until the pool is large enough. The loop doesn't count the call that
    // succeeds, so the count starts at 1: 13 refusals and one success make 14.
    int calls = 1;
    while (!reader.reserve(14)) ++calls;
    EXPECT_EQ(calls, 14);
    // All eight pictures together may cost less than the 759 pages of a single one, so their
    // buffers must have been mapped by reserve.
    EXPECT_LT(decodeHolding(reader, held, 8), pagesPerPicture);
    ASSERT_EQ(held.size(), 9u);
    // The pictures are still held, so right numbers also show that no buffer was used again while
    // someone owned it.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(readIndex(held[std::size_t(i)]), i);
}

}  // namespace
}  // namespace reelwright
