#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "capture/CaptureFixture.h"
#include "capture/HostClock.h"
#include "capture/RecorderError.h"
#include "media/MovieReader.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingFolders.h"
#include "recording/RecordingJournal.h"
#include "recording/RecordingRecovery.h"
#include "support/MediaTestSupport.h"
#include "support/MovieFrames.h"
#include "support/TestWindow.h"
#include "support/VirtualDisplay.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using testsupport::TestWindow;
using testsupport::VirtualDisplay;
using capturetest::eventually;
using capturetest::pause;

RecordingFlow::Options on(const VirtualDisplay& display) {
    RecordingFlow::Options options;
    options.recorder.display = display.name();
    options.tracker.display = display.name();
    return options;
}

/// Keeps the screen changing, as a user's screen does, by mapping a new window every 50 ms.
class Flicker {
public:
    explicit Flicker(const std::string& display, int size = 64)
        : thread_([display, size](std::stop_token stop) {
              std::uint32_t colour = 0x204060;
              while (!stop.stop_requested()) {
                  TestWindow w(display, 0, 0, size, size, colour);
                  colour = colour ^ 0xffffff;
                  pause(0.05);
              }
          }) {}

private:
    std::jthread thread_;
};

TEST(RecordingFlow, recordsClicksInMoviePixelsAndKeysAsAList) {
    VirtualDisplay display(640, 480, {"-br"});
    // The recorded monitor starts at x = 320 and y = 40 of the root.
    display.command({"xrandr", "--setmonitor", "L", "320/80x480/120+0+0", "none"});
    display.command({"xrandr", "--setmonitor", "*R", "320/80x400/100+320+40", "screen"});
    display.command({"xdotool", "mousemove", "400", "100"});
    ScratchFolder dir;
    const fs::path folder = dir.path("Reelwright/Recording 1");

    RecordingFlow flow(on(display));
    flow.start(folder);
    EXPECT_TRUE(flow.isRecording());
    EXPECT_EQ(flow.folder(), folder);
    EXPECT_TRUE(fs::exists(folder / "journal.rwj"));
    EXPECT_THROW(flow.start(dir.path("other")), std::logic_error);
    display.command({"xdotool", "mousemove", "420", "140", "click", "1", "key", "--delay", "30", "space", "Return"});
    pause(0.5);
    const auto finished = flow.stop();
    EXPECT_FALSE(flow.isRecording());

    EXPECT_EQ(finished.folder, folder);
    EXPECT_FALSE(fs::exists(folder / "journal.rwj"));
    const RecordingSession saved = RecordingSession::load(folder / "events.json");
    EXPECT_EQ(saved.videoURL, folder / "raw.mov");
    EXPECT_EQ(saved.width, 320);
    EXPECT_EQ(saved.height, 400);
    EXPECT_EQ(saved.pixelsPerPoint, 1);
    ASSERT_EQ(saved.clicks.size(), 1u);
    EXPECT_EQ(saved.clicks[0].x, 100);  // 420 − 320
    EXPECT_EQ(saved.clicks[0].y, 100);  // 140 − 40
    EXPECT_GT(saved.clicks[0].t, 0);
    ASSERT_TRUE(saved.keys.has_value());
    ASSERT_EQ(saved.keys->size(), 2u);
    EXPECT_EQ((*saved.keys)[0].kind, KeyKind::space);
    EXPECT_EQ((*saved.keys)[1].kind, KeyKind::enter);
    ASSERT_FALSE(saved.cursor.empty());
    EXPECT_EQ(saved.cursor.front().x, 80);
    EXPECT_EQ(saved.cursor.front().y, 60);
    EXPECT_EQ(saved.cursor.size(), finished.session.cursor.size());
    EXPECT_EQ(MovieReader(folder / "raw.mov").width(), 320);
}

TEST(RecordingFlow, withoutKeysTheFileStillHasAKeyList) {
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    RecordingFlow flow(on(display));
    flow.start(dir.path("rec"));
    pause(0.3);
    flow.stop();
    const RecordingSession saved = RecordingSession::load(dir.path("rec/events.json"));
    ASSERT_TRUE(saved.keys.has_value());
    EXPECT_TRUE(saved.keys->empty());
}

TEST(RecordingFlow, discardDeletesTheFolderAndAFailedStartLeavesNoMovie) {
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    RecordingFlow flow(on(display));
    flow.start(dir.path("rec"));
    pause(0.2);
    flow.discard();
    EXPECT_FALSE(flow.isRecording());
    EXPECT_FALSE(fs::exists(dir.path("rec")));
    flow.discard();  // nothing runs: nothing happens
    EXPECT_THROW(flow.stop(), std::logic_error);

    RecordingFlow::Options nowhere;
    nowhere.recorder.display = nowhere.tracker.display = ":9999";
    RecordingFlow none(nowhere);
    try {
        none.start(dir.path("none"));
        FAIL() << "started without a display";
    } catch (const RecorderError& e) {
        EXPECT_STREQ(e.what(), "Could not find a display to record.");
    }
    EXPECT_FALSE(none.isRecording());
    EXPECT_TRUE(dir.filesIn(dir.path("none")).empty());

    // A file where the folder should be.
    std::ofstream(dir.path("file")) << "x";
    try {
        flow.start(dir.path("file"));
        FAIL() << "started in a file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Could not create the folder " + dir.path("file").string()),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(flow.isRecording());
}

TEST(RecordingFlow, aWriterFailingPartWayStillLeavesAnOpenableRecording) {
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    const fs::path folder = dir.path("rec");
    RecordingFlow flow(on(display));
    // A file-size limit stands in for a disk filling up: the movie's writes past it fail.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    flow.start(folder);
    display.command({"xdotool", "mousemove", "30", "40", "click", "1"});
    {
        Flicker flicker(display.name(), 320);
        EXPECT_TRUE(eventually([&] { return !flow.health().failure.empty(); }, std::chrono::seconds(30)));
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    try {
        flow.stop();
        FAIL() << "a failed writer reported success";
    } catch (const RecorderError& e) {
        EXPECT_EQ(e.kind(), RecorderError::Kind::writerFailed);
        EXPECT_EQ(std::string(e.what()).rfind("Video writer failed: ", 0), 0u) << e.what();
    }
    const RecordingSession saved = RecordingRecovery::open(folder);
    EXPECT_EQ(saved.width, 320);
    ASSERT_EQ(saved.clicks.size(), 1u);
    EXPECT_EQ(saved.clicks[0].y, 40);
    EXPECT_FALSE(fs::exists(folder / "journal.rwj"));
    EXPECT_TRUE(MovieReader(saved.videoURL).next().has_value());
}

// `reelwright --record` killed with SIGKILL mid-recording: the folder it leaves is recovered
// with events up to at most two seconds before the kill and a movie that can be read.
TEST(RecordingFlow, recordingKilledMidwayIsRecovered) {
    const fs::path executable = fs::path(REELWRIGHT_BINARY_DIR) / "reelwright";
    ASSERT_TRUE(fs::exists(executable)) << "build the reelwright target first";
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    const fs::path recordings = dir.path("Reelwright");
    const fs::path folder = recordings / "Recording 1";
    Flicker flicker(display.name());
    double killedAt = 0;
    {
        testsupport::ChildProcess child({executable.string(), "--record", folder.string(), "30"}, display.name());
        ASSERT_TRUE(eventually([&] { return fs::exists(folder / "journal.rwj"); }));
        display.command({"xdotool", "mousemove", "10", "20"});
        pause(1.0);
        display.command({"xdotool", "mousemove", "30", "40", "click", "1"});
        pause(2.0);
        display.command({"xdotool", "mousemove", "50", "60"});  // sampled, perhaps not journalled
        killedAt = HostClock::now();
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        child.wait(std::chrono::seconds(10));
    }
    // What the journal kept: every event up to at most two seconds before the kill.
    const RecordingJournal::Contents journal = RecordingJournal::read(folder / "journal.rwj");
    ASSERT_FALSE(journal.events.empty());
    EXPECT_GE(journal.events.back().time, killedAt - 2.0);
    ASSERT_FALSE(fs::exists(folder / "events.json"));

    const auto recovered = RecordingRecovery::recoverAll(recordings);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].folder, folder);
    const RecordingSession saved = RecordingSession::load(folder / "events.json");
    EXPECT_FALSE(fs::exists(folder / "journal.rwj"));
    std::size_t moves = 0;
    for (const auto& e : journal.events) moves += e.kind == InputTracker::Kind::move;
    EXPECT_EQ(saved.cursor.size(), moves);
    ASSERT_EQ(saved.clicks.size(), 1u);
    EXPECT_EQ(saved.clicks[0].x, 30);
    EXPECT_EQ(saved.clicks[0].y, 40);
    ASSERT_TRUE(saved.keys.has_value());
    // On the movie's time axis: the first sample comes with the capture's start.
    EXPECT_NEAR(saved.cursor.front().t, 0, 0.2);
    const double killedInMovie = killedAt - journal.startedAt;  // at most that much after frame 1

    // The movie, cut short, is readable; ffprobe agrees on its size.
    MovieReader reader(saved.videoURL);
    int frames = 0;
    double last = 0;
    while (auto f = reader.next()) ++frames, last = f->time;
    EXPECT_GT(frames, 10);
    EXPECT_GE(last, killedInMovie - 2.0 - 0.25);
    const auto video = streamOf(probe(saved.videoURL), "video");
    ASSERT_FALSE(video.is_null());
    EXPECT_EQ(video["width"].get<int>(), 320);
    EXPECT_EQ(std::stoi(video["nb_read_frames"].get<std::string>()), frames);
    EXPECT_EQ(RecordingRecovery::recoverAll(recordings).size(), 0u);  // once only
}

// A still screen offers one frame and then nothing: the writer must not wait for a later
// frame to write the first one out, or a kill loses the whole movie; nor may the movie end
// with that frame, or a kill loses everything done over the still screen since.
TEST(RecordingFlow, stillScreenKilledMidwayKeepsItsFirstFrameAndLastsUntilShortlyBefore) {
    const fs::path executable = fs::path(REELWRIGHT_BINARY_DIR) / "reelwright";
    ASSERT_TRUE(fs::exists(executable)) << "build the reelwright target first";
    VirtualDisplay display(320, 240);
    TestWindow marker(display.name(), 40, 30, 60, 50, 0x00c000);
    ScratchFolder dir;
    const fs::path folder = dir.path("Reelwright/Recording 1");
    {
        testsupport::ChildProcess child({executable.string(), "--record", folder.string(), "30"}, display.name());
        ASSERT_TRUE(eventually([&] { return fs::exists(folder / "journal.rwj"); }));
        pause(5.0);
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        child.wait(std::chrono::seconds(10));
    }
    ASSERT_EQ(RecordingRecovery::recoverAll(dir.path("Reelwright")).size(), 1u);
    const auto frames = testsupport::decodeMovie(RecordingSession::load(folder / "events.json").videoURL);
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(frames.front().time, 0, 1e-6);
    EXPECT_TRUE(testsupport::near(frames.front().at(70, 55), 0x00c000, 40)) << std::hex << frames.front().at(70, 55);
    EXPECT_GE(frames.back().time, 5.0 - 2.0);  // at most the promised two seconds lost
    EXPECT_TRUE(testsupport::near(frames.back().at(70, 55), 0x00c000, 40)) << std::hex << frames.back().at(70, 55);
}

// The X server goes away mid-recording: capture ends at once with the reason logged, and
// stop gives a recording of what was captured until then.
TEST(RecordingFlow, displayGoneMidRecordingStillStopsWithAUsableRecording) {
    auto display = std::make_unique<VirtualDisplay>(320, 240);
    ScratchFolder dir;
    const fs::path folder = dir.path("rec");
    RecordingFlow flow(on(*display));
    flow.start(folder);
    ASSERT_TRUE(eventually([&] { return flow.health().framesWritten >= 1; }));
    pause(0.5);
    ::testing::internal::CaptureStderr();
    display.reset();
    EXPECT_TRUE(eventually([&] { return !flow.health().capturing; }));
    const RecordingFlow::Finished finished = flow.stop();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Reelwright: stream stopped with error: "), std::string::npos) << log;
    const RecordingSession saved = RecordingSession::load(folder / "events.json");
    EXPECT_EQ(saved.width, 320);
    EXPECT_FALSE(fs::exists(folder / "journal.rwj"));
    EXPECT_GT(MovieReader(saved.videoURL).duration(), 0.4);
}

// The user deletes the recording folder while recording. The open movie file takes the
// writes unnoticed, so stop is where it shows: one clear error, no crash or hang, and no
// folder or file made again where the recording was.
TEST(RecordingFlow, folderDeletedMidRecordingFailsOnceAtStopAndRecreatesNothing) {
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    const fs::path folder = dir.path("Reelwright/Recording 1");
    RecordingFlow flow(on(display));
    flow.start(folder);
    {
        Flicker flicker(display.name());
        ASSERT_TRUE(eventually([&] { return flow.health().framesWritten >= 2; }));
        fs::remove_all(folder);
        pause(1.5);  // frames and journal records keep coming
    }
    EXPECT_TRUE(flow.health().failure.empty());
    try {
        flow.stop();
        FAIL() << "a deleted recording reported success";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "The recording was lost: " + (folder / "raw.mov").string() +
                                             " was deleted while recording.");
    }
    EXPECT_FALSE(flow.isRecording());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(dir.filesIn(dir.path("Reelwright")).empty());
    EXPECT_TRUE(dir.tmpFiles().empty());
    // The flow records again afterwards.
    flow.start(folder);
    pause(0.2);
    EXPECT_NO_THROW(flow.stop());
}

// Keys are recorded by class only: a typed word must not reach any file the program writes
// (the journal while recording, events.json, its output, its temporary files), neither as
// text nor as the keys' keycodes or keysyms in a row.
TEST(RecordingFlow, typedTextReachesNoFileTheProgramWrites) {
    const fs::path executable = fs::path(REELWRIGHT_BINARY_DIR) / "reelwright";
    ASSERT_TRUE(fs::exists(executable)) << "build the reelwright target first";
    VirtualDisplay display(320, 240);
    ScratchFolder dir;  // the child's TMPDIR
    const fs::path folder = dir.path("rec"), log = dir.path("log.txt");
    const std::string word = "swordfish";
    auto contents = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string journal;
    {
        testsupport::ChildProcess child({"sh", "-c", "exec \"$0\" --record \"$1\" 5 >\"$2\" 2>&1", executable.string(),
                                         folder.string(), log.string()},
                                        display.name());
        // Typing starts once the journal holds the tracker's first pointer sample: the
        // tracker listens from then on (a slow build may take a while to get there).
        ASSERT_TRUE(eventually([&] { return contents(folder / "journal.rwj").find("\nm") != std::string::npos; }))
            << contents(log);
        display.command({"xdotool", "type", "--delay", "40", word});
        pause(1.0);  // journalled twice a second
        journal = contents(folder / "journal.rwj");
        ASSERT_EQ(child.wait(std::chrono::seconds(20)), 0);
    }
    ASSERT_EQ(RecordingSession::load(folder / "events.json").keys->size(), word.size());

    // Every byte of every file written, and the numbers of the text files in order.
    std::vector<std::pair<std::string, std::string>> written = {{"journal.rwj", journal}};
    for (const fs::path& place : {folder, dir.tmp(), dir.path("")}) {
        for (const auto& e : fs::directory_iterator(place)) {
            if (e.is_regular_file()) written.emplace_back(e.path().string(), contents(e.path()));
        }
    }
    const std::vector<long> keycodes = {39, 25, 32, 27, 40, 41, 31, 39, 43};          // s w o r d f i s h, evdev
    const std::vector<long> keysyms = {115, 119, 111, 114, 100, 102, 105, 115, 104};  // the same, as keysyms
    const std::string hexText = "73776f726466697368";
    // Whether `codes` appear in order among `numbers`, each within a few numbers of the one
    // before (a record may hold a time and a position beside each key).
    auto holds = [](const std::vector<long>& numbers, const std::vector<long>& codes) {
        for (std::size_t start = 0; start < numbers.size(); ++start) {
            std::size_t at = start, found = numbers[start] == codes[0];
            while (found && found < codes.size()) {
                const std::size_t from = at;
                while (++at < numbers.size() && at - from <= 6 && numbers[at] != codes[found]) {
                }
                if (at >= numbers.size() || at - from > 6) break;
                ++found;
            }
            if (found == codes.size()) return true;
        }
        return false;
    };
    for (const auto& [name, bytes] : written) {
        std::string lower = bytes;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find(word), std::string::npos) << name;
        EXPECT_EQ(lower.find(hexText), std::string::npos) << name;
        if (name.ends_with(".mov")) continue;  // compressed pictures: no numbers to read
        std::vector<long> numbers;  // the file's decimal numbers, in order
        bool inNumber = false;
        for (char c : bytes) {
            const bool digit = std::isdigit(static_cast<unsigned char>(c));
            if (digit && !inNumber) numbers.push_back(0);
            if (digit) numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 1'000'000'000L);
            inNumber = digit;
        }
        EXPECT_FALSE(holds(numbers, keycodes)) << name;
        EXPECT_FALSE(holds(numbers, keysyms)) << name;
    }
}

}  // namespace
}  // namespace reelwright
