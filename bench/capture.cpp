// Screen recorder under full-screen content that changes every frame, on Xvfb.
//
// For each screen size, a separate animator process scrolls a document-like picture
// over the whole root 60 times a second (every frame changes), and the recorder
// records it for 10 s. Reported per variant: frames written per second,
// frames dropped, and the recorder's CPU time per second of recording (this process
// does nothing else meanwhile; the animator and Xvfb are other processes). The
// baseline, run side by side in the same invocation, is the same recorder grabbing
// with plain image requests instead of MIT-SHM; a slower x264 preset is a second
// comparison for the encoder choice. First, the colour conversion alone: ours against
// swscale's exact path, one frame at a time on one thread (median of 15).

//
// Usage: bench_capture [seconds [content rate]]   (defaults: 10 s, 60 redraws a second)
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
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

extern "C" {
#include <libswscale/swscale.h>
}

#include "capture/HostClock.h"
#include "capture/X11ScreenRecorder.h"
#include "capture/YuvConversion.h"
#include "support/VirtualDisplay.h"
#include "Animator.h"

using namespace reelwright;
using bench::animate;
using bench::askAnimator;
using bench::Drawn;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Figures {
    double content = 0;  // pictures drawn per second during the run
    double fps = 0;
    double droppedPercent = 0;
    long dropped = 0;
    double cores = 0;
};

Figures record(const testsupport::VirtualDisplay& server, const X11ScreenRecorder::Options& base, double seconds,
               const std::filesystem::path& movie, pid_t animator, int animatorOut) {
    X11ScreenRecorder::Options options = base;
    options.display = server.name();
    X11ScreenRecorder recorder(options);
    const Drawn before = askAnimator(animator, animatorOut);
    const double cpu0 = cpuSeconds();
    const double t0 = HostClock::now();
    recorder.start(movie);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto health = recorder.health();
    const auto result = recorder.stop();
    const double wall = HostClock::now() - t0;
    const double cpu = cpuSeconds() - cpu0;
    const Drawn after = askAnimator(animator, animatorOut);
    Figures f;
    f.content = double(after.count - before.count) / (after.time - before.time);
    f.fps = double(health.framesWritten) / (wall);
    f.dropped = long(health.framesDropped);
    const double offered = double(health.framesWritten + health.framesDropped);
    f.droppedPercent = offered > 0 ? 100.0 * double(health.framesDropped) / offered : 0;
    f.cores = cpu / wall;
    (void)result;
    return f;
}

/// Median seconds of `runs` calls of `f`.
template <class F>
double median(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t0 = HostClock::now();
        f();
        times.push_back(HostClock::now() - t0);
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[runs / 2];
}

void conversion(int w, int h) {
    std::vector<std::uint8_t> bgrx(std::size_t(w) * h * 4);
    std::mt19937 random(5);
    for (std::size_t i = 0; i < bgrx.size(); i += 4) {
        const std::uint32_t c = (i / 4) % 97 < 60 ? 0xffffffu : std::uint32_t(random());
        std::memcpy(&bgrx[i], &c, 4);
    }
    std::vector<std::uint8_t> y(std::size_t(w) * h), u(y.size() / 4), v(y.size() / 4);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* src[1] = {bgrx.data()};
    const int srcStride[1] = {w * 4};
    std::uint8_t* dst[3] = {y.data(), u.data(), v.data()};
    const int dstStride[3] = {w, w / 2, w / 2};
    const double library = median(15, [&] { sws_scale(sws, src, srcStride, 0, h, dst, dstStride); });
    const double ours = median(15, [&] {
        YuvConversion::fromBgrx(bgrx.data(), w * 4, w, h, y.data(), w, u.data(), w / 2, v.data(), w / 2);
    });
    sws_freeContext(sws);
    std::printf("%4dx%-5d swscale exact %6.2f ms   ours %6.2f ms   speed-up %.2fx\n", w, h,
                library * 1000, ours * 1000, library / ours);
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
    std::printf("BGRX to BT.709 4:2:0, one frame:\n");
    conversion(1920, 1080);
    conversion(2560, 1440);
    std::printf("\nrecording:\n");
    std::printf("%-10s %-28s %9s %8s %9s %7s %8s | %9s %9s\n", "size", "variant", "content/s",
                "frames/s", "dropped", "drop%", "cores", "fps ratio", "cpu ratio");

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
        const testsupport::VirtualDisplay server(size.w, size.h);
        testsupport::ChildProcess animator({"/proc/self/exe", "--animate", server.name(), std::to_string(size.w),
                                            std::to_string(size.h), std::to_string(contentRate)},
                                           {}, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Figures baseline;
        for (const Variant& v : variants) {
            X11ScreenRecorder::Options options;
            options.sharedMemory = v.sharedMemory;
            options.preset = v.preset;
            const Figures f = record(server, options, seconds, folder / "raw.mov", animator.pid(), animator.outputFd());
            if (&v == &variants[0]) baseline = f;
            std::printf("%4dx%-5d %-28s %9.1f %8.1f %9ld %6.1f%% %8.2f | %9.2f %9.2f\n", size.w, size.h,
                        v.name, f.content, f.fps, f.dropped, f.droppedPercent, f.cores,
                        f.fps / baseline.fps, f.cores / baseline.cores);
            std::fflush(stdout);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::printf("\ntargets at 1920x1080 for the recorder: >= 57 frames/s, <= 3 %% dropped, <= 1.5 cores\n");
    return 0;
}
