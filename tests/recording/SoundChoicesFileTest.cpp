#include "recording/SoundChoicesFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace reelwright {
namespace {

namespace fs = std::filesystem;
using Choices = SoundChoicesFile::Choices;

struct Folder {
    Folder() : root(fs::temp_directory_path() / ("rw-soundchoices-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(root);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// Choices come back as written, into a folder made for them, replacing what was there and
// leaving nothing else beside it.
TEST(SoundChoicesFile, ChoicesWrittenAreReadBack) {
    Folder folder;
    const fs::path file = folder.root / "config" / "reelwright" / "sound.json";
    for (const Choices& choices : {Choices{"alsa_input.usb-Headset \u201cPro\u201d", true}, Choices{"", true}, Choices{"mic", false},
                                   Choices{}}) {
        SoundChoicesFile::write(file, choices);
        EXPECT_EQ(SoundChoicesFile::read(file), choices) << choices.microphone;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// Anything that is not such a file is no sound at all, and a member of the wrong type is only
// that choice not made: nothing is recorded the user did not choose.
TEST(SoundChoicesFile, AnythingElseChoosesNothing) {
    Folder folder;
    const fs::path file = folder.root / "sound.json";
    struct Case {
        std::string text;
        Choices read;
    };
    for (const Case& c : {Case{"", {}}, Case{"{", {}}, Case{"[1, 2]", {}}, Case{"null", {}},
                          Case{R"({"microphone": 3, "desktopSound": true})", {"", true}},
                          Case{R"({"microphone": "mic", "desktopSound": "yes"})", {"mic", false}},
                          Case{R"({"microphone": "mic", "future": {"a": 1}})", {"mic", false}},
                          Case{"{\"microphone\": \"" + std::string(SoundChoicesFile::maxBytes, 'x') + "\"}", {}}}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(SoundChoicesFile::read(file), c.read) << c.text.substr(0, 60);
    }
    EXPECT_EQ(SoundChoicesFile::read(folder.root / "missing.json"), Choices{});
    EXPECT_EQ(SoundChoicesFile::read(folder.root), Choices{}) << "a folder in its place";
    EXPECT_EQ(SoundChoicesFile::read({}), Choices{});
}

TEST(SoundChoicesFile, LivesInTheUsersConfigFolder) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string before = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/rw-config", 1);
    EXPECT_EQ(SoundChoicesFile::defaultPath(), fs::path("/tmp/rw-config/reelwright/sound.json"));
    setenv("XDG_CONFIG_HOME", "relative", 1);  // invalid by XDG: ignored
    EXPECT_EQ(SoundChoicesFile::defaultPath(), fs::path(std::getenv("HOME")) / ".config/reelwright/sound.json");
    if (saved) setenv("XDG_CONFIG_HOME", before.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace reelwright
