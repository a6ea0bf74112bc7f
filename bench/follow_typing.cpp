// Export time with the camera following typing against the same export without, measured
// side by side in one run on the demo recording (demo/, 10.8 s, 89 key presses), with the
// default settings (1920 wide, 60 fps, 16 blur sub-frames, sounds on).
//
//   first   the first export that follows typing: it reads the movie for the typing and
//           writes typing.json into the recording's folder (a copy in the work folder);
//   off     followTyping off (the baseline);
//   on      followTyping on, typing.json already there;
//   step    the typing step of such an export alone: typing.json read and grouped into runs
//           (FollowedTyping::of), for scale. The camera then zooms where the typing is, which
//           changes what the export composes (a camera held in on the text moves, and blurs,
//           less than one going in and out): on/off compares whole exports, not only the step.
// Off and on take turns for --repeat rounds (default 3); the ratio is the median of each
// round's on/off, so a shared machine's slow spells cancel out.
//
// Target: on/off at most 1.0 once the cache exists.
//
// Usage: bench_follow_typing [--repeat N]   (run pinned: taskset -c 0,1)

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compose/CursorArt.h"
#include "recording/RecordingRecovery.h"
#include "render/FollowedTyping.h"
#include "render/Renderer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using namespace reelwright;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double exportSeconds(const RecordingSession& session, const fs::path& folder, bool follow, const fs::path& out) {
    RenderSettings settings;
    settings.followTyping = follow;
    Renderer renderer(session, settings, CursorArt::fallback());
    renderer.setRecordingFolder(folder);
    const auto start = std::chrono::steady_clock::now();
    renderer.render(out, {});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    av_log_set_level(AV_LOG_QUIET);

    const fs::path work = fs::temp_directory_path() / ("Reelwright-bench-follow-" + std::to_string(::getpid()));
    const fs::path folder = work / "demo";
    fs::create_directories(work);
    fs::copy(fs::path(REELWRIGHT_SOURCE_DIR) / "demo", folder);
    const RecordingSession session = RecordingRecovery::openWithLength(folder).session;

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : int(std::thread::hardware_concurrency());
    std::printf("export following typing, %d cores usable (%u on the machine), demo recording %lld x %lld, %zu presses\n",
                cores, std::thread::hardware_concurrency(), (long long)session.width, (long long)session.height,
                session.keys ? session.keys->size() : 0);

    const double first = exportSeconds(session, folder, true, work / "first.mp4");
    std::vector<double> off, on, ratios;
    for (int r = 0; r < repeat; ++r) {
        off.push_back(exportSeconds(session, folder, false, work / "off.mp4"));
        on.push_back(exportSeconds(session, folder, true, work / "on.mp4"));
        ratios.push_back(on.back() / off.back());
    }
    const auto stepStart = std::chrono::steady_clock::now();
    const std::size_t runs = FollowedTyping::of(session, folder).size();
    const double step = std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
    std::printf("  first (reads the movie, writes typing.json)  %6.2f s\n", first);
    std::printf("  off (baseline)                               %6.2f s  median of %d\n", median(off), repeat);
    std::printf("  on, typing.json there                        %6.2f s  on/off %.3f (target <= 1.0)\n", median(on),
                median(ratios));
    std::printf("  step (typing.json read, %zu runs)             %6.2f ms\n", runs, step * 1000);
    fs::remove_all(work);
    return 0;
}
