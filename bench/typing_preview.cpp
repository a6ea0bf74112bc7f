// Whether the preview keeps playing every frame while the typing is looked for in the
// background (`TypingSearch`: the frame detector on a thread of its own at SCHED_IDLE, as
// the editor runs it), measured side by side in one run.
//
// Input: the typing benchmark's 10-minute 1920 x 1080 recording of continuous typing
// (bench/TypingRecording.h). The player is the editor's: a PlaybackEngine at 60 frames a
// second through the preview composer (default look, 1280 wide, 6 blur samples), no sound.
// Each round plays --play seconds (default 10) from the same place twice: once alone (the
// baseline) and once while a search reads the whole movie for its typing (the folder's
// typing.json removed first, so each search starts from nothing). Reported: frames shown, late
// and dropped per second for both (medians over --repeat rounds, default 3), and how long the
// search took beside the playback against the same search alone.
//
// Target: no frame dropped while the search runs, beyond what the baseline drops.
// Run pinned to two cores, like CI: taskset -c 11,12 bench_typing_preview
//
// Usage: bench_typing_preview [--minutes N] [--play S] [--repeat N]

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "TypingRecording.h"
#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "preview/PlaybackEngine.h"
#include "render/TypingSearch.h"
#include "typing/TypingCache.h"

using namespace reelwright;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Play {
    double shown = 0, late = 0, dropped = 0;  ///< per second
};

Play play(PlaybackEngine& engine, double from, double length) {
    engine.seek(from);
    engine.waitUntilSettled(30);
    const PlaybackStats before = engine.stats();
    const auto a = Clock::now();
    engine.play();
    std::this_thread::sleep_for(std::chrono::duration<double>(length));
    const PlaybackStats after = engine.stats();
    const double wall = seconds(a, Clock::now());
    engine.pause();
    return {double(after.presented - before.presented) / wall, double(after.late - before.late) / wall,
            double(after.dropped - before.dropped) / wall};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

/// Runs a search of `session` to its end; seconds it took.
double searchAlone(const RecordingSession& session, const fs::path& folder) {
    fs::remove(folder / TypingCache::fileName);
    std::atomic<bool> done{false};
    const auto a = Clock::now();
    {
        TypingSearch search(session, folder, [&](std::vector<CameraPath::Typing>) { done = true; });
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seconds(a, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_FATAL);
    double minutes = 10, length = 10;
    int repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes")) minutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--play")) length = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    }
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("preview while typing is looked for: %d cores usable (%u on the machine), %dx%d, %.0f min, "
                "%.0f s played, %d rounds\n",
                cores, std::thread::hardware_concurrency(), bench::width, bench::height, minutes, length, repeat);

    const fs::path folder = fs::temp_directory_path() / ("Reelwright-bench-typing-preview-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path movie = folder / "raw.mov";
    const bench::TypingRecording rec = bench::makeTypingRecording(movie, minutes * 60);
    RecordingSession session;
    session.videoURL = movie;
    session.width = bench::width;
    session.height = bench::height;
    session.keys = rec.keys;
    // The pointer wanders over the page, so the camera pans and the composer blurs.
    for (double t = 0; t < minutes * 60; t += 1.0 / 120)
        session.cursor.push_back({t, 960 + 600 * std::sin(t * 0.7), 400 + 250 * std::cos(t * 1.1)});
    for (double t = 1; t < minutes * 60; t += 4) session.clicks.push_back({t, 960 + 600 * std::sin(t * 0.7), 400 + 250 * std::cos(t * 1.1)});
    const double duration = minutes * 60;
    auto composer = std::make_shared<const FrameComposer>(session, RenderSettings{}, CursorArt::fallback(), duration, 1280, 6);
    PlaybackEngine engine(movie, duration, 60, composer, {});

    const double alone = searchAlone(session, folder);
    std::vector<double> shown[2], late[2], dropped[2], beside;
    for (int r = 0; r < repeat; ++r) {
        const double from = 30.0 + 60.0 * r;
        const Play base = play(engine, from, length);
        shown[0].push_back(base.shown), late[0].push_back(base.late), dropped[0].push_back(base.dropped);

        fs::remove(folder / TypingCache::fileName);
        std::atomic<bool> done{false};
        const auto a = Clock::now();
        std::atomic<double> took{0};
        TypingSearch search(session, folder, [&](std::vector<CameraPath::Typing>) {
            took = seconds(a, Clock::now());
            done = true;
        });
        const Play busy = play(engine, from, length);
        shown[1].push_back(busy.shown), late[1].push_back(busy.late), dropped[1].push_back(busy.dropped);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        beside.push_back(took);
    }

    std::printf("%-28s %9s %9s %11s\n", "playback", "shown/s", "late/s", "dropped/s");
    std::printf("%-28s %9.2f %9.2f %11.2f\n", "alone (baseline)", median(shown[0]), median(late[0]), median(dropped[0]));
    std::printf("%-28s %9.2f %9.2f %11.2f\n", "while the search runs", median(shown[1]), median(late[1]),
                median(dropped[1]));
    std::printf("shown ratio (search / alone): %.3f; extra dropped/s: %.2f (target 0)\n",
                median(shown[1]) / std::max(1e-9, median(shown[0])), median(dropped[1]) - median(dropped[0]));
    std::printf("search: %.2f s alone, %.2f s beside the playback (%.2fx), %zu presses\n", alone, median(beside),
                median(beside) / alone, rec.keys.size());
    fs::remove_all(folder);
    return median(dropped[1]) <= median(dropped[0]) ? 0 : 1;
}
