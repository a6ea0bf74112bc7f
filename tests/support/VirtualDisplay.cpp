/*
 * Starts child processes, collects their output and ends them, and builds a private Xvfb display
 * on top of that. ChildProcess owns one pid and, on request, the read end of a pipe; its exit
 * status is stored once, because a child can be reaped only once. `run` wraps a ChildProcess for
 * commands with a time limit, and VirtualDisplay keeps one alive as its server and uses `run` for
 * clients. Failures to start surface as exceptions after the pipe ends are closed.
 */
#include "support/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

using namespace std::chrono;

// An empty `display` leaves DISPLAY out altogether, so the child doesn't inherit the one the test
// itself runs under.
std::vector<std::string> environmentWith(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

// The result points into `strings`, which must outlive it and stay unchanged; the closing null is
// what the exec family expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int stdoutFd,
            int keepFd) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environmentWith(display);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate on descriptor 1 loses close-on-exec, so it survives in the child while the
    // original pipe ends close.
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    (void)keepFd;  // inherited because it is opened without close-on-exec
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno. The temporary pointer arrays
    // live until the call is over.
    const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, pointers(args).data(),
                                pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("Cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& display,
                           bool captureOutput) {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the pipe out of other children; one holding the write end would delay
    // end of file.
    if (captureOutput && pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    try {
        pid_ = spawn(argv, display, captureOutput ? fds[1] : -1, -1);
    } catch (...) {
        if (captureOutput) {
            close(fds[0]);
            close(fds[1]);
        }
        throw;
    }
    if (captureOutput) {
        // With the parent's copy of the write end closed, reading reports end of file once the
        // child side has closed it.
        close(fds[1]);
        outFd_ = fds[0];
    }
}

ChildProcess::~ChildProcess() {
    terminate();
    if (outFd_ >= 0) close(outFd_);
}

std::optional<int> ChildProcess::wait(milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Death by a signal is reported as shells do: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        // The deadline is checked after looking, so a timeout of 0 still polls the child once.
        if (r < 0 || steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

void ChildProcess::terminate() {
    // A reaped child's pid may already belong to another process, so it must not be signalled
    // again.
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGTERM);
    if (!wait(seconds(3))) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
    }
}

std::string ChildProcess::output() {
    std::string text;
    if (outFd_ < 0) return text;
    char buffer[4096];
    for (;;) {
        pollfd p{outFd_, POLLIN, 0};
        // A zero timeout means this takes what is already in the pipe and never waits for more.
        if (poll(&p, 1, 0) <= 0) break;
        const ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    return text;
}

int run(const std::vector<std::string>& argv, const std::string& display,
        milliseconds timeout, std::string* output) {
    ChildProcess child(argv, display, output != nullptr);
    std::string text;
    const auto deadline = steady_clock::now() + timeout;
    std::optional<int> status;
    // Read while waiting so that a chatty child never blocks on a full pipe.
    while (!(status = child.wait(milliseconds(0)))) {
        if (steady_clock::now() >= deadline) break;
        if (output) text += child.output();
        std::this_thread::sleep_for(milliseconds(5));
    }
    // One more read picks up what the child wrote between the last pass and its end. After a
    // timeout the caller gets the output so far.
    if (output) *output = text + child.output();
    // On a timeout the child is still running here; its destructor ends it as this function
    // returns.
    return status ? *status : -1;
}

VirtualDisplay::VirtualDisplay(int width, int height, const std::vector<std::string>& extraArgs,
                               int depth) {
    int fds[2];
    // Unlike in ChildProcess, the write end must be inherited, since Xvfb gets its number as an
    // argument. Only the read end is marked close-on-exec.
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x" +
                                         std::to_string(depth),
                                     "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    try {
        server_.emplace(argv);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // Without this, a server that dies early would never cause end of file, and the loop below
    // would run to its deadline.
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = steady_clock::now() + seconds(30);
    // The number may arrive in pieces, so only the newline marks it complete. Polling for 100 ms
    // at a time lets the deadline be checked.
    while (number.find('\n') == std::string::npos && steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, std::size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        server_.reset();
        throw std::runtime_error("Xvfb did not start");
    }
    // "99\n" becomes ":99".
    name_ = ':';
    name_.append(number, 0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay() { server_.reset(); }

void VirtualDisplay::command(const std::vector<std::string>& argv, milliseconds timeout) const {
    // The status in the message is -1 when the command ran out of time.
    const int status = run(argv, name_, timeout);
    if (status != 0) {
        std::string line;
        for (const std::string& a : argv) line += a + " ";
        throw std::runtime_error("Command failed (" + std::to_string(status) + "): " + line);
    }
}

}  // namespace testsupport
