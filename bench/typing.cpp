// Speed of finding where typing lands (TypingDetector::detect) against decoding the whole
// movie once, measured side by side in one run.
//
// Input: a 10-minute 1920 x 1080 recording made like the X11 recorder makes one (capture
// settings: fragmented QuickTime, x264 ultrafast, a keyframe every 120 pictures, a picture
// only when the screen changed, one a second when still): a page of text above, and below it
// continuous typing, about 6 presses a second with a space every few glyphs and Enter at each
// line's end, each echo (the glyph, the caret pushed along) drawn 20-50 ms after its press.
// Baseline: every picture of the movie decoded once (MovieReader, slice threads, as the
// detector reads). Measured: detect over all presses ("continuous"), and over a burst of 20
// presses a minute ("bursts"), which seeks instead of decoding everything. Also reported:
// the share of presses landed and of landings within 12 pixels of the true caret.
//
// Target: continuous typing within 10 s on 2 cores (run pinned: taskset -c 0,1).
//
// Usage: bench_typing [minutes]   (default 10)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <sched.h>

extern "C" {
#include <libavutil/log.h>
}

#include "Recordings.h"
#include "TypingRecording.h"
#include "media/MovieReader.h"
#include "media/MovieWriter.h"
#include "typing/TypingDetector.h"

using namespace reelwright;

using bench::makeTypingRecording;
using bench::width;
using bench::height;

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_FATAL);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : int(std::thread::hardware_concurrency());
    std::printf("typing detection, %d cores usable (%u on the machine), %dx%d, %.0f min, capture settings\n", cores,
                std::thread::hardware_concurrency(), width, height, minutes);

    const auto folder = std::filesystem::temp_directory_path() / ("Reelwright-bench-typing-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto movie = folder / "raw.mov";
    auto start = std::chrono::steady_clock::now();
    const bench::TypingRecording rec = makeTypingRecording(movie, minutes * 60);
    std::printf("made the recording: %zu presses, %.1f MB, in %.1f s\n", rec.keys.size(),
                double(std::filesystem::file_size(movie)) / 1e6, seconds(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    std::size_t pictures = 0;
    {
        MovieReader reader(movie, MovieReader::Threads::slices);
        while (reader.next()) ++pictures;
    }
    const double baseline = seconds(std::chrono::steady_clock::now() - start);
    std::printf("baseline, every picture decoded once: %zu pictures in %.2f s\n", pictures, baseline);

    start = std::chrono::steady_clock::now();
    const auto spots = TypingDetector::detect(movie, rec.keys, 1);
    const double continuous = seconds(std::chrono::steady_clock::now() - start);
    std::size_t landed = 0, right = 0;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        if (!spots[i].landing) continue;
        ++landed;
        const auto& l = *spots[i].landing;
        if (std::hypot(l.x - rec.truth[i].x, l.y - rec.truth[i].y) <= 12) ++right;
    }

    std::vector<KeyEvent> bursts;
    for (std::size_t i = 0; i < rec.keys.size(); ++i)
        if (std::fmod(rec.keys[i].t, 60) >= 30 && std::fmod(rec.keys[i].t, 60) < 30 + 20 * 0.175) bursts.push_back(rec.keys[i]);
    start = std::chrono::steady_clock::now();
    TypingDetector::detect(movie, bursts, 1);
    const double burst = seconds(std::chrono::steady_clock::now() - start);

    std::printf("%-34s %9s %9s %8s\n", "case", "time", "vs base", "target");
    std::printf("%-34s %7.2f s %8.2fx %8s\n", "baseline (decode all)", baseline, 1.0, "");
    std::printf("%-34s %7.2f s %8.2fx %6.0f s  %s\n", ("continuous, " + std::to_string(rec.keys.size()) + " presses").c_str(),
                continuous, continuous / baseline, 10.0, continuous <= 10 ? "ok" : "MISSED");
    std::printf("%-34s %7.2f s %8.2fx\n", ("bursts, " + std::to_string(bursts.size()) + " presses").c_str(), burst,
                burst / baseline);
    std::printf("landed %.1f%% of presses; %.1f%% of landings within 12 px of the caret\n",
                100.0 * double(landed) / double(spots.size()), landed ? 100.0 * double(right) / double(landed) : 0.0);
    std::filesystem::remove_all(folder);
    return continuous <= 10 ? 0 : 1;
}
