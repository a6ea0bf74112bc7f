/*
 * Checks that render settings survive a trip through a file and that reading falls back to
 * defaults when the file is unusable. Tests that touch the disk work below a Folder, a temporary
 * directory removed when the test ends, and pair LookFile::write or a raw stream with
 * LookFile::read. The path test changes only environment variables and puts them back at its end.
 */
#include "edit/LookFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace reelwright {
namespace {

namespace fs = std::filesystem;

// The random number in the name keeps test processes running at the same time out of each other's
// files.
struct Folder {
    Folder() : root(fs::temp_directory_path() / ("rw-lookfile-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(root);
    }
    ~Folder() {
        // With an error_code, remove_all reports trouble instead of throwing filesystem_error,
        // which would end the program if it left a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

TEST(LookFileTest, ALookWrittenIsReadBackAndTheFolderIsMade) {
    Folder folder;
    const fs::path file = folder.root / "config" / "reelwright" / "look.json";
    RenderSettings look;
    look.zoomLevel = 3.25;
    look.padding = 0.1;
    look.background = BackgroundStyle::gradient(4);
    look.clickSounds = false;
    LookFile::write(file, look);
    EXPECT_EQ(LookFile::read(file), look);
}

TEST(LookFileTest, AnythingButALookGivesTheDefaults) {
    Folder folder;
    const fs::path file = folder.root / "look.json";
    RenderSettings changed;
    changed.zoomLevel = 3;
    const std::string oversized = "{" + std::string(LookFile::maxBytes, ' ') + "}";
    for (const std::string& text : {std::string(""), std::string("{\"schemaVersion\": 1, \"sett"),
                                    std::string("[1, 2]"), oversized}) {
        SCOPED_TRACE(text.substr(0, 30));
        // The temporary stream closes at the end of this statement, so the whole text is in the
        // file before read opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(LookFile::read(file), RenderSettings{});
        EXPECT_EQ(LookFile::read(file, changed), changed) << "or the defaults given";
    }
    EXPECT_EQ(LookFile::read(folder.root / "missing.json"), RenderSettings{});
    EXPECT_EQ(LookFile::read(folder.root / "missing.json", changed), changed);
    EXPECT_EQ(LookFile::read(folder.root), RenderSettings{});  // a folder, not a file
}

// A look written before a setting existed doesn't name it: it takes the defaults' value, and
// every setting it names stays as written.
TEST(LookFileTest, ASettingTheFileDoesntNameTakesTheDefaultsValue) {
    Folder folder;
    const fs::path file = folder.root / "look.json";
    RenderSettings look;
    look.padding = 0.1;
    look.followTyping = false;
    LookFile::write(file, look);
    RenderSettings defaults;
    defaults.followTyping = true;
    defaults.zoomLevel = 3;
    // The file holds zoomLevel at its plain default, and that beats the 3 in defaults.
    EXPECT_EQ(LookFile::read(file, defaults), look) << "named, even as the plain default";

    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The trailing comma goes with the member, so what is left is still valid JSON.
    const std::string member = "\"followTyping\": false,";
    ASSERT_NE(text.find(member), std::string::npos) << text;
    text.erase(text.find(member), member.size());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    RenderSettings expected = look;
    expected.followTyping = true;
    EXPECT_EQ(LookFile::read(file, defaults), expected);
    EXPECT_FALSE(LookFile::read(file).followTyping);
}

TEST(LookFileTest, TheUsersConfigFolderComesFromXdgThenHome) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied into strings before the first setenv, because a pointer from getenv may no longer be
    // valid once the environment changes. Afterwards the pointers serve only to tell unset from
    // empty.
    const std::string config = savedConfig ? savedConfig : "", home = savedHome ? savedHome : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(LookFile::defaultPath(), fs::path("/cfg/reelwright/look.json"));
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(LookFile::defaultPath(), fs::path("/home/someone/.config/reelwright/look.json"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(LookFile::defaultPath(), fs::path("/home/someone/.config/reelwright/look.json"));
    if (savedConfig) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (savedHome) setenv("HOME", home.c_str(), 1);
    else unsetenv("HOME");
}

}  // namespace
}  // namespace reelwright
