/*
 * Checks what the source listing reports from a test sound server, and how listing and recording
 * fail when no server answers. The first test loads a source with known properties and compares
 * the listing with them. The second points PULSE_SERVER at two socket paths, one without a
 * listener and one that stays silent, and expects both calls to throw the same kind of error. That
 * variable belongs to the whole process, so the test puts it back at the end.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CaptureFixture.h"
#include "capture/SoundError.h"
#include "capture/SoundRecorder.h"
#include "capture/SoundSources.h"
#include "support/SoundServer.h"

namespace reelwright {
namespace {

using namespace std::chrono_literals;

TEST(SoundSources, ListsTheInputsAndTheDefaultOutputsMonitorAsDesktopSound) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    testsupport::SoundServer server;
    server.load("module-null-source", "source_name=rw_mic channels=2 "
                                      "description='Desk Microphone'");
    const SoundSources::Listing listing = SoundSources::list();

    ASSERT_TRUE(listing.desktop.has_value());
    EXPECT_EQ(listing.desktop->name, "rw_test.monitor");
    EXPECT_FALSE(listing.desktop->description.empty());
    EXPECT_TRUE(listing.desktop->monitor);
    EXPECT_EQ(listing.desktop->channels, 1);

    ASSERT_EQ(listing.inputs.size(), 1u) << "monitors are not inputs";
    EXPECT_EQ(listing.inputs[0], (SoundSource{"rw_mic", "Desk Microphone", 2, false}));
    // A listing is a snapshot, so the new default only shows in a fresh call to list().
    server.pactl({"set-default-source", "rw_mic"});
    EXPECT_EQ(SoundSources::list().defaultInput, "rw_mic");
}

/// A socket that takes connections and never says a word: a server that hangs.
class SilentServer {
public:
    // Nothing calls accept(): the kernel completes connections into the listen queue by itself, so
    // a client connects and then waits for a reply.
    explicit SilentServer(const std::filesystem::path& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the array holds keeps the zeroed last byte as the terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen on " + path.string());
    }
    ~SilentServer() { close(fd_); }

private:
    int fd_;
};

// No server, or one that never answers: a clear error within the time allowed, never a hang.
TEST(SoundSources, WithoutAnAnsweringServerSaysSoInsteadOfWaiting) {
    capturetest::TempFolder folder;
    SilentServer silent(folder.path() / "silent");
    const std::string nobody = "unix:" + (folder.path() / "nobody-listens-here").string();
    const std::string hangs = "unix:" + (folder.path() / "silent").string();
    const char* old = std::getenv("PULSE_SERVER");
    // Copied because setenv below may invalidate the pointer from getenv; afterwards `old` only
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    struct Case {
        std::string server;
        std::string why;
    };
    for (const Case& c : {Case{nobody, "Connection refused"}, Case{hangs, "no answer within 300 ms"}}) {
        setenv("PULSE_SERVER", c.server.c_str(), 1);
        for (const char* what : {"list", "record"}) {
            try {
                if (std::string(what) == "list") {
                    SoundSources::list(300ms);
                } else {
                    SoundRecorder::Settings settings;
                    // The expected message quotes this limit as "300 ms", so the two must change
                    // together.
                    settings.timeout = 300ms;
                    SoundRecorder recorder({"rw_test.monitor", "Monitor", 1, true}, folder.path(), "desktop", settings);
                }
                // ADD_FAILURE carries on where FAIL would return and skip restoring PULSE_SERVER.
                ADD_FAILURE() << what << " reached " << c.server;
            } catch (const SoundError& error) {
                EXPECT_EQ(error.kind(), SoundError::Kind::noServer) << what << " " << c.server;
                EXPECT_EQ(std::string(error.what()), "No sound server is running (" + c.why + ").") << what;
            }
        }
    }
    if (old) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace reelwright
