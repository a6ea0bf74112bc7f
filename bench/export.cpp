// Export speed, quality and memory, measured side by side in one run on recordings the bench
// makes itself (20 s at 60 captures per second, written like the recorder writes them:
// H.264 in fragmented QuickTime, only changed pictures):
//   a  typical screen work, 1920 x 1080: typing, a window dragged, a page scrolled, pointer
//      pans and clicks;
//   b  the worst case, 1920 x 1080: dense text scrolling over the whole screen, every picture new;
//   c  the typical recording at 2880 x 1800.
// For each source:
//   export  Renderer::render with the default settings (1920 wide, 60 fps, 16 blur
//           sub-frames, sounds on);
//   floor   decoding the source alone + encoding the export's frames, composed beforehand and
//           held in memory, with the export's encoder settings (the media work no export avoids);
//   compose the export's frames composed alone (one after another, into memory), for scale;
//   peer    the ffmpeg tool doing a static composition (scale to the inner size, pad onto a
//           solid canvas, 60 fps) with the same encoder settings.
// Export, floor and peer take turns for --repeat rounds (default 3); figures are medians,
// ratios the median of each round's ratio, so a shared machine's slow spells cancel out.
// Presets (sources a and b): the held composed frames encoded with several x264 presets:
// encode speed and SSIM against the uncompressed composed frames (ffmpeg's ssim filter).
// Memory: peak resident size of a 10-minute export against a 10-second one (child processes).
// --hour, instead of all the above: a 1-hour recording against a 1-minute one, both 640 x 400
// (still pictures changing every 2.5 s, pointer at 120 Hz, a click every 5 s, typing bursts),
// exported 640 wide at 10 fps (an hour at 60 fps takes an hour on two cores; what grows with
// the length is the same): peak resident size and wall time side by side; flat memory is a
// ratio of 1.
//
// --formats, instead of all the above: source a exported in each format at 1080p (MP4 H.264
// at each quality and HEVC, WebM VP9 and AV1, GIF at its standard and high widths, 15 fps), each against its
// own floor (decoding the source + encoding the composed frames, held in memory, with the
// format's writer) and against the ffmpeg tool's static composition (scale + pad) with the
// same encoder settings; SSIM beside each: the export's and the floor's against the composed
// frames, the peer's against its own composition uncompressed.
//
//   bench_export [--only a|b|c] [--skip-presets] [--skip-memory] [--memory-width N] [--work DIR] [--repeat N]
//   bench_export --hour [--work DIR]
//   bench_export --formats [--only FORMAT] [--work DIR] [--repeat N]   (FORMAT: mp4, h264, webm, gif ...)
// A --work folder that already exists keeps the sources and exports made in it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "render/FrameSelector.h"
#include "media/ExportFormats.h"
#include "media/ExportWriter.h"
#include "media/MovieReader.h"
#include "media/MovieWriter.h"
#include "render/ExportChoices.h"
#include "render/Renderer.h"
#include "Recordings.h"

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using namespace reelwright;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double timed(const std::function<void()>& f) {
    const auto a = Clock::now();
    f();
    return seconds(a, Clock::now());
}

using bench::makeLongSource;
using bench::peakMemoryOfChild;
using bench::Planes;
using bench::probedDuration;
using bench::shellQuoted;
using bench::textTexture;

struct Source {
    std::string name;
    int width, height;
    bool dense;
};

/// Writes the source movie and its events.json; returns the events path.
fs::path makeSource(const Source& src, const fs::path& folder) {
    fs::create_directories(folder);
    const int W = src.width, H = src.height;
    const int s = std::max(8, H * 8 / 1080);  // drawing scale: 8 at 1080 lines
    constexpr double length = 20.0, rate = 60.0;
    const fs::path movie = folder / "raw.mov";

    MovieWriter writer(movie, MovieWriterSettings::capture(W, H));

    RecordingSession session;
    session.videoURL = fs::absolute(movie);
    session.width = W;
    session.height = H;
    session.pixelsPerPoint = 1;
    std::vector<KeyEvent> keys;

    // Editor window and documents.
    const int ex = W * 8 / 100, ey = H * 10 / 100, ew = W * 55 / 100, eh = H * 75 / 100, title = 30 * s / 8;
    const auto doc = textTexture(src.dense ? W : ew, src.dense ? H * 3 : eh * 4, s, 11);
    const int docW = src.dense ? W : ew, docH = src.dense ? H * 3 : eh * 4;
    // Typing: a line of glyphs growing at the caret.
    const auto typed = textTexture(ew, 22 * s / 8 * 4, s, 5);
    const int lineH = 22 * s / 8;

    std::mt19937 rng(3);
    std::vector<double> keyTimes;
    for (double t = 0.8; t < 6.0; t += 0.06 + double(rng() % 60) / 1000) keyTimes.push_back(t);
    for (double t = 15.6; t < 18.0; t += 0.06 + double(rng() % 60) / 1000) keyTimes.push_back(t);
    for (double t : keyTimes) keys.push_back({t, rng() % 6 == 0 ? KeyKind::space : KeyKind::regular});
    session.keys = keys;

    // Pointer path (pixels), sampled at 120 Hz.
    struct Way {
        double t, x, y;
    };
    const std::vector<Way> way = {
        {0, W * 0.8, H * 0.8},      {0.7, ex + ew * 0.3, ey + eh * 0.2}, {6.0, ex + ew * 0.35, ey + eh * 0.25},
        {6.3, W * 0.75, H * 0.3},   {9.0, W * 0.45, H * 0.4},            {9.5, ex + ew * 0.5, ey + eh * 0.5},
        {13.0, ex + ew * 0.5, ey + eh * 0.55}, {14.0, W * 0.9, H * 0.15}, {15.0, W * 0.2, H * 0.85},
        {15.5, ex + ew * 0.3, ey + eh * 0.3},  {18.2, ex + ew * 0.4, ey + eh * 0.3}, {19.0, W * 0.6, H * 0.6},
        {20.0, W * 0.62, H * 0.62}};
    auto pointer = [&](double t) {
        for (std::size_t i = 1; i < way.size(); ++i)
            if (t <= way[i].t) {
                double u = (t - way[i - 1].t) / (way[i].t - way[i - 1].t);
                u = u * u * (3 - 2 * u);
                return std::pair{way[i - 1].x + (way[i].x - way[i - 1].x) * u, way[i - 1].y + (way[i].y - way[i - 1].y) * u};
            }
        return std::pair{way.back().x, way.back().y};
    };
    for (double t = 0; t <= length; t += 1.0 / 120) {
        auto [x, y] = pointer(t);
        session.cursor.push_back({t, x, y});
    }
    for (double t : {0.75, 6.3, 9.5, 14.0, 15.0, 15.5, 18.9}) {
        auto [x, y] = pointer(t);
        session.clicks.push_back({t, x, y});
    }

    std::vector<std::uint8_t> lastSig;
    int scrollAt = 0;
    for (int tick = 0; tick < int(length * rate); ++tick) {
        const double t = tick / rate;
        MovieWriter::Frame f = writer.newFrame();
        Planes p{f.data(0), f.data(1), f.data(2), f.stride(0), f.stride(1), f.stride(2), W, H};
        bool changed = tick == 0;
        if (src.dense) {
            p.blit(doc, docW, docH, tick * 4 * s / 8, 0, 0, W, H);  // every picture scrolls
            changed = true;
        } else {
            p.fill(0, 0, W, H, 70, 150, 115);                         // desktop
            p.fill(ex, ey - title, ew, title, 200, 128, 128);         // editor title bar
            const bool scrolling = t >= 9.0 && t < 13.0;
            if (scrolling) scrollAt += 6 * s / 8;
            p.blit(doc, docW, docH, scrollAt, ex, ey, ew, eh);
            // Typed text so far, on the last visible lines.
            const int typedCount = int(std::count_if(keyTimes.begin(), keyTimes.end(), [&](double k) { return k <= t; }));
            const int perLine = ew / (9 * s / 8) - 4;
            for (int k = 0; k < typedCount; ++k) {
                const int line = k / perLine, col = k % perLine;
                const int x = ex + 6 + col * (9 * s / 8), y = ey + eh - 4 * lineH + (line % 4) * lineH;
                for (int r = 0; r < 11 * s / 8; ++r)
                    std::memcpy(p.y + std::ptrdiff_t(y + r) * p.sy + x, &typed[std::size_t(r + (line % 4) * lineH) * ew + 6 + col * (9 * s / 8)],
                                std::size_t(9 * s / 8));
            }
            // A second window dragged across between 6.3 and 9 s.
            double wx = W * 0.66;
            if (t >= 6.3) wx = W * 0.66 - (std::min(t, 9.0) - 6.3) / 2.7 * W * 0.3;
            const int bx = int(wx), by = H * 25 / 100, bw = W * 28 / 100, bh = H * 40 / 100;
            p.fill(bx, by - title, bw, title, 190, 128, 128);
            p.fill(bx, by, bw, bh, 220, 128, 128);
            for (int r = 0; r < 8; ++r) p.fill(bx + 12, by + 12 + r * 26 * s / 8, bw * 2 / 3, 14 * s / 8, 120, 140, 120);
            // Clicks press a button in the editor's title bar for 0.15 s.
            bool pressed = false;
            for (const auto& c : session.clicks) pressed |= t >= c.t && t < c.t + 0.15;
            p.fill(ex + ew - 90 * s / 8, ey - title + 4, 80 * s / 8, title - 8, pressed ? 90 : 150, pressed ? 170 : 140, 110);
            // Only changed pictures are written: compare a signature of what moved.
            std::vector<std::uint8_t> sig = {std::uint8_t(typedCount & 255), std::uint8_t(typedCount >> 8),
                                             std::uint8_t(bx & 255), std::uint8_t(bx >> 8), std::uint8_t(pressed),
                                             std::uint8_t(scrollAt & 255), std::uint8_t(scrollAt >> 8)};
            changed |= sig != lastSig;
            lastSig = sig;
        }
        if (changed) writer.append(std::move(f), t);
    }
    writer.finish(length);
    session.save(folder / "events.json");
    return folder / "events.json";
}

// ---- measurements -------------------------------------------------------------------------

struct Held {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> frames;  // packed Y, U, V
};

/// The export's frames, composed exactly as the renderer composes them, kept in memory.
Held composeAll(const RecordingSession& session, const RenderSettings& settings) {
    MovieReader reader(session.videoURL);
    const double duration = reader.duration();
    const FrameComposer composer(session, settings, CursorArt::fallback(), duration, settings.outputWidth, 16);
    const IntRect canvas = composer.canvas();
    Held held;
    held.width = int(canvas.width);
    held.height = int(canvas.height);
    const std::size_t ySize = std::size_t(held.width) * held.height, cSize = ySize / 4;
    FrameSelector selector([&] { return reader.next(); });
    const std::int64_t n = Renderer::frameCount(duration, settings.fps);
    held.frames.reserve(std::size_t(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = double(i) / double(settings.fps);
        const VideoFrame* src = selector.at(t);
        std::vector<std::uint8_t> buf(ySize + 2 * cSize);
        composer.renderYUV420(imageOf(*src), t,
                              {{buf.data(), buf.data() + ySize, buf.data() + ySize + cSize},
                               {held.width, held.width / 2, held.width / 2}});
        held.frames.push_back(std::move(buf));
    }
    return held;
}

double encodeHeld(const Held& held, const fs::path& out, const std::string& preset) {
    return timed([&] {
        MovieWriterSettings ws = MovieWriterSettings::constantRate(held.width, held.height, 60);
        ws.preset = preset;
        MovieWriter writer(out, ws);
        const std::size_t ySize = std::size_t(held.width) * held.height, cSize = ySize / 4;
        for (std::size_t i = 0; i < held.frames.size(); ++i) {
            MovieWriter::Frame f = writer.newFrame();
            const std::uint8_t* src = held.frames[i].data();
            for (int r = 0; r < held.height; ++r) std::memcpy(f.data(0) + std::ptrdiff_t(r) * f.stride(0), src + std::size_t(r) * held.width, std::size_t(held.width));
            for (int r = 0; r < held.height / 2; ++r) {
                std::memcpy(f.data(1) + std::ptrdiff_t(r) * f.stride(1), src + ySize + std::size_t(r) * held.width / 2, std::size_t(held.width / 2));
                std::memcpy(f.data(2) + std::ptrdiff_t(r) * f.stride(2), src + ySize + cSize + std::size_t(r) * held.width / 2, std::size_t(held.width / 2));
            }
            writer.append(std::move(f), double(i) / 60.0);
        }
        writer.finish();
    });
}

double decodeAll(const fs::path& movie) {
    return timed([&] {
        MovieReader reader(movie);
        while (reader.next()) {
        }
    });
}

/// SSIM ("All") of an encoded movie against the held frames, by ffmpeg's ssim filter.
double ssimAgainst(const Held& held, const fs::path& encoded) {
    const std::string cmd = "ffmpeg -v info -nostats -i " + shellQuoted(encoded.string()) +
                            " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(held.width) + "x" +
                            std::to_string(held.height) + " -r 60 -i pipe:0 -lavfi '[0:v][1:v]ssim' -f null - 2>&1 >/dev/null | grep -o 'All:[0-9.]*' > " +
                            shellQuoted(encoded.string() + ".ssim");
    FILE* pipe = popen(cmd.c_str(), "w");
    if (!pipe) return -1;
    for (const auto& f : held.frames) fwrite(f.data(), 1, f.size(), pipe);
    pclose(pipe);
    std::ifstream in(encoded.string() + ".ssim");
    std::string text;
    in >> text;
    fs::remove(encoded.string() + ".ssim");
    return text.size() > 4 ? std::stod(text.substr(4)) : -1;
}

/// ffmpeg doing a static composition of the source with our encoder settings.
double peer(const RecordingSession& session, const Held& held, const fs::path& out) {
    const FrameComposer composer(session, RenderSettings{}, CursorArt::fallback(), 20.0, 1920, 16);
    const IntRect in = composer.inner();
    const int top = int(held.height - in.y - in.height);
    const std::string cmd = "ffmpeg -v error -y -i " + shellQuoted(session.videoURL.string()) + " -vf 'fps=60,scale=" +
                            std::to_string(in.width) + ":" + std::to_string(in.height) + ",pad=" + std::to_string(held.width) +
                            ":" + std::to_string(held.height) + ":" + std::to_string(in.x) + ":" + std::to_string(top) +
                            ":color=0x7048c0' -c:v libx264 -preset " + std::string(Renderer::defaultPreset) + " -profile:v high -b:v 20M -pix_fmt yuv420p "
                            "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -an " + shellQuoted(out.string());
    return timed([&] {
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "peer command failed\n");
    });
}

/// Peak resident size (KiB) of an export run in a fresh process (this program started
/// again in its child mode), so nothing of the bench's own memory is counted.
long peakMemoryOfExport(const fs::path& events, const fs::path& out, std::int64_t width,
                        std::int64_t fps = RenderSettings{}.fps) {
    const std::string widthText = std::to_string(width), fpsText = std::to_string(fps);
    const char* argv[] = {"bench_export", "--export-child", events.c_str(), out.c_str(), widthText.c_str(), fpsText.c_str(), nullptr};
    return peakMemoryOfChild(argv);
}

int exportChild(const fs::path& events, const fs::path& out, std::int64_t width, std::int64_t fps) {
    try {
        RenderSettings settings;
        settings.outputWidth = width;
        settings.fps = fps;
        Renderer(RecordingSession::load(events), settings, CursorArt::fallback()).render(out, nullptr);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export failed: %s\n", e.what());
        return 1;
    }
}

/// Peak resident size (KiB) of a fresh process that only reads the recording's description.
long peakMemoryOfLoad(const fs::path& events) {
    const char* argv[] = {"bench_export", "--load-child", events.c_str(), nullptr};
    return peakMemoryOfChild(argv);
}

/// A 1-minute and a 1-hour recording exported in fresh processes, side by side.
int hourMemory(const fs::path& work) {
    constexpr int W = 640, H = 400, fps = 10;
    std::printf("memory over length: peak resident size of an export (fresh process, %dx%d source, 640 wide, "
                "%d fps, sounds on)\n", W, H, fps);
    std::printf("%-7s %10s %9s %9s %10s %10s %9s | %9s\n", "length", "samples", "clicks", "keys", "peak MiB",
                "load MiB", "wall", "x real");
    struct Run {
        long peak, load;
        double wall;
    };
    std::vector<Run> runs;
    for (const double length : {60.0, 3600.0}) {
        const fs::path folder = work / (length < 3600 ? "hour-1min" : "hour-60min");
        const fs::path events = makeLongSource(folder, length, W, H);
        // Typing bursts, so the keyboard sounds are mixed all along too.
        RecordingSession session = RecordingSession::load(events);
        std::vector<KeyEvent> keys;
        for (double burst = 2; burst < length; burst += 20)
            for (int k = 0; k < 15; ++k) keys.push_back({burst + k * 0.11, k % 5 == 4 ? KeyKind::space : KeyKind::regular});
        session.keys = keys;
        session.save(events);
        const auto a = Clock::now();
        const long peak = peakMemoryOfExport(events, folder / "out.mp4", W, fps);
        const double wall = seconds(a, Clock::now());
        const double out = probedDuration(folder / "out.mp4");
        // Reading events.json alone, for what of the peak comes before any frame is made.
        const long load = peakMemoryOfLoad(events);
        runs.push_back({peak, load, wall});
        std::printf("%5.0f m %10zu %9zu %9zu %10.1f %10.1f %8.1fs | %9.2f   (export lasts %.1f s)\n", length / 60,
                    session.cursor.size(), session.clicks.size(), keys.size(), peak / 1024.0, load / 1024.0, wall,
                    length / wall, out);
        std::fflush(stdout);
    }
    std::printf("1 h / 1 min: peak memory %.2fx (reading events.json alone %.2fx), wall time %.1fx (60x is linear)\n",
                double(runs[1].peak) / double(runs[0].peak), double(runs[1].load) / double(runs[0].load),
                runs[1].wall / runs[0].wall);
    return runs[0].peak > 0 && runs[1].peak > 0 && runs[0].load > 0 && runs[1].load > 0 ? 0 : 1;
}

}  // namespace

// ---- formats ------------------------------------------------------------------------------

/// The frames an export in `choices` writes, composed as the renderer composes them, at its
/// frame and rate, kept in memory.
Held composeFor(const RecordingSession& session, const ExportChoices& choices) {
    MovieReader reader(session.videoURL);
    const double duration = reader.duration();
    RenderSettings settings;
    settings.fps = choices.format.fps;
    const FrameComposer composer(session, settings, CursorArt::fallback(), duration,
                                 ExportCanvas::frame(choices, session), 16);
    const IntRect canvas = composer.canvas();
    Held held;
    held.width = int(canvas.width);
    held.height = int(canvas.height);
    const std::size_t ySize = std::size_t(held.width) * held.height, cSize = ySize / 4;
    FrameSelector selector([&] { return reader.next(); });
    const std::int64_t n = Renderer::frameCount(duration, settings.fps);
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = double(i) / double(settings.fps);
        std::vector<std::uint8_t> buf(ySize + 2 * cSize);
        composer.renderYUV420(imageOf(*selector.at(t)), t,
                              {{buf.data(), buf.data() + ySize, buf.data() + ySize + cSize},
                               {held.width, held.width / 2, held.width / 2}});
        held.frames.push_back(std::move(buf));
    }
    return held;
}

/// The held frames through the format's own writer: the encoding no export of it avoids.
double encodeHeldAs(const Held& held, const fs::path& out, const ExportFormat& format) {
    return timed([&] {
        const auto writer = ExportWriter::open(out, format, held.width, held.height);
        const std::size_t ySize = std::size_t(held.width) * held.height, cSize = ySize / 4;
        for (std::size_t i = 0; i < held.frames.size(); ++i) {
            ExportWriter::Frame f = writer->newFrame();
            const std::uint8_t* src = held.frames[i].data();
            for (int r = 0; r < held.height; ++r)
                std::memcpy(f.data(0) + std::ptrdiff_t(r) * f.stride(0), src + std::size_t(r) * held.width, std::size_t(held.width));
            for (int r = 0; r < held.height / 2; ++r) {
                std::memcpy(f.data(1) + std::ptrdiff_t(r) * f.stride(1), src + ySize + std::size_t(r) * held.width / 2, std::size_t(held.width / 2));
                std::memcpy(f.data(2) + std::ptrdiff_t(r) * f.stride(2), src + ySize + cSize + std::size_t(r) * held.width / 2, std::size_t(held.width / 2));
            }
            writer->append(std::move(f), double(i) / double(format.fps));
        }
        writer->finish();
    });
}

/// SSIM ("All") of a file against the held frames at `fps`, by ffmpeg's ssim filter (a GIF
/// is turned back into 4:2:0 first, as the held frames are). Pictures are paired by their
/// number: WebM's millisecond times (17 ms for 1/60 s) would pair some with their neighbours.
double ssimOf(const Held& held, const fs::path& encoded, int fps) {
    const fs::path result = encoded.string() + ".ssim";
    const std::string renumbered = "setpts=N/(" + std::to_string(fps) + "*TB)";
    const std::string cmd = "ffmpeg -v info -nostats -i " + shellQuoted(encoded.string()) +
                            " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(held.width) + "x" +
                            std::to_string(held.height) + " -r " + std::to_string(fps) +
                            " -i pipe:0 -lavfi '[0:v]format=yuv420p," + renumbered + "[a];[1:v]" + renumbered +
                            "[b];[a][b]ssim' -f null - 2>&1 >/dev/null | "
                            "grep -o 'All:[0-9.]*' > " + shellQuoted(result.string());
    FILE* pipe = popen(cmd.c_str(), "w");
    if (!pipe) return -1;
    for (const auto& f : held.frames) fwrite(f.data(), 1, f.size(), pipe);
    pclose(pipe);
    std::ifstream in(result);
    std::string text;
    in >> text;
    fs::remove(result);
    return text.size() > 4 ? std::stod(text.substr(4)) : -1;
}

/// The ffmpeg tool's encoder options for the same settings as our writer's.
std::string peerEncoder(const ExportFormat& format, int width, int height) {
    if (format.container == ExportFormat::Container::gif) return "-f gif";  // the palette is made in the filter graph
    const MovieWriterSettings s = ExportFormats::movieSettings(format, width, height);
    const std::string rate = s.constantQuality ? "-crf " + std::to_string(*s.constantQuality) + (format.video == ExportFormat::VideoCodec::vp9 ? " -b:v 0" : "")
                                               : "-b:v " + std::to_string(s.averageBitRate);
    const std::string tags = " -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 -an ";
    switch (format.video) {
    case ExportFormat::VideoCodec::h264: return "-c:v libx264 -preset " + s.preset + " -profile:v high " + rate + tags;
    case ExportFormat::VideoCodec::hevc:
        return "-c:v libx265 -preset " + s.preset + " -tag:v hvc1 -x265-params log-level=error " + rate + tags;
    case ExportFormat::VideoCodec::vp9:
        return "-c:v libvpx-vp9 -deadline realtime -cpu-used " + s.preset + " -row-mt 1 -tile-columns 2 -tune-content screen " + rate + tags;
    case ExportFormat::VideoCodec::av1: return "-c:v libsvtav1 -preset " + s.preset + " " + rate + tags;
    case ExportFormat::VideoCodec::gif: break;
    }
    return "";
}

/// The ffmpeg tool's static composition: the source at the format's rate, scaled to the card
/// and padded onto a solid canvas of the export's size.
std::string peerComposition(const RecordingSession& session, const Held& held, const ExportChoices& choices) {
    RenderSettings settings;
    settings.fps = choices.format.fps;
    const FrameComposer composer(session, settings, CursorArt::fallback(), 1.0, ExportCanvas::frame(choices, session), 1);
    const IntRect in = composer.inner();
    const int top = int(held.height - in.y - in.height);
    return "fps=" + std::to_string(choices.format.fps) + ",scale=" + std::to_string(in.width) + ":" +
           std::to_string(in.height) + ",pad=" + std::to_string(held.width) + ":" + std::to_string(held.height) + ":" +
           std::to_string(in.x) + ":" + std::to_string(top) + ":color=0x7048c0";
}

/// SSIM of the peer's file against its own composition, uncompressed: what its encoding costs.
double peerSsim(const RecordingSession& session, const Held& held, const ExportChoices& choices, const fs::path& file) {
    const fs::path result = file.string() + ".ssim";
    const std::string cmd = "ffmpeg -v info -nostats -i " + shellQuoted(file.string()) + " -i " +
                            shellQuoted(session.videoURL.string()) + " -filter_complex '[1:v]" +
                            peerComposition(session, held, choices) + ",format=yuv420p,setpts=N/(" +
                            std::to_string(choices.format.fps) + "*TB)[ref];[0:v]format=yuv420p,setpts=N/(" +
                            std::to_string(choices.format.fps) +
                            "*TB)[enc];[enc][ref]ssim' -f null - 2>&1 >/dev/null | "
                            "grep -o 'All:[0-9.]*' > " + shellQuoted(result.string());
    if (std::system(cmd.c_str()) != 0) return -1;
    std::ifstream in(result);
    std::string text;
    in >> text;
    fs::remove(result);
    return text.size() > 4 ? std::stod(text.substr(4)) : -1;
}

/// ffmpeg composing the source statically with the same encoder settings.
double peerAs(const RecordingSession& session, const Held& held, const ExportChoices& choices, const fs::path& out) {
    std::string graph = peerComposition(session, held, choices);
    if (choices.format.container == ExportFormat::Container::gif) {
        const GifWriterSettings g = ExportFormats::gifSettings(choices.format, held.width, held.height);
        graph += ",split[p][q];[p]palettegen=max_colors=" + std::to_string(g.maxColors) +
                 ":reserve_transparent=1:stats_mode=full[pal];[q][pal]paletteuse=dither=" + g.dither +
                 (g.dither == "bayer" ? ":bayer_scale=" + std::to_string(g.bayerScale) : std::string()) +
                 ":diff_mode=rectangle";
    }
    const std::string cmd = "ffmpeg -v error -y -i " + shellQuoted(session.videoURL.string()) + " -filter_complex '" +
                            graph + "' " + peerEncoder(choices.format, held.width, held.height) + " " +
                            shellQuoted(out.string());
    return timed([&] {
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "peer command failed: %s\n", cmd.c_str());
    });
}

/// `only`: the formats whose name begins so (e.g. "webm"); empty for all.
int formats(const fs::path& work, int repeats, const std::string& only) {
    const Source src{"a", 1920, 1080, false};
    const fs::path folder = work / "formats";
    const fs::path events = makeSource(src, folder);
    const RecordingSession session = RecordingSession::load(events);
    const double length = probedDuration(session.videoURL);
    std::printf("machine: %u hardware threads; source a (%dx%d, %.1f s, typical screen work); each format at 1080p, "
                "standard quality, sounds on; medians of %d rounds\n\n",
                std::thread::hardware_concurrency(), src.width, src.height, length, repeats);
    struct Format {
        const char* name;
        const char* file;
        const char* codec;
        const char* quality;
    };
    const Format formats[] = {{"mp4 h264", "f.mp4", "h264", "standard"}, {"h264 high", "f.mp4", "h264", "high"},
                              {"h264 small", "f.mp4", "h264", "small"},  {"mp4 hevc", "f.mp4", "hevc", "standard"},
                              {"webm vp9", "f.webm", "vp9", "standard"}, {"webm av1", "f.webm", "av1", "standard"},
                              {"gif 720", "f.gif", "gif", "standard"},  {"gif 960", "f.gif", "gif", "high"}};
    std::printf("%-9s %-9s %8s %8s %8s %8s | %8s %8s %8s | %7s %7s %7s | %8s %8s\n", "format", "size", "export",
                "floor", "peer", "real", "exp/flr", "exp/peer", "realtime", "SSIM", "floor", "peer", "MB", "peer MB");
    for (const Format& f : formats) {
        if (std::string(f.name).rfind(only, 0) != 0) continue;
        ExportChoices choices;
        choices.format = ExportFormats::withQuality(ExportFormats::withVideoCodec(ExportFormats::forFile(f.file), f.codec), f.quality);
        const Held held = composeFor(session, choices);
        const std::string ext = fs::path(f.file).extension().string();
        const fs::path exported = folder / ("export" + ext), floorFile = folder / ("floor" + ext),
                       peerFile = folder / ("peer" + ext);
        std::vector<double> exports, floors, peers, perFloor, perPeer;
        for (int round = 0; round < repeats; ++round) {
            Renderer renderer(session, RenderSettings{}, CursorArt::fallback());
            renderer.setChoices(choices);
            exports.push_back(timed([&] { renderer.render(exported, nullptr); }));
            floors.push_back(decodeAll(session.videoURL) + encodeHeldAs(held, floorFile, choices.format));
            peers.push_back(peerAs(session, held, choices, peerFile));
            perFloor.push_back(exports.back() / floors.back());
            perPeer.push_back(exports.back() / peers.back());
        }
        const int fps = choices.format.fps;
        std::printf("%-9s %4dx%-4d %7.1fs %7.1fs %7.1fs %7.1fs | %8.2f %8.2f %7.2fx | %.5f %.5f %.5f | %8.1f %8.1f\n", f.name,
                    held.width, held.height, median(exports), median(floors), median(peers), length, median(perFloor),
                    median(perPeer), length / median(exports), ssimOf(held, exported, fps), ssimOf(held, floorFile, fps),
                    peerSsim(session, held, choices, peerFile), double(fs::file_size(exported)) / 1e6,
                    double(fs::file_size(peerFile)) / 1e6);
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (argc == 6 && std::string(argv[1]) == "--export-child")
        return bench::reportPeak(exportChild(argv[2], argv[3], std::stoll(argv[4]), std::stoll(argv[5])));
    if (argc == 3 && std::string(argv[1]) == "--load-child")
        return bench::reportPeak(RecordingSession::load(argv[2]).cursor.empty() ? 1 : 0);
    std::string only;
    bool presets = true, memory = true;
    std::int64_t memoryWidth = RenderSettings{}.outputWidth;  // what an export makes unless told otherwise
    fs::path work = fs::temp_directory_path() / "reelwright-bench-export";
    int repeats = 3;
    bool hour = false, formatsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--skip-presets") presets = false;
        else if (a == "--skip-memory") memory = false;
        else if (a == "--memory-width" && i + 1 < argc) memoryWidth = std::stoll(argv[++i]);
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else if (a == "--repeat" && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
        else if (a == "--hour") hour = true;
        else if (a == "--formats") formatsOnly = true;
        else {
            std::fprintf(stderr, "usage: bench_export [--only a|b|c] [--skip-presets] [--skip-memory] [--memory-width N] [--work DIR] [--repeat N]\n"
                                 "       bench_export --hour [--work DIR]\n"
                                 "       bench_export --formats [--only FORMAT] [--work DIR] [--repeat N]\n");
            return 2;
        }
    }
    const bool madeWork = fs::create_directories(work);  // a folder given by the user stays
    if (hour || formatsOnly) {
        const int status = hour ? hourMemory(work) : formats(work, repeats, only);
        if (madeWork) fs::remove_all(work);
        return status;
    }
    std::printf("machine: %u hardware threads; export at the default settings (1920 wide, 60 fps, 16 blur sub-frames, "
                "sounds on, x264 %s, 20 Mbit/s)\n\n",
                std::thread::hardware_concurrency(), Renderer::defaultPreset);

    const std::vector<Source> sources = {{"a", 1920, 1080, false}, {"b", 1920, 1080, true}, {"c", 2880, 1800, false}};
    std::printf("%-3s %-10s %8s %8s %8s %8s %8s %8s | %9s %9s %9s\n", "src", "size", "export", "decode", "encode", "floor",
                "peer", "compose", "exp/floor", "exp/peer", "exp/real");
    for (const Source& src : sources) {
        if (!only.empty() && only != src.name) continue;
        const fs::path folder = work / src.name;
        const fs::path events = makeSource(src, folder);
        const RecordingSession session = RecordingSession::load(events);

        // Side by side, round after round: export, the floor's two parts, the peer. A shared
        // machine's slow spells then touch every column alike; the figures are the medians
        // (ratios: the median of each round's ratio).
        Held held;  // the floor's input; its time shows what composing alone costs
        const double compose = timed([&] { held = composeAll(session, RenderSettings{}); });
        std::vector<double> exports, decodes, encodes, floors, peers, perFloor, perPeer;
        for (int round = 0; round < repeats; ++round) {
            Renderer renderer(session, RenderSettings{}, CursorArt::fallback());
            exports.push_back(timed([&] { renderer.render(folder / "export.mp4", nullptr); }));
            decodes.push_back(decodeAll(session.videoURL));
            encodes.push_back(encodeHeld(held, folder / "floor.mp4", Renderer::defaultPreset));
            peers.push_back(peer(session, held, folder / "peer.mp4"));
            floors.push_back(decodes.back() + encodes.back());
            perFloor.push_back(exports.back() / floors.back());
            perPeer.push_back(exports.back() / peers.back());
        }
        const double exportTime = median(exports);
        const double length = double(held.frames.size()) / 60.0;
        std::printf("%-3s %4dx%-5d %7.1fs %7.1fs %7.1fs %7.1fs %7.1fs %7.1fs | %9.2f %9.2f %9.2f\n", src.name.c_str(),
                    src.width, src.height, exportTime, median(decodes), median(encodes), median(floors), median(peers),
                    compose, median(perFloor), median(perPeer), exportTime / length);
        std::fflush(stdout);

        if (presets && src.name != "c") {
            struct Result {
                const char* preset;
                double time, ssim, megabytes;
            };
            std::vector<Result> results;
            for (const char* preset : {"ultrafast", "superfast", "veryfast", "faster"}) {
                const fs::path out = folder / (std::string("preset-") + preset + ".mp4");
                const double t = encodeHeld(held, out, preset);
                results.push_back({preset, t, ssimAgainst(held, out), double(fs::file_size(out)) / 1e6});
                fs::remove(out);
            }
            const Result& reference = results[2];
            const Result* choice = &reference;
            for (const Result& r : results)
                if (r.time < choice->time && r.ssim >= reference.ssim - 0.005) choice = &r;
            for (const Result& r : results)
                std::printf("  %-3s %-10s encode %6.1fs  %5.1f fps  %.2f x veryfast's time  SSIM %.5f  %6.1f MB\n",
                            src.name.c_str(), r.preset, r.time, double(held.frames.size()) / r.time, r.time / reference.time,
                            r.ssim, r.megabytes);
            std::printf("  %-3s fastest preset within 0.005 SSIM of veryfast: %s\n", src.name.c_str(), choice->preset);
            std::fflush(stdout);
        }
        if (madeWork) fs::remove_all(folder);  // a folder given by the user keeps the sources, e.g. to profile
    }

    if (memory) {
        std::printf("\nmemory: peak resident size of an export (fresh process, %lld wide, sounds on)\n",
                    static_cast<long long>(memoryWidth));
        const fs::path shortEvents = makeLongSource(work / "m10s", 10);
        const fs::path longEvents = makeLongSource(work / "m10min", 600);
        const long shortPeak = peakMemoryOfExport(shortEvents, work / "m10s/out.mp4", memoryWidth);
        const long longPeak = peakMemoryOfExport(longEvents, work / "m10min/out.mp4", memoryWidth);
        std::printf("  10 s: %ld MiB   10 min: %ld MiB   ratio %.2f\n", shortPeak / 1024, longPeak / 1024,
                    double(longPeak) / double(shortPeak));
    }
    if (madeWork) fs::remove_all(work);
    return 0;
}
