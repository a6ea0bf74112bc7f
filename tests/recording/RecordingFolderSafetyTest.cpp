// Recording folders come from outside: each file may be missing, damaged, huge or not a file
// at all. These tests hold what opening and recovering such a folder may do: refuse with a
// sentence naming the file, never hang, keep memory in proportion to what is kept, and never
// lose or remove what the user's take depends on.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "media/MovieReader.h"
#include "model/InputFile.h"
#include "recording/MakeSession.h"
#include "recording/PointerPictureFiles.h"
#include "recording/RecordingFolders.h"
#include "recording/RecordingJournal.h"
#include "recording/RecordingRecovery.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const std::string journalHead = "reelwright-journal 1\nscreen 0 0 64 48 1\nstart 10\nfirst 10\n";

/// `count` journal records of moves, clicks and keys from host time 10.
std::string journalEvents(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string t = std::to_string(10.01 + i * 0.005);
        if (i % 10 == 3) text += "c " + t + " 5 6\n";
        else if (i % 10 == 7) text += "k " + t + " 0 0 space\n";
        else text += "m " + t + " " + std::to_string(i % 64) + " 20\n";
    }
    return text;
}

/// A folder holding a movie of 64 x 48 and, when given, a journal; no description.
fs::path crashedFolder(const ScratchFolder& dir, const std::string& name, const std::string& journal) {
    const fs::path folder = dir.path(name);
    fs::create_directories(folder);
    writeIndexedMovie(folder / "raw.mov", 64, 48, {0, 0.5, 1.0}, MovieWriterSettings::capture(64, 48), 1.5);
    if (!journal.empty()) spit(folder / RecordingFolders::journalName, journal);
    return folder;
}

std::size_t eventCount(const RecordingSession& s) {
    return s.cursor.size() + s.clicks.size() + (s.keys ? s.keys->size() : 0);
}

PointerPicture solidPicture(double t, int w, int h) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4, 255);
    return {t, w, h, 0, 0, std::move(pixels)};
}

// --- only regular files ------------------------------------------------------------------

// Each file of a recording, replaced by each kind of name that is not a regular file: the
// opening (and the recovery it may start) refuses with a sentence naming the file, or, for
// the pointer's pictures, opens without them. A FIFO that blocked, or a device read until
// memory ran out, would never let this test end.
TEST(RecordingFolderFiles, areReadOnlyWhenTheyAreRegularFiles) {
    ScratchFolder dir;
    using Make = void (*)(const fs::path&);
    const std::pair<const char*, Make> kinds[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to /dev/urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }},
        {"folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"socket", [](const fs::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);  // the socket's name stays
         }},
    };
    struct Target {
        const char* file;
        bool withDescription;  // false: the journal is recovered on opening
        bool refused;          // false: opened without pointer pictures
    };
    const Target targets[] = {
        {"events.json", true, true},       {"journal.rwj", false, true},    {"raw.mov", true, true},
        {"pointers.json", true, false},    {"pointer-1.png", true, false},
    };
    int n = 0;
    for (const Target& target : targets) {
        for (const auto& [kind, make] : kinds) {
            SCOPED_TRACE(std::string(target.file) + " as a " + kind);
            const fs::path folder = crashedFolder(dir, "rec" + std::to_string(n++), journalHead + journalEvents(5));
            if (target.withDescription) RecordingRecovery::recover(folder);
            PointerPictureFiles::save(folder, {solidPicture(0, 8, 8)});
            fs::remove(folder / target.file);
            make(folder / target.file);
            try {
                const RecordingSession session = RecordingRecovery::open(folder);
                MovieReader::probe(session.videoURL);  // as opening in the editor does
                EXPECT_FALSE(target.refused) << "opened";
                EXPECT_TRUE(session.pointerPictures.empty());
            } catch (const std::exception& e) {
                EXPECT_TRUE(target.refused) << e.what();
                const std::string what = e.what();
                EXPECT_NE(what.find(target.file), std::string::npos) << what;
                EXPECT_NE(what.find("not a regular file"), std::string::npos) << what;
            }
        }
    }

    // The folder argument itself, or its description named directly.
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0644), 0);
    EXPECT_THROW(RecordingRecovery::open(dir.path("fifo")), std::runtime_error);
    EXPECT_THROW(RecordingSession::load("/dev/zero"), std::runtime_error);
}

// --- recovery that loses nothing ---------------------------------------------------------

// Only the last line can be cut off by a crash; a damaged record elsewhere is damage: it is
// skipped and every other record still counts.
TEST(RecordingJournal, aDamagedRecordIsSkippedAndTheRestKept) {
    ScratchFolder dir;
    const int total = 450;
    const std::string good = journalHead + journalEvents(total);
    const fs::path file = dir.path("journal.rwj");
    struct Case {
        const char* why;
        std::string from, to;  // the first `from` after the header becomes `to`
        int lost;
    };
    const Case cases[] = {
        {"a renamed keyword in the header", "screen", "screel", 0},
        {"an unknown record", "m 10.01", "q 10.01", 1},
        {"a time that is not a number", "m 10.015", "m 1x.015", 1},
        {"a time that is nan", "m 10.015000", "m nan", 1},
        {"a position that is infinite", "c 10.025000 5 6", "c 10.025000 inf 6", 1},
        {"a missing field", "c 10.025000 5 6", "c 10.025000 5", 1},
        {"an extra field", "c 10.025000 5 6", "c 10.025000 5 6 7", 1},
        {"an unknown key class", "space", "spade", 1},
        {"a frame count beyond any recording", "first 10\n", "first 10\nframes 1e300 11\nframes nan 11\n", 0},
        {"a line longer than any record", "first 10\n", "first 10\n" + std::string(100000, '7') + "\n", 0},
        {"two lines run together", "20\nm", "20 m", 2},
    };
    for (const Case& c : cases) {
        std::string text = good;
        const std::size_t at = text.find(c.from, std::string("reelwright-journal 1\n").size());
        ASSERT_NE(at, std::string::npos) << c.why;
        text.replace(at, c.from.size(), c.to);
        spit(file, text);
        const RecordingJournal::Contents read = RecordingJournal::read(file);
        EXPECT_EQ(read.events.size(), std::size_t(total - c.lost)) << c.why;
        EXPECT_TRUE(read.framePoints.empty()) << c.why;
        for (const auto& e : read.events) ASSERT_TRUE(std::isfinite(e.time) && std::isfinite(e.point.x)) << c.why;
    }

    // Single-bit flips anywhere past the header: at most the record hit and, when the flip
    // joins two lines, its neighbour are lost.
    std::mt19937 random(7);
    for (int flip = 0; flip < 30; ++flip) {
        std::string text = good;
        const std::size_t at = journalHead.size() + random() % (text.size() - journalHead.size());
        text[at] = char(text[at] ^ (1 << (random() % 8)));
        spit(file, text);
        EXPECT_GE(RecordingJournal::read(file).events.size(), std::size_t(total - 2)) << "flip at " << at;
    }
}

// A recovery writes the description and keeps the journal under another name, so that the
// folder no longer looks crashed but its events can be rebuilt again; a damaged description
// is then rebuilt from it and kept aside, never deleted.
TEST(RecordingRecovery, keepsTheJournalAndRebuildsADamagedDescription) {
    ScratchFolder dir;
    const std::string journal = journalHead + journalEvents(40);
    const fs::path folder = crashedFolder(dir, "rec", journal);
    EXPECT_FALSE(RecordingRecovery::canRebuild(dir.path("nowhere")));
    const RecordingSession first = RecordingRecovery::recover(folder);
    EXPECT_EQ(eventCount(first), 40u);
    EXPECT_FALSE(fs::exists(folder / RecordingFolders::journalName));
    EXPECT_EQ(slurp(folder / RecordingFolders::recoveredJournalName), journal);
    EXPECT_FALSE(RecordingRecovery::needsRecovery(folder));

    const std::string damaged = slurp(folder / "events.json").substr(0, 200);
    spit(folder / "events.json", damaged);
    try {
        RecordingRecovery::open(folder);
        ADD_FAILURE() << "a damaged description opened";
    } catch (const SessionDecodeError& e) {
        // Plain words and a place, not the JSON library's own text.
        EXPECT_EQ(std::string(e.what()).rfind("events.json is damaged: it ends too early, at line ", 0), 0u) << e.what();
    }
    ASSERT_TRUE(RecordingRecovery::canRebuild(folder));
    const RecordingSession rebuilt = RecordingRecovery::rebuild(folder);
    EXPECT_EQ(eventCount(rebuilt), 40u);
    EXPECT_EQ(slurp(folder / RecordingFolders::damagedEventsName), damaged);
    EXPECT_EQ(eventCount(RecordingRecovery::open(folder)), 40u);
    EXPECT_TRUE(fs::exists(folder / "raw.mov"));

    // A journal with a non-finite value still recovers, without it.
    const fs::path nan = crashedFolder(dir, "nan", journalHead + "m nan 1 2\n" + journalEvents(3));
    EXPECT_EQ(eventCount(RecordingRecovery::recover(nan)), 3u);
}

// A damaged monitor frame in the journal would scale every position, and the pointer's
// drawn size, out of all proportion: the movie's size bounds it.
TEST(RecordingRecovery, theMonitorFrameIsBoundedByTheMoviesSize) {
    ScratchFolder dir;
    const struct {
        const char* screen;
        double pixelsPerPoint;
    } cases[] = {
        {"screen 0 0 32 24 2", 2},          // a HiDPI monitor: kept
        {"screen 0 0 0.001 0.001 1", 1},    // tiny: the journal's scale
        {"screen 0 0 1e300 1e300 1", 1},    // huge
        {"screen 0 0 0.001 0.001 2", 2},    // tiny, with a scale that fits the movie
        {"screen 0 0 -64 -48 1", 1},        // negative
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path folder = crashedFolder(
            dir, "rec" + std::to_string(n++),
            "reelwright-journal 1\n" + std::string(c.screen) + "\nstart 10\nfirst 10\nm 10.5 8 8\n");
        const RecordingSession s = RecordingRecovery::recover(folder);
        EXPECT_EQ(s.pixelsPerPoint, c.pixelsPerPoint) << c.screen;
        ASSERT_EQ(s.cursor.size(), 1u) << c.screen;
        EXPECT_TRUE(std::isfinite(s.cursor[0].x) && std::isfinite(s.cursor[0].y)) << c.screen;
    }
}

// --- pointer pictures -------------------------------------------------------------------

TEST(PointerPictures, onlyPngPicturesInsideTheFolderAndWithinTheBudgetAreRead) {
    ScratchFolder dir;
    const fs::path folder = dir.path("rec");
    fs::create_directories(folder);
    auto list = [](int pictures) {
        std::string text = R"({"pictures": [)";
        for (int i = 0; i < pictures; ++i)
            text += std::string(i ? "," : "") + R"({"file": "pointer-)" + std::to_string(i + 1) + R"(.png", "hotX": 0, "hotY": 0})";
        return text + R"(], "changes": [{"t": 0, "picture": 0}]})";
    };
    PointerPictureFiles::save(folder, {solidPicture(0, 4, 4)});
    ASSERT_EQ(PointerPictureFiles::load(folder).size(), 1u);
    const std::string png = slurp(folder / "pointer-1.png");

    // A link that leaves the folder, to a picture that is fine in itself.
    spit(dir.path("outside.png"), png);
    fs::remove(folder / "pointer-1.png");
    fs::create_symlink(dir.path("outside.png"), folder / "pointer-1.png");
    EXPECT_TRUE(PointerPictureFiles::load(folder).empty()) << "a link leaving the folder";
    fs::remove(folder / "pointer-1.png");

    // JPEG data under a PNG name.
    run("ffmpeg -v error -f lavfi -i color=red:s=8x8 -frames:v 1 -f image2 -c:v mjpeg " + quoted(folder / "pointer-1.png"));
    ASSERT_GT(fs::file_size(folder / "pointer-1.png"), 0u);
    EXPECT_TRUE(PointerPictureFiles::load(folder).empty()) << "JPEG data";

    // A header claiming 8192 x 16384 pixels: refused from the header, before decoding.
    std::string huge = png.substr(0, 33);
    const unsigned char size[8] = {0, 0, 0x20, 0, 0, 0, 0x40, 0};
    huge.replace(16, 8, reinterpret_cast<const char*>(size), 8);
    spit(folder / "pointer-1.png", huge);
    EXPECT_TRUE(PointerPictureFiles::load(folder).empty()) << "an 8192 x 16384 header";

    // Every picture at the largest side, but more pixels in all than a pointer needs.
    std::vector<PointerPicture> many;
    const int side = PointerPictureFiles::maxSide;
    const int within = int(PointerPictureFiles::maxTotalPixels / (std::uint64_t(side) * side));
    for (int i = 0; i <= within; ++i) {
        PointerPicture p = solidPicture(i, side, side);
        p.bgra = std::make_shared<std::vector<std::uint8_t>>(std::size_t(side) * side * 4, std::uint8_t(i));
        many.push_back(p);
    }
    PointerPictureFiles::save(folder, many);
    spit(folder / PointerPictureFiles::listName, list(within));
    EXPECT_EQ(PointerPictureFiles::load(folder).size(), 1u) << "within the budget";
    spit(folder / PointerPictureFiles::listName, list(within + 1));
    EXPECT_TRUE(PointerPictureFiles::load(folder).empty()) << "beyond the budget";
}

// A list with counts or numbers no pointer has is refused, naming the file and the member,
// before anything in the folder changes (a crashed folder is not recovered); the counts are
// refused as the list is parsed, not after it stood whole in memory.
TEST(PointerPictures, aListOutOfAllProportionIsRefusedNamingTheFile) {
    ScratchFolder dir;
    const std::string picture = R"({"file": "pointer-1.png", "hotX": 0, "hotY": 0})";
    auto list = [&](const std::string& pictures, const std::string& changes) {
        return R"({"pictures": [)" + pictures + R"(], "changes": [)" + changes + "]}";
    };
    auto repeated = [](const std::string& item, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + item;
        return text;
    };
    struct Case {
        const char* why;
        std::string list;
        std::string mentions;  // empty: read (the unknown members dropped)
    };
    const Case cases[] = {
        {"unknown members, everywhere",
         R"({"note": [[1, 2], {"a": 3}], "pictures": [{"file": "pointer-1.png", "hotX": 0, "hotY": 0, "extra": [1, [2]]}],
             "changes": [{"t": 0, "picture": 0, "why": "x"}]})", ""},
        {"a picture index of 1e300", list(picture, R"({"t": 0, "picture": 1e300})"), "\"changes[0].picture\" is too large"},
        {"a picture index of -1", list(picture, R"({"t": 0, "picture": -1})"), "\"changes[0].picture\" is too small"},
        {"a picture index of 0.5", list(picture, R"({"t": 0, "picture": 0.5})"), "\"changes[0].picture\" must be a whole number"},
        {"a picture index as text", list(picture, R"({"t": 0, "picture": "0"})"), "\"changes[0].picture\" must be a whole number, not string"},
        {"a time as an array", list(picture, R"({"t": [0, [1]], "picture": 0})"), "\"changes[0].t\" must be a number, not array"},
        {"a hot spot of 1e300", list(R"({"file": "pointer-1.png", "hotX": 1e300, "hotY": 0})", R"({"t": 0, "picture": 0})"),
         "\"pictures[0].hotX\" must be between"},
        {"more pictures than a pointer has", list(repeated(picture, PointerPictureFiles::maxPictures + 1), R"({"t": 0, "picture": 0})"),
         "lists more pictures than a pointer has (at most 64)"},
        {"more changes than a pointer has", list(picture, repeated(R"({"t":0,"picture":0})", PointerPictureFiles::maxChanges + 1)),
         "lists more changes than a pointer has (at most 1000000)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path folder = crashedFolder(dir, "rec" + std::to_string(n++), journalHead + journalEvents(5));
        PointerPictureFiles::save(folder, {solidPicture(0, 8, 8)});
        spit(folder / PointerPictureFiles::listName, c.list);
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& name : dir.filesIn(folder)) before.emplace_back(name, slurp(folder / name));
        try {
            const RecordingSession session = RecordingRecovery::open(folder);
            EXPECT_TRUE(c.mentions.empty()) << "opened";
            EXPECT_EQ(session.pointerPictures.size(), 1u);
        } catch (const InputFile::Refused& e) {
            const std::string what = e.what();
            EXPECT_FALSE(c.mentions.empty()) << what;
            EXPECT_EQ(what.rfind((folder / PointerPictureFiles::listName).string(), 0), 0u) << what;
            EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
            std::vector<std::pair<std::string, std::string>> after;
            for (const auto& name : dir.filesIn(folder)) after.emplace_back(name, slurp(folder / name));
            EXPECT_EQ(after, before) << "the folder changed";
        }
    }
}

// Only a movie that opens with a picture track can rebuild a description: any other makes
// no rebuild offered, and a rebuild asked for anyway moves nothing aside.
TEST(RecordingRecovery, aRebuildNeedsAMovieThatOpens) {
    ScratchFolder dir;
    using Make = void (*)(const fs::path&);
    const std::pair<const char*, Make> movies[] = {
        {"a movie", [](const fs::path&) {}},
        {"text", [](const fs::path& p) { spit(p, "not a movie"); }},
        {"an empty file", [](const fs::path& p) { spit(p, ""); }},
        {"sound only", [](const fs::path& p) {
             run("ffmpeg -v error -y -f lavfi -i sine=duration=0.3 -c:a aac -f mov " + quoted(p));
         }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
    };
    int n = 0;
    for (const auto& [what, make] : movies) {
        SCOPED_TRACE(what);
        const fs::path folder = crashedFolder(dir, "rec" + std::to_string(n++), "");
        spit(folder / RecordingFolders::recoveredJournalName, journalHead + journalEvents(5));
        spit(folder / RecordingFolders::eventsName, "{\"videoURL\": ");
        const bool good = std::string(what) == "a movie";
        if (!good) {
            fs::remove(folder / RecordingFolders::movieName);
            make(folder / RecordingFolders::movieName);
        }
        EXPECT_EQ(RecordingRecovery::canRebuild(folder), good);
        if (good) continue;
        EXPECT_THROW(RecordingRecovery::rebuild(folder), std::runtime_error);
        EXPECT_EQ(slurp(folder / RecordingFolders::eventsName), "{\"videoURL\": ");
        EXPECT_FALSE(fs::exists(folder / RecordingFolders::damagedEventsName));
    }
}

// --- memory in proportion to what is kept --------------------------------------------------

/// The process's peak resident size since the last `resetPeak`, in MiB.
double peakMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A journal of 1.2 million events (an hour and a half of recording, or a hostile file) is
// recovered and opened with memory in proportion to the events: the text is neither held
// whole twice nor turned into a tree of JSON values. A ceiling only a runaway breaks.
TEST(RecordingRecovery, memoryFollowsTheEventsKeptNotTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own shadow and quarantine memory would be counted";
#endif
    ScratchFolder dir;
    const int count = 1'200'000;
    const fs::path folder = crashedFolder(dir, "long", "");
    {
        std::ofstream out(folder / RecordingFolders::journalName, std::ios::binary);
        out << journalHead;
        for (int i = 0; i < count; ++i) out << "m " << 10.01 + i * 1e-5 << " " << i % 64 << " 20\n";
    }
    const double fileMiB = double(fs::file_size(folder / RecordingFolders::journalName)) / (1 << 20);
    resetPeak();
    const double before = peakMiB();
    ASSERT_GT(before, 0) << "no VmHWM to read";
    const RecordingSession session = RecordingRecovery::open(folder);
    const double grew = peakMiB() - before;
    ASSERT_EQ(session.cursor.size(), std::size_t(count));
    // Kept: 24 bytes a sample (27 MiB), read at 32 bytes an event: about 80 MiB at the peak.
    // Holding the text whole, or a JSON tree of the description, takes several times more.
    EXPECT_LT(grew, 3 * fileMiB + 100) << "journal " << fileMiB << " MiB";
    ::testing::Test::RecordProperty("journal_mib", std::to_string(fileMiB));
    ::testing::Test::RecordProperty("peak_growth_mib", std::to_string(grew));
}

// The events are held at their own size: lines that are no event's record (blank, damaged,
// frame points) reserve no room for events. A gigabyte of blank lines would otherwise ask
// for 32 GB at once, and fail the recovery for want of memory it never needed.
TEST(RecordingJournal, onlyEventRecordsReserveRoomForEvents) {
    ScratchFolder dir;
    const fs::path file = dir.path("journal.rwj");
    const struct {
        const char* why;
        std::string filler;
    } cases[] = {
        {"blank lines", std::string(4'000'000, '\n')},
        {"damaged lines", [] {
             std::string text;
             for (int i = 0; i < 500'000; ++i) text += "q 1 2 3\nmm\n";
             return text;
         }()},
    };
    for (const auto& c : cases) {
        spit(file, journalHead + c.filler + journalEvents(5));
        const RecordingJournal::Contents read = RecordingJournal::read(file);
        EXPECT_EQ(read.events.size(), 5u) << c.why;
        EXPECT_LT(read.events.capacity(), 1000u) << c.why;
    }
}

}  // namespace
}  // namespace reelwright
