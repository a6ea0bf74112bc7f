/*
 * Checks how a project becomes JSON text and back, and how the file holding it is read, written
 * and set aside. The first tests stay in memory, sending projects through encode and decode. The
 * later ones give each case a fresh Folder, place bytes there as project.json, and then look at
 * both the error thrown and what is left on disk. Damaged text is renamed and reported, whereas a
 * newer format or a folder of that name must stay where it is. The round trips and many of the
 * damaged documents start from the same well-filled project.
 */
#include "edit/ProjectFile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace reelwright {
namespace {

namespace fs = std::filesystem;

// A scratch directory owned by one test. The destructor runs when an assertion or an exception
// leaves the test early too, so nothing is left behind for later runs to find.
struct Folder {
    Folder() {
        std::random_device rd;
        // The random suffix keeps test processes that run at the same time out of each other's
        // directory.
        root = fs::temp_directory_path() / ("rw-projectfile-" + std::to_string(rd()));
        fs::create_directories(root);
    }
    ~Folder() {
        // With an error_code a failed removal is ignored. The throwing overload would end the
        // whole test program, since destructors are noexcept.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    fs::path file() const { return root / "project.json"; }
    // Binary mode stores the bytes exactly as given, with no newline translation. The temporary
    // stream closes at the end of the statement, so the file is complete before a test reads it.
    void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        // Every entry is listed, so a leftover temporary or backup file shows up too. The
        // iterator's order is unspecified, hence the sort before comparing with a fixed list.
        for (const auto& entry : fs::directory_iterator(root)) found.push_back(entry.path().filename().string());
        std::ranges::sort(found);
        return found;
    }
};

std::string contents(const fs::path& file) {
    std::ostringstream text;
    // For an empty file this inserts nothing and sets failbit on the string stream, but str()
    // still returns the empty string that the comparison needs.
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

/// A project using every member, with doubles that only survive a shortest round trip.
Project everything() {
    Project p;
    // As a double, 0.1 + 0.2 is 0.30000000000000004. Written with 15 digits it would read back as
    // 0.3, a different value, and the round trip would fail.
    p.trim = {0.1 + 0.2, 3599.999999999};
    p.cuts = {{1.0 / 3, 2}, {5, 7.25}};
    p.splits = {2.5, 9.000000000001};
    // Some neighbours share an end, at 9 and at 12, so the round trip also shows that touching
    // ranges are accepted.
    p.speeds = {{8, 9, Speed::x1_5}, {9, 10, Speed::x2}, {11, 12, Speed::x4}, {12, 20, Speed::x8}};
    // The levels 1.25 and 4 are the two ends of the range decode accepts, and each kind of focus
    // appears once.
    p.zooms = std::vector<Zoom>{{0.5, 3, 1.25, ZoomFocus::followPointer(10.5, 20)},
                                {3, 4.125, 4, ZoomFocus::fixedAt(1919.75, 0)}};
    p.settings.zoomLevel = 2.7;
    p.settings.clicksOnly = true;
    p.settings.motionBlur = false;
    p.settings.keyboardSounds = false;
    p.settings.followTyping = true;
    p.settings.cursorSmoothing = 0.123456789;
    // The accent and the symbol make the path span several UTF-8 bytes per character, which must
    // come back unchanged.
    p.settings.background = BackgroundStyle::image("/home/me/Pictures/désert ☀.png");
    p.settings.backgroundBlur = 0.4;
    p.settings.outputWidth = 1280;
    p.settings.fps = 30;
    p.settings.narrationVolume = 0.35;
    p.settings.desktopVolume = 0;
    p.settings.narrationMuted = true;
    p.settings.reduceNoise = true;
    p.settings.muteSpedUpSound = true;
    return p;
}

TEST(ProjectFile, DocumentsRoundTrip) {
    Project emptyZoomList;
    // The optional now holds an empty list, which is not the same as holding no list.
    emptyZoomList.zooms.emplace();
    Project gradient;
    gradient.settings.background = BackgroundStyle::gradient(4);
    for (const Project& p : {Project{}, everything(), emptyZoomList, gradient})
        EXPECT_EQ(ProjectFile::decode(ProjectFile::encode(p)), p);
    // Guards the loop above: if == treated an empty zoom list and an absent one as equal, the
    // round trip would pass even when encode confused the two.
    EXPECT_NE(ProjectFile::decode(ProjectFile::encode(emptyZoomList)), Project{});
}

TEST(ProjectFile, TheDefaultProjectsDocument) {
    const std::string text = ProjectFile::encode(Project{});
    // Pins the order of the members, the two-space indent and the null written for the end of an
    // untrimmed project.
    EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"trim\": {\n    \"start\": 0.0,\n    \"end\": null\n  },\n  \"cuts\": [],\n  \"splits\": [],\n")) << text;
    EXPECT_NE(text.find("\"zooms\": null"), std::string::npos);
    EXPECT_NE(text.find("\"background\": {\n      \"gradient\": 0\n    }"), std::string::npos);
}

TEST(ProjectFile, ANumberThatIsNotFiniteIsNeverWritten) {
    Project p;
    p.cuts = {{1, std::numeric_limits<double>::quiet_NaN()}};
    // EXPECT_THROW checks only the type, so the inner catch compares the message and rethrows for
    // the macro to see.
    EXPECT_THROW(
        try { ProjectFile::encode(p); } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "project.json: \"cuts[0].end\" is not a finite number");
            throw;
        },
        std::invalid_argument);
}

TEST(ProjectFile, MissingSettingsTakeTheirDefaultsAndRangedOnesAreClamped) {
    // Out-of-range settings are pulled to the nearest limit here, unlike a zoom's level or a
    // setting of the wrong type, which make the whole file damaged.
    const Project p = ProjectFile::decode(
        R"({"schemaVersion": 1, "trim": {"start": 0, "end": null}, "cuts": [], "splits": [], "speeds": [],
            "zooms": null, "settings": {"zoomLevel": 9, "padding": -1, "narrationVolume": 3, "desktopVolume": -0.5}})");
    // narrationVolume has no line of its own because 3 is clamped to the value the default already
    // holds.
    RenderSettings expected;
    expected.zoomLevel = 4;
    expected.padding = 0;
    expected.desktopVolume = 0;
    EXPECT_EQ(p.settings, expected);
}

TEST(ProjectFile, AFolderWithoutEditsHasNoProject) {
    const Folder folder;
    EXPECT_EQ(ProjectFile::read(folder.root), std::nullopt);
    EXPECT_TRUE(folder.names().empty());
}

TEST(ProjectFile, WriteThenReadGivesTheSameProjectAndLeavesOneFile) {
    const Folder folder;
    ProjectFile::write(folder.root, Project{});
    // The second write has to replace an existing file, and the list of names then shows that
    // neither write left anything else beside it.
    ProjectFile::write(folder.root, everything());
    EXPECT_EQ(ProjectFile::read(folder.root), everything());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"project.json"});
}

/// A valid document with one member replaced.
std::string documentWith(const std::string& member, const std::string& value) {
    // Every other member stays valid, so a reported error can come only from the replaced one. The
    // value must itself be valid JSON, or this helper throws. The library's default object type
    // sorts its keys, so these documents also reach the reader in alphabetical order.
    nlohmann::json d = nlohmann::json::parse(ProjectFile::encode(everything()));
    d[member] = nlohmann::json::parse(value);
    return d.dump();
}

TEST(ProjectFile, ADamagedFileIsReportedAndKeptAside) {
    const std::string pre = "Couldn't read your edits: ";
    // Each reason is the middle of the full message. Positions in lists count from 0, so the
    // second cut is cuts[1], while bytes count from 1: in the text with two commas, the second
    // comma is byte 21.
    const struct {
        std::string document;
        std::string reason;
    } cases[] = {
        {"", "the file is empty"},
        {R"({"schemaVersion": 1, "trim": {"sta)", "the file ends too early (it was cut off)"},
        {"{\"schemaVersion\": 1,, }", "the file is not valid JSON (the text goes wrong at byte 21)"},
        {"[1, 2]", "the file does not hold a project"},
        {R"({"trim": {}})", "the file has no \"schemaVersion\""},
        {documentWith("schemaVersion", "\"1\""), "\"schemaVersion\" must be an integer, not string"},
        {documentWith("cuts", R"([{"start": 1, "end": 2}, {"start": 3, "end": "4"}])"),
         "\"cuts[1].end\" must be a number, not string"},
        {documentWith("cuts", R"([{"start": 3, "end": 4}, {"start": 1, "end": 2}])"),
         "\"cuts[1]\" overlaps the one before it or is out of order"},
        {documentWith("cuts", R"([{"start": 3, "end": 1}])"), "\"cuts[0]\" ends before it starts"},
        {documentWith("speeds", R"([{"start": 1, "end": 2, "speed": 3}])"),
         "\"speeds[0].speed\" must be 1, 1.5, 2, 4 or 8"},
        {documentWith("zooms", R"([{"start": 1, "end": 2, "level": 5, "focus": {"kind": "pointer", "x": 0, "y": 0}}])"),
         "\"zooms[0].level\" must be between 1.25 and 4"},
        {documentWith("zooms", R"([{"start": 1, "end": 2, "level": 2, "focus": {"kind": "eyes", "x": 0, "y": 0}}])"),
         "\"zooms[0].focus.kind\" must be \"pointer\" or \"fixed\""},
        {documentWith("splits", "[3, 2]"), "\"splits[1]\" is out of order or repeated"},
        {documentWith("trim", R"({"start": 5, "end": 1})"), "\"trim\" ends before it starts"},
        {documentWith("settings", R"({"motionBlur": 1})"), "\"settings.motionBlur\" must be true or false, not number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // A new folder for each case keeps the number in the kept name at 1.
        const Folder folder;
        folder.put(c.document);
        try {
            ProjectFile::read(folder.root);
            ADD_FAILURE() << "read a damaged file";
        } catch (const ProjectFile::Error& e) {
            EXPECT_EQ(e.kind(), ProjectFile::Error::Kind::damaged);
            EXPECT_EQ(e.what(), pre + c.reason + " (it was kept as project.damaged-1.json)");
            EXPECT_EQ(e.keptAs(), folder.root / "project.damaged-1.json");
        }
        // The damaged file must be moved, not copied: project.json is gone and the same bytes sit
        // under the new name.
        EXPECT_EQ(folder.names(), std::vector<std::string>{"project.damaged-1.json"});
        EXPECT_EQ(contents(folder.root / "project.damaged-1.json"), c.document);
    }
}

TEST(ProjectFile, DamagedFilesNeverReplaceEarlierOnes) {
    const Folder folder;
    for (const std::string text : {"first", "second"}) {
        // Neither text is JSON, so each read moves the file away, and the second has to take the
        // next free number instead of replacing the first.
        folder.put(text);
        EXPECT_THROW(ProjectFile::read(folder.root), ProjectFile::Error);
    }
    EXPECT_EQ(contents(folder.root / "project.damaged-1.json"), "first");
    EXPECT_EQ(contents(folder.root / "project.damaged-2.json"), "second");
    // Afterwards the folder reads as unedited, and the next save starts afresh.
    EXPECT_EQ(ProjectFile::read(folder.root), std::nullopt);
    ProjectFile::write(folder.root, everything());
    EXPECT_EQ(ProjectFile::read(folder.root), everything());
}

TEST(ProjectFile, AFileFarTooLargeIsDamaged) {
    const Folder folder;
    folder.put("{}");
    // One byte over the limit is enough. The expected message names the size, so the file must be
    // rejected for that before its text is judged as JSON.
    fs::resize_file(folder.file(), ProjectFile::maxBytes + 1);  // sparse: costs no disk
    try {
        ProjectFile::read(folder.root);
        ADD_FAILURE();
    } catch (const ProjectFile::Error& e) {
        EXPECT_EQ(e.kind(), ProjectFile::Error::Kind::damaged);
        EXPECT_STREQ(e.what(), "Couldn't read your edits: the file is far larger than edits can be (it was kept as "
                               "project.damaged-1.json)");
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"project.damaged-1.json"});
}

TEST(ProjectFile, AFileOfANewerVersionIsRefusedAndNeverWrittenOver) {
    const Folder folder;
    // The members of format 1 are absent, so the version has to be checked before them, or this
    // would be reported as damage.
    const std::string newer = R"({"schemaVersion": 2, "timeline": {"tracks": []}})";
    folder.put(newer);
    try {
        ProjectFile::read(folder.root);
        ADD_FAILURE();
    } catch (const ProjectFile::Error& e) {
        EXPECT_EQ(e.kind(), ProjectFile::Error::Kind::newerVersion);
        EXPECT_STREQ(e.what(), "Couldn't read your edits: they were saved by a newer version of Reelwright (project "
                               "format 2; this version reads up to format 1). Update Reelwright to open them.");
        EXPECT_TRUE(e.keptAs().empty());
    }
    // Saving must look at the version already on disk before replacing it, even when the caller
    // ignored the error from reading.
    EXPECT_THROW(ProjectFile::write(folder.root, Project{}), ProjectFile::Error);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"project.json"});
    EXPECT_EQ(contents(folder.file()), newer);
}

TEST(ProjectFile, AFolderNamedLikeTheFileIsLeftAlone) {
    const Folder folder;
    fs::create_directory(folder.file());
    try {
        ProjectFile::read(folder.root);
        ADD_FAILURE();
    } catch (const ProjectFile::Error& e) {
        // The kind is unreadable, not damaged, so nothing is renamed and the message names no kept
        // copy.
        EXPECT_EQ(e.kind(), ProjectFile::Error::Kind::unreadable);
        EXPECT_EQ(std::string(e.what()), "Couldn't read your edits: \"" + folder.file().string() +
                                             "\" is a folder, not a regular file");
    }
    EXPECT_TRUE(fs::is_directory(folder.file()));
}

}  // namespace
}  // namespace reelwright
