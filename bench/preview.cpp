// Preview player speed and memory, measured side by side in one run on recordings the bench
// makes itself, written like the recorder writes them (MovieWriterSettings::capture: H.264 in
// fragmented QuickTime, x264 ultrafast/zerolatency) at 60 captures per second, every picture
// new (a page scrolled all along, typing, a window drifting) and the pointer never still, so
// the camera pans all the time and the composer blurs: 2880 x 1800 and 1920 x 1080, each
// written with several keyframe intervals (--gop). The preview composer is the player's:
// default look, 1280 wide, up to 6 blur samples; the engine runs on CLOCK_MONOTONIC, no sound.
// For each source:
//   capture  what a keyframe interval costs the recorder: encode time per picture (append and
//            finish, drawing excluded), bit rate, and luma PSNR of the movie against the
//            pictures drawn (the capture's rate control aims at an average bit rate: more
//            keyframes cost bits where the content leaves room under it, quality where not);
//   decode   baselines: the movie decoded alone as fast as MovieReader goes (frames/s), and
//            one keyframe interval decoded (seek to a keyframe, decode to the last picture
//            before the next; median), with whole-picture and with slice threading: the
//            better of the two is the work a seek can't avoid;
//   play     --play seconds of real-time playback, started --idle seconds (default 1) after
//            the player opened, as a user looks at the first frame before pressing play (0:
//            at once, before the paused player has mapped the memory playing needs): the time
//            from play() to the first frame shown (the pre-roll), then frames shown per second
//            against the 60 due, late and dropped frames (PlaybackStats), cores used (CPU
//            time / wall time);
//   scrub    a drag at 60 seeks per second (1 s of recording per second forwards, the same
//            backwards, 4 s per second forwards): exact frames shown per second, i.e. frames
//            published whose time is one the drag asked for, as a viewer woken by each
//            frameChanged sees them; and how old the request was when its frame showed;
//   seek     random seeks while paused, 100 ms apart: time until the frame for that time is
//            current (p50, p95), against the decode of one keyframe interval timed between
//            them (every fourth seek, after the same 100 ms idle), so that both meet the
//            machine in the same state.
// Memory: peak resident size of a fresh process (this program in its --child mode) playing
// 3 s from five places of a 10-minute 2880 x 1800 recording, against a 10-second one.
// Engine phases and baselines take turns for --repeat rounds; figures are medians.
//
//   bench_preview [--gop 30,60,120] [--only 2880|1920] [--seconds N] [--play N] [--seeks N]
//                 [--repeat N] [--idle S] [--skip-memory] [--work DIR]
// A --work folder that already exists keeps the sources made in it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "media/MovieReader.h"
#include "media/MovieWriter.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "preview/PlaybackEngine.h"
#include "Recordings.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using namespace reelwright;
using bench::peakMemoryOfChild;
using bench::Planes;
using bench::textTexture;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rate = 60;                 // captures and preview frames per second
constexpr std::int64_t previewWidth = 1280;
constexpr int previewBlurSamples = 6;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// Nearest-rank percentile.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t rank = std::size_t(std::ceil(p / 100 * double(v.size())));
    return v[std::min(v.size() - 1, rank ? rank - 1 : 0)];
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- the sources ---------------------------------------------------------------------------

struct Made {
    fs::path events;
    double duration = 0;      // of the movie, as the player is told
    double encodeSeconds = 0;  // append and finish, drawing excluded
    std::int64_t pictures = 0;
    std::uintmax_t bytes = 0;
    double psnr = 0;           // luma, decoded against drawn, over the whole movie
};

/// A recording where every capture is new and the pointer never rests: a page scrolled all
/// along in an editor, typing in bursts at its foot, a second window drifting, a button
/// pressed by each click. Capture `tick` is drawn the same every time, so the movie can be
/// compared with what was drawn.
class Scene {
public:
    Scene(int W, int H, double length)
        : W_(W), H_(H), s_(std::max(8, H * 8 / 1080)), ex_(W * 8 / 100), ey_(H * 10 / 100), ew_(W * 55 / 100),
          eh_(H * 75 / 100), title_(30 * s_ / 8), lineH_(22 * s_ / 8), cellW_(9 * s_ / 8),
          doc_(textTexture(ew_, eh_ * 4, s_, 11)), typed_(textTexture(ew_, lineH_ * 4, s_, 5)) {
        session_.width = W;
        session_.height = H;
        session_.pixelsPerPoint = 1;
        // Typing in the first 2 s of every 4 s.
        std::mt19937 rng(3);
        for (double t = 0.3; t < length; t += 0.06 + double(rng() % 60) / 1000)
            if (std::fmod(t, 4.0) < 2.0) keyTimes_.push_back(t);
        std::vector<KeyEvent> keys;
        for (double t : keyTimes_) keys.push_back({t, rng() % 6 == 0 ? KeyKind::space : KeyKind::regular});
        session_.keys = keys;
        // The pointer sweeps the whole screen on two incommensurate periods, sampled at 120 Hz.
        auto pointer = [&](double t) {
            return std::pair{W * (0.5 + 0.4 * std::sin(2 * M_PI * t / 6.1)), H * (0.5 + 0.36 * std::sin(2 * M_PI * t / 4.3 + 0.7))};
        };
        for (double t = 0; t <= length; t += 1.0 / 120) {
            auto [x, y] = pointer(t);
            session_.cursor.push_back({t, x, y});
        }
        for (double t = 0.9; t < length; t += 1.7) {
            auto [x, y] = pointer(t);
            session_.clicks.push_back({t, x, y});
        }
    }

    const RecordingSession& session() const { return session_; }

    void draw(int tick, const Planes& p) const {
        const int s = s_, ex = ex_, ey = ey_, ew = ew_, eh = eh_, title = title_, W = W_, H = H_;
        const double t = double(tick) / rate;
        p.fill(0, 0, W, H, 70, 150, 115);                             // desktop
        p.fill(ex, ey - title, ew, title, 200, 128, 128);             // editor title bar
        p.blit(doc_, ew, eh * 4, tick * 3 * s / 8, ex, ey, ew, eh);  // 180 lines/s at 1080
        const int typedCount = int(std::upper_bound(keyTimes_.begin(), keyTimes_.end(), t) - keyTimes_.begin());
        const int perLine = ew / cellW_ - 4;
        for (int k = std::max(0, typedCount - 4 * perLine); k < typedCount; ++k) {
            const int line = k / perLine, col = k % perLine;
            const int x = ex + 6 + col * cellW_, y = ey + eh - 4 * lineH_ + (line % 4) * lineH_;
            for (int r = 0; r < 11 * s / 8; ++r)
                std::memcpy(p.y + std::ptrdiff_t(y + r) * p.sy + x,
                            &typed_[std::size_t(r + (line % 4) * lineH_) * ew + 6 + col * cellW_], std::size_t(cellW_));
        }
        const int bx = int(W * (0.55 + 0.1 * std::sin(t * 0.9))), by = int(H * (0.3 + 0.08 * std::cos(t * 0.7)));
        const int bw = W * 28 / 100, bh = H * 40 / 100;
        p.fill(bx, by - title, bw, title, 190, 128, 128);
        p.fill(bx, by, bw, bh, 220, 128, 128);
        for (int r = 0; r < 8; ++r) p.fill(bx + 12, by + 12 + r * 26 * s / 8, bw * 2 / 3, 14 * s / 8, 120, 140, 120);
        bool pressed = false;
        for (const auto& c : session_.clicks) pressed |= t >= c.t && t < c.t + 0.15;
        p.fill(ex + ew - 90 * s / 8, ey - title + 4, 80 * s / 8, title - 8, pressed ? 90 : 150, pressed ? 170 : 140, 110);
    }

private:
    int W_, H_, s_, ex_, ey_, ew_, eh_, title_, lineH_, cellW_;
    std::vector<std::uint8_t> doc_, typed_;
    std::vector<double> keyTimes_;
    RecordingSession session_;
};

/// Luma PSNR of the movie against the pictures drawn, over all pictures (one mean error).
double lumaPsnr(const fs::path& movie, const Scene& scene, int W, int H) {
    std::vector<std::uint8_t> y(std::size_t(W) * H), c(std::size_t(W / 2) * (H / 2));
    const Planes p{y.data(), c.data(), c.data(), W, W / 2, W / 2, W, H};
    MovieReader reader(movie);
    double squared = 0, samples = 0;
    int lastTick = -1;
    while (auto f = reader.next()) {
        const int tick = int(std::lround(f->time * rate));
        if (tick == lastTick) continue;  // the last picture held to the end
        lastTick = tick;
        scene.draw(tick, p);
        const AVFrame* d = f->frame.get();
        for (int r = 0; r < H; ++r) {
            const std::uint8_t* a = d->data[0] + std::ptrdiff_t(r) * d->linesize[0];
            const std::uint8_t* b = y.data() + std::size_t(r) * W;
            std::int64_t sum = 0;
            for (int x = 0; x < W; ++x) sum += (a[x] - b[x]) * (a[x] - b[x]);
            squared += double(sum);
        }
        samples += double(W) * H;
    }
    return 10 * std::log10(255.0 * 255.0 / std::max(1e-9, squared / samples));
}

/// Writes the scene as the recorder would, with keyframe interval `gop` (0: the capture
/// default), and its events.json.
Made makeMovingSource(const fs::path& folder, int W, int H, double length, int gop) {
    fs::create_directories(folder);
    const fs::path movie = folder / "raw.mov";
    MovieWriterSettings ws = MovieWriterSettings::capture(W, H);
    ws.keyframeInterval = gop;
    const Scene scene(W, H, length);
    RecordingSession session = scene.session();
    session.videoURL = fs::absolute(movie);

    Made made;
    {
        MovieWriter writer(movie, ws);
        for (int tick = 0; tick < int(length * rate); ++tick) {
            MovieWriter::Frame f = writer.newFrame();
            scene.draw(tick, {f.data(0), f.data(1), f.data(2), f.stride(0), f.stride(1), f.stride(2), W, H});
            const auto a = Clock::now();
            writer.append(std::move(f), double(tick) / rate);
            made.encodeSeconds += seconds(a, Clock::now());
        }
        const auto a = Clock::now();
        writer.finish(length);
        made.encodeSeconds += seconds(a, Clock::now());
        made.pictures = writer.framesWritten();
    }
    session.save(folder / "events.json");
    made.events = folder / "events.json";
    made.bytes = fs::file_size(movie);
    made.duration = MovieReader::probe(movie).duration;
    made.psnr = lumaPsnr(movie, scene, W, H);
    return made;
}

// ---- baselines -----------------------------------------------------------------------------

/// Every picture's time and whether it is a keyframe, in presentation order.
struct Pictures {
    std::vector<double> times;
    std::vector<bool> key;
};

Pictures scan(const fs::path& movie) {
    Pictures p;
    MovieReader reader(movie);
    while (auto f = reader.next()) {
        p.times.push_back(f->time);
        p.key.push_back(f->frame->key_frame != 0);
    }
    return p;
}

double decodeAllFramesPerSecond(const fs::path& movie) {
    const auto a = Clock::now();
    MovieReader reader(movie);
    long n = 0;
    while (reader.next()) ++n;
    return double(n) / seconds(a, Clock::now());
}

/// Seconds to seek to a keyframe and decode up to the picture before the next, for up to 8
/// intervals spread over the movie (the median). One reader throughout, as a player keeps one.
double decodeOneInterval(const fs::path& movie, const Pictures& pics, MovieReader::Threads threads) {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < pics.key.size(); ++i)
        if (pics.key[i]) keys.push_back(i);
    std::vector<double> times;
    MovieReader reader(movie, threads);
    const std::size_t intervals = keys.size() > 1 ? keys.size() - 1 : 0;
    const std::size_t step = std::max<std::size_t>(1, intervals / 8);
    for (std::size_t k = intervals > 2 ? 1 : 0; k < intervals; k += step) {  // the first is the easy start
        const double last = pics.times[keys[k + 1] - 1];
        const auto a = Clock::now();
        reader.seek(pics.times[keys[k]] + 1e-4);
        while (auto f = reader.next())
            if (f->time >= last - 1e-6) break;
        times.push_back(seconds(a, Clock::now()));
    }
    return median(times);
}

// ---- the engine ----------------------------------------------------------------------------

/// A viewer: woken by each frameChanged (as a queued GUI call would be), it looks at the
/// current frame and notes each new one with the moment it saw it.
class Viewer {
public:
    struct Seen {
        double time;
        std::int64_t index;
        Clock::time_point at;
    };

    PlaybackEngine::Listener listener() {
        return {[this] {
                    {
                        std::lock_guard lock(mutex_);
                        news_ = true;
                    }
                    wake_.notify_one();
                },
                {}};
    }

    void watch(const PlaybackEngine* engine) {
        engine_ = engine;
        thread_ = std::thread([this] { run(); });
    }

    ~Viewer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    std::vector<Seen> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    void run() {
        std::uint64_t last = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return news_ || stop_; });
            if (stop_) return;
            news_ = false;
            lock.unlock();
            const auto frame = engine_->currentFrame();
            const auto at = Clock::now();
            lock.lock();
            if (frame && frame->serial != last) {
                last = frame->serial;
                seen_.push_back({frame->time, frame->index, at});
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool news_ = false, stop_ = false;
    std::vector<Seen> seen_;
    const PlaybackEngine* engine_ = nullptr;
    std::thread thread_;
};

struct Play {
    double shownPerSecond = 0, cores = 0, latePerSecond = 0, droppedPerSecond = 0, decodedPerSecond = 0;
    double startMs = 0;  // from play() to the first frame shown (the pre-roll and one frame interval)
};

Play playback(const fs::path& movie, double duration, std::shared_ptr<const FrameComposer> composer, double idle,
              double length) {
    std::atomic<bool> armed{false};
    std::atomic<Clock::rep> firstShown{0};
    PlaybackEngine::Listener listener;
    listener.frameChanged = [&] {
        Clock::rep none = 0;
        if (armed.load()) firstShown.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    };
    PlaybackEngine engine(movie, duration, rate, std::move(composer), listener);
    engine.waitUntilSettled(30);
    std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    const PlaybackStats before = engine.stats();
    const double cpu0 = cpuSeconds();
    const auto a = Clock::now();
    armed = true;
    engine.play();
    std::this_thread::sleep_for(std::chrono::duration<double>(length));
    const PlaybackStats after = engine.stats();
    const auto b = Clock::now();
    const double wall = seconds(a, b), cpu = cpuSeconds() - cpu0;
    engine.pause();
    const auto shown = firstShown.load() ? Clock::time_point(Clock::duration(firstShown.load())) : b;
    // Frames are due from the first one shown on: the rates count that span.
    const double playing = std::max(seconds(shown, b) + 1.0 / rate, 1e-3);
    return {double(after.presented - before.presented) / playing, cpu / wall,
            double(after.late - before.late) / playing, double(after.dropped - before.dropped) / playing,
            double(after.decoded - before.decoded) / wall, seconds(a, shown) * 1000};
}

struct Sweep {
    const char* name;
    double speed;  // seconds of recording per second of drag
    double wall;   // seconds of drag
};
const Sweep sweeps[] = {{"1x fwd", 1, 5}, {"1x back", -1, 5}, {"4x fwd", 4, 4}};

struct Scrub {
    double exactPerSecond = 0, lagMs = 0;
};

/// One drag: seek(t) every 1/60 s, t moving at `speed`; counts the frames the viewer saw
/// whose time is one the drag asked for, while the drag lasted.
Scrub scrub(PlaybackEngine& engine, Viewer& viewer, double duration, const Sweep& sweep) {
    const double margin = 0.5;
    const double wall = std::min(sweep.wall, (duration - 2 * margin) / std::abs(sweep.speed));
    const double from = sweep.speed > 0 ? margin : duration - margin;
    engine.seek(from);
    engine.waitUntilSettled(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    viewer.take();

    std::vector<std::pair<double, Clock::time_point>> asked;  // time, when
    const auto start = Clock::now();
    for (int k = 0;; ++k) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(k) / rate));
        if (seconds(start, due) >= wall) break;
        std::this_thread::sleep_until(due);
        const double t = from + sweep.speed * double(k) / rate;
        asked.push_back({t, Clock::now()});
        engine.seek(t);
    }
    const auto end = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto seen = viewer.take();

    std::sort(asked.begin(), asked.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<double> lags, exactTimes;
    for (const auto& s : seen) {
        if (s.index != -1 || s.at > end) continue;
        const auto it = std::lower_bound(asked.begin(), asked.end(), s.time - 1e-9,
                                         [](const auto& x, double v) { return x.first < v; });
        if (it == asked.end() || std::abs(it->first - s.time) > 1e-9) continue;
        exactTimes.push_back(s.time);
        lags.push_back(seconds(it->second, s.at) * 1000);
    }
    std::sort(exactTimes.begin(), exactTimes.end());
    const auto distinct = std::unique(exactTimes.begin(), exactTimes.end()) - exactTimes.begin();
    return {double(distinct) / seconds(start, end), median(lags)};
}

struct Seeks {
    double p50Ms = 0, p95Ms = 0, maxMs = 0;
    double intervalMs = 0;  // one keyframe interval decoded, timed between the seeks (median)
    int wrong = 0;
};

/// Random seeks while paused; between every few of them, one keyframe interval decoded alone
/// (slice threading, the better on captures), so that the baseline shares the machine's
/// moment with the seeks: on a shared machine either can run 30 % slower from one minute to
/// the next. Both start after the same 100 ms pause: on a virtual machine, work that starts
/// from idle runs up to 1.4x slower than the same work back to back (the decode table's
/// intervals), for a player and for a plain decoder alike.
Seeks randomSeeks(PlaybackEngine& engine, const fs::path& movie, const Pictures& pics, double duration, int count,
                  unsigned seed) {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < pics.key.size(); ++i)
        if (pics.key[i]) keys.push_back(i);
    MovieReader reader(movie, MovieReader::Threads::slices);
    std::size_t nextInterval = 0;
    std::vector<double> intervals;
    const auto timeOneInterval = [&] {
        if (keys.size() < 2) return;
        const std::size_t k = nextInterval++ % (keys.size() - 1);
        const double last = pics.times[keys[k + 1] - 1];
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto a = Clock::now();
        reader.seek(pics.times[keys[k]] + 1e-4);
        while (auto f = reader.next())
            if (f->time >= last - 1e-6) break;
        intervals.push_back(seconds(a, Clock::now()) * 1000);
    };
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pick(0, duration - 1.0 / rate);
    std::vector<double> ms;
    Seeks r;
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 0) timeOneInterval();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a user's clicks come apart
        const double t = pick(rng);
        const auto a = Clock::now();
        engine.seek(t);
        const bool settled = engine.waitUntilSettled(30);
        ms.push_back(seconds(a, Clock::now()) * 1000);
        const auto frame = engine.currentFrame();
        if (!settled || !frame || std::abs(frame->time - t) > 1e-9) ++r.wrong;
    }
    timeOneInterval();
    r.p50Ms = percentile(ms, 50);
    r.p95Ms = percentile(ms, 95);
    r.maxMs = percentile(ms, 100);
    r.intervalMs = median(intervals);
    return r;
}

// ---- memory --------------------------------------------------------------------------------

/// Plays 3 s from five places of the recording; the parent reads its peak resident size.
int memoryChild(const fs::path& events) {
    try {
        const RecordingSession session = RecordingSession::load(events);
        const double duration = MovieReader::probe(session.videoURL).duration;
        auto composer = std::make_shared<const FrameComposer>(session, RenderSettings{}, CursorArt::fallback(), duration,
                                                              previewWidth, previewBlurSamples);
        PlaybackEngine engine(session.videoURL, duration, rate, composer);
        engine.waitUntilSettled(30);
        for (double place : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            engine.seek(std::max(0.0, (duration - 3.5) * place));
            engine.waitUntilSettled(30);
            engine.play();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            engine.pause();
        }
        return engine.stats().presented > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "playback failed: %s\n", e.what());
        return 1;
    }
}

/// Peak resident size (KiB) of `memoryChild` in a fresh process, so nothing of the bench's
/// own memory counts.
long peakMemoryOfPlayback(const fs::path& events) {
    const char* argv[] = {"bench_preview", "--child", events.c_str(), nullptr};
    return peakMemoryOfChild(argv);
}

// ---- the run -------------------------------------------------------------------------------

struct Row {
    int width = 0, height = 0, gop = 0;
    Made made;
    double keyframeSpacing = 0;  // pictures per keyframe, as written
    double decodeFps = 0, intervalMs = 0, intervalFramesMs = 0, intervalSlicesMs = 0;
    Play play;
    Scrub scrubs[std::size(sweeps)];
    Seeks seeks;
};

std::vector<int> parseList(const std::string& text) {
    std::vector<int> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(std::stoi(item));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (argc == 3 && std::string(argv[1]) == "--child") return bench::reportPeak(memoryChild(argv[2]));
    std::vector<int> gops = {30, 60, 120};
    std::string only;
    double length = 20, playLength = 15;
    int seekCount = 40, repeats = 1;
    double idle = 1;
    bool memory = true;
    fs::path work = fs::temp_directory_path() / "reelwright-bench-preview";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--gop" && i + 1 < argc) gops = parseList(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--seconds" && i + 1 < argc) length = std::max(4.0, std::stod(argv[++i]));
        else if (a == "--play" && i + 1 < argc) playLength = std::stod(argv[++i]);
        else if (a == "--seeks" && i + 1 < argc) seekCount = std::max(1, std::atoi(argv[++i]));
        else if (a == "--repeat" && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
        else if (a == "--idle" && i + 1 < argc) idle = std::max(0.0, std::stod(argv[++i]));
        else if (a == "--skip-memory") memory = false;
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_preview [--gop 30,60,120] [--only 2880|1920] [--seconds N] [--play N] "
                                 "[--seeks N] [--repeat N] [--idle S] [--skip-memory] [--work DIR]\n");
            return 2;
        }
    }
    playLength = std::min(playLength, length - 1);
    const bool madeWork = fs::create_directories(work);  // a folder given by the user stays
    std::printf("machine: %u hardware threads, load average %s at the start\n", std::thread::hardware_concurrency(),
                loadAverage().c_str());
    std::printf("sources: %.0f s, %d captures/s, every picture new, pointer always moving; capture settings "
                "(fragmented QuickTime, x264 ultrafast zerolatency, max(10 Mbit/s, w x h x 6)); keyframe every",
                length, rate);
    for (int g : gops) std::printf(" %d", g);
    std::printf(" pictures\npreview: composer %lld wide, up to %d blur samples, default look; CLOCK_MONOTONIC, no "
                "sound; played %.1f s after opening, for %.0f s; %d random seeks, %d round(s), medians\n\n",
                static_cast<long long>(previewWidth), previewBlurSamples, idle, playLength, seekCount, repeats);
    std::fflush(stdout);

    std::vector<Row> rows;
    for (const auto& [W, H] : {std::pair{2880, 1800}, std::pair{1920, 1080}}) {
        if (!only.empty() && only != std::to_string(W)) continue;
        for (int gop : gops) {
            Row row;
            row.width = W;
            row.height = H;
            row.gop = gop;
            const fs::path folder = work / (std::to_string(W) + "-gop" + std::to_string(gop));
            std::fprintf(stderr, "%dx%d gop %d: making the source\n", W, H, gop);
            row.made = makeMovingSource(folder, W, H, length, gop);
            const fs::path movie = folder / "raw.mov";
            const Pictures pics = scan(movie);
            row.keyframeSpacing = double(pics.key.size()) / double(std::max<long>(1, std::count(pics.key.begin(), pics.key.end(), true)));

            const RecordingSession session = RecordingSession::load(row.made.events);
            const auto composer = std::make_shared<const FrameComposer>(
                session, RenderSettings{}, CursorArt::fallback(), row.made.duration, previewWidth, previewBlurSamples);

            std::vector<double> decodeFps, intervalMs, intervalFramesMs, intervalSlicesMs, shown, cores, late, dropped, decoded, starts, p50, p95,
                maxMs, seekIntervals;
            std::vector<double> exact[std::size(sweeps)], lag[std::size(sweeps)];
            int wrong = 0;
            for (int round = 0; round < repeats; ++round) {
                std::fprintf(stderr, "  round %d: baselines (load %s)\n", round + 1, loadAverage().c_str());
                decodeFps.push_back(decodeAllFramesPerSecond(movie));
                // A seek's floor: the better of whole-picture and slice threading.
                const double frames = decodeOneInterval(movie, pics, MovieReader::Threads::frames);
                const double slices = decodeOneInterval(movie, pics, MovieReader::Threads::slices);
                intervalMs.push_back(std::min(frames, slices) * 1000);
                intervalFramesMs.push_back(frames * 1000);
                intervalSlicesMs.push_back(slices * 1000);

                std::fprintf(stderr, "  round %d: playing\n", round + 1);
                const Play play = playback(movie, row.made.duration, composer, idle, playLength);
                shown.push_back(play.shownPerSecond);
                starts.push_back(play.startMs);
                cores.push_back(play.cores);
                late.push_back(play.latePerSecond);
                dropped.push_back(play.droppedPerSecond);
                decoded.push_back(play.decodedPerSecond);

                std::fprintf(stderr, "  round %d: scrubbing and seeking\n", round + 1);
                Viewer viewer;
                PlaybackEngine engine(movie, row.made.duration, rate, composer, viewer.listener());
                viewer.watch(&engine);
                engine.waitUntilSettled(30);
                for (std::size_t k = 0; k < std::size(sweeps); ++k) {
                    const Scrub s = scrub(engine, viewer, row.made.duration, sweeps[k]);
                    exact[k].push_back(s.exactPerSecond);
                    lag[k].push_back(s.lagMs);
                }
                const Seeks s = randomSeeks(engine, movie, pics, row.made.duration, seekCount, 7 + unsigned(round));
                seekIntervals.push_back(s.intervalMs);
                p50.push_back(s.p50Ms);
                p95.push_back(s.p95Ms);
                maxMs.push_back(s.maxMs);
                wrong += s.wrong;
            }
            row.decodeFps = median(decodeFps);
            row.intervalMs = median(intervalMs);
            row.intervalFramesMs = median(intervalFramesMs);
            row.intervalSlicesMs = median(intervalSlicesMs);
            row.play = {median(shown), median(cores), median(late), median(dropped), median(decoded), median(starts)};
            for (std::size_t k = 0; k < std::size(sweeps); ++k) row.scrubs[k] = {median(exact[k]), median(lag[k])};
            row.seeks = {median(p50), median(p95), median(maxMs), median(seekIntervals), wrong};
            rows.push_back(row);
            if (madeWork) fs::remove_all(folder);
        }
    }

    std::printf("capture and decoding (baselines)\n");
    std::printf("(1 GOP: one keyframe interval decoded after a seek, whole-picture / slice threading, ms)\n");
    std::printf("%-10s %4s | %9s %7s %8s %9s | %10s %8s %15s\n", "size", "gop", "encode ms", "Mbit/s", "PSNR-Y",
                "pics/key", "decode f/s", "x 60 f/s", "1 GOP fr / sl");
    for (const Row& r : rows)
        std::printf("%4dx%-5d %4d | %9.2f %7.1f %8.2f %9.1f | %10.0f %8.2f %7.1f / %5.1f\n", r.width, r.height, r.gop,
                    r.made.encodeSeconds * 1000 / double(r.made.pictures), double(r.made.bytes) * 8 / r.made.duration / 1e6,
                    r.made.psnr, r.keyframeSpacing, r.decodeFps, r.decodeFps / rate, r.intervalFramesMs, r.intervalSlicesMs);

    std::printf("\nplayback (%.0f s real time)\n", playLength);
    std::printf("(CPU ms/f: CPU time per frame shown; unlike drops, it barely moves when other work shares the machine)\n");
    std::printf("(start ms: from pressing play to the first frame shown; the rates count from that frame on)\n");
    std::printf("%-10s %4s | %8s %8s %6s %7s %9s %9s %6s %8s\n", "size", "gop", "start ms", "shown/s", "/ 60", "late/s",
                "dropped/s", "decoded/s", "cores", "CPU ms/f");
    for (const Row& r : rows)
        std::printf("%4dx%-5d %4d | %8.0f %8.1f %6.2f %7.1f %9.1f %9.1f %6.2f %8.1f\n", r.width, r.height, r.gop,
                    r.play.startMs, r.play.shownPerSecond, r.play.shownPerSecond / rate, r.play.latePerSecond,
                    r.play.droppedPerSecond, r.play.decodedPerSecond, r.play.cores,
                    r.play.cores * 1000 / r.play.shownPerSecond);

    std::printf("\nscrubbing: exact frames shown per second of 60 asked (median age of the request when shown, ms); "
                "target >= 20/s\n");
    std::printf("%-10s %4s |", "size", "gop");
    for (const Sweep& s : sweeps) std::printf(" %18s", s.name);
    std::printf("\n");
    for (const Row& r : rows) {
        std::printf("%4dx%-5d %4d |", r.width, r.height, r.gop);
        for (const Scrub& s : r.scrubs) std::printf("   %6.1f/s (%5.0f)", s.exactPerSecond, s.lagMs);
        std::printf("\n");
    }

    std::printf("\nrandom seeks while paused (%d, 100 ms apart): time until the frame is current; target p95 <= 1 GOP decode "
                "(slice threading, timed between the seeks, also after 100 ms idle)\n",
                seekCount);
    std::printf("%-10s %4s | %8s %8s %8s %9s | %9s %7s\n", "size", "gop", "p50 ms", "p95 ms", "max ms", "1 GOP ms",
                "p95/GOP", "wrong");
    for (const Row& r : rows)
        std::printf("%4dx%-5d %4d | %8.1f %8.1f %8.1f %9.1f | %9.2f %7d\n", r.width, r.height, r.gop, r.seeks.p50Ms,
                    r.seeks.p95Ms, r.seeks.maxMs, r.seeks.intervalMs, r.seeks.p95Ms / r.seeks.intervalMs, r.seeks.wrong);
    std::fflush(stdout);

    if (memory) {
        std::printf("\nmemory: peak resident size of a fresh process playing 3 s from 5 places (2880x1800 capture, "
                    "a change every 2.5 s, pointer always moving); target < 440 MiB\n");
        std::fflush(stdout);
        const fs::path shortEvents = bench::makeLongSource(work / "m10s", 10, 2880, 1800);
        const fs::path longEvents = bench::makeLongSource(work / "m10min", 600, 2880, 1800);
        const long shortPeak = peakMemoryOfPlayback(shortEvents);
        const long longPeak = peakMemoryOfPlayback(longEvents);
        std::printf("  10 s: %ld MiB   10 min: %ld MiB   ratio %.2f\n", shortPeak / 1024, longPeak / 1024,
                    double(longPeak) / double(shortPeak));
        if (madeWork) {
            fs::remove_all(work / "m10s");
            fs::remove_all(work / "m10min");
        }
    }
    std::printf("\nload average %s at the end\n", loadAverage().c_str());
    if (madeWork) fs::remove_all(work);
    return 0;
}
