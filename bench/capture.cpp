// Screen recorder under full-screen content that changes every frame, on Xvfb.
//
// For each screen size, a separate animator process scrolls a document-like picture
// over the whole root 60 times a second (every frame changes), and the recorder
// records it for 10 s. Reported per variant: frames written per second,
// frames dropped, and the recorder's CPU time per second of recording (this process
// does nothing else meanwhile; the animator and Xvfb are other processes). The
// baseline, run side by side in the same invocation, is the same recorder grabbing
// with plain image requests instead of MIT-SHM; a slower x264 preset is a second
// comparison for the encoder choice.
//
// Usage: bench_capture [seconds [content rate]]   (defaults: 10 s, 60 redraws a second)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "capture/HostClock.h"
#include "capture/ScreenRecorder.h"

using namespace reelwright;

extern char** environ;

namespace {

pid_t spawn(std::vector<std::string> args, int keepFd = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    (void)keepFd;  // inherited: opened without close-on-exec
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
    return pid;
}

void end(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

/// Xvfb on a display number it picks itself; ended by its process id.
struct Server {
    pid_t pid = -1;
    std::string name;
    Server(int w, int h) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                     std::to_string(w) + "x" + std::to_string(h) + "x24", "-nolisten", "tcp", "-noreset"});
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
            char b[16];
            const ssize_t n = read(fds[0], b, sizeof b);
            if (n <= 0) break;
            number.append(b, std::size_t(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            end(pid);
            throw std::runtime_error("Xvfb did not start");
        }
        name = ':';
        name.append(number, 0, number.find('\n'));
    }
    ~Server() { end(pid); }
};

/// The animator process: scrolls a document-like picture (text-sized blocks of many
/// colours on white) over the whole root through MIT-SHM, `rate` times a second.
int animate(const char* display, int w, int h, double rate) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int tall = 2 * h;
    const std::size_t bytes = std::size_t(w) * tall * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    auto* pixels = static_cast<std::uint32_t*>(shmat(id, nullptr, 0));
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_shm_attach(c, seg, std::uint32_t(id), 0);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    shmctl(id, IPC_RMID, nullptr);

    std::mt19937 random(7);
    std::fill(pixels, pixels + std::size_t(w) * tall, 0xffffffu);
    for (int line = 0; line < tall / 18; ++line) {
        int x = 20 + int(random() % 40);
        while (x < w - 60) {
            const int word = 12 + int(random() % 70);
            const std::uint32_t colour = random() % 5 ? 0x202020u : std::uint32_t(random() & 0xffffff);
            for (int y = line * 18 + 4; y < line * 18 + 14; ++y)
                for (int i = x; i < x + word && i < w; ++i) pixels[std::size_t(y) * w + i] = colour;
            x += word + 8;
        }
    }
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    const double t0 = HostClock::now();
    for (long k = 0;; ++k) {
        const int offset = int((k * 5) % h);
        xcb_shm_put_image(c, screen->root, gc, std::uint16_t(w), std::uint16_t(tall), 0,
                          std::uint16_t(offset), std::uint16_t(w), std::uint16_t(h), 0, 0,
                          screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg, 0);
        // A round trip, so the server has drawn before the next deadline.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) return 0;
        const double next = t0 + double(k + 1) / rate;
        const double wait = next - HostClock::now();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Figures {
    double fps = 0;
    double droppedPercent = 0;
    long dropped = 0;
    double cores = 0;
};

Figures record(const Server& server, const ScreenRecorder::Options& base, double seconds,
               const std::filesystem::path& movie) {
    ScreenRecorder::Options options = base;
    options.display = server.name;
    ScreenRecorder recorder(options);
    const double cpu0 = cpuSeconds();
    const double t0 = HostClock::now();
    recorder.start(movie);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto health = recorder.health();
    const auto result = recorder.stop();
    const double wall = HostClock::now() - t0;
    const double cpu = cpuSeconds() - cpu0;
    Figures f;
    f.fps = double(health.framesWritten) / (wall);
    f.dropped = long(health.framesDropped);
    const double offered = double(health.framesWritten + health.framesDropped);
    f.droppedPercent = offered > 0 ? 100.0 * double(health.framesDropped) / offered : 0;
    f.cores = cpu / wall;
    (void)result;
    return f;
}

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--animate") == 0)
        return animate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double contentRate = argc > 2 ? std::atof(argv[2]) : 60.0;

    std::printf("screen recorder on Xvfb, %u hardware threads (%s), %.0f s per run,\n"
                "full-screen scrolling content redrawn %.0f times a second by another process\n\n",
                std::thread::hardware_concurrency(), cpuModel().c_str(), seconds, contentRate);
    std::printf("%-10s %-28s %8s %9s %7s %8s | %9s %9s\n", "size", "variant", "frames/s", "dropped",
                "drop%", "cores", "fps ratio", "cpu ratio");

    const auto folder = std::filesystem::temp_directory_path() / ("Reelwright-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const struct {
        int w, h;
    } sizes[] = {{1920, 1080}, {2560, 1440}};
    struct Variant {
        const char* name;
        bool sharedMemory;
        const char* preset;
    };
    const Variant variants[] = {
        {"baseline: GetImage, ultrafast", false, "ultrafast"},
        {"recorder: MIT-SHM, ultrafast", true, "ultrafast"},
        {"MIT-SHM, superfast", true, "superfast"},
    };
    for (const auto& size : sizes) {
        Server server(size.w, size.h);
        const pid_t animator = spawn({"/proc/self/exe", "--animate", server.name, std::to_string(size.w),
                                      std::to_string(size.h), std::to_string(contentRate)});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Figures baseline;
        for (const Variant& v : variants) {
            ScreenRecorder::Options options;
            options.sharedMemory = v.sharedMemory;
            options.preset = v.preset;
            const Figures f = record(server, options, seconds, folder / "raw.mov");
            if (&v == &variants[0]) baseline = f;
            std::printf("%4dx%-5d %-28s %8.1f %9ld %6.1f%% %8.2f | %9.2f %9.2f\n", size.w, size.h, v.name,
                        f.fps, f.dropped, f.droppedPercent, f.cores, f.fps / baseline.fps,
                        f.cores / baseline.cores);
            std::fflush(stdout);
        }
        end(animator);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::printf("\ntargets at 1920x1080 for the recorder: >= 57 frames/s, <= 3 %% dropped, <= 1.5 cores\n");
    return 0;
}
