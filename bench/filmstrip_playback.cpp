// The timeline's filmstrip of a 10-minute 2880 x 1800 recording: how long it takes to be
// ready, and what making it costs the preview playing meanwhile. The recording is made once
// (kept in --work): a page of text scrolling over the whole screen, 5 pictures a second, a
// keyframe every 2 s as the recorder writes them (a capture at 60 a second has its keyframes
// 2 s apart too; the strip decodes only those).
//   strip alone   FilmstripMaker::make at the lowest priority (as the editor makes it)
//   playing       the preview playing 12 s at 60 fps (1280 wide, 6 blur samples) alone
//   playing+strip the same playback while the strip is made from scratch beside it
// Rounds alternate playing and playing+strip (--repeat, default 3); figures are medians.
// Targets: the strip ready within 10 s; no more dropped or late frames than playing alone.
//
//   bench_filmstrip_playback [--work DIR] [--repeat N]
// Run pinned like CI: taskset -c 11,12 build/bench/bench_filmstrip_playback

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "filmstrip/FilmstripMaker.h"
#include "media/MovieReader.h"
#include "media/MovieWriter.h"
#include "preview/PlaybackEngine.h"
#include "Recordings.h"

namespace fs = std::filesystem;
using namespace reelwright;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 2880, H = 1800;
constexpr double length = 600;
constexpr int rate = 5;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string loadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    char buf[64] = {};
    if (f) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string s(buf);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

fs::path makeRecording(const fs::path& folder) {
    const fs::path movie = folder / "raw.mov";
    if (fs::exists(folder / "events.json")) return movie;
    fs::create_directories(folder);
    MovieWriterSettings ws = MovieWriterSettings::capture(W, H);
    ws.keyframeInterval = 2 * rate;
    const auto doc = bench::textTexture(W, 2 * H, 16, 7);
    {
        MovieWriter writer(movie, ws);
        for (int tick = 0; tick < int(length * rate); ++tick) {
            MovieWriter::Frame f = writer.newFrame();
            const bench::Planes p{f.data(0), f.data(1), f.data(2), f.stride(0), f.stride(1), f.stride(2), W, H};
            p.blit(doc, W, 2 * H, tick * 24, 0, 0, W, H);
            writer.append(std::move(f), double(tick) / rate);
        }
        writer.finish(length);
    }
    RecordingSession session;
    session.videoURL = fs::absolute(movie);
    session.width = W;
    session.height = H;
    session.pixelsPerPoint = 2;
    session.keys = std::vector<KeyEvent>{};
    for (double t = 0; t <= length; t += 1.0 / 120)
        session.cursor.push_back({t, W * (0.5 + 0.4 * std::sin(t / 1.3)), H * (0.5 + 0.35 * std::cos(t / 0.9))});
    for (double t = 1; t < length; t += 3) session.clicks.push_back({t, W / 2.0, H / 2.0});
    session.save(folder / "events.json");
    return movie;
}

struct Strip {
    double seconds = 0;
    std::size_t pictures = 0;
};

Strip makeStrip(const fs::path& movie) {
    Strip strip;
    std::thread worker([&] {
        FilmstripMaker::yieldToEverything();
        const std::atomic<bool> cancel{false};
        const auto a = Clock::now();
        const auto made = FilmstripMaker::make(movie, {}, cancel);
        strip.seconds = seconds(a, Clock::now());
        strip.pictures = made ? made->count() : 0;
    });
    worker.join();
    return strip;
}

struct Play {
    double shownPerSecond = 0, late = 0, dropped = 0;
    Strip strip;
};

/// 12 s of playback from 30 s on; with `strip`, a strip is made beside it from the start
/// (and the playback lasts at least until it is ready).
Play play(const fs::path& movie, const std::shared_ptr<const FrameComposer>& composer, bool strip) {
    PlaybackEngine engine(movie, length, 60, composer);
    engine.seek(30);
    engine.waitUntilSettled(30);
    const PlaybackStats before = engine.stats();
    const auto a = Clock::now();
    engine.play();
    Play result;
    std::thread maker;
    std::atomic<bool> done{!strip};
    if (strip) maker = std::thread([&] {
        result.strip = makeStrip(movie);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(12));
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const PlaybackStats after = engine.stats();
    const double wall = seconds(a, Clock::now());
    engine.pause();
    if (maker.joinable()) maker.join();
    result.shownPerSecond = double(after.presented - before.presented) / wall;
    result.late = double(after.late - before.late);
    result.dropped = double(after.dropped - before.dropped);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    fs::path work = fs::temp_directory_path() / "reelwright-bench-filmstrip";
    int repeats = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--work" && i + 1 < argc) work = argv[++i];
        else if (a == "--repeat" && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_filmstrip_playback [--work DIR] [--repeat N]\n");
            return 2;
        }
    }
    const auto madeAt = Clock::now();
    const fs::path movie = makeRecording(work / "m10min");
    std::printf("recording: %dx%d, %.0f s, %d pictures a second, keyframes every 2 s (made or found in %.0f s)\n", W, H,
                MovieReader::probe(movie).duration, rate, seconds(madeAt, Clock::now()));
    std::printf("machine: %u hardware threads visible; load average %s at the start\n",
                std::thread::hardware_concurrency(), loadAverage().c_str());
    std::fflush(stdout);

    const RecordingSession session = RecordingSession::load(work / "m10min" / "events.json");
    const auto composer = std::make_shared<const FrameComposer>(session, RenderSettings{}, CursorArt::fallback(), length,
                                                                1280, 6);
    std::vector<double> alone, shownAlone, lateAlone, droppedAlone, withStrip, shownWith, lateWith, droppedWith;
    std::size_t pictures = 0;
    for (int round = 0; round < repeats; ++round) {
        const Strip s = makeStrip(movie);
        alone.push_back(s.seconds);
        pictures = s.pictures;
        const Play p = play(movie, composer, false);
        shownAlone.push_back(p.shownPerSecond);
        lateAlone.push_back(p.late);
        droppedAlone.push_back(p.dropped);
        const Play q = play(movie, composer, true);
        withStrip.push_back(q.strip.seconds);
        shownWith.push_back(q.shownPerSecond);
        lateWith.push_back(q.late);
        droppedWith.push_back(q.dropped);
        std::printf("  round %d: strip alone %.2f s; playing %.1f/s late %.0f dropped %.0f; playing+strip %.1f/s late %.0f "
                    "dropped %.0f, strip %.2f s\n",
                    round + 1, s.seconds, p.shownPerSecond, p.late, p.dropped, q.shownPerSecond, q.late, q.dropped,
                    q.strip.seconds);
        std::fflush(stdout);
    }
    std::printf("\n%-16s %10s %10s %8s %8s\n", "case", "strip s", "shown/s", "late", "dropped");
    std::printf("%-16s %10.2f %10s %8s %8s\n", "strip alone", median(alone), "-", "-", "-");
    std::printf("%-16s %10s %10.1f %8.0f %8.0f\n", "playing", "-", median(shownAlone), median(lateAlone), median(droppedAlone));
    std::printf("%-16s %10.2f %10.1f %8.0f %8.0f\n", "playing+strip", median(withStrip), median(shownWith),
                median(lateWith), median(droppedWith));
    std::printf("pictures in the strip: %zu; targets: strip within 10 s (%s), no more dropped frames than playing alone "
                "(%s); load average %s at the end\n",
                pictures, median(withStrip) <= 10 ? "met" : "NOT met",
                median(droppedWith) <= median(droppedAlone) ? "met" : "NOT met", loadAverage().c_str());
    return 0;
}
