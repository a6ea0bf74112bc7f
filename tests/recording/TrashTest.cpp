/*
 * Checks how paths are escaped for the trash and how items are moved into it. The moves run in a
 * fixture that points HOME and XDG_DATA_HOME into a scratch folder, so the trash they fill is a
 * private one. Each move is then judged by what lies on disk: the item under `files`, its
 * description under `info`.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "recording/Trash.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

// A file that can't be opened reads as empty, so a missing one fails the comparison instead of
// throwing.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Escaping goes byte by byte: the two UTF-8 bytes c3 a9 become %C3%A9, while slashes stay as
// separators.
TEST(TrashTest, PathsAreEscapedAsInURLs) {
    const struct {
        const char* path;
        const char* escaped;
    } cases[] = {
        {"/home/a/Recording 2025-03-07 at 14.05.09", "/home/a/Recording%202025-03-07%20at%2014.05.09"},
        {"/home/a/100%", "/home/a/100%25"},
        {"/home/a/caf\xc3\xa9#1?", "/home/a/caf%C3%A9%231%3F"},
        {"/plain/-_.!~*'()", "/plain/-_.!~*'()"},
    };
    for (const auto& c : cases) EXPECT_EQ(Trash::escapedPath(c.path), c.escaped) << c.path;
}

/// Trashing into the home trash of a private home (same file system as the items).
class HomeTrash : public ::testing::Test {
protected:
    void SetUp() override {
        // Only variables that were set are kept, so TearDown leaves the others unset.
        for (const char* name : {"HOME", "XDG_DATA_HOME"})
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        setenv("HOME", dir.path("home").c_str(), 1);
        setenv("XDG_DATA_HOME", dir.path("home/data").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    }

    /// A folder `name` with one file in it.
    fs::path folder(const std::string& name) {
        const fs::path f = dir.path("Videos") / name;
        fs::create_directories(f);
        std::ofstream(f / "raw.mov") << "movie";
        return f;
    }

    // Declared before `trash`, whose initializer calls it.
    ScratchFolder dir;
    fs::path trash = dir.path("home/data/Trash");
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(HomeTrash, AFolderMovesWholeWithItsInfoAndANamesakeGetsANumber) {
    const fs::path first = folder("Recording 1");
    EXPECT_EQ(Trash::moveToTrash(first), trash / "files/Recording 1");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(read(trash / "files/Recording 1/raw.mov"), "movie");
    const std::string info = read(trash / "info/Recording 1.trashinfo");
    // `rfind` from position 0 matches a prefix only, leaving just the date open.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + Trash::escapedPath(first.string()) + "\nDeletionDate=", 0), 0u)
        << info;
    // "YYYY-MM-DDThh:mm:ss" and the line's end.
    const std::string date = info.substr(info.find("DeletionDate=") + 13);
    // 19 characters of date and time plus the newline, so nothing follows that line.
    EXPECT_EQ(date.size(), 20u) << date;
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date.back(), '\n');
    struct stat st {};
    ASSERT_EQ(stat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Another item of the same name, and one whose info file was left without its item.
    std::ofstream(trash / "info/Recording 1 2.trashinfo") << "[Trash Info]\n";
    const fs::path second = folder("Recording 1");
    // The first item holds the plain name and the stray info file alone holds 2, which leaves 3.
    EXPECT_EQ(Trash::moveToTrash(second), trash / "files/Recording 1 3");
    EXPECT_NE(read(trash / "info/Recording 1 3.trashinfo").find("Path=" + Trash::escapedPath(second.string())),
              std::string::npos);
    EXPECT_EQ(read(trash / "info/Recording 1 2.trashinfo"), "[Trash Info]\n");  // left alone
}

TEST_F(HomeTrash, WhatIsNotThereFailsAndLeavesNoInfoBehind) {
    EXPECT_THROW(Trash::moveToTrash(dir.path("Videos/gone")), std::runtime_error);
    std::error_code ec;
    // `is_empty` would throw on a missing folder, so existence is tested first.
    EXPECT_TRUE(!fs::exists(trash / "info", ec) || fs::is_empty(trash / "info"));
}

}  // namespace
}  // namespace reelwright
