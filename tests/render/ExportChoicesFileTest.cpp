/*
 * Checks that export choices come back from their file as they were written, that a file holding
 * anything else reads as the default choices, and that the file lies in the look file's folder.
 * The reading and writing tests use real files in a temporary folder that each test makes for
 * itself and that goes when the test ends. The path test changes XDG_CONFIG_HOME for the whole
 * process, so it must put the old state back.
 */
#include "render/ExportChoicesFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "edit/LookFile.h"
#include "media/ExportFormats.h"

namespace reelwright {
namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() : root(fs::temp_directory_path() / ("rw-exportchoices-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(root);
    }
    ~Folder() {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // the destructor, which would end the test program.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// The container follows from the file name's extension, then come the codec and the rate. The
// quality is assigned last, straight to its field, so it holds whatever the steps before it set.
ExportChoices make(ExportChoices::Size size, ExportChoices::Shape shape, const char* file, const char* codec,
                   int fps, ExportFormat::Quality quality) {
    ExportChoices c;
    c.size = size;
    c.shape = shape;
    c.format = ExportFormats::withFrameRate(ExportFormats::withVideoCodec(ExportFormats::forFile(file), codec), fps);
    c.format.quality = quality;
    return c;
}

TEST(ExportChoicesFileTest, ChoicesWrittenAreReadBackAndTheFolderIsMade) {
    using S = ExportChoices::Size;
    using P = ExportChoices::Shape;
    using Q = ExportFormat::Quality;
    Folder folder;
    // Neither "config" nor "reelwright" exists yet, so the first write has to make both levels.
    const fs::path file = folder.root / "config" / "reelwright" / "export.json";
    for (const ExportChoices& c : {ExportChoices{}, make(S::p720, P::portrait9x16, "a.gif", "gif", 15, Q::standard),
                                   make(S::original, P::standard4x3, "a.mp4", "hevc", 30, Q::high),
                                   make(S::p2160, P::square1x1, "a.webm", "av1", 60, Q::small),
                                   make(S::p480, P::landscape16x9, "a.webm", "vp9", 30, Q::standard),
                                   [] {
                                       // Starts from the defaults and changes the encoder alone,
                                       // which make has no parameter for.
                                       ExportChoices gpu;
                                       gpu.format = ExportFormats::withEncoder(gpu.format, "gpu");
                                       return gpu;
                                   }()}) {
        SCOPED_TRACE(std::string(ExportFormats::nameOf(c.format.video)));
        // Each round writes to the same path, so every write after the first must fully replace an
        // earlier file.
        ExportChoicesFile::write(file, c);
        EXPECT_EQ(ExportChoicesFile::read(file), c);
    }
}

TEST(ExportChoicesFileTest, AnythingButOfferedChoicesGivesTheDefaults) {
    Folder folder;
    const fs::path file = folder.root / "export.json";
    // Five of the six fields, without braces or a rate, so that the cases below can differ in
    // their ending alone.
    const std::string good = R"("size": "720p", "shape": "9:16", "container": "gif", "video": "gif", "quality": "small")";
    // Valid JSON with a rate a GIF takes, but with maxBytes spaces before the closing brace: its
    // length is the one thing to refuse.
    const std::string oversized = "{" + good + ", \"fps\": 15" + std::string(ExportChoicesFile::maxBytes, ' ') + "}";
    for (const std::string& text : {
             std::string(""), "{" + good + ", \"fps\": 1",  // cut short
             std::string("[1, 2]"), "{" + good + "}",        // no rate
             "{" + good + ", \"fps\": \"15\"}",              // a rate that isn't a number
             "{" + good + ", \"fps\": 60}",                  // not a GIF's rate
             "{" + good + ", \"fps\": 1e300}",
             std::string(R"({"size": "4k", "shape": "auto", "container": "mp4", "video": "h264", "fps": 60, "quality": "standard"})"),
             std::string(R"({"size": "720p", "shape": "2:1", "container": "mp4", "video": "h264", "fps": 60, "quality": "standard"})"),
             std::string(R"({"size": "720p", "shape": "auto", "container": "mp4", "video": "vp9", "fps": 60, "quality": "standard"})"),
             std::string(R"({"size": "720p", "shape": "auto", "container": "avi", "video": "h264", "fps": 60, "quality": "standard"})"),
             std::string(R"({"size": "720p", "shape": "auto", "container": "mp4", "video": "h264", "fps": 60, "quality": "best"})"),
             oversized}) {
        SCOPED_TRACE(text.substr(0, 120));
        // The stream is a temporary, closed at the end of this statement, so the whole text is on
        // disk before the read.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(ExportChoicesFile::read(file), ExportChoices{});
    }
    // The same with a GIF's rate is read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "{" + good + ", \"fps\": 20}";
    // Shows that the cases built on the same five fields were refused for their endings and not
    // for a name in those fields.
    EXPECT_EQ(ExportChoicesFile::read(file), make(ExportChoices::Size::p720, ExportChoices::Shape::portrait9x16,
                                                  "a.gif", "gif", 20, ExportFormat::Quality::small));
    EXPECT_EQ(ExportChoicesFile::read(folder.root / "missing.json"), ExportChoices{});
    EXPECT_EQ(ExportChoicesFile::read(folder.root), ExportChoices{});  // a folder, not a file
}

TEST(ExportChoicesFileTest, TheChoicesAreKeptBesideTheLook) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the text getenv points to. After that, saved is
    // tested for null but no longer read through.
    const std::string config = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(ExportChoicesFile::defaultPath(), fs::path("/cfg/reelwright/export.json"));
    EXPECT_EQ(ExportChoicesFile::defaultPath().parent_path(), LookFile::defaultPath().parent_path());
    // A variable that was set but empty is set to empty again; one that was missing is removed.
    if (saved) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace reelwright
