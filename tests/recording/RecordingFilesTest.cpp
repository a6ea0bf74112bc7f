/*
 * Checks the files a recording leaves on disk and how they are rebuilt after a crash. Tracker
 * events become a RecordingSession, folders get their place and name, events.json is replaced
 * whole or not at all, and recovery turns a movie and its journal back into events.json. The file
 * tests work on real files in a ScratchFolder: spit and crashedFolder set up a state, the code
 * under test runs, and the result is loaded or read with slurp. Event times are host times until
 * the first frame's time is subtracted. Changes to the environment and to process limits are
 * undone afterwards, as other tests share the process.
 */
#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "model/AtomicFile.h"
#include "recording/MakeSession.h"
#include "recording/PointerPictureFiles.h"
#include "recording/RecordingFolders.h"
#include "recording/RecordingJournal.h"
#include "recording/RecordingRecovery.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using Kind = InputTracker::Kind;

// Gives the whole file as bytes, so comparing before and after a step shows any change. A file
// that can't be opened reads as an empty string instead of failing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement and the next one can read the file.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// --- makeSession ---------------------------------------------------------------------

TEST(MakeSession, displayLeftOfThePrimaryAtTwoPixelsAPoint) {
    // The monitor left of the primary one, 1920 × 1080 points, recorded 3840 pixels wide.
    const ScreenRect frame{-1920, 200, 1920, 1080};
    // 3840 pixels over 1920 points make 2 pixels a point. The last value is the first frame's host
    // time, which is subtracted from each event's time.
    const ScreenRecorder::Result result{"/r/raw.mov", 3840, 2160, 100.0};
    const RecordingSession s = makeSession(result, frame,
                                           {{100.25, {-1000, 500}, Kind::move},
                                            {99.9, {-1920, 1280}, Kind::click},   // top-left corner, before frame 1
                                            {101.0, {0, 200}, Kind::click},       // bottom-right corner
                                            {101.5, {-5, 5}, Kind::key, KeyKind::space}});
    EXPECT_EQ(s.videoURL, fs::path("/r/raw.mov"));
    EXPECT_EQ(s.width, 3840);
    EXPECT_EQ(s.height, 2160);
    EXPECT_EQ(s.pixelsPerPoint, 2.0);
    ASSERT_EQ(s.cursor.size(), 1u);
    EXPECT_DOUBLE_EQ(s.cursor[0].t, 0.25);
    // Points count up from the bottom of the screen, pixels down from the top of the picture, so y
    // is flipped: x = (-1000 + 1920) × 2 = 1840 and y = (200 + 1080 - 500) × 2 = 1560.
    EXPECT_EQ(s.cursor[0].x, 1840);
    EXPECT_EQ(s.cursor[0].y, 1560);
    ASSERT_EQ(s.clicks.size(), 2u);
    EXPECT_NEAR(s.clicks[0].t, -0.1, 1e-12);  // kept, with a negative time
    EXPECT_EQ(s.clicks[0].x, 0);
    EXPECT_EQ(s.clicks[0].y, 0);
    EXPECT_EQ(s.clicks[1].x, 3840);
    EXPECT_EQ(s.clicks[1].y, 2160);
    ASSERT_TRUE(s.keys && s.keys->size() == 1);
    EXPECT_EQ((*s.keys)[0].kind, KeyKind::space);
    EXPECT_DOUBLE_EQ((*s.keys)[0].t, 1.5);
}

TEST(MakeSession, keepsTheTrackersOrderAndScalesByTheMoviesOwnWidth) {
    // An odd-width monitor recorded one pixel narrower: the movie decides the scale.
    const ScreenRect frame{0, 0, 1365, 767};
    const ScreenRecorder::Result result{"/r/raw.mov", 1364, 766, 10.0};
    // Out of time order on purpose: nothing is sorted, merged or dropped.
    const std::vector<InputTracker::RawEvent> events = {
        {10.3, {1365, 0}, Kind::move}, {10.1, {1, 1}, Kind::move}, {10.1, {1, 1}, Kind::move},
        {10.2, {2, 2}, Kind::key, KeyKind::delete_}, {10.0, {3, 3}, Kind::key, KeyKind::enter}};
    const RecordingSession s = makeSession(result, frame, events);
    // Both axes use the ratio of the widths. The ratio of the heights, 766 / 767, is slightly
    // different and plays no part.
    EXPECT_DOUBLE_EQ(s.pixelsPerPoint, 1364.0 / 1365.0);
    ASSERT_EQ(s.cursor.size(), 3u);
    EXPECT_NEAR(s.cursor[0].t, 0.3, 1e-9);
    // The monitor's right edge meets the movie's: 1365 × 1364 / 1365 = 1364. The bottom edge comes
    // to about 766.44, just past the movie's 766 rows.
    EXPECT_DOUBLE_EQ(s.cursor[0].x, 1364);
    EXPECT_DOUBLE_EQ(s.cursor[0].y, 767 * 1364.0 / 1365.0);  // outside the movie: left as it is
    EXPECT_NEAR(s.cursor[1].t, 0.1, 1e-9);
    ASSERT_EQ(s.keys->size(), 2u);
    EXPECT_EQ((*s.keys)[0].kind, KeyKind::delete_);
    EXPECT_EQ((*s.keys)[1].kind, KeyKind::enter);
}

TEST(MakeSession, noKeysIsAnEmptyListInTheFile) {
    const RecordingSession s = makeSession({"/r/raw.mov", 64, 48, 0}, {0, 0, 64, 48}, {});
    // The key list is optional, so absent and empty are two different states. A recording without
    // key presses must have the empty one, and keep it through encode and decode.
    ASSERT_TRUE(s.keys.has_value());
    EXPECT_TRUE(s.keys->empty());
    const std::string json = s.encode();
    EXPECT_NE(json.find("\"keys\": []"), std::string::npos) << json;
    EXPECT_TRUE(RecordingSession::decode(json).keys.has_value());
}

// --- folders -------------------------------------------------------------------------

/// A home folder of the test's own, with XDG variables cleared, restored afterwards.
class Home : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied before unsetenv, as the pointer from getenv may not outlive it. With
        // all four cleared, a test's result depends on what it sets and not on the machine.
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_VIDEOS_DIR", "TZ"}) {
            if (const char* value = std::getenv(v)) saved_.emplace_back(v, value);
            unsetenv(v);
        }
        setenv("HOME", dir.path("home").c_str(), 1);
        // The tests write user-dirs.dirs here, and spit doesn't create parent folders.
        fs::create_directories(dir.path("home/.config"));
    }
    void TearDown() override {
        // saved_ holds only the variables that had a value, so all are unset first. One that was
        // absent before the test is then absent again.
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_VIDEOS_DIR", "TZ"}) unsetenv(v);
        for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
        // The C library keeps the zone it last read. Without this, later tests could still run in
        // the zone a test here chose.
        tzset();
    }
    ScratchFolder dir;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(Home, videosFolderFollowsTheUserDirectories) {
    const fs::path home = dir.path("home");
    struct Case {
        const char* userDirs;  // null: no file
        const char* variable;  // XDG_VIDEOS_DIR in the environment, or null
        fs::path expected;
    };
    // The file's setting wins over the environment variable, which wins over Videos in the home
    // folder. Commented lines and other folders' settings don't count, $HOME is expanded, and a
    // carriage return at the line's end is not part of the name.
    const Case cases[] = {
        {nullptr, nullptr, home / "Videos"},
        {"XDG_VIDEOS_DIR=\"$HOME/Films\"\n", nullptr, home / "Films"},
        {"# XDG_VIDEOS_DIR=\"$HOME/No\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", nullptr, home / "Videos"},
        {"XDG_VIDEOS_DIR=\"/data/Movies\"\n", "/elsewhere", "/data/Movies"},
        {"XDG_VIDEOS_DIR=\"Clips\"\n", nullptr, home / "Clips"},  // relative: from home
        {"XDG_VIDEOS_DIR=\"$HOME/My Videos\"\r\n", nullptr, home / "My Videos"},
        {nullptr, "/elsewhere", "/elsewhere"},
    };
    for (const Case& c : cases) {
        // Without this, the file written for the previous case would decide the next one.
        fs::remove(home / ".config/user-dirs.dirs");
        if (c.userDirs) spit(home / ".config/user-dirs.dirs", c.userDirs);
        if (c.variable) setenv("XDG_VIDEOS_DIR", c.variable, 1);
        else unsetenv("XDG_VIDEOS_DIR");
        EXPECT_EQ(RecordingFolders::videosFolder(), c.expected) << (c.userDirs ? c.userDirs : "(no file)");
    }
    // XDG_CONFIG_HOME moves the file.
    fs::create_directories(dir.path("conf"));
    // XDG_VIDEOS_DIR is still /elsewhere from the last case, so the result also shows that the
    // file wins over the variable in its new place.
    spit(dir.path("conf/user-dirs.dirs"), "XDG_VIDEOS_DIR=\"$HOME/Moved\"\n");
    setenv("XDG_CONFIG_HOME", dir.path("conf").c_str(), 1);
    EXPECT_EQ(RecordingFolders::videosFolder(), home / "Moved");
    EXPECT_EQ(RecordingFolders::recordingsFolder(), home / "Moved" / "Reelwright");
}

TEST_F(Home, namesUseLocalTimeAndNeverReuseAFolder) {
    // POSIX counts the offset westwards from UTC, which is why east has a minus sign.
    setenv("TZ", "UTC-1", 1);  // one hour east of UTC
    tzset();
    // 2025-03-07 13:05:09 UTC is 14:05:09 local.
    const auto when = std::chrono::system_clock::from_time_t(1741352709);
    EXPECT_EQ(RecordingFolders::timestamp(when), "2025-03-07 at 14.05.09");
    EXPECT_EQ(RecordingFolders::exportFileName(when), "Reelwright 2025-03-07 at 14.05.09.mp4");
    const fs::path recordings = dir.path("recs");
    EXPECT_EQ(RecordingFolders::newRecordingFolder(recordings, when), recordings / "Recording 2025-03-07 at 14.05.09");
    fs::create_directories(recordings / "Recording 2025-03-07 at 14.05.09");
    fs::create_directories(recordings / "Recording 2025-03-07 at 14.05.09 2");
    // The plain name and number 2 are both taken, so 3 is the first one free. Numbers begin at 2
    // because the folder without one counts as the first.
    EXPECT_EQ(RecordingFolders::newRecordingFolder(recordings, when),
              recordings / "Recording 2025-03-07 at 14.05.09 3");
}

// --- atomic events.json ----------------------------------------------------------------

TEST(AtomicEvents, aFailedWriteLeavesTheEarlierFileWholeAndNoTemporaryFile) {
    ScratchFolder dir;
    const fs::path folder = dir.path("rec");
    fs::create_directories(folder);
    const fs::path file = folder / "events.json";
    RecordingSession good = makeSession({folder / "raw.mov", 64, 48, 0}, {0, 0, 64, 48}, {});
    good.save(file);
    const std::string before = slurp(file);

    // A description much larger than the file size limit: the write stops part way (EFBIG),
    // as on a full disk.
    RecordingSession big = good;
    // Each sample needs at least nine characters, so the text is over 180,000 bytes against the
    // 4096 allowed below.
    big.cursor.assign(20000, CursorSample{1.5, 2.5, 3.5});
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write call returns an error instead.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. A lowered hard limit could not be raised again without
    // privileges.
    rlimit limited = old;
    limited.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limited);
    std::string message;
    try {
        big.save(file);
    } catch (const std::exception& e) {
        message = e.what();
    }
    // The limit holds for the whole process, so it is lifted before any check runs or prints.
    // Catching the exception above makes sure this point is reached.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_NE(message.find("Could not write " + file.string()), std::string::npos) << message;
    EXPECT_EQ(slurp(file), before);

    // A value that can't be written fails before anything is touched.
    RecordingSession bad = good;
    // JSON has no number for NaN.
    bad.cursor = {{std::nan(""), 0, 0}};
    EXPECT_THROW(bad.save(file), std::invalid_argument);
    EXPECT_EQ(slurp(file), before);
    // Covers both failures above: a temporary file left by either would be listed here.
    EXPECT_EQ(dir.filesIn(folder), std::vector<std::string>{"events.json"});

    // And a good write replaces it.
    big.save(file);
    // The very session that failed before is saved now, so the limit alone was the cause.
    EXPECT_EQ(RecordingSession::load(file).cursor.size(), 20000u);
    EXPECT_EQ(dir.filesIn(folder), std::vector<std::string>{"events.json"});
}

TEST(AtomicEvents, anUnwritableFolderIsReported) {
    ScratchFolder dir;
    // The missing parent folder is not created on the way.
    EXPECT_THROW(AtomicFile::write(dir.path("missing/events.json"), "{}"), std::runtime_error);
}

// --- journal -----------------------------------------------------------------------------

TEST(RecordingJournal, readsBackWhatWasFlushedUpToATornLastLine) {
    ScratchFolder dir;
    const fs::path file = dir.path("journal.rwj");
    // Times such as 1000.2 have no exact binary form, so they show whether the text keeps the full
    // value.
    const std::vector<InputTracker::RawEvent> events = {
        {1000.125, {-1919.5, 1079}, Kind::move},
        {1000.2, {3, 4}, Kind::click},
        {1000.3, {5, 6}, Kind::key, KeyKind::delete_},
        {1000.4, {7, 8}, Kind::key, KeyKind::regular}};
    {
        // The block sets the journal's lifetime: the file counts as in use while the object exists
        // and no longer once it is destroyed.
        RecordingJournal journal(file, {-1920, 200, 1920, 1080}, 1, 999.5);
        EXPECT_TRUE(RecordingJournal::inUse(file));
        journal.firstFrame(999.51);
        journal.framePoint({1, 999.51});
        journal.append({events[0], events[1]});
        journal.flush();
        journal.append({events[2], events[3]});
        journal.framePoint({40, 1000.4});
        // Each record is one line, so the line break in the reason has to become a space.
        // Otherwise the rest of the reason would be read as a record of its own.
        journal.soundEnded({RecordedSoundTrack::Kind::microphone, RecordedSoundTrack::End::sourceGone, 1000.3125,
                            "The sound source \u201cHead set\u201d is gone.\nUnplugged?"});
        journal.flush();
    }
    EXPECT_FALSE(RecordingJournal::inUse(file));

    auto c = RecordingJournal::read(file);
    EXPECT_EQ(c.screenFrame, (ScreenRect{-1920, 200, 1920, 1080}));
    EXPECT_EQ(c.startedAt, 999.5);
    EXPECT_EQ(c.firstFrameHostTime, 999.51);
    ASSERT_EQ(c.framePoints.size(), 2u);
    EXPECT_EQ(c.framePoints[1].frames, 40);
    ASSERT_EQ(c.events.size(), 4u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(c.events[i].time, events[i].time) << i;  // exact: shortest round-trip text
        EXPECT_EQ(c.events[i].point, events[i].point) << i;
        EXPECT_EQ(c.events[i].kind, events[i].kind) << i;
        EXPECT_EQ(c.events[i].key, events[i].key) << i;
    }

    // Where a track ended by itself, exactly, with its reason on one line.
    ASSERT_EQ(c.soundEnded.size(), 1u);
    EXPECT_EQ(c.soundEnded[0], (RecordingJournal::SoundEnding{RecordedSoundTrack::Kind::microphone,
                                                               RecordedSoundTrack::End::sourceGone, 1000.3125,
                                                               "The sound source \u201cHead set\u201d is gone. Unplugged?"}));

    // A crash in the middle of a record: the part is ignored, the rest kept.
    std::string text = slurp(file);
    // The torn record has an x but neither a y nor a line end.
    spit(file, text + "m 1000.5 12");
    EXPECT_EQ(RecordingJournal::read(file).events.size(), 4u);
    // A track's ending that is not one it can come to by itself, or has no time, is damage.
    spit(file, text + "soundend desktop stopped 1000.5 -\nsoundend desktop serverGone x -\n");
    EXPECT_EQ(RecordingJournal::read(file).soundEnded.size(), 1u);
    EXPECT_EQ(RecordingJournal::read(file).damagedRecords, 2u);
    // A wrong first line makes the whole file an error, unlike a damaged record further down.
    spit(file, "not a journal\n");
    EXPECT_THROW(RecordingJournal::read(file), std::runtime_error);
}

/// A recording folder as a crash leaves it: a movie of `times` and a journal.
fs::path crashedFolder(const ScratchFolder& dir, const std::string& name, const std::vector<double>& times,
                       const std::string& journalText) {
    // No events.json is made here. A test that wants a finished recording saves one itself.
    const fs::path folder = dir.path(name);
    fs::create_directories(folder);
    writeIndexedMovie(folder / "raw.mov", 64, 48, times, MovieWriterSettings::capture(64, 48), times.back());
    // An empty text means no journal file at all, not an empty one.
    if (!journalText.empty()) spit(folder / "journal.rwj", journalText);
    return folder;
}

TEST(RecordingRecovery, theFirstFramesTimeComesFromTheJournalOrTheMovie) {
    ScratchFolder dir;
    // 128 × 96 points shown in a 64 × 48 movie make half a pixel a point.
    const std::string head = "reelwright-journal 1\nscreen 0 0 128 96 1\nstart 50\n";
    const std::string events = "m 50.5 64 48\nc 51 32 24\nk 51.25 0 0 enter\n";
    struct Case {
        const char* name;
        std::string journal;
        double firstFrame;  // host time the events are measured from
    };
    // The start time serves only when there is neither a first-frame record nor a frame point the
    // movie holds. Frames count from 1, so frame 2 is at 0.5 s and 50.6 - 0.5 = 50.1.
    const Case cases[] = {
        {"known", head + "first 50.25\nframes 1 50.25\n" + events, 50.25},
        // Frame 3 (at 1.0 s in the movie) was grabbed at 51.1: the first at 50.1.
        {"fromAFramePoint", head + "frames 3 51.1\n" + events, 50.1},
        // Frame 99 never reached the movie: the last point the movie holds counts.
        {"fromTheLastPointInTheMovie", head + "frames 2 50.6\n" + events + "frames 99 53\n", 50.1},
        {"fromTheStart", head + events, 50},
    };
    for (const Case& c : cases) {
        const fs::path folder = crashedFolder(dir, c.name, {0, 0.5, 1.0, 1.5}, c.journal);
        ASSERT_TRUE(RecordingRecovery::needsRecovery(folder)) << c.name;
        const RecordingSession s = RecordingRecovery::recover(folder);
        EXPECT_FALSE(fs::exists(folder / "journal.rwj")) << c.name;
        // Read back from disk, so the checks cover what recovery wrote and not just what it
        // returned.
        const RecordingSession saved = RecordingSession::load(folder / "events.json");
        EXPECT_EQ(saved.width, 64) << c.name;  // the movie's own size
        EXPECT_EQ(saved.pixelsPerPoint, 0.5) << c.name;
        ASSERT_EQ(saved.cursor.size(), 1u) << c.name;
        // The move at 50.5 lands at 0.25, 0.4, 0.4 and 0.5 s in the four cases.
        EXPECT_NEAR(saved.cursor[0].t, 50.5 - c.firstFrame, 1e-4) << c.name;
        // The point (64, 48) gives x = 64 × 0.5 = 32 and y = (96 - 48) × 0.5 = 24.
        EXPECT_EQ(saved.cursor[0].x, 32) << c.name;
        EXPECT_EQ(saved.cursor[0].y, 24) << c.name;
        ASSERT_EQ(saved.clicks.size(), 1u) << c.name;
        ASSERT_TRUE(saved.keys && saved.keys->size() == 1) << c.name;
        EXPECT_EQ((*saved.keys)[0].kind, KeyKind::enter) << c.name;
        // Once recovered, a folder must stop asking for it, or each later scan would do the work
        // again.
        EXPECT_FALSE(RecordingRecovery::needsRecovery(folder)) << c.name;
    }
}

TEST(RecordingRecovery, scanRecoversOnlyFoldersLeftByACrash) {
    ScratchFolder dir;
    const fs::path recordings = dir.path("Reelwright");
    const std::string journal = "reelwright-journal 1\nscreen 0 0 64 48 1\nstart 10\nfirst 10\nm 10.5 1 2\n";
    // B is made before A, while the results below are expected as A, then B.
    const fs::path crashed = crashedFolder(dir, "Reelwright/Recording B", {0, 0.5}, journal);
    const fs::path noJournal = crashedFolder(dir, "Reelwright/Recording A", {0, 0.5}, "");
    const fs::path finished = crashedFolder(dir, "Reelwright/Recording C", {0, 0.5}, "");
    makeSession({finished / "raw.mov", 64, 48, 0}, {0, 0, 64, 48}, {}).save(finished / "events.json");
    const std::string finishedText = slurp(finished / "events.json");
    const fs::path live = crashedFolder(dir, "Reelwright/Recording D", {0, 0.5}, "");
    // On disk this looks like a crash, with a movie and no events.json. What tells it apart is
    // this object, which keeps the journal in use until the test ends.
    RecordingJournal running(live / "journal.rwj", {0, 0, 64, 48}, 1, 0);  // a recording under way
    const fs::path broken = dir.path("Reelwright/Recording E");
    fs::create_directories(broken);
    // One unreadable movie must not stop the scan: the folder is left out of the results and its
    // file stays where it is.
    spit(broken / "raw.mov", "not a movie");
    spit(dir.path("Reelwright/stray file"), "x");

    const auto recovered = RecordingRecovery::recoverAll(recordings);
    ASSERT_EQ(recovered.size(), 2u);
    EXPECT_EQ(recovered[0].folder, noJournal);
    // Without a journal there are no events and the scale falls back to 1, but the movie still
    // becomes a recording.
    EXPECT_TRUE(recovered[0].session.cursor.empty());
    EXPECT_EQ(recovered[0].session.pixelsPerPoint, 1);
    EXPECT_EQ(recovered[1].folder, crashed);
    ASSERT_EQ(recovered[1].session.cursor.size(), 1u);
    // Flipped from the bottom: (48 - 2) × 1 = 46.
    EXPECT_EQ(recovered[1].session.cursor[0].y, 46);
    EXPECT_EQ(slurp(finished / "events.json"), finishedText);
    EXPECT_FALSE(fs::exists(live / "events.json"));
    EXPECT_FALSE(fs::exists(broken / "events.json"));
    EXPECT_TRUE(fs::exists(broken / "raw.mov"));
    // A recordings folder that doesn't exist gives an empty list, not an error.
    EXPECT_TRUE(RecordingRecovery::recoverAll(dir.path("nowhere")).empty());
}

TEST(RecordingRecovery, openingAMovedFolderUsesItsOwnMovie) {
    ScratchFolder dir;
    const fs::path folder = crashedFolder(dir, "old", {0, 0.5}, "");
    // The session is made with the movie's old path, which no longer exists after the rename.
    makeSession({folder / "raw.mov", 64, 48, 0}, {0, 0, 64, 48}, {}).save(folder / "events.json");
    fs::rename(folder, dir.path("new place"));
    // A recording can be opened by its folder or by its events.json, with the same result.
    for (const fs::path& p : {dir.path("new place"), dir.path("new place/events.json")})
        EXPECT_EQ(RecordingRecovery::open(p).videoURL, dir.path("new place/raw.mov")) << p;
    EXPECT_THROW(RecordingRecovery::open(dir.path("nowhere")), std::runtime_error);
}

// --- pointer pictures ------------------------------------------------------------------

PointerPicture solidPicture(double t, int w, int h, std::array<std::uint8_t, 4> bgra) {
    // Each call fills a new buffer of w × h × 4 bytes, while copies of the returned picture share
    // it. The hot spot is fixed at (1, 2), which the checks after loading rely on.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>();
    for (int i = 0; i < w * h; ++i) pixels->insert(pixels->end(), bgra.begin(), bgra.end());
    return {t, w, h, 1, 2, std::move(pixels)};
}

TEST(PointerPictures, travelWithTheFolderAndOpenWithTheRecording) {
    ScratchFolder dir;
    const fs::path folder = crashedFolder(dir, "rec", {0, 0.5}, "");
    makeSession({folder / "raw.mov", 64, 48, 0}, {0, 0, 64, 48}, {}).save(folder / "events.json");
    const PointerPicture arrow = solidPicture(0, 8, 12, {0, 0, 0, 255});
    PointerPicture arrowAgain = arrow;  // the same picture back later: stored once
    arrowAgain.t = 2.5;
    const std::vector<PointerPicture> pictures{arrow, solidPicture(1.25, 3, 16, {40, 80, 120, 255}), arrowAgain};
    PointerPictureFiles::save(folder, pictures);
    // Three entries but two different pictures, so numbering from 1 ends at 2.
    EXPECT_TRUE(fs::exists(folder / "pointer-2.png"));
    EXPECT_FALSE(fs::exists(folder / "pointer-3.png"));

    fs::rename(folder, dir.path("moved"));
    const std::vector<PointerPicture> read = RecordingRecovery::open(dir.path("moved")).pointerPictures;
    ASSERT_EQ(read.size(), pictures.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].t, pictures[i].t);
        EXPECT_EQ(read[i].width, pictures[i].width);
        EXPECT_EQ(read[i].height, pictures[i].height);
        EXPECT_EQ(read[i].hotX, 1);
        EXPECT_EQ(read[i].hotY, 2);
        // This compares the bytes. The check after the loop compares the pointers, so the first
        // and third entries must share one buffer and not merely look alike.
        EXPECT_EQ(*read[i].bgra, *pictures[i].bgra) << i;
    }
    EXPECT_EQ(read[0].bgra, read[2].bgra) << "one picture, shared";
}

TEST(PointerPictures, aListThatCannotBeReadWhollyGivesNone) {
    ScratchFolder dir;
    const fs::path folder = dir.path("rec");
    fs::create_directories(folder);
    EXPECT_TRUE(PointerPictureFiles::load(folder).empty()) << "no list";
    PointerPictureFiles::save(folder, {solidPicture(0, 4, 4, {0, 0, 0, 255})});
    // Shows that the picture file and the saved list are good, so an empty result below is due to
    // the list that replaces it.
    ASSERT_EQ(PointerPictureFiles::load(folder).size(), 1u);
    // A real picture sits where the list points, so it is refused for its place and not for being
    // missing or unreadable.
    spit(dir.path("outside.png"), slurp(folder / "pointer-1.png"));
    // The valid entry that the last two cases build on. Changes count pictures from 0, so with
    // this one alone, index 1 is past the end.
    const std::string picture = R"({"file": "pointer-1.png", "hotX": 0, "hotY": 0})";
    struct Case {
        const char* why;
        std::string list;
    } cases[] = {
        {"not JSON", "{"},
        {"a file outside the folder", R"({"pictures": [{"file": "../outside.png", "hotX": 0, "hotY": 0}],
                                           "changes": [{"t": 0, "picture": 0}]})"},
        {"a missing picture", R"({"pictures": [{"file": "pointer-9.png", "hotX": 0, "hotY": 0}],
                                  "changes": [{"t": 0, "picture": 0}]})"},
        {"a change naming no picture", R"({"pictures": [)" + picture + R"(], "changes": [{"t": 0, "picture": 1}]})"},
        {"times going back", R"({"pictures": [)" + picture +
                                 R"(], "changes": [{"t": 2, "picture": 0}, {"t": 1, "picture": 0}]})"},
    };
    for (const Case& c : cases) {
        spit(folder / PointerPictureFiles::listName, c.list);
        // It is all or nothing: in the last case the change at 2 is fine by itself, yet it isn't
        // returned either.
        EXPECT_TRUE(PointerPictureFiles::load(folder).empty()) << c.why;
    }
}

}  // namespace
}  // namespace reelwright
