/*
 * Runs the sound choices model against a private sound server holding one silent source, then
 * against a server address that does not exist. Listing and metering complete in the background,
 * so the tests poll with `runUntil` after `refresh()` and `startMetering()` instead of reading
 * results at once. Persistence is checked by building successive models on one choices file, which
 * is all they share.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "app/QtTestApp.h"
#include "app/SoundChoicesModel.h"
#include "support/SoundServer.h"

namespace reelwright {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;

// A scratch folder with a random suffix, so that concurrent runs do not collide. Removal takes an
// `error_code` because an exception leaving the destructor would end the test program.
struct Folder {
    Folder() : root(fs::temp_directory_path() / ("rw-soundmodel-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(root);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

SoundChoicesModel::Options remembered(const fs::path& file) {
    SoundChoicesModel::Options options;
    options.choicesFile = file;
    options.timeout = std::chrono::milliseconds(1500);
    return options;
}

// The menu lists the server's inputs; what is chosen is remembered for the next run, and
// only what is chosen is metered, live, until metering stops.
TEST(SoundChoicesModel, ListsChoosesRemembersAndMetersOnlyWhatIsChosen) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(testing::guiApp());
    testsupport::SoundServer server;
    server.load("module-null-source", "source_name=rw_mic description=Headset");
    Folder folder;
    // Only `root` exists so far; the model has to create the `reelwright` folder itself for the
    // choices to last.
    const fs::path file = folder.root / "reelwright" / "sound.json";
    {
        SoundChoicesModel model(remembered(file));
        EXPECT_EQ(model.microphoneLabel(), "No microphone");
        EXPECT_FALSE(model.sound().wanted());
        model.startMetering();
        EXPECT_FALSE(model.metering()) << "nothing chosen, nothing opened";

        model.refresh();
        ASSERT_TRUE(runUntil([&] { return !model.microphones().isEmpty(); }));
        EXPECT_TRUE(model.serverAvailable());
        const QVariantMap first = model.microphones().at(0).toMap();
        EXPECT_EQ(first.value("name").toString(), "rw_mic");
        EXPECT_EQ(first.value("description").toString(), "Headset");
        EXPECT_EQ(model.microphones().size(), 1) << "monitors are not microphones";

        model.chooseMicrophone("rw_mic");
        model.setDesktopSound(true);
        EXPECT_EQ(model.microphoneLabel(), "Headset");
        EXPECT_EQ(model.sound().microphone, std::optional<std::string>("rw_mic"));
        EXPECT_TRUE(model.sound().desktop);
    }
    // The first model is gone by now, so these values can only have come from the file.
    SoundChoicesModel model(remembered(file));
    EXPECT_EQ(model.microphone(), "rw_mic");
    EXPECT_TRUE(model.desktopSound());

    model.startMetering();
    EXPECT_TRUE(model.metering());
    EXPECT_TRUE(runUntil([&] { return model.microphoneLive(); }));
    // The clicks play on their own thread because this one has to keep polling the meter while
    // they sound.
    std::jthread player([] { testsupport::playClicks("rw_test", {0.1, 0.3, 0.5, 0.7, 0.9}, 1.2); });
    double loudest = 0;
    // The level falls again between clicks, so the predicate keeps the highest value seen, which
    // the failure message then prints.
    EXPECT_TRUE(runUntil([&] { return (loudest = std::max(loudest, model.desktopLevel())) > 0.5; }, 8000)) << loudest;
    EXPECT_LT(model.microphoneLevel(), 0.01) << "the microphone hears nothing of the desktop";
    player.join();
    model.stopMetering();
    EXPECT_FALSE(model.metering());
    EXPECT_FALSE(model.microphoneLive());
    EXPECT_EQ(model.desktopLevel(), 0.0);

    // An empty name takes the microphone choice back. Both choices must be cleared for `wanted()`
    // to be false in the fresh model that reads the file.
    model.chooseMicrophone("");
    model.setDesktopSound(false);
    EXPECT_FALSE(SoundChoicesModel(remembered(file)).sound().wanted());
}

// Without a sound server the toolbar says so; the choices stand, and the recording goes on
// without the sound (the recording flow says why).
TEST(SoundChoicesModel, WithoutASoundServerSaysSo) {
    ASSERT_TRUE(testing::guiApp());
    const char* saved = std::getenv("PULSE_SERVER");
    // Copied before `setenv`, which may invalidate the text `saved` points to; afterwards the
    // pointer only tells whether the variable was set.
    const std::string before = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/reelwright-no-server", 1);
    {
        SoundChoicesModel::Options options;
        options.timeout = std::chrono::milliseconds(500);
        SoundChoicesModel model(options);
        EXPECT_TRUE(model.serverAvailable()) << "until asked";
        model.refresh();
        EXPECT_TRUE(runUntil([&] { return !model.serverAvailable(); }));
        EXPECT_EQ(model.serverProblem(), "No sound server");
        EXPECT_TRUE(model.microphones().isEmpty());
        model.setDesktopSound(true);
        model.startMetering();
        EXPECT_TRUE(model.metering());
        // The expected outcome is that the wait runs out: metering counts as on, yet no level ever
        // arrives.
        EXPECT_FALSE(runUntil([&] { return model.microphoneLive() || model.desktopLevel() > 0; }, 500));
        model.stopMetering();
    }
    if (saved) setenv("PULSE_SERVER", before.c_str(), 1);
    else unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace reelwright
