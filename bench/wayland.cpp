// Wayland screen recording under content that changes every frame, on a headless GNOME
// compositor (software rendering) with PipeWire.
//
// A full-screen client redraws every frame while the pointer is moved 60 times a second
// through the compositor's remote-desktop API. Baseline, run side by side: a bare consumer of
// the same kind of stream that only counts its frames and cursor reports (what the compositor
// delivers to anyone here). Then the recorder and the tracker, as the application runs them,
// for the same time. Reported: frames delivered and written per second, the share written,
// frames dropped, the recorder's cores (this process's CPU time: the compositor and the client
// are other processes), cursor reports per second and the tracker's pointer samples per
// second.
//
// Usage: bench_wayland [seconds [width height]]   (defaults: 10 s, 1920 1080)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "WaylandDesktop.h"
#include "capture/HostClock.h"
#include "wayland/CursorFeed.h"
#include "wayland/PipeWireStream.h"
#include "wayland/PortalScreenRecorder.h"
#include "wayland/ScreenCastSession.h"
#include "wayland/WaylandInputTracker.h"

using namespace reelwright;
using namespace std::chrono;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

/// Moves the pointer around a circle 60 times a second until destroyed.
class PointerCircler {
public:
    PointerCircler(int width, int height)
        : thread_([this, width, height](std::stop_token stop) {
              testing::RemoteInput input;
              const double t0 = HostClock::now();
              for (std::int64_t k = 0; !stop.stop_requested(); ++k) {
                  const double a = 2 * M_PI * double(k) / 120;
                  input.moveTo(width / 2.0 + width / 3.0 * std::cos(a), height / 2.0 + height / 3.0 * std::sin(a));
                  moves_++;
                  std::this_thread::sleep_until(steady_clock::now() +
                                                duration<double>(t0 + double(k + 1) / 60 - HostClock::now()));
              }
          }) {}
    std::int64_t moves() const { return moves_; }

private:
    std::atomic<std::int64_t> moves_{0};
    std::jthread thread_;
};

struct Figures {
    double seconds = 0;
    std::int64_t delivered = 0;
    std::int64_t written = 0;
    std::int64_t dropped = 0;
    std::int64_t cursorReports = 0;
    std::int64_t pointerSamples = 0;
    std::int64_t moves = 0;
    double cpu = 0;
};

Figures bareConsumer(int width, int height, double seconds) {
    ScreenCastSession::Options options;
    options.provider = ScreenCastSession::Provider::mutter;
    auto session = ScreenCastSession::open(options);
    std::atomic<std::int64_t> frames{0}, cursors{0};
    PipeWireStream::Callbacks callbacks;
    callbacks.frame = [&](const PipeWireStream::Frame&) { ++frames; };
    callbacks.cursor = [&](const PipeWireStream::Cursor&) { ++cursors; };
    callbacks.ended = [](const std::string&) {};
    PipeWireStream stream(session->takePipeWireFd(), session->stream().node, callbacks);
    PointerCircler pointer(width, height);
    std::this_thread::sleep_for(milliseconds(500));  // settle
    const std::int64_t f0 = frames, c0 = cursors, m0 = pointer.moves();
    const double t0 = HostClock::now(), cpu0 = cpuSeconds();
    std::this_thread::sleep_for(duration<double>(seconds));
    Figures f;
    f.seconds = HostClock::now() - t0;
    f.cpu = cpuSeconds() - cpu0;
    f.delivered = frames - f0;
    f.cursorReports = cursors - c0;
    f.moves = pointer.moves() - m0;
    return f;
}

Figures recorder(int width, int height, double seconds, const std::filesystem::path& movie) {
    auto cursor = std::make_shared<CursorFeed>();
    ScreenCastSession::Options session;
    session.provider = ScreenCastSession::Provider::mutter;
    const PortalScreenRecorder::Options options;
    PortalScreenRecorder recorder(options, session, cursor);
    WaylandInputTracker tracker({}, cursor);
    PointerCircler pointer(width, height);
    recorder.start(movie);
    tracker.start();
    std::this_thread::sleep_for(milliseconds(500));  // settle
    const ScreenRecorder::Health h0 = recorder.health();
    const std::int64_t c0 = cursor->updates(), s0 = std::int64_t(tracker.count(InputTracker::Kind::move)),
                       m0 = pointer.moves();
    const double t0 = HostClock::now(), cpu0 = cpuSeconds();
    std::this_thread::sleep_for(duration<double>(seconds));
    const ScreenRecorder::Health h1 = recorder.health();
    Figures f;
    f.seconds = HostClock::now() - t0;
    f.cpu = cpuSeconds() - cpu0;
    f.delivered = h1.framesSeen - h0.framesSeen;
    f.written = h1.framesWritten - h0.framesWritten;
    f.dropped = h1.framesDropped - h0.framesDropped;
    f.cursorReports = cursor->updates() - c0;
    f.pointerSamples = std::int64_t(tracker.count(InputTracker::Kind::move)) - s0;
    f.moves = pointer.moves() - m0;
    tracker.stop();
    recorder.stop();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics would bury the table
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const int width = argc > 3 ? std::atoi(argv[2]) : 1920;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1080;
    if (!testing::WaylandDesktop::missingPrograms().empty()) {
        std::fprintf(stderr, "bench_wayland: needs mutter, pipewire and wireplumber (scripts/setup.sh)\n");
        return 1;
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("Wayland capture, %dx%d, %.0f s each, headless GNOME compositor; load %.2f %.2f %.2f\n", width,
                height, seconds, load[0], load[1], load[2]);

    testing::WaylandDesktop desktop(width, height);
    desktop.startAnimatedClient();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const Figures bare = bareConsumer(width, height, seconds);
    const std::filesystem::path movie = desktop.runtimeDir() / "raw.mov";
    const Figures rec = recorder(width, height, seconds, movie);

    std::printf("%-22s %10s %10s %9s %8s %7s %14s %14s\n", "", "delivered/s", "written/s", "written", "dropped",
                "cores", "cursor rep./s", "ptr samples/s");
    std::printf("%-22s %10.1f %10s %9s %8s %7.2f %14.1f %14s\n", "bare stream consumer", bare.delivered / bare.seconds,
                "-", "-", "-", bare.cpu / bare.seconds, bare.cursorReports / bare.seconds, "-");
    std::printf("%-22s %10.1f %10.1f %8.1f%% %8lld %7.2f %14.1f %14.1f\n", "recorder + tracker",
                rec.delivered / rec.seconds, rec.written / rec.seconds,
                rec.delivered ? 100.0 * double(rec.written) / double(rec.delivered) : 0.0, (long long)rec.dropped,
                rec.cpu / rec.seconds, rec.cursorReports / rec.seconds, rec.pointerSamples / rec.seconds);
    std::printf("pointer moves sent: %.1f/s; recorder's frames/s against the bare consumer's: %.2f\n",
                rec.moves / rec.seconds, bare.delivered ? (rec.delivered / rec.seconds) / (bare.delivered / bare.seconds) : 0);
    return 0;
}
