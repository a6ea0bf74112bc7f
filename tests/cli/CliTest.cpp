#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/MediaTestSupport.h"
#include "camera/CameraPath.h"
#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"
#include "edit/OutputTimeline.h"
#include "edit/ProjectFile.h"
#include "edit/TimeMap.h"
#include "media/ExportFormats.h"
#include "model/RecordingSession.h"
#include "render/FollowedTyping.h"
#include "support/SoundServer.h"
#include "support/VirtualDisplay.h"
#include "typing/TypingCache.h"
#include "typing/TypingScene.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

const fs::path executable = fs::path(REELWRIGHT_BINARY_DIR) / "reelwright";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> outLines() const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(out.substr(start, nl - start));
        if (start < out.size()) lines.push_back(out.substr(start));
        return lines;
    }
};

std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

/// Runs the program in `cwd` with the scratch folder's temporary folder and only the given
/// Reelwright variables; standard error is a file, not a terminal.
Outcome runProgram(const ScratchFolder& dir, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}, const fs::path& cwd = {},
                   bool withoutDisplay = false) {
    std::string command = "cd " + shellQuoted((cwd.empty() ? dir.path("") : cwd).string()) +
                          " && env -u REELWRIGHT_BACKGROUND -u REELWRIGHT_BLUR" +
                          (withoutDisplay ? " -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM" : "") +
                          " TMPDIR=" + shellQuoted(dir.tmp().string());
    for (const auto& [k, v] : env) command.append(" ").append(k).append("=").append(shellQuoted(v));
    command.append(" ").append(shellQuoted(executable.string()));
    for (const auto& a : args) command.append(" ").append(shellQuoted(a));
    const fs::path out = dir.path("stdout.txt"), err = dir.path("stderr.txt");
    command += " >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string()) + " </dev/null";
    Outcome o;
    const int rc = std::system(command.c_str());
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = slurp(out);
    o.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return o;
}

/// A run of the program in the background, in the scratch folder with its temporary folder
/// and no Reelwright variables; standard output goes to `out`, standard error nowhere.
pid_t startProgram(const ScratchFolder& dir, const std::vector<std::string>& args, const fs::path& out) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("REELWRIGHT_", 0) != 0 && std::string_view(*e).rfind("TMPDIR=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("TMPDIR=" + dir.tmp().string());
    std::vector<std::string> argv = {executable.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path("").c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

/// How a background run ended: its exit status (-1 when a signal ended it) and its peak
/// resident size as the kernel counted it for that child alone.
struct Ended {
    int status = -1;
    long peakMiB = 0;
};

/// Waits for `pid` to end; one still running after `guard` is killed and nothing returned.
/// A guard against a run that never ends, not a measure of time.
std::optional<Ended> waitFor(pid_t pid, std::chrono::seconds guard = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + guard;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Ended{WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss / 1024};
}

/// Whether the process `pid` has set its interrupts aside for a thread of its own to take
/// (its main thread blocks SIGINT and SIGTERM): from then on an interrupt reaches the mode.
bool takesInterrupts(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
        const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
        return (blocked & wanted) == wanted;
    }
    return false;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(executable)) << "build the reelwright target first: " << executable;
    }

    /// raw.mov (pictures showing their index at `times`, held until `end`) and events.json.
    fs::path makeRecording(const std::string& folder, int width, int height, const std::vector<double>& times,
                           double end, RecordingSession session = {}) {
        const fs::path dirPath = dir.path(folder);
        fs::create_directories(dirPath);
        MovieWriterSettings s;
        s.container = MovieWriterSettings::Container::mov;
        s.timeScale = 90000;
        s.fragmented = true;
        writeIndexedMovie(dirPath / "raw.mov", width, height, times, s, end);
        session.videoURL = dirPath / "raw.mov";
        session.width = width;
        session.height = height;
        session.pixelsPerPoint = 1;
        if (session.cursor.empty()) session.cursor = {{0, 1, double(height - 1)}};
        if (!session.keys) session.keys = std::vector<KeyEvent>{};
        session.save(dirPath / "events.json");
        return dirPath / "events.json";
    }

    ScratchFolder dir;
};

// Every other argument list is the windowed application's; without a display it says what
// the command line offers instead of letting the toolkit abort.
TEST_F(CliTest, OtherArgumentListsStartTheWindowedApplicationWhichNeedsADisplay) {
    std::ofstream(dir.path("-dashed.json")) << "{}";
    const std::vector<std::vector<std::string>> lists = {{}, {"e.json"}, {"-dashed.json"}, {"-platform", "xcb"}};
    for (const auto& args : lists) {
        const Outcome o = runProgram(dir, args, {}, {}, true);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(o.status, 2) << shown;
        EXPECT_EQ(o.out, "") << shown;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << shown << o.err;
        EXPECT_NE(o.err.find("no display to show the windowed application on"), std::string::npos) << o.err;
    }
}

// A mode with the wrong arguments, or an option of no mode, is one error line that points to
// --help; it never reaches the windowed application (nor a running instance of it).
TEST_F(CliTest, MistakenOptionsAreNamedAndHelpAndVersionAnswer) {
    const std::vector<std::vector<std::string>> mistakes = {
        {"--render"},
        {"--render", "e.json", "out.mp4", "extra"},
        {"--preview-frame", "e.json", "out.png"},
        {"--preview-frame", "e.json", "abc", "out.png"},
        {"--preview-frame", "e.json", " 1", "out.png"},
        {"--preview-frame", "e.json", "1s", "out.png"},
        {"--preview-frame", "e.json", "nan", "out.png"},
        {"--Render", "e.json", "out.mp4"},
        {"--record"},
        {"--record", "rec", "0"},
        {"--record", "rec", "-2"},
        {"--record", "rec", "2s"},
        {"--record", "rec", "2", "extra"},
        {"--record", "--microphone"},
        {"--record", "--desktop-sound"},
        {"--record", "--microphone", "default"},
        {"--record", "--mic"},
        {"--record", "--mic", "default"},
        {"--record", "rec", "--mic", "default"},
        {"--record", "rec", "--desktop-sound"},
        {"--rebuild"},
        {"--render", "--no-edits", "e.json"},
        {"--preview-frame", "--no-edits", "e.json", "out.png"},
        {"--render", "--follow-typing", "e.json"},
        {"--preview-frame", "--follow-typing", "--no-edits", "e.json", "out.png"},
        {"--render", "e.json", "--follow-typing", "out.mp4"},
        {"-x"},
        {"e.json", "--verbose"},
        // An option that carries a line of its own: shown escaped, never as a second line.
        {"-x\nRendered /tmp/out.mp4 in 1.0s"},
        {"--\r\x1b[2Jverbose"},
    };
    for (const auto& args : mistakes) {
        const Outcome o = runProgram(dir, args, {}, {}, true);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(o.status, 1) << shown;
        ASSERT_EQ(o.outLines().size(), 1u) << shown << o.out;
        EXPECT_EQ(o.outLines()[0].rfind("Error: ", 0), 0u) << o.out;
        EXPECT_NE(o.out.find("reelwright --help"), std::string::npos) << o.out;
        EXPECT_EQ(o.err, "") << shown;
    }
    EXPECT_FALSE(fs::exists(dir.path("out.mp4")));
    EXPECT_FALSE(fs::exists(dir.path("out.png")));
    EXPECT_FALSE(fs::exists(dir.path("rec")));

    for (const std::string option : {"--help", "-h"}) {
        const Outcome help = runProgram(dir, {option}, {}, {}, true);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage:", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--render <recording> <output.mp4>"), std::string::npos);
    }
    const Outcome version = runProgram(dir, {"--version"}, {}, {}, true);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("reelwright [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
}

TEST_F(CliTest, RenderPrintsOneLineWithTheAbsolutePathAndWritesAMovieWithSound) {
    RecordingSession activity;
    activity.clicks = {{0.1, 20, 20}};
    activity.keys = std::vector<KeyEvent>{{0.15, KeyKind::enter}};
    const fs::path events = makeRecording("rec", 64, 40, evenTimes(8, 30), 0.25, activity);

    const Outcome o = runProgram(dir, {"--render", "rec/events.json", "rec/../out.mp4"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");  // not a terminal: no progress bar
    const auto lines = o.outLines();
    ASSERT_EQ(lines.size(), 1u) << o.out;
    const std::string abs = dir.path("out.mp4").lexically_normal().string();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Rendered " + std::regex_replace(abs, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                      R"( in \d+\.\ds)")))
        << lines[0];

    const auto probed = probe(dir.path("out.mp4"));
    const auto v = streamOf(probed, "video");
    const auto a = streamOf(probed, "audio");
    ASSERT_FALSE(v.is_null());
    ASSERT_FALSE(a.is_null());
    EXPECT_EQ(v["nb_read_frames"], "15");
    EXPECT_EQ(v["r_frame_rate"], "60/1");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["channels"], 1);
    EXPECT_LE(number(a, "duration"), number(v, "duration") + 1e-3);
    EXPECT_TRUE(dir.tmpFiles().empty());
}

TEST_F(CliTest, RenderDrawsAProgressBarOnlyOnATerminal) {
    if (run("command -v script").empty()) GTEST_SKIP() << "no `script` to make a terminal";
    const fs::path events = makeRecording("rec", 64, 40, {0}, 0.5);
    const fs::path out = dir.path("bar.mp4");
    const std::string command = "cd " + shellQuoted(dir.path("").string()) + " && TMPDIR=" +
                                shellQuoted(dir.tmp().string()) + " script -qec " +
                                shellQuoted(shellQuoted(executable.string()) + " --render " +
                                            shellQuoted(events.string()) + " " + shellQuoted(out.string())) +
                                " /dev/null";
    const std::string terminal = run(command);
    EXPECT_NE(terminal.find("frame 0/30"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("%"), std::string::npos);
    EXPECT_NE(terminal.find("Rendered " + out.string()), std::string::npos) << terminal;
}

TEST_F(CliTest, AnInterruptedRenderKeepsTheEarlierFileAndLeavesNoTemporaryFiles) {
    RecordingSession moving;  // a pointer that never rests, so every frame is composed anew
    for (double t = 0; t <= 20; t += 0.05) moving.cursor.push_back({t, 32 + 20 * std::sin(t * 3), 20 + 10 * std::cos(t * 2)});
    const fs::path events = makeRecording("rec", 64, 40, {0}, 20.0, moving);
    const fs::path out = dir.path("out.mp4");
    std::ofstream(out) << "earlier";
    const fs::path stdoutFile = dir.path("interrupted.txt");
    const std::string script = "cd " + shellQuoted(dir.path("").string()) + " && TMPDIR=" + shellQuoted(dir.tmp().string()) +
                               " exec " + shellQuoted(executable.string()) + " --render " + shellQuoted(events.string()) +
                               " " + shellQuoted(out.string()) + " >" + shellQuoted(stdoutFile.string()) + " 2>/dev/null";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    // The render has begun once its partial movie exists beside the destination.
    auto partialExists = [&] {
        for (const auto& name : dir.filesIn(dir.path("")))
            if (name.rfind("Reelwright-", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 600 && !partialExists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string printed = slurp(stdoutFile);
    fs::remove(stdoutFile);
    if (printed.rfind("Rendered", 0) == 0) GTEST_SKIP() << "the render finished before the interrupt";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(printed.rfind("Error: ", 0), 0u) << printed;
    EXPECT_EQ(slurp(out), "earlier");
    EXPECT_FALSE(partialExists());
    EXPECT_TRUE(dir.tmpFiles().empty());
}

// An interrupt (SIGINT or SIGTERM) ends a render or a preview frame wherever it lands: while
// a long description is read or while the movie is made. The run ends with one "Error: " line
// and status 1, the earlier file at the destination stays, and no partial file is left
// beside it or in the temporary folder. A second interrupt ends the run at once, and still
// removes what it had made. (A run that finished before the interrupt came must have written
// its output whole.)
TEST_F(CliTest, AnInterruptEndsARunAndLeavesNoPartialOutput) {
    RecordingSession moving;  // a long description, and a pointer that never rests
    for (int i = 0; i <= 400'000; ++i) {
        const double t = i * 20.0 / 400'000;
        moving.cursor.push_back({t, 32 + 20 * std::sin(t * 3), 20 + 10 * std::cos(t * 2)});
    }
    moving.clicks = {{0.5, 10, 10}};  // with sounds: temporaries in TMPDIR as well
    const fs::path events = makeRecording("rec", 64, 40, {0}, 20.0, moving);
    auto partials = [&] {
        std::vector<std::string> found;
        for (const auto& name : dir.filesIn(dir.path("")))
            if (name.rfind("Reelwright-", 0) == 0 || name.rfind(".Reelwright-", 0) == 0) found.push_back(name);
        for (const auto& name : dir.tmpFiles()) found.push_back("tmp/" + name);
        return found;
    };
    struct Case {
        const char* mode;
        std::vector<int> signals;
        bool whileMaking;  // wait for the render's partial movie before the interrupt
    };
    const Case cases[] = {
        {"--render", {SIGINT}, true},           {"--render", {SIGTERM}, true},
        {"--render", {SIGTERM, SIGTERM}, true}, {"--render", {SIGTERM}, false},
        {"--preview-frame", {SIGINT}, false},   {"--preview-frame", {SIGTERM}, false},
        {"--preview-frame", {SIGINT, SIGINT}, false},
    };
    for (const Case& c : cases) {
        const std::string mode = c.mode;
        SCOPED_TRACE(mode + " with " + std::to_string(c.signals.size()) + " interrupt(s), signal " +
                     std::to_string(c.signals[0]) + (c.whileMaking ? " while making" : " at once"));
        const fs::path out = dir.path(mode == "--render" ? "out.mp4" : "out.png");
        std::ofstream(out) << "earlier";
        const fs::path printedFile = dir.path("printed.txt");
        const std::vector<std::string> args = mode == "--render" ? std::vector<std::string>{mode, events.string(), out.string()}
                                                                 : std::vector<std::string>{mode, events.string(), "19", out.string()};
        const pid_t pid = startProgram(dir, args, printedFile);
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 2000 && !takesInterrupts(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (c.whileMaking)
            for (int i = 0; i < 1200 && partials().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        for (const int signal : c.signals) ::kill(pid, signal);
        const std::optional<Ended> ended = waitFor(pid);
        ASSERT_TRUE(ended) << "the run did not end after the interrupt";
        const std::string printed = slurp(printedFile);
        fs::remove(printedFile);
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        if (ended->status == 0) {
            EXPECT_TRUE(printed.rfind("Rendered", 0) == 0 || printed.rfind("zoom segments", 0) == 0) << printed;
            EXPECT_NE(slurp(out), "earlier");
        } else {
            EXPECT_EQ(ended->status, 1) << printed;
            EXPECT_EQ(printed.rfind("Error: ", 0), 0u) << printed;
            EXPECT_NE(printed.find("interrupted"), std::string::npos) << printed;
            EXPECT_EQ(slurp(out), "earlier");
        }
        EXPECT_EQ(partials(), std::vector<std::string>{});
    }
}

// A render killed outright can't clean up: its partial movie never reaches the destination,
// the earlier file stays, and the next render deletes what the killed one left (in the
// destination's folder and the temporary folder) while leaving other files alone.
TEST_F(CliTest, ARenderKilledOutrightLeavesTheEarlierFileAndTheNextRenderCleansUp) {
    RecordingSession moving;  // clicks with sounds: a video and a sound file in TMPDIR as well
    for (double t = 0; t <= 20; t += 0.05) moving.cursor.push_back({t, 32 + 20 * std::sin(t * 3), 20 + 10 * std::cos(t * 2)});
    moving.clicks = {{0.5, 10, 10}};
    const fs::path events = makeRecording("rec", 64, 40, {0}, 20.0, moving);
    const fs::path out = dir.path("out.mp4");
    std::ofstream(out) << "earlier";
    std::ofstream(dir.path("Reelwright-notes.txt")) << "not ours";
    auto ours = [&](const fs::path& folder) {
        std::size_t n = 0;
        for (const auto& name : dir.filesIn(folder)) n += name.rfind("Reelwright-render-", 0) == 0;
        return n;
    };
    const std::string script = "cd " + shellQuoted(dir.path("").string()) + " && TMPDIR=" + shellQuoted(dir.tmp().string()) +
                               " exec " + shellQuoted(executable.string()) + " --render " + shellQuoted(events.string()) +
                               " " + shellQuoted(out.string()) + " >/dev/null 2>&1";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    for (int i = 0; i < 600 && (ours(dir.path("")) == 0 || ours(dir.tmp()) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the render finished before the kill";
    EXPECT_EQ(slurp(out), "earlier");
    EXPECT_EQ(ours(dir.path("")), 1u);
    EXPECT_GE(ours(dir.tmp()), 1u);

    const fs::path small = makeRecording("small", 64, 40, {0}, 0.5);
    const Outcome next = runProgram(dir, {"--render", small.string(), dir.path("other.mp4").string()});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(ours(dir.path("")), 0u);
    EXPECT_EQ(ours(dir.tmp()), 0u);
    EXPECT_EQ(slurp(out), "earlier");
    EXPECT_TRUE(fs::exists(dir.path("Reelwright-notes.txt")));
}

// A full disk (a file-size limit, with SIGXFSZ ignored as a real full disk sends none) fails
// the export with one error line; the earlier file and the folders are as they were.
TEST_F(CliTest, AFullDiskFailsTheRenderWithOneErrorAndLeavesNothing) {
    const fs::path events = makeRecording("rec", 320, 240, evenTimes(120, 60), 4.0);
    const fs::path out = dir.path("out.mp4");
    std::ofstream(out) << "earlier";
    const std::string command = "cd " + shellQuoted(dir.path("").string()) + " && TMPDIR=" +
                                shellQuoted(dir.tmp().string()) + " && trap '' XFSZ && ulimit -f 64 && exec " +
                                shellQuoted(executable.string()) + " --render " + shellQuoted(events.string()) + " " +
                                shellQuoted(out.string()) + " 2>/dev/null";
    std::string printed;
    const int status = testsupport::run({"sh", "-c", command}, "", std::chrono::seconds(120), &printed);
    EXPECT_EQ(status, 1) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.rfind("Error: ", 0), 0u) << printed;
    EXPECT_EQ(slurp(out), "earlier");
    for (const auto& name : dir.filesIn(dir.path(""))) EXPECT_EQ(name.rfind("Reelwright-", 0), std::string::npos) << name;
    EXPECT_TRUE(dir.tmpFiles().empty());
}

// A capture movie damaged after the recording (cut short, or a stretch overwritten) still
// exports what can be read up to the damage: it is the user's only copy of the take, and a
// crash-cut movie looks the same. Only a movie with nothing readable fails, with one error
// line (see the table of bad inputs above).
TEST_F(CliTest, ADamagedCaptureMovieExportsWhatIsReadable) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        double shortest;  // seconds the export lasts at least
    };
    const std::vector<Case> cases = {
        {"cut in the middle", [](const fs::path& m) { fs::resize_file(m, fs::file_size(m) / 2); }, 1.0},
        {"middle overwritten",
         [](const fs::path& m) {
             std::fstream f(m, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(std::streamoff(fs::file_size(m) / 2));
             const std::string zeros(8000, '\0');
             f.write(zeros.data(), std::streamsize(zeros.size()));
         },
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path events = makeRecording(c.name, 320, 240, evenTimes(360, 60), 6.0);
        c.damage(events.parent_path() / "raw.mov");
        const fs::path out = dir.path(std::string(c.name) + ".mp4");
        const Outcome o = runProgram(dir, {"--render", events.string(), out.string()});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        const auto probed = probe(out);
        EXPECT_GE(number(probed["format"], "duration"), c.shortest);
        EXPECT_LE(number(probed["format"], "duration"), 6.05);
        EXPECT_TRUE(dir.tmpFiles().empty());
    }
}

/// Index shown inside the screen card of a written PNG.
int indexInPicture(const fs::path& png, const IntRect& canvas, const IntRect& inner) {
    const auto image = Image::fromFile(png);
    if (!image) return -1;
    std::vector<std::uint8_t> bgra(std::size_t(canvas.width * canvas.height * 4));
    renderBGRA(*image, canvas, bgra.data(), canvas.width * 4);
    std::vector<std::uint8_t> green(std::size_t(canvas.width * canvas.height));
    for (std::size_t i = 0; i < green.size(); ++i) green[i] = bgra[i * 4 + 1];
    const double top = double(canvas.height - inner.y - inner.height);
    return readIndex(green.data(), canvas.width, double(inner.x), top, double(inner.width), double(inner.height));
}

TEST_F(CliTest, PreviewFrameShowsTheSourcePictureOfThatTimeOnA1280Canvas) {
    const std::vector<double> times = {0, 0.1, 0.35, 0.3508 + 0.4, 1.2};
    const fs::path events = makeRecording("rec", 1280, 800, times, 2.0);
    const RecordingSession session = RecordingSession::load(events);
    const FrameComposer composer(session, RenderSettings{}, CursorArt::fallback(), 2.0, 1280, 6);
    ASSERT_EQ(composer.canvas().width, 1280);

    struct Case {
        std::string time;
        int index;
    };
    for (const Case& c : std::vector<Case>{{"0", 0}, {"0.0999", 1}, {"0.34", 1}, {"0.35", 2}, {"0.75", 3},
                                           {"+1.5", 4}, {"1e0", 3}, {"2.5", 4}}) {
        const fs::path png = dir.path("frame.png");
        const Outcome o = runProgram(dir, {"--preview-frame", events.string(), c.time, png.string()});
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.out, "zoom segments: []\n");
        EXPECT_EQ(indexInPicture(png, composer.canvas(), composer.inner()), c.index) << "time " << c.time;
        fs::remove(png);
    }
    EXPECT_TRUE(dir.tmpFiles().empty());
}

// Late times are reached by seeking to a keyframe; the picture must be the same as when
// decoding from the start (keyframes every 2 s here, pictures every 1/60 s).
TEST_F(CliTest, PreviewFrameOfALateTimeShowsTheSamePictureAsDecodingFromTheStart) {
    const std::vector<double> times = evenTimes(420, 60, 0.25);  // the first picture is the base
    const fs::path events = makeRecording("rec", 640, 400, times, 7.25);
    const RecordingSession session = RecordingSession::load(events);
    const FrameComposer composer(session, RenderSettings{}, CursorArt::fallback(), 7.25, 1280, 6);
    for (const auto& [time, index] : std::vector<std::pair<std::string, int>>{
             {"1.5", 90}, {"1.9995", 120}, {"2.0", 120}, {"3.99", 239}, {"4.0", 240}, {"6.99", 419}, {"9", 419}}) {
        const fs::path png = dir.path("late.png");
        const Outcome o = runProgram(dir, {"--preview-frame", events.string(), time, png.string()});
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(indexInPicture(png, composer.canvas(), composer.inner()), index) << "time " << time;
        fs::remove(png);
    }
}

TEST_F(CliTest, PreviewFramePrintsTheCameraPathsSegments) {
    RecordingSession activity;
    activity.clicks = {{0.65, 100, 100}, {4.01, 500, 300}};
    activity.cursor = {{0, 100, 100}, {0.65, 100, 100}, {3.9, 500, 300}, {4.01, 500, 300}};
    const fs::path events = makeRecording("rec", 640, 400, {0}, 6.0, activity);
    const RecordingSession session = RecordingSession::load(events);
    const CameraPath path(session, RenderSettings{}, MovieReader::probe(session.videoURL).duration);
    ASSERT_FALSE(path.segments().empty());
    std::string expected = "zoom segments: [";
    for (std::size_t i = 0; i < path.segments().size(); ++i) {
        char item[64];
        std::snprintf(item, sizeof item, "%s\"%.1f-%.1fs\"", i ? ", " : "", path.segments()[i].start, path.segments()[i].end);
        expected += item;
    }
    expected += "]\n";
    const Outcome o = runProgram(dir, {"--preview-frame", events.string(), "1", dir.path("f.png").string()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, expected);
}

/// A recording in `folder` of eight key presses from 1.0 s, every 0.25 s, each echoed 30 ms
/// later at the top-left (a glyph, the line growing right from x 24, y 20), while the pointer
/// rests at the bottom-right; with `flood`, every press also redraws most of the screen (a
/// terminal scrolling its output), and no glyph can be told apart.
fs::path typingRecording(const ScratchFolder& dir, const std::string& folder, bool flood) {
    const fs::path at = dir.path(folder);
    fs::create_directories(at);
    testing::Scene scene;
    scene.duration = 5;
    RecordingSession session;
    session.keys = std::vector<KeyEvent>{};
    for (int i = 0; i < 8; ++i) {
        const double press = 1.0 + 0.25 * i;
        session.keys->push_back({press, KeyKind::regular});
        const auto glyph = testing::glyph(24 + 8 * i, 20, press + 0.03);
        scene.marks.insert(scene.marks.end(), glyph.begin(), glyph.end());
        if (flood) scene.marks.push_back({{0, 40, 640, 320}, std::uint8_t(40 + 20 * i), press + 0.03, press + 0.28});
    }
    testing::writeScene(at / "raw.mov", scene);
    session.videoURL = at / "raw.mov";
    session.width = scene.width;
    session.height = scene.height;
    session.pixelsPerPoint = 1;
    session.cursor = {{0, 630, 350}, {5, 630, 350}};
    session.save(at / "events.json");
    return at;
}

std::string segmentLine(const std::vector<CameraPath::Segment>& segments) {
    std::string line = "zoom segments: [";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        char item[64];
        std::snprintf(item, sizeof item, "%s\"%.1f-%.1fs\"", i ? ", " : "", segments[i].start, segments[i].end);
        line += item;
    }
    return line + "]\n";
}

// The pointer parked far from the text: only typing opens a segment, and while the run lasts
// the camera's view holds the text typed so far, not the pointer. Edited, the same typing
// opens the segment at output times.
TEST_F(CliTest, FollowTypingZoomsOnTheTextWhileThePointerRestsElsewhere) {
    const fs::path folder = typingRecording(dir, "rec", false);
    const Outcome plain = runProgram(dir, {"--preview-frame", folder.string(), "2.6", dir.path("plain.png").string()});
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.out, "zoom segments: []\n");
    EXPECT_FALSE(fs::exists(folder / TypingCache::fileName)) << "typing is read only when followed";

    const Outcome followed =
        runProgram(dir, {"--preview-frame", "--follow-typing", folder.string(), "2.6", dir.path("f.png").string()});
    EXPECT_EQ(followed.status, 0) << followed.out;
    ASSERT_TRUE(fs::exists(folder / TypingCache::fileName)) << "the typing is kept for the next run";

    const RecordingSession session = RecordingSession::load(folder / "events.json");
    const std::vector<CameraPath::Typing> typing = FollowedTyping::of(session, folder);
    ASSERT_EQ(typing.size(), 1u);
    EXPECT_GE(typing[0].points.size(), 6u) << "most presses land";
    const double duration = MovieReader::probe(session.videoURL).duration;
    const CameraPath path(session, RenderSettings{}, duration, typing);
    ASSERT_EQ(path.segments().size(), 1u);
    EXPECT_NEAR(path.segments()[0].start, typing[0].points.front().t - 0.35, 1e-9);
    EXPECT_EQ(followed.out, segmentLine(path.segments()));
    // Once the springs have carried the view from the whole frame into the corner (they take
    // about 1.2 s, as after a click) until the segment ends.
    for (double t = 2.0; t <= 4.0; t += 0.1) {
        const CameraState s = path.state(t);
        EXPECT_GT(s.zoom, 1.5) << t;
        const double left = s.centerX - 320 / s.zoom, right = s.centerX + 320 / s.zoom;
        const double top = s.centerY - 180 / s.zoom, bottom = s.centerY + 180 / s.zoom;
        // The line typed so far: from the first glyph to the caret after the latest press.
        const double typedTo = 24 + 8 * std::min(7.0, std::floor((t - 1.03) / 0.25)) + 6;
        EXPECT_LE(left, 24) << t;
        EXPECT_GE(right, typedTo) << t;
        EXPECT_LE(top, 20) << t;
        EXPECT_GE(bottom, 32) << t;
        EXPECT_LT(right, 630) << "the pointer is out of the view at " << t;
    }

    Project cut;
    cut.cuts = {{0.2, 0.5}};
    ProjectFile::write(folder, cut);
    const Outcome edited =
        runProgram(dir, {"--preview-frame", "--follow-typing", folder.string(), "2.3", dir.path("e.png").string()});
    EXPECT_EQ(edited.status, 0) << edited.out;
    // Both options, in either order: the recording as it is, its typing followed.
    const Outcome unedited = runProgram(
        dir, {"--preview-frame", "--follow-typing", "--no-edits", folder.string(), "2.6", dir.path("u.png").string()});
    EXPECT_EQ(unedited.out, followed.out);
    Project following = cut;
    following.settings.followTyping = true;
    const auto timeline = OutputTimeline::of(following, session, duration, typing);
    ASSERT_TRUE(timeline);
    ASSERT_EQ(timeline->zooms.size(), 1u);
    EXPECT_NEAR(timeline->zooms[0].start, path.segments()[0].start - 0.3, 1e-9);
    EXPECT_EQ(edited.out, segmentLine(CameraPath(timeline->session, following.settings, timeline->duration(),
                                                 timeline->zooms, timeline->typing)
                                          .segments()));
}

// Output that redraws most of the screen at every press shows no landing: nothing to follow.
TEST_F(CliTest, FollowTypingOpensNothingForAFloodOfOutput) {
    const fs::path folder = typingRecording(dir, "rec", true);
    const Outcome o =
        runProgram(dir, {"--preview-frame", "--follow-typing", folder.string(), "2.6", dir.path("f.png").string()});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out, "zoom segments: []\n");
}

/// The decoded video frames' checksums, in order.
std::vector<std::string> frameChecksums(const fs::path& movie) {
    std::vector<std::string> sums;
    std::istringstream lines(run("ffmpeg -v error -i " + quoted(movie) + " -map 0:v -f framemd5 - 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
    return sums;
}

// The export follows typing as the preview does: the same movie until the typing's segment
// opens, another one while the camera is in on the text.
TEST_F(CliTest, RenderFollowsTypingOnlyWhenAsked) {
    const fs::path folder = typingRecording(dir, "rec", false);
    const Outcome plain = runProgram(dir, {"--render", folder.string(), "plain.mp4"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_FALSE(fs::exists(folder / TypingCache::fileName));
    const Outcome followed = runProgram(dir, {"--render", "--follow-typing", folder.string(), "followed.mp4"});
    ASSERT_EQ(followed.status, 0) << followed.out;
    EXPECT_TRUE(fs::exists(folder / TypingCache::fileName));

    const std::vector<std::string> a = frameChecksums(dir.path("plain.mp4"));
    const std::vector<std::string> b = frameChecksums(dir.path("followed.mp4"));
    ASSERT_GE(a.size(), 300u);  // 5 s at 60 frames a second
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < 36; ++i) EXPECT_EQ(a[i], b[i]) << "frame " << i << ", before the segment";
    for (std::size_t i = 120; i < 240; i += 20) EXPECT_NE(a[i], b[i]) << "frame " << i << ", zoomed on the text";
    EXPECT_TRUE(dir.tmpFiles().empty());
}

TEST_F(CliTest, BackgroundVariablesChangeOnlyThePreviewsBackdrop) {
    const fs::path events = makeRecording("rec", 640, 400, {0}, 1.0);
    {
        std::vector<std::uint8_t> green(32 * 32 * 4);
        for (std::size_t i = 0; i < green.size(); i += 4) green[i + 1] = 255, green[i + 3] = 255;
        writePNG(dir.path("green.png"), green.data(), 32, 32, 32 * 4);
    }
    auto frame = [&](const std::map<std::string, std::string>& env) {
        const fs::path png = dir.path("bg.png");
        const Outcome o = runProgram(dir, {"--preview-frame", events.string(), "0.5", png.string()}, env);
        EXPECT_EQ(o.status, 0) << o.out;
        std::string bytes = slurp(png);
        fs::remove(png);
        return bytes;
    };
    const std::string plain = frame({});
    const std::string picture = frame({{"REELWRIGHT_BACKGROUND", "green.png"}});  // relative to the working folder
    EXPECT_NE(plain, picture);
    EXPECT_EQ(frame({{"REELWRIGHT_BLUR", "0.8"}}), plain);
    EXPECT_EQ(frame({{"REELWRIGHT_BACKGROUND", "missing.png"}}), plain);
    EXPECT_EQ(frame({{"REELWRIGHT_BACKGROUND", "green.png"}, {"REELWRIGHT_BLUR", "abc"}}), picture);
    EXPECT_EQ(frame({{"REELWRIGHT_BACKGROUND", "green.png"}, {"REELWRIGHT_BLUR", "0"}}), picture);

    // The backdrop's top-left corner shows the picture.
    std::ofstream(dir.path("g.png"), std::ios::binary) << picture;
    const auto image = Image::fromFile(dir.path("g.png"));
    ASSERT_TRUE(image);
    std::uint8_t px[4];
    renderBGRA(*image, IntRect{0, std::int64_t(image->extent().height) - 1, 1, 1}, px, 4);
    EXPECT_LT(px[0], 10);
    EXPECT_GT(px[1], 245);
    EXPECT_LT(px[2], 10);
}

TEST_F(CliTest, BadInputGivesOneErrorLineStatusOneAndNoFiles) {
    const fs::path good = makeRecording("good", 64, 40, {0}, 0.2);
    fs::create_directories(dir.path("bad"));
    auto events = [&](const std::string& name, const std::string& json) {
        std::ofstream(dir.path("bad") / name) << json;
        return (dir.path("bad") / name).string();
    };
    auto withMovie = [&](const std::string& name, const fs::path& movie, int width = 64, int height = 40) {
        RecordingSession s = RecordingSession::load(good);
        s.videoURL = movie;
        s.width = width;
        s.height = height;
        s.save(dir.path("bad") / name);
        return (dir.path("bad") / name).string();
    };
    std::ofstream(dir.path("bad/text.mov")) << "not a movie";
    run("ffmpeg -v error -f lavfi -i sine=duration=0.3 -c:a aac " + quoted(dir.path("bad/audio.m4a")));
    writeIndexedMovie(dir.path("bad/cut.mp4"), 64, 40, evenTimes(30, 60), MovieWriterSettings::constantRate(64, 40, 60));
    fs::resize_file(dir.path("bad/cut.mp4"), fs::file_size(dir.path("bad/cut.mp4")) / 2);
    std::ofstream(dir.path("bad/a file")) << "x";
    std::string wide = slurp(good);
    wide.replace(wide.find("\"width\": 64"), 11, "\"width\": 2.5");

    struct Case {
        std::string name;
        std::string events;
        std::string outputFolder;  // relative to the scratch folder
        std::string line;          // exact line, or empty to check the prefix only
    };
    const std::vector<Case> cases = {
        {"missing events file", dir.path("bad/none.json").string(), "", ""},
        {"malformed JSON", events("broken.json", "{\"videoURL\": "), "", ""},
        {"width 2.5", events("wide.json", wide), "", ""},
        {"missing movie", withMovie("absent.json", dir.path("bad/absent.mov")), "", ""},
        {"not a movie", withMovie("text.json", dir.path("bad/text.mov")), "", ""},
        {"movie cut short", withMovie("cut.json", dir.path("bad/cut.mp4")), "", ""},
        {"audio only", withMovie("audio.json", dir.path("bad/audio.m4a")), "", "Error: The recording has no video track."},
        {"zero size", withMovie("zero.json", good.parent_path() / "raw.mov", 0, 0), "", ""},
        {"negative size", withMovie("negative.json", good.parent_path() / "raw.mov", -64, 40), "", ""},
        {"taller than a video can be", withMovie("tall.json", good.parent_path() / "raw.mov", 64, 1'000'000), "",
         "Error: The recording's size 64 x 1000000 makes a picture larger than a video can be (at most 8192 x 8192 "
         "pixels)."},
        {"missing output folder", good.string(), "nowhere", ""},
        {"output folder is a file", good.string(), "bad/a file", ""},
    };
    for (const Case& c : cases) {
        for (const std::string mode : {"--render", "--preview-frame"}) {
            SCOPED_TRACE(c.name + " " + mode);
            const fs::path folder = c.outputFolder.empty() ? dir.path("outputs") : dir.path(c.outputFolder);
            if (c.outputFolder.empty()) fs::create_directories(folder);
            const fs::path output = folder / (mode == "--render" ? "out.mp4" : "out.png");
            const Outcome o = mode == "--render"
                                  ? runProgram(dir, {mode, c.events, output.string()})
                                  : runProgram(dir, {mode, c.events, "0.1", output.string()});
            EXPECT_EQ(o.status, 1);
            const auto lines = o.outLines();
            ASSERT_EQ(lines.size(), 1u) << o.out;
            EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u) << lines[0];
            if (!c.line.empty()) {
                EXPECT_EQ(lines[0], c.line);
            }
            EXPECT_FALSE(fs::exists(output));
            EXPECT_TRUE(dir.tmpFiles().empty());
            if (c.outputFolder.empty()) {
                EXPECT_TRUE(dir.filesIn(folder).empty());
            }
        }
    }
}

// --- a recording's edits -----------------------------------------------------------------

/// Index shown inside the screen card of an exported picture.
int indexInMovieFrame(const VideoFrame& v, const IntRect& canvas, const IntRect& inner) {
    const double top = double(canvas.height - inner.y - inner.height);
    return readIndex(v.frame->data[0], v.frame->linesize[0], double(inner.x), top, double(inner.width),
                     double(inner.height));
}

/// The source index the selection rule picks at recording time t.
int indexAt(const std::vector<double>& times, double t) {
    int k = 0;
    for (int j = 1; j < int(times.size()); ++j)
        if (times[j] - times[0] <= t + 0.001) k = j;
    return k;
}

// The folder's project.json applies (saying so on standard error) unless --no-edits is given;
// an unedited project gives the very movie of no project at all; --preview-frame takes its
// time on the edited output.
TEST_F(CliTest, RenderAndPreviewApplyTheFoldersEditsUnlessToldNot) {
    const std::vector<double> times = evenTimes(60, 30);
    const fs::path events = makeRecording("rec", 64, 40, times, 2.0);
    const fs::path folder = events.parent_path();
    const RecordingSession session = RecordingSession::load(events);
    const std::string applying = "Applying your edits from project.json (use --no-edits to ignore them)\n";

    const Outcome plain = runProgram(dir, {"--render", folder.string(), "plain.mp4"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.err, "");
    ProjectFile::write(folder, Project{});
    const Outcome unedited = runProgram(dir, {"--render", folder.string(), "unedited.mp4"});
    ASSERT_EQ(unedited.status, 0) << unedited.out;
    EXPECT_EQ(unedited.err, applying);
    EXPECT_EQ(slurp(dir.path("unedited.mp4")), slurp(dir.path("plain.mp4")));

    Project project;
    project.cuts = {{0.5, 1.0}};
    project.speeds = {{1.5, 2.0, Speed::x2}};
    project.zooms = std::vector<Zoom>{};
    ProjectFile::write(folder, project);
    const TimeMap map(project, 2.0);
    const FrameComposer::Layout layout = FrameComposer::layout(session, RenderSettings{}.padding, RenderSettings{}.outputWidth);
    struct Case {
        std::vector<std::string> options;
        std::string events;
        std::string err;
        std::size_t frames;
    };
    for (const Case& c : {Case{{}, folder.string(), applying, 75}, Case{{}, events.string(), applying, 75},
                          Case{{"--no-edits"}, folder.string(), "", 120},
                          Case{{"--no-edits", "--no-edits"}, events.string(), "", 120}}) {
        SCOPED_TRACE(c.events + (c.options.empty() ? "" : " --no-edits"));
        std::vector<std::string> args = {"--render"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.events, "out.mp4"});
        const Outcome o = runProgram(dir, args);
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.outLines().size(), 1u) << o.out;
        EXPECT_EQ(o.err, c.err);
        const auto frames = readAll(dir.path("out.mp4"));
        ASSERT_EQ(frames.size(), c.frames);
        for (const std::size_t i : {std::size_t(0), std::size_t(29), std::size_t(30), std::size_t(59), std::size_t(60), c.frames - 1}) {
            const double t = double(i) / 60;
            EXPECT_EQ(indexInMovieFrame(frames[i], layout.canvas, layout.inner),
                      indexAt(times, c.options.empty() ? map.toRecording(t) : t))
                << "output frame " << i;
        }
        fs::remove(dir.path("out.mp4"));
    }

    const FrameComposer::Layout preview = FrameComposer::layout(session, RenderSettings{}.padding, 1280);
    for (const auto& [options, index] : {std::pair{std::vector<std::string>{}, indexAt(times, map.toRecording(0.6))},
                                         std::pair{std::vector<std::string>{"--no-edits"}, indexAt(times, 0.6)}}) {
        std::vector<std::string> args = {"--preview-frame"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {folder.string(), "0.6", "frame.png"});
        const Outcome o = runProgram(dir, args);
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.out, "zoom segments: []\n");
        EXPECT_EQ(o.err, options.empty() ? applying : "");
        EXPECT_EQ(indexInPicture(dir.path("frame.png"), preview.canvas, preview.inner), index);
        fs::remove(dir.path("frame.png"));
    }
    EXPECT_NE(indexAt(times, map.toRecording(0.6)), indexAt(times, 0.6));  // the case tells them apart
    EXPECT_TRUE(dir.tmpFiles().empty());
}

// Edits that can't be read, or that keep nothing, fail the mode with one error line and no
// file; --no-edits leaves such a file alone and renders the recording as it is.
TEST_F(CliTest, EditsThatCantBeUsedGiveOneErrorLineUnlessIgnored) {
    const fs::path events = makeRecording("rec", 64, 40, evenTimes(10, 10), 1.0);
    const fs::path folder = events.parent_path();
    std::string newer = ProjectFile::encode(Project{});
    newer.replace(newer.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 99");
    Project nothing;
    nothing.cuts = {{0, 5}};
    struct Case {
        std::string name;
        std::string document;
        std::string line;  // exact, or the beginning when it ends in "…"
    };
    const std::vector<Case> cases = {
        {"damaged", "{\"schemaVersion\": 1, \"trim\": ", "Error: Couldn't read your edits: …"},
        {"newer version", newer, "Error: Couldn't read your edits: …"},
        {"nothing left", ProjectFile::encode(nothing), "Error: Nothing left to export: every part of the recording is cut."},
    };
    const fs::path project = folder / "project.json";
    for (const Case& c : cases) {
        for (const std::string mode : {"--render", "--preview-frame"}) {
            SCOPED_TRACE(c.name + " " + mode);
            const std::string output = mode == "--render" ? "out.mp4" : "out.png";
            const auto args = [&](bool ignore) {
                std::vector<std::string> list = {mode};
                if (ignore) list.push_back("--no-edits");
                list.push_back(folder.string());
                if (mode == "--preview-frame") list.push_back("0.5");
                list.push_back(output);
                return list;
            };
            std::ofstream(project, std::ios::trunc) << c.document;
            const Outcome o = runProgram(dir, args(false));
            EXPECT_EQ(o.status, 1);
            ASSERT_EQ(o.outLines().size(), 1u) << o.out;
            if (c.line.ends_with("…")) {
                EXPECT_EQ(o.outLines()[0].rfind(c.line.substr(0, c.line.size() - 3), 0), 0u) << o.out;
            } else {
                EXPECT_EQ(o.outLines()[0], c.line);
            }
            EXPECT_FALSE(fs::exists(dir.path(output)));
            EXPECT_TRUE(dir.tmpFiles().empty());

            std::ofstream(project, std::ios::trunc) << c.document;
            const Outcome ignored = runProgram(dir, args(true));
            EXPECT_EQ(ignored.status, 0) << ignored.out;
            EXPECT_EQ(ignored.err, "");
            EXPECT_TRUE(fs::exists(dir.path(output)));
            EXPECT_EQ(slurp(project), c.document);  // not read, not moved
            fs::remove(dir.path(output));
        }
    }
    // A damaged file is kept aside, as the application keeps it, and the line says where.
    std::ofstream(project, std::ios::trunc) << "{";
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("project.damaged")) fs::remove(entry.path());
    const Outcome damaged = runProgram(dir, {"--render", folder.string(), "out.mp4"});
    EXPECT_NE(damaged.out.find("(it was kept as project.damaged-1.json)"), std::string::npos) << damaged.out;
    EXPECT_TRUE(fs::exists(folder / "project.damaged-1.json"));
}

// --- recording from the command line ---------------------------------------------------

TEST_F(CliTest, RecordThenRenderTheFolder) {
    testsupport::VirtualDisplay display(640, 360);
    const std::map<std::string, std::string> env = {{"DISPLAY", display.name()}};
    // A relative folder with missing parents, reported as an absolute path.
    const Outcome recorded = runProgram(dir, {"--record", "Reelwright/Recording 1", "2"}, env);
    const fs::path folder = dir.path("Reelwright/Recording 1");
    EXPECT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    EXPECT_EQ(recorded.outLines(), std::vector<std::string>{"Recorded " + folder.string()});
    EXPECT_TRUE(fs::exists(folder / "events.json"));
    EXPECT_FALSE(fs::exists(folder / "journal.rwj"));
    const RecordingSession session = RecordingSession::load(folder / "events.json");
    EXPECT_EQ(session.width, 640);
    EXPECT_TRUE(session.keys.has_value());

    const Outcome rendered = runProgram(dir, {"--render", folder.string(), "out.mp4"});
    EXPECT_EQ(rendered.status, 0) << rendered.out;
    const auto probed = probe(dir.path("out.mp4"));
    EXPECT_NEAR(number(probed["format"], "duration"), 2.0, 0.25);
    EXPECT_FALSE(streamOf(probed, "video").is_null());

    // A folder that holds a recording is never recorded over.
    const std::string before = slurp(folder / "events.json");
    const Outcome again = runProgram(dir, {"--record", folder.string(), "1"}, env);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.outLines(), std::vector<std::string>{"Error: " + folder.string() + " already holds a recording"});
    EXPECT_EQ(slurp(folder / "events.json"), before);

    const Outcome noDisplay = runProgram(dir, {"--record", dir.path("other").string(), "1"}, {{"DISPLAY", ":9999"}});
    EXPECT_EQ(noDisplay.status, 1);
    EXPECT_EQ(noDisplay.outLines(), std::vector<std::string>{"Error: Could not find a display to record."});
}

// Sound asked for where there is no sound server: the screen is recorded all the same, the
// reason is said on standard error and kept in the description.
TEST_F(CliTest, RecordWithSoundButNoServerRecordsTheScreenAndSaysWhy) {
    testsupport::VirtualDisplay display(320, 240);
    const fs::path folder = dir.path("rec");
    const Outcome recorded =
        runProgram(dir, {"--record", "--microphone", "default", "--desktop-sound", folder.string(), "1"},
                   {{"DISPLAY", display.name()}, {"PULSE_SERVER", "unix:/nonexistent/reelwright-no-server"}});
    EXPECT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    EXPECT_EQ(recorded.outLines(), std::vector<std::string>{"Recorded " + folder.string()});
    for (const char* kind : {"microphone", "desktop"})
        EXPECT_NE(recorded.err.find(std::string("Sound (") + kind + "): No sound server is running ("), std::string::npos)
            << recorded.err;
    const RecordingSession session = RecordingSession::load(folder / "events.json");
    ASSERT_EQ(session.soundTracks.size(), 2u);
    for (const RecordedSoundTrack& track : session.soundTracks) {
        EXPECT_EQ(track.end, RecordedSoundTrack::End::notStarted);
        EXPECT_EQ(track.reason.rfind("No sound server is running (", 0), 0u) << track.reason;
    }
    const Outcome rendered = runProgram(dir, {"--render", folder.string(), "out.mp4"});
    EXPECT_EQ(rendered.status, 0) << rendered.out;
}

// A microphone the server does not have is refused before anything is recorded, naming what
// there is; one it has (by its name, as the server's default, or under the older option's
// name) is recorded beside the screen.
TEST_F(CliTest, RecordRefusesAnUnknownMicrophoneAndRecordsAKnownOne) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    testsupport::SoundServer server;
    server.load("module-null-source", "source_name=rw_mic description=Headset");
    testsupport::VirtualDisplay display(320, 240);
    const std::map<std::string, std::string> env = {{"DISPLAY", display.name()}};

    const fs::path refused = dir.path("refused");
    const Outcome unknown = runProgram(dir, {"--record", "--mic", "rw_nope", refused.string(), "1"}, env);
    EXPECT_EQ(unknown.status, 1);
    ASSERT_EQ(unknown.outLines().size(), 1u) << unknown.out;
    EXPECT_EQ(unknown.outLines()[0].rfind("Error: The sound source \u201crw_nope\u201d is not there; the sound server has: ", 0), 0u)
        << unknown.out;
    for (const char* available : {"rw_mic (Headset)", "rw_test.monitor"})
        EXPECT_NE(unknown.out.find(available), std::string::npos) << unknown.out;
    EXPECT_FALSE(fs::exists(refused));

    struct Case {
        std::vector<std::string> options;
        std::string source;
    };
    for (const Case& c : {Case{{"--mic", "rw_mic"}, "rw_mic"}, Case{{"--microphone", "rw_mic"}, "rw_mic"},
                          Case{{"--mic", "default"}, ""}}) {
        const fs::path folder = dir.path("rec" + c.options[0] + c.options[1]);
        std::vector<std::string> args = {"--record"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {folder.string(), "1"});
        const Outcome recorded = runProgram(dir, args, env);
        EXPECT_EQ(recorded.status, 0) << recorded.out << recorded.err;
        const RecordingSession session = RecordingSession::load(folder / "events.json");
        ASSERT_EQ(session.soundTracks.size(), 1u) << c.options[0];
        const RecordedSoundTrack& track = session.soundTracks[0];
        EXPECT_EQ(track.kind, RecordedSoundTrack::Kind::microphone);
        EXPECT_EQ(track.end, RecordedSoundTrack::End::stopped) << track.reason;
        if (!c.source.empty()) EXPECT_EQ(track.source, c.source);
        else EXPECT_FALSE(track.source.empty());
        EXPECT_TRUE(fs::exists(folder / "microphone.flac"));
    }
}

TEST_F(CliTest, RecordUntilTerminatedKeepsTheRecording) {
    testsupport::VirtualDisplay display(320, 240);
    const fs::path folder = dir.path("rec");
    testsupport::ChildProcess child({executable.string(), "--record", folder.string()}, display.name(), true);
    // Started once the journal is there; then a moment of recording.
    for (int i = 0; i < 1000 && !fs::exists(folder / "journal.rwj"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(child.output(), "Recorded " + folder.string() + "\n");
    EXPECT_NO_THROW(RecordingSession::load(folder / "events.json"));
}

TEST_F(CliTest, RecordingFoldersAreOpenedAsTheApplicationOpensThem) {
    // A folder moved after recording: its description still names the old place.
    const fs::path events = makeRecording("old", 64, 40, evenTimes(8, 30), 0.25);
    fs::rename(dir.path("old"), dir.path("moved"));
    const Outcome byFile = runProgram(dir, {"--render", dir.path("moved/events.json").string(), "a.mp4"});
    EXPECT_EQ(byFile.status, 1) << "an events.json path is read as stored";
    const Outcome byFolder = runProgram(dir, {"--render", dir.path("moved").string(), "a.mp4"});
    EXPECT_EQ(byFolder.status, 0) << byFolder.out;
    EXPECT_FALSE(fs::exists(events));

    // A folder a crash left with a journal and no description is recovered first.
    makeRecording("crashed", 64, 40, evenTimes(8, 30), 0.25);
    fs::remove(dir.path("crashed/events.json"));
    std::ofstream(dir.path("crashed/journal.rwj"))
        << "reelwright-journal 1\nscreen 0 0 64 40 1\nstart 7\nfirst 7\nm 7.1 10 30\nc 7.1 10 30\n";
    const Outcome frame = runProgram(dir, {"--preview-frame", dir.path("crashed").string(), "0.1", "f.png"});
    EXPECT_EQ(frame.status, 0) << frame.out;
    const RecordingSession recovered = RecordingSession::load(dir.path("crashed/events.json"));
    ASSERT_EQ(recovered.clicks.size(), 1u);
    EXPECT_NEAR(recovered.clicks[0].t, 0.1, 1e-9);
    EXPECT_EQ(recovered.clicks[0].y, 10);
    EXPECT_FALSE(fs::exists(dir.path("crashed/journal.rwj")));
    EXPECT_TRUE(fs::exists(dir.path("crashed/journal.recovered.rwj"))) << "the journal is kept";

    const Outcome empty = runProgram(dir, {"--render", dir.tmp().string(), "b.mp4"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.outLines().size(), 1u);
}

// --- hostile recording folders ------------------------------------------------------------

// The capture is the user's only copy of the take, and the description and journal the only
// record of its events: no output name reaches them, directly or through a link, and nothing
// is ever renamed over a name that is not a regular file.
TEST_F(CliTest, AnOutputNeverReplacesAFileOfTheRecording) {
    const fs::path events = makeRecording("rec", 64, 40, evenTimes(8, 30), 0.25);
    const fs::path rec = events.parent_path();
    std::ofstream(rec / "journal.recovered.rwj") << "reelwright-journal 1\n";
    std::ofstream(rec / "pointers.json") << "{}";
    std::ofstream(rec / "pointer-1.png") << "x";
    // The edits, and the backdrop picture their look names.
    Project pictured;
    pictured.settings.background = BackgroundStyle::image(dir.path("backdrop.png"));
    ProjectFile::write(rec, pictured);
    std::ofstream(dir.path("backdrop.png")) << "a picture";
    const std::vector<fs::path> files = {rec / "raw.mov",       rec / "events.json",   rec / "journal.recovered.rwj",
                                         rec / "pointers.json", rec / "pointer-1.png", rec / "project.json",
                                         dir.path("backdrop.png")};
    std::map<fs::path, std::string> before;
    for (const fs::path& f : files) before[f] = slurp(f);
    fs::create_symlink(rec / "raw.mov", dir.path("link.mp4"));
    fs::create_directories(dir.path("outputs/folder.mp4"));
    ASSERT_EQ(::mkfifo(dir.path("outputs/fifo.mp4").c_str(), 0644), 0);

    std::vector<fs::path> destinations = files;
    destinations.push_back(rec / "journal.rwj");  // not there now, but read by a recovery
    destinations.push_back(dir.path("link.mp4"));
    destinations.push_back(dir.path("outputs/folder.mp4"));
    destinations.push_back(dir.path("outputs/fifo.mp4"));
    for (const fs::path& to : destinations) {
        for (const fs::path& recording : {rec, events}) {
            for (const std::string mode : {"--render", "--preview-frame"}) {
                SCOPED_TRACE(mode + " " + recording.filename().string() + " -> " + to.string());
                const Outcome o = mode == "--render" ? runProgram(dir, {mode, recording.string(), to.string()})
                                                     : runProgram(dir, {mode, recording.string(), "0.1", to.string()});
                EXPECT_EQ(o.status, 1);
                ASSERT_EQ(o.outLines().size(), 1u) << o.out;
                EXPECT_EQ(o.outLines()[0].rfind("Error: ", 0), 0u) << o.out;
                for (const fs::path& f : files) EXPECT_EQ(slurp(f), before[f]) << f;
                EXPECT_TRUE(fs::is_fifo(dir.path("outputs/fifo.mp4")));
                EXPECT_TRUE(fs::is_directory(dir.path("outputs/folder.mp4")));
                EXPECT_TRUE(dir.tmpFiles().empty());
            }
        }
    }
    const Outcome fine = runProgram(dir, {"--render", rec.string(), (rec / "export.mp4").string()});
    EXPECT_EQ(fine.status, 0) << fine.out << "an export beside the capture is fine";
}

/// Names and contents of the files in `folder`, to tell that nothing in it changed.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(folder)) files.emplace_back(e.path().filename().string(), slurp(e.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// A journal of 200 MB (an hour and a half of events, then damaged lines that are skipped)
// is recovered and a frame of it composed by the real program within a ceiling below the
// journal's own size: it is read in pieces, and memory follows the events kept, not the file.
TEST_F(CliTest, ALargeJournalIsReadWithMemoryInProportionToItsEvents) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own shadow and quarantine memory would be counted";
#endif
    makeRecording("rec", 64, 40, {0}, 1.0);
    const fs::path folder = dir.path("rec");
    fs::remove(folder / "events.json");
    {
        std::ofstream journal(folder / "journal.rwj", std::ios::binary);
        journal << "reelwright-journal 1\nscreen 0 0 64 40 1\nstart 10\nfirst 10\n";
        char line[64];
        for (int i = 0; i < 1'000'000; ++i) {
            const int n = std::snprintf(line, sizeof line, "m %.6f %d 20\n", 10 + i * 1e-6, i % 64);
            journal.write(line, n);
        }
        const std::string damaged = std::string(1 << 16, '7') + "\n";
        while (journal.tellp() < std::streamoff(200) << 20) journal << damaged;
    }
    const double journalMiB = double(fs::file_size(folder / "journal.rwj")) / (1 << 20);
    const pid_t pid = startProgram(dir, {"--preview-frame", folder.string(), "0.5", dir.path("f.png").string()},
                                   dir.path("printed.txt"));
    ASSERT_GT(pid, 0);
    const std::optional<Ended> ended = waitFor(pid, std::chrono::seconds(300));
    ASSERT_TRUE(ended) << "the run did not end";
    EXPECT_EQ(ended->status, 0) << slurp(dir.path("printed.txt"));
    EXPECT_TRUE(fs::exists(dir.path("f.png")));
    EXPECT_EQ(RecordingSession::load(folder / "events.json").cursor.size(), 1'000'000u);
    // Kept: a million events (about 60 MiB as the journal's events and the description's
    // samples) beside the program's own 60 MiB; holding the journal whole would take its
    // 200 MiB by itself.
    EXPECT_LT(double(ended->peakMiB), journalMiB) << "journal " << journalMiB << " MiB";
    ::testing::Test::RecordProperty("journal_mib", std::to_string(journalMiB));
    ::testing::Test::RecordProperty("peak_mib", std::to_string(ended->peakMiB));
}

// Values in a recording out of all proportion to any real one: each is refused with one
// error line naming its file, status 1 and nothing in the folder changed, or handled (the
// frame composed) within a memory ceiling. The run always ends; the test's own time limit
// is the guard against one that would not.
TEST_F(CliTest, AbsurdValuesAreRefusedOrHandledWithinAMemoryCeiling) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own shadow and quarantine memory would be counted";
#endif
    const std::vector<std::uint8_t> big(std::size_t(1024) * 1024 * 4, 200);
    auto pointerList = [](int pictures, const std::string& index) {
        std::string text = R"({"pictures": [)";
        for (int i = 0; i < pictures; ++i)
            text += std::string(i ? "," : "") + R"({"file": "pointer-)" + std::to_string(i + 1) + R"(.png", "hotX": 0, "hotY": 0})";
        return text + R"(], "changes": [{"t": 0, "picture": )" + index + "}]}";
    };
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> make;  // given the recording folder
        const char* refusedNaming;  // a part of the error, from the file's name on; null: handled
    };
    auto edit = [](const char* from, const char* to) {
        return [=](const fs::path& folder) {
            std::string text = slurp(folder / "events.json");
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, std::strlen(from), to);
            std::ofstream(folder / "events.json", std::ios::binary | std::ios::trunc) << text;
        };
    };
    const std::vector<Case> cases = {
        {"pixelsPerPoint 1e300", edit("\"pixelsPerPoint\": 1.0", "\"pixelsPerPoint\": 1e300"),
         "events.json: \"pixelsPerPoint\" must be between"},
        {"a width of 1e300", edit("\"width\": 64", "\"width\": 1e300"), "events.json: \"width\" is too large"},
        {"a sample at 1e300 seconds", edit("\"t\": 0.0", "\"t\": 1e300"), nullptr},
        {"a sample 1e300 pixels away", edit("\"x\": 1.0", "\"x\": 1e300"), nullptr},
        {"a tiny monitor frame in the journal",
         [](const fs::path& folder) {
             fs::remove(folder / "events.json");
             std::ofstream(folder / "journal.rwj")
                 << "reelwright-journal 1\nscreen 0 0 0.001 0.001 1\nstart 7\nfirst 7\nm 7.1 10 30\nc 7.2 0.0001 0.0001\n";
         },
         nullptr},
        {"64 pointer pictures of 1024 x 1024",
         [&](const fs::path& folder) {
             for (int i = 1; i <= 64; ++i)
                 writePNG(folder / ("pointer-" + std::to_string(i) + ".png"), big.data(), 1024, 1024, 1024 * 4);
             std::ofstream(folder / "pointers.json") << pointerList(64, "63");
         },
         nullptr},
        {"65 pointer pictures", [&](const fs::path& folder) { std::ofstream(folder / "pointers.json") << pointerList(65, "0"); },
         "pointers.json lists more pictures than a pointer has"},
        {"a pointer picture numbered 1e300",
         [&](const fs::path& folder) { std::ofstream(folder / "pointers.json") << pointerList(1, "1e300"); },
         "pointers.json: \"changes[0].picture\" is too large"},
        {"a pointer picture numbered -1",
         [&](const fs::path& folder) { std::ofstream(folder / "pointers.json") << pointerList(1, "-1"); },
         "pointers.json: \"changes[0].picture\" is too small"},
    };
    constexpr long ceilingMiB = 512;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string name = "rec" + std::to_string(n++);
        makeRecording(name, 64, 40, evenTimes(8, 30), 0.25);
        const fs::path folder = dir.path(name);
        c.make(folder);
        const auto before = snapshot(folder);
        const fs::path out = dir.path(name + ".png"), printedFile = dir.path("printed.txt");
        const pid_t pid = startProgram(dir, {"--preview-frame", folder.string(), "0.1", out.string()}, printedFile);
        ASSERT_GT(pid, 0);
        const std::optional<Ended> ended = waitFor(pid, std::chrono::seconds(300));
        ASSERT_TRUE(ended) << "the run did not end";
        const std::string printed = slurp(printedFile);
        fs::remove(printedFile);
        EXPECT_LT(ended->peakMiB, ceilingMiB);
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        if (c.refusedNaming) {
            EXPECT_EQ(ended->status, 1) << printed;
            EXPECT_EQ(printed.rfind("Error: ", 0), 0u) << printed;
            EXPECT_NE(printed.find(c.refusedNaming), std::string::npos) << printed;
            EXPECT_EQ(snapshot(folder), before) << "the folder changed";
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_EQ(ended->status, 0) << printed;
            EXPECT_TRUE(fs::exists(out));
        }
        ::testing::Test::RecordProperty(std::string("peak_mib_") + std::to_string(n), std::to_string(ended->peakMiB));
    }
}

// A damaged description of a folder that still has its journal: the error says so and how to
// rebuild it; the rebuild keeps the damaged file and the recording then renders.
TEST_F(CliTest, ADamagedDescriptionIsRebuiltFromTheJournalOnRequest) {
    const fs::path events = makeRecording("rec", 64, 40, evenTimes(8, 30), 0.25);
    const fs::path rec = events.parent_path();
    std::ofstream(rec / "journal.recovered.rwj")
        << "reelwright-journal 1\nscreen 0 0 64 40 1\nstart 7\nfirst 7\nm 7.1 10 30\nc 7.1 10 30\nk 7.2 0 0 enter\n";
    const std::string damaged = slurp(events).substr(0, 60) + "\x01garbage";
    std::ofstream(events, std::ios::binary) << damaged;

    const Outcome refused = runProgram(dir, {"--render", rec.string(), "out.mp4"});
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(refused.outLines().size(), 1u) << refused.out;
    EXPECT_NE(refused.out.find("events.json is damaged at line "), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("json.exception"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("reelwright --rebuild \"" + rec.string() + "\""), std::string::npos) << refused.out;

    const Outcome rebuilt = runProgram(dir, {"--rebuild", rec.string()});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.out;
    EXPECT_EQ(rebuilt.out, "Rebuilt " + events.string() +
                               " from its journal: 1 pointer samples, 1 clicks, 1 key presses; the damaged one is kept "
                               "as events.damaged.json\n");
    EXPECT_EQ(slurp(rec / "events.damaged.json"), damaged);
    const Outcome rendered = runProgram(dir, {"--render", rec.string(), "out.mp4"});
    EXPECT_EQ(rendered.status, 0) << rendered.out;

    const Outcome nothingToRebuildFrom = runProgram(dir, {"--rebuild", dir.tmp().string()});
    EXPECT_EQ(nothingToRebuildFrom.status, 1);
    EXPECT_EQ(nothingToRebuildFrom.outLines().size(), 1u);
}

// The export's choices come between the mode and the recording; the output's extension is
// the format. A value that isn't offered, or an extension that names no format, is one error
// line naming the valid ones, before any file is made.
TEST_F(CliTest, ExportChoicesAreCheckedBeforeAnyFileIsMade) {
    const fs::path events = makeRecording("rec", 64, 40, evenTimes(5, 10), 0.5);
    struct Case {
        std::vector<std::string> options;
        std::string output;
        std::string line;
    };
    const Case mistakes[] = {
        {{}, "out.avi", "Error: Cannot export to \"out.avi\": the file name must end in .mp4|.webm|.gif"},
        {{}, "out", "Error: Cannot export to \"out\": the file name must end in .mp4|.webm|.gif"},
        {{"--size", "4k"}, "out.mp4", "Error: Unknown size \"4k\": choose original|2160p|1440p|1080p|720p|480p"},
        {{"--shape", "2:1"}, "out.mp4", "Error: Unknown shape \"2:1\": choose auto|16:9|9:16|1:1|4:3"},
        {{"--fps", "24"}, "out.mp4", "Error: Frame rate \"24\" is not offered for .mp4: choose 60|30"},
        {{"--fps", "30.0"}, "out.mp4", "Error: Frame rate \"30.0\" is not offered for .mp4: choose 60|30"},
        {{"--fps", "60"}, "out.gif", "Error: Frame rate \"60\" is not offered for .gif: choose 10|15|20|25|30"},
        {{"--quality", "best"}, "out.mp4", "Error: Unknown quality \"best\": choose standard|high|small"},
        {{"--codec", "vp9"}, "out.mp4", "Error: Video codec \"vp9\" cannot go into .mp4: choose h264|hevc"},
        {{"--codec", "h264"}, "out.webm", "Error: Video codec \"h264\" cannot go into .webm: choose vp9|av1"},
        {{"--codec", "prores"}, "out.mp4", "Error: Unknown video codec \"prores\": choose h264|hevc"},
        {{"--encoder", "cuda"}, "out.mp4", "Error: Unknown encoder \"cuda\": choose software|gpu"},
        {{"--encoder", "gpu"}, "out.webm", "Error: Encoder \"gpu\" encodes H.264 only: choose software, or the h264 codec"},
        {{"--size", "720p", "--codec", "av1"}, "out.gif", "Error: Video codec \"av1\" cannot go into .gif: choose gif"},
    };
    for (const Case& c : mistakes) {
        std::vector<std::string> args = {"--render"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(events.string());
        args.push_back(dir.path(c.output).string());
        SCOPED_TRACE(c.line);
        const Outcome o = runProgram(dir, args);
        EXPECT_EQ(o.status, 1);
        // The line names the output as given; here it is given as an absolute path.
        std::string line = c.line;
        if (const std::size_t at = line.find("\"" + c.output + "\""); at != std::string::npos)
            line.replace(at + 1, c.output.size(), dir.path(c.output).string());
        EXPECT_EQ(o.outLines(), std::vector<std::string>{line});
        EXPECT_FALSE(fs::exists(dir.path(c.output)));
        EXPECT_TRUE(dir.tmpFiles().empty());
    }
    // Options in any order, with those of the edits, and the format from the name.
    const fs::path out = dir.path("tall.webm");
    const Outcome o = runProgram(dir, {"--render", "--fps", "30", "--no-edits", "--shape", "9:16", "--size", "480p",
                                       events.string(), out.string()});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.outLines().size(), 1u);
    const auto v = streamOf(probe(out), "video");
    EXPECT_EQ(v["codec_name"], "vp9");
    EXPECT_EQ(v["width"], 480);
    EXPECT_EQ(v["height"], 854);
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    // The graphics card asked for where no render node opens (every machine here): software H.264.
    if (!ExportFormats::hardwareOffered()) {
        const fs::path gpu = dir.path("gpu.mp4");
        const Outcome g = runProgram(dir, {"--render", "--encoder", "gpu", events.string(), gpu.string()});
        ASSERT_EQ(g.status, 0) << g.out;
        EXPECT_EQ(streamOf(probe(gpu), "video")["codec_name"], "h264");
    }
    // An option without its value leaves the mode too few arguments: its usage line.
    const Outcome missing = runProgram(dir, {"--render", events.string(), "out.mp4", "--size"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.outLines().size(), 1u);
    EXPECT_NE(missing.out.find("--render takes"), std::string::npos) << missing.out;
}

// A folder's name is the user's: whatever characters it holds, a failure is one line.
TEST_F(CliTest, AFailureIsOneLineWhateverTheFoldersName) {
    fs::create_directories(dir.path("two\nlines"));
    for (const std::string mode : {"--render", "--preview-frame"}) {
        const Outcome o = mode == "--render" ? runProgram(dir, {mode, dir.path("two\nlines").string(), "out.mp4"})
                                             : runProgram(dir, {mode, dir.path("two\nlines").string(), "1", "o.png"});
        EXPECT_EQ(o.status, 1) << mode;
        ASSERT_EQ(o.outLines().size(), 1u) << o.out;
        EXPECT_NE(o.out.find("two\\nlines"), std::string::npos) << o.out;
    }
}

}  // namespace
}  // namespace reelwright
