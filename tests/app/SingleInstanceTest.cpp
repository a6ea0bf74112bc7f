#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/SingleInstance.h"

// The real executable on the offscreen platform: launches with a recording hand it to the
// one instance running for the user, which opens it in the editor. What the instance opens
// is read from its "reelwright.app" log lines, enabled through QT_LOGGING_RULES.

namespace reelwright {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path executable = fs::path(REELWRIGHT_BINARY_DIR) / "reelwright";
const fs::path makeDemo = fs::path(REELWRIGHT_BINARY_DIR) / "make_demo";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

/// A launch of the application in a private runtime folder (so neither a user's instance
/// nor another test's is found), its standard error kept in a file.
class Launch {
public:
    Launch(const fs::path& runtime, const fs::path& cwd, std::vector<std::string> args, fs::path log)
        : log_(std::move(log)) {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("QT_LOGGING_RULES", "reelwright.app.info=true", 1);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            if (!freopen(log_.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
            std::vector<char*> argv{const_cast<char*>(executable.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(executable.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Launch() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    /// The exit status, or -1 when the process is still running after a generous while.
    int wait() {
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    /// Whether the log came to hold `line`, before the process ended or a generous while passed.
    bool logs(const std::string& line) {
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (slurp(log_).find(line + "\n") != std::string::npos) return true;
            int status = 0;
            if (!exited_ && waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
            if (exited_) return slurp(log_).find(line + "\n") != std::string::npos;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void crash() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
    }
    std::string log() const { return slurp(log_); }

private:
    fs::path log_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(executable)) << "build the reelwright target first";
        char name[] = "/tmp/rw-instance-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
        // Two recordings, so that the second opening is told from the first.
        for (const char* which : {"first", "second"}) {
            fs::create_directories(root_ / which);
            const std::string command = makeDemo.string() + " --relocate '" REELWRIGHT_SOURCE_DIR "/demo/events.json' '"
                                        REELWRIGHT_SOURCE_DIR "/demo/raw.mov' '" + (root_ / which / "events.json").string() +
                                        "' >/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path runtime() const { return root_ / "runtime"; }
    /// Waits for the running instance's socket, the sign that it listens.
    bool listening() const {
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms))
            if (fs::is_socket(runtime() / "reelwright.socket")) return true;
        return false;
    }

    fs::path root_;
};

TEST_F(SingleInstanceTest, LaterLaunchesHandTheirRecordingToTheRunningInstanceAndEnd) {
    Launch first(runtime(), root_, {}, root_ / "first.log");
    ASSERT_TRUE(listening()) << first.log();

    // A relative argument means the later launch's working folder, not the running one's.
    Launch second(runtime(), root_ / "first", {"../second"}, root_ / "second.log");
    EXPECT_EQ(second.wait(), 0) << second.log();
    EXPECT_TRUE(first.logs("reelwright.app: editing " + (root_ / "second").string())) << first.log();
    EXPECT_EQ(second.log().find("editing"), std::string::npos) << "the later launch opened it itself";

    // An events.json names its recording as well as the folder does.
    Launch third(runtime(), root_, {(root_ / "first" / "events.json").string()}, root_ / "third.log");
    EXPECT_EQ(third.wait(), 0) << third.log();
    EXPECT_TRUE(first.logs("reelwright.app: editing " + (root_ / "first").string())) << first.log();

    // A bare launch only brings the running one forward.
    Launch bare(runtime(), root_, {}, root_ / "bare.log");
    EXPECT_EQ(bare.wait(), 0) << bare.log();
}

TEST_F(SingleInstanceTest, AnInstanceThatDiedLeavesNothingThatStopsTheNextOne) {
    {
        Launch dead(runtime(), root_, {}, root_ / "dead.log");
        ASSERT_TRUE(listening()) << dead.log();
        dead.crash();
    }
    ASSERT_TRUE(fs::exists(runtime() / "reelwright.socket")) << "the crash should leave its socket behind";

    // The next launch runs and opens its own argument at start...
    Launch next(runtime(), root_, {(root_ / "first").string()}, root_ / "next.log");
    EXPECT_TRUE(next.logs("reelwright.app: editing " + (root_ / "first").string())) << next.log();
    // ...and is the instance the one after hands over to.
    Launch after(runtime(), root_, {(root_ / "second").string()}, root_ / "after.log");
    EXPECT_EQ(after.wait(), 0) << after.log();
    EXPECT_TRUE(next.logs("reelwright.app: editing " + (root_ / "second").string())) << next.log();
}

TEST(LaunchRequest, OneArgumentIsMadeAbsoluteAgainstTheLaunchFolder) {
    EXPECT_EQ(launchRequest({"reelwright", "rec"}, "/home/u/Movies"), QStringList{"/home/u/Movies/rec"});
    EXPECT_EQ(launchRequest({"reelwright", "../b/events.json"}, "/home/u/a"), QStringList{"/home/u/b/events.json"});
    EXPECT_EQ(launchRequest({"reelwright", "/abs/rec/"}, "/x"), QStringList{"/abs/rec"});
    EXPECT_TRUE(launchRequest({"reelwright"}, "/x").isEmpty());
    EXPECT_TRUE(launchRequest({"reelwright", "a", "b"}, "/x").isEmpty());
}

}  // namespace
}  // namespace reelwright
