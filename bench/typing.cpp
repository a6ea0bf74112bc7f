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
#include "media/MovieReader.h"
#include "media/MovieWriter.h"
#include "typing/TypingDetector.h"

using namespace reelwright;

namespace {

constexpr int width = 1920, height = 1080;
constexpr int areaTop = 720, lineHeight = 22, glyphW = 10, glyphH = 16, lineChars = 150;

struct Truth {
    double x = 0, y = 0;  ///< where the caret is after the press
};

struct Recording {
    std::vector<KeyEvent> keys;
    std::vector<Truth> truth;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

Recording makeRecording(const std::filesystem::path& movie, double length) {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> screen = bench::textTexture(width, height, 8, 3);
    const auto fill = [&](int x, int y, int w, int h, std::uint8_t v) {
        for (int r = y; r < y + h; ++r) std::memset(&screen[std::size_t(r) * width + x], v, std::size_t(w));
    };
    fill(0, areaTop, width, height - areaTop, 235);
    std::vector<std::array<std::uint16_t, 8>> glyphs(40);
    for (auto& g : glyphs)
        for (auto& row : g) row = std::uint16_t(rng() & 0x1F);

    MovieWriterSettings settings = MovieWriterSettings::capture(width, height);
    MovieWriter writer(movie, settings);
    const auto picture = [&](double t) {
        MovieWriter::Frame f = writer.newFrame();
        for (int r = 0; r < height; ++r) std::memcpy(f.data(0) + std::ptrdiff_t(r) * f.stride(0), &screen[std::size_t(r) * width], width);
        for (int p = 1; p < 3; ++p)
            for (int r = 0; r < height / 2; ++r) std::memset(f.data(p) + std::ptrdiff_t(r) * f.stride(p), 128, width / 2);
        writer.append(std::move(f), t);
    };

    Recording rec;
    int column = 0, line = 0;
    const int lines = (height - areaTop - 8) / lineHeight;
    const auto caretAt = [&](int c, int l) { return std::pair{8 + c * glyphW, areaTop + 4 + l * lineHeight}; };
    fill(caretAt(0, 0).first, caretAt(0, 0).second, 2, glyphH + 2, 20);
    picture(0);
    double t = 0.5, lastPicture = 0;
    while (t < length - 1) {
        KeyKind kind = KeyKind::regular;
        if (column == lineChars) kind = KeyKind::enter;
        else if (column > 0 && rng() % 6 == 0) kind = KeyKind::space;
        const auto [cx, cy] = caretAt(column, line);
        fill(cx, cy, 2, glyphH + 2, 235);  // the caret moves on
        if (kind == KeyKind::enter) {
            column = 0;
            if (++line == lines) {
                line = 0;
                fill(0, areaTop, width, height - areaTop, 235);  // the box starts over: a large change
            }
        } else {
            if (kind == KeyKind::regular) {
                const auto& g = glyphs[rng() % glyphs.size()];
                for (int r = 0; r < glyphH; ++r)
                    for (int c = 0; c < glyphW - 2; ++c)
                        if (g[std::size_t(r / 2)] >> (c * 5 / (glyphW - 2)) & 1) screen[std::size_t(cy + r) * width + cx + c] = 40;
            }
            ++column;
        }
        const auto [nx, ny] = caretAt(column, line);
        fill(nx, ny, 2, glyphH + 2, 20);
        rec.keys.push_back({t, kind});
        rec.truth.push_back({double(nx), ny + glyphH / 2.0});
        const double echo = t + 0.02 + 0.03 * double(rng() % 1000) / 1000;
        // A still second between pictures gets one of its own, as the recorder writes.
        while (echo - lastPicture > 1) picture(lastPicture += 1);
        picture(echo);
        lastPicture = echo;
        t += 0.1 + 0.15 * double(rng() % 1000) / 1000;
    }
    writer.finish(length);
    return rec;
}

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
    const Recording rec = makeRecording(movie, minutes * 60);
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
