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
// With --sound, both sound tracks are recorded as well, from a private PulseAudio server: the
// microphone is a null sink's monitor and the desktop sound the default output's, each fed
// noise by a player of its own (another process) all the time. Each minute then also gives
// what the sound's threads cost (CPU seconds of the sound server connections' event threads
// per wall second: cores); at the end, per track, its length against the recording's, the
// sample clock's drift against the host clock and how far the timing marks lie from the map
// the export resamples by (the drift left after correction), and the samples the server lost.
//
// Usage: bench_soak [--sound] [minutes]   (default 20; 1 for a short run)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "capture/HostClock.h"
#include "capture/SoundTiming.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingFolders.h"
#include "support/SoundServer.h"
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

/// CPU seconds this process used so far, all its threads.
double processSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/// CPU seconds so far of this process's threads named `name` (the sound server client's
/// event threads are "threaded-ml"), from /proc.
double threadSeconds(const std::string& name) {
    double total = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != name)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::atoll(field.c_str());
            if (i == 15) stime = std::atoll(field.c_str());
        }
        total += double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    return total;
}

/// What became of one sound track: its length against the recording's, its drift and the
/// drift left after correction.
void soundReport(const fs::path& folder, const RecordedSoundTrack& track, double started, double stopAsked) {
    const double recorded = stopAsked - started;
    if (!track.playable()) {
        std::printf("%s: not recorded: %s\n", std::string(soundKindText(track.kind)).c_str(), track.reason.c_str());
        return;
    }
    const SoundTiming timing = SoundTiming::read(folder / track.timing);
    const double length = probedDuration(folder / track.file);
    const auto& marks = timing.marks();
    const double span = marks.size() > 1 ? marks.back().arrival - marks.front().arrival : 0;
    // How far each mark lies from the map, typically and at worst: a stall of the machine
    // shows as a few marks far off.
    std::vector<double> off;
    for (const SoundTiming::Mark& m : marks) off.push_back(std::fabs(m.arrival - timing.latency() - timing.hostTimeOf(double(m.sample))));
    std::sort(off.begin(), off.end());
    const auto at = [&](double q) { return off.empty() ? 0.0 : off[std::min(off.size() - 1, std::size_t(q * double(off.size())))]; };
    const auto far = std::count_if(off.begin(), off.end(), [](double d) { return d > 0.010; });
    std::printf("%s: %.3f s of sound for %.3f s recorded (%+.3f s), %s; %zu marks; sample clock %+.1f ppm against the "
                "host (%+.2f ms over the take, uncorrected); marks off the corrected map by %.2f ms (median), %.2f ms "
                "(99th percentile), %td more than 10 ms; %zu left out of the fit (stalls), %zu piece(s); the kept "
                "marks within %.2f ms of the map\n",
                std::string(soundKindText(track.kind)).c_str(), length, recorded, length - recorded,
                std::string(soundEndText(track.end)).c_str(), marks.size(), (timing.rateRatio() - 1) * 1e6,
                (timing.rateRatio() - 1) * span * 1e3, at(0.5) * 1e3, at(0.99) * 1e3, far, timing.rejectedMarks(),
                timing.pieces(), timing.largestResidual() * 1e3);
    // Which end the length differs at: the first sample's capture time against the start
    // returning, the last one's against the stop asked for.
    const double lastHost = timing.hostTimeOf(length * timing.sampleRate());
    std::printf("  its first sample captured %+.3f s from the start's return, its last %+.3f s from the stop\n",
                timing.startTime() - started, lastHost - stopAsked);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--animate") == 0)
        return bench::animate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    if (argc == 5 && std::strcmp(argv[1], "--pointer") == 0)
        return movePointer(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    const bool sound = argc > 1 && std::strcmp(argv[1], "--sound") == 0;
    if (sound) --argc, ++argv;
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
    // The sound: a private server, each track fed noise by a player process of its own.
    std::optional<testsupport::SoundServer> soundServer;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> players;
    if (sound) {
        soundServer.emplace();
        soundServer->load("module-null-sink", "sink_name=rw_voice rate=48000 format=float32le channels=1");
        for (const char* sink : {"rw_voice", "rw_test"})
            players.push_back(std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
                "pacat", "--playback", "--device", sink, "--latency-msec=20", "--rate=48000", "--channels=1", "--format=s16le",
                "/dev/urandom"}));
        std::printf("sound: microphone rw_voice.monitor and desktop sound rw_test.monitor, each fed noise\n\n");
    }
    // A null sink loaded a moment ago still runs in the 2-second blocks of an idle one: its
    // monitor hands a stream that connects then nothing until that block is over, and a
    // track would start that much late. Once its player has run past it, the monitor
    // delivers at once, as a desktop's running output does.
    std::this_thread::sleep_for(std::chrono::milliseconds(sound ? 2500 : 500));

    const fs::path work = fs::temp_directory_path() / ("reelwright-soak-" + std::to_string(getpid()));
    const fs::path folder = work / "recording";
    RecordingFlow::Options options;
    options.backend = CaptureBackend::x11;
    options.recorder.display = server.name();
    options.tracker.display = server.name();
    if (sound) options.sound = {.microphone = "rw_voice.monitor", .desktop = true};
    RecordingFlow flow(options);

    std::printf("%4s %8s %8s %8s %8s %9s %9s %10s %9s %11s %11s\n", "min", "RSS MiB", "growth", "written", "dropped",
                "samples/s", "content/s", "journal MB", "movie MB", "sound cores", "all cores");
    const double t0 = HostClock::now();
    flow.start(folder);
    const double started = HostClock::now();
    long firstRss = -1;
    std::int64_t written = 0, dropped = 0;
    std::size_t samples = flow.count(InputTracker::Kind::move);
    double last = started;
    double soundCpu = threadSeconds("threaded-ml"), allCpu = processSeconds();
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
        const double soundNow = threadSeconds("threaded-ml"), allNow = processSeconds();
        std::printf("%4d %8.1f %+8.1f %8lld %8lld %9.2f %9.1f %10.2f %9.1f %11.4f %11.3f\n", m, rss / 1024.0,
                    (rss - firstRss) / 1024.0, static_cast<long long>(health.framesWritten - written),
                    static_cast<long long>(health.framesDropped - dropped), double(s - samples) / (now - last),
                    double(d.count - drawn.count) / (d.time - drawn.time),
                    megabytes(folder / RecordingFolders::journalName), megabytes(folder / "raw.mov"),
                    (soundNow - soundCpu) / (now - last), (allNow - allCpu) / (now - last));
        soundCpu = soundNow;
        allCpu = allNow;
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
    if (sound) {
        std::printf("sound: %lld sample frames lost by the server\n", static_cast<long long>(finished.soundSamplesLost));
        for (const RecordedSoundTrack& track : finished.session.soundTracks) soundReport(folder, track, started, stopAsked);
    }
    std::printf("resident at the end %.1f MiB (%+.1f MiB since minute 1); load average at end %s\n",
                residentKiB() / 1024.0, (residentKiB() - firstRss) / 1024.0, loadAverage().c_str());
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
