#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

/// A child process started from the test, ended by its process id.
///
/// The destructor sends SIGTERM, waits up to three seconds, then SIGKILL, and always
/// reaps the child, so no test leaves processes behind.
class ChildProcess {
public:
    /// Starts `argv[0]` (looked up on PATH) with DISPLAY set to `display` when given.
    /// Its output goes to /dev/null unless `captureOutput` is set.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& display = {},
                          bool captureOutput = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// The exit status once it ended within `timeout`; nothing if it is still running.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    /// Ends the child now (SIGTERM, then SIGKILL) and reaps it.
    void terminate();

    /// Standard output read so far (with `captureOutput`), after the child ended.
    std::string output();
    /// The read end of its standard output (with `captureOutput`), for a child that
    /// reports while it runs; -1 otherwise. Owned by this object.
    int outputFd() const { return outFd_; }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::optional<int> status_;
};

/// Runs a command to its end; kills it after `timeout`. Returns its exit status, or
/// -1 when it had to be killed. `output` receives its standard output.
int run(const std::vector<std::string>& argv, const std::string& display,
        std::chrono::milliseconds timeout = std::chrono::seconds(20), std::string* output = nullptr);

/// An Xvfb server on a display number that it picks itself (-displayfd), so that
/// tests running side by side never collide. Kept alive across client disconnects
/// (-noreset), which RandR monitors set by `xrandr` need.
class VirtualDisplay {
public:
    /// Starts the server with one screen of the given size and depth, plus
    /// `extraArgs` (e.g. {"-extension", "MIT-SHM"}). Throws std::runtime_error when it
    /// does not come up within 30 s.
    VirtualDisplay(int width, int height, const std::vector<std::string>& extraArgs = {},
                   int depth = 24);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  ///< ":N"
    pid_t pid() const { return server_->pid(); }

    /// Runs a client command against this display (see `run`); throws when it fails.
    void command(const std::vector<std::string>& argv,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    std::optional<ChildProcess> server_;
    std::string name_;
};

}  // namespace testsupport
