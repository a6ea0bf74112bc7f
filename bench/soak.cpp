// A long recording through the application's recording flow, on Xvfb at 1920 x 1080.
//
// An animator process scrolls full-screen content 60 times a second and a second client
// moves the pointer all the time (it warps it 250 times a second along a slow figure), so
// every frame changes and every pointer sample is new. Once a minute: this process's
// resident size and its growth since the first minute, frames written and dropped in that
// minute, pointer samples a second in that minute (120 when the sample clock keeps time),
// the animator's real content rate (it shares the machine too), and the sizes of the
// journal and the movie. At the end: how long stop took, the size of events.json, and the
// movie's length (ffprobe) against the wall time it was recorded for.
//
// Usage: bench_soak [minutes]   (default 20)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "capture/HostClock.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingFolders.h"
#include "support/VirtualDisplay.h"
#include "Animator.h"
#include "Recordings.h"

namespace fs = std::filesystem;
using namespace reelwright;

namespace {

using bench::probedDuration;

/// The pointer mover: warps the pointer along a Lissajous figure over the whole screen,
/// 250 times a second, faster than the tracker samples, so no two samples are alike.
int movePointer(const char* display, int w, int h) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const double t0 = HostClock::now();
    for (long k = 0;; ++k) {
        const double t = HostClock::now() - t0;
        const auto x = std::int16_t(w / 2 + (w / 2 - 20) * std::sin(t * 0.9));
        const auto y = std::int16_t(h / 2 + (h / 2 - 20) * std::sin(t * 1.3));
        xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, x, y);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) return 0;
        const double wait = t0 + double(k + 1) / 250 - HostClock::now();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
}

long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double megabytes(const fs::path& file) {
    std::error_code e;
    const auto size = fs::file_size(file, e);
    return e ? 0 : double(size) / 1e6;
}

/// Whether fewer samples than 120 a second come from a clock that drifts or from ticks skipped
/// after stalls: each sample's phase on the sample grid of the first one. A clock running slow
/// or fast moves the median phase minute by minute (0.1 % would wrap it every 8 s); skipped
/// ticks leave it where it was.
void sampleClock(const std::vector<CursorSample>& cursor, double rate) {
    if (cursor.size() < 2) return;
    const double period = 1.0 / rate, t0 = cursor.front().t, end = cursor.back().t;
    auto medianPhase = [&](double from, double to) {
        std::vector<double> phases;
        for (const CursorSample& c : cursor) {
            if (c.t < from || c.t >= to) continue;
            double phase = std::fmod((c.t - t0) / period, 1.0);
            if (phase > 0.75) phase -= 1;  // a sample just early belongs to its own tick
            phases.push_back(phase * period);
        }
        if (phases.empty()) return 0.0;
        std::nth_element(phases.begin(), phases.begin() + std::ptrdiff_t(phases.size() / 2), phases.end());
        return phases[phases.size() / 2];
    };
    const double span = end - t0;
    std::printf("pointer clock: %.2f samples/s over %.0f s (%.1f %% of the ticks skipped); median phase on the "
                "%.0f Hz grid: first minute %.3f ms, last minute %.3f ms\n",
                double(cursor.size() - 1) / span, span, 100.0 * (1 - double(cursor.size() - 1) / (span * rate)), rate,
                medianPhase(t0, t0 + 60) * 1000, medianPhase(end - 61, end - 1) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--animate") == 0)
        return bench::animate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    if (argc == 5 && std::strcmp(argv[1], "--pointer") == 0)
        return movePointer(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    constexpr int W = 1920, H = 1080;

    std::printf("soak: %d min through the recording flow on Xvfb %dx%d, content redrawn 60/s, pointer moving,\n"
                "%u hardware threads, load average at start %s\n\n",
                minutes, W, H, std::thread::hardware_concurrency(), loadAverage().c_str());
    const testsupport::VirtualDisplay server(W, H);
    testsupport::ChildProcess animator({"/proc/self/exe", "--animate", server.name(), std::to_string(W),
                                        std::to_string(H), "60"},
                                       {}, true);
    testsupport::ChildProcess pointer({"/proc/self/exe", "--pointer", server.name(), std::to_string(W), std::to_string(H)});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const fs::path work = fs::temp_directory_path() / ("reelwright-soak-" + std::to_string(getpid()));
    const fs::path folder = work / "recording";
    RecordingFlow::Options options;
    options.backend = CaptureBackend::x11;
    options.recorder.display = server.name();
    options.tracker.display = server.name();
    RecordingFlow flow(options);

    std::printf("%4s %8s %8s %8s %8s %9s %9s %10s %9s\n", "min", "RSS MiB", "growth", "written", "dropped",
                "samples/s", "content/s", "journal MB", "movie MB");
    const double t0 = HostClock::now();
    flow.start(folder);
    const double started = HostClock::now();
    long firstRss = -1;
    std::int64_t written = 0, dropped = 0;
    std::size_t samples = flow.count(InputTracker::Kind::move);
    double last = started;
    bench::Drawn drawn = bench::askAnimator(animator.pid(), animator.outputFd());
    for (int m = 1; m <= minutes; ++m) {
        const double wait = started + 60.0 * m - HostClock::now();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        const auto health = flow.health();
        const std::size_t s = flow.count(InputTracker::Kind::move);
        const double now = HostClock::now();
        const bench::Drawn d = bench::askAnimator(animator.pid(), animator.outputFd());
        const long rss = residentKiB();
        if (firstRss < 0) firstRss = rss;
        std::printf("%4d %8.1f %+8.1f %8lld %8lld %9.2f %9.1f %10.2f %9.1f\n", m, rss / 1024.0,
                    (rss - firstRss) / 1024.0, static_cast<long long>(health.framesWritten - written),
                    static_cast<long long>(health.framesDropped - dropped), double(s - samples) / (now - last),
                    double(d.count - drawn.count) / (d.time - drawn.time),
                    megabytes(folder / RecordingFolders::journalName), megabytes(folder / "raw.mov"));
        std::fflush(stdout);
        written = health.framesWritten;
        dropped = health.framesDropped;
        samples = s;
        last = now;
        drawn = d;
        if (!health.failure.empty()) std::printf("writer failed: %s\n", health.failure.c_str());
    }

    const double stopAsked = HostClock::now();
    const auto finished = flow.stop();
    const double stopped = HostClock::now();
    const double movie = probedDuration(folder / "raw.mov");
    std::printf("\nstop took %.2f s; events.json %.2f MB (%zu pointer samples, %.2f/s over the recording)\n",
                stopped - stopAsked, megabytes(folder / RecordingFolders::eventsName), finished.session.cursor.size(),
                double(finished.session.cursor.size()) / (stopAsked - started));
    sampleClock(finished.session.cursor, options.tracker.sampleRate);
    std::printf("movie %.1f MB, %.3f s by ffprobe; wall time recorded %.3f s (from start called %.3f s): "
                "movie - wall %+.3f s (%.4f %%)\n",
                megabytes(folder / "raw.mov"), movie, stopAsked - started, stopAsked - t0, movie - (stopAsked - started),
                100.0 * (movie - (stopAsked - started)) / (stopAsked - started));
    std::printf("resident at the end %.1f MiB (%+.1f MiB since minute 1); load average at end %s\n",
                residentKiB() / 1024.0, (residentKiB() - firstRss) / 1024.0, loadAverage().c_str());
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
