// Export formats side by side: encoding speed and fidelity of every format, measured in one
// run on the same pictures.
//
// Pictures: 1920 x 1080 at 60 per second, 2 s, drawn like an export's frames (a purple
// canvas, the screen on a card with a text editor, a pointer) and held in memory:
//   typing  words typed into the editor, a window dragged across, the pointer gliding;
//   scroll  the worst case: dense text scrolling over the whole card, every picture new.
// Each format's writer (ExportWriter::open, the path exports take) encodes the held
// pictures. Baseline: the default format (H.264, superfast, 20 Mbit/s), encoded first and
// last; every speed is a ratio to the mean of those two runs, so a machine that slows
// down during the run shows as a gap between them. Fidelity: SSIM ("All") of the file
// against the held pictures by libavfilter's ssim filter; a GIF is compared at its own
// size and rate (every fourth picture, scaled down by area, as the GIF writer takes them), so its figure says what its palette costs, not its size.
// Last, the encoders' speed settings and rates next to the chosen ones and the GIF's other
// dithering.
//
//   bench_formats [--only typing|scroll] [--work DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "media/ExportFormats.h"
#include "media/ExportWriter.h"
#include "Recordings.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace reelwright;
using namespace reelwright::bench;
namespace fs = std::filesystem;

namespace {

constexpr int W = 1920, H = 1080, fps = 60, seconds = 2;

struct Held {
    std::vector<std::vector<std::uint8_t>> frames;  // packed Y, U, V
};

Held draw(bool scroll) {
    Held held;
    const std::size_t ySize = std::size_t(W) * H, cSize = ySize / 4;
    const int cardX = 96, cardY = 64, cardW = W - 192, cardH = H - 128;
    const auto tex = textTexture(cardW, 2 * H, 10, 7);
    for (int i = 0; i < fps * seconds; ++i) {
        std::vector<std::uint8_t> buf(ySize + 2 * cSize);
        Planes p{buf.data(), buf.data() + ySize, buf.data() + ySize + cSize, W, W / 2, W / 2, W, H};
        p.fill(0, 0, W, H, 80, 170, 150);                       // the canvas
        p.fill(cardX, cardY, cardW, cardH, 200, 128, 128);      // the screen's desktop
        if (scroll) {
            p.blit(tex, cardW, 2 * H, i * 9, cardX, cardY, cardW, cardH);
        } else {
            const int ex = cardX + 40, ey = cardY + 60, ew = cardW * 55 / 100, eh = cardH * 70 / 100;
            p.blit(tex, cardW, 2 * H, 0, ex, ey, ew, eh);
            // Typing: the text appears a word at a time; the rest of the editor is blank.
            const int shown = ey + 30 + (i / 6) * 3;
            p.fill(ex, std::min(shown, ey + eh), ew, std::max(0, ey + eh - shown), 235, 128, 128);
            const int wx = cardX + cardW * 60 / 100 - i * 4, wy = cardY + cardH / 4;
            p.fill(wx, wy - 28, cardW / 4, 28, 150, 128, 128);
            p.fill(wx, wy, cardW / 4, cardH / 3, 225, 128, 128);
        }
        const int px = 300 + i * 11, py = 500 + int(120 * std::sin(i / 17.0));
        p.fill(px, py, 14, 22, 16, 128, 128);                   // the pointer
        held.frames.push_back(std::move(buf));
    }
    return held;
}

double timed(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double encode(const Held& held, const std::function<std::unique_ptr<ExportWriter>()>& open) {
    return timed([&] {
        auto writer = open();
        const std::size_t ySize = std::size_t(W) * H, cSize = ySize / 4;
        for (std::size_t i = 0; i < held.frames.size(); ++i) {
            ExportWriter::Frame f = writer->newFrame();
            const std::uint8_t* src = held.frames[i].data();
            for (int r = 0; r < H; ++r) std::memcpy(f.data(0) + std::ptrdiff_t(r) * f.stride(0), src + std::size_t(r) * W, W);
            for (int r = 0; r < H / 2; ++r) {
                std::memcpy(f.data(1) + std::ptrdiff_t(r) * f.stride(1), src + ySize + std::size_t(r) * W / 2, W / 2);
                std::memcpy(f.data(2) + std::ptrdiff_t(r) * f.stride(2), src + ySize + cSize + std::size_t(r) * W / 2, W / 2);
            }
            writer->append(std::move(f), double(i) / fps);
        }
        writer->finish(double(held.frames.size()) / fps);
    });
}

double encode(const Held& held, const ExportFormat& format, const fs::path& out) {
    return encode(held, [&] { return ExportWriter::open(out, format, W, H); });
}

/// SSIM ("All") of a written file against the held pictures (see the top of the file for GIF).
double ssim(const Held& held, const fs::path& file, const ExportFormat& format) {
    // Pictures are paired by their order, both streams re-timed to one time base: WebM's
    // millisecond and GIF's centisecond times would otherwise pair a picture with its neighbour.
    std::string graph = "[0:v]settb=1/60,setpts=N[a];[1:v]settb=1/60,setpts=N[b];[a][b]ssim";
    if (format.container == ExportFormat::Container::gif) {
        const GifWriterSettings g = ExportFormats::gifSettings(format, W, H);
        const std::string rate = std::to_string(g.fps);
        // The GIF keeps the first picture of each of its slots: every (60 / fps)-th.
        graph = "[0:v]format=yuv420p,settb=1/" + rate + ",setpts=N[a];[1:v]select=not(mod(n\\," +
                std::to_string(fps / g.fps) + ")),scale=" +
                std::to_string(g.outputWidth) + ":" + std::to_string(g.outputHeight()) + ":flags=area,settb=1/" +
                rate + ",setpts=N[b];[a][b]ssim";
    }
    const fs::path result = file.string() + ".ssim";
    const std::string cmd = "ffmpeg -v info -nostats -i " + shellQuoted(file.string()) +
                            " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(W) + "x" + std::to_string(H) +
                            " -r 60 -i pipe:0 -lavfi '" + graph + "' -f null - 2>&1 >/dev/null | grep -o 'All:[0-9.]*' > " +
                            shellQuoted(result.string());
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

ExportFormat named(const char* file, const char* codec, const char* quality) {
    return ExportFormats::withQuality(ExportFormats::withVideoCodec(ExportFormats::forFile(file), codec), quality);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    setenv("SVT_LOG", "1", 0);  // SVT-AV1 prints its configuration otherwise
    std::string only;
    fs::path work = fs::temp_directory_path() / "Reelwright-bench-formats";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_formats [--only typing|scroll] [--work DIR]\n");
            return 2;
        }
    }
    fs::create_directories(work);
    std::printf("machine: %u hardware threads; pictures %d x %d, %d per second, %d s; each format through "
                "ExportWriter::open at its default rate unless named\n",
                std::thread::hardware_concurrency(), W, H, fps, seconds);
    const ExportFormat baseline;
    const std::vector<std::pair<const char*, ExportFormat>> formats = {
        {"h264 standard (baseline)", baseline},
        {"h264 high", named("a.mp4", "h264", "high")},
        {"h264 small", named("a.mp4", "h264", "small")},
        {"hevc standard", named("a.mp4", "hevc", "standard")},
        {"hevc small", named("a.mp4", "hevc", "small")},
        {"vp9 standard", named("a.webm", "vp9", "standard")},
        {"vp9 small", named("a.webm", "vp9", "small")},
        {"av1 standard", named("a.webm", "av1", "standard")},
        {"av1 small", named("a.webm", "av1", "small")},
        {"gif standard (720 wide, 15/s)", named("a.gif", "gif", "standard")},
        {"gif small (480 wide, 15/s)", named("a.gif", "gif", "small")},
    };
    for (const bool scroll : {false, true}) {
        const char* clip = scroll ? "scroll" : "typing";
        if (!only.empty() && only != clip) continue;
        const Held held = draw(scroll);
        const double n = double(held.frames.size());
        const fs::path first = work / (std::string(clip) + "-baseline-first.mp4");
        const double baseFirst = encode(held, baseline, first);
        struct Row {
            const char* name;
            double time, ssim, megabytes;
        };
        std::vector<Row> rows;
        for (const auto& [name, format] : formats) {
            if (&format == &formats.front().second) continue;
            const fs::path out = work / (std::string(clip) + "-" + std::to_string(rows.size()) + "." +
                                         std::string(ExportFormats::nameOf(format.container)));
            const double t = encode(held, format, out);
            rows.push_back({name, t, ssim(held, out, format), double(fs::file_size(out)) / 1e6});
        }
        // The encoders' speed settings around the chosen ones, at the standard rate.
        struct Speed {
            const char* name;
            ExportFormat format;
            const char* preset;
            std::optional<int> quality = std::nullopt;  // instead of the format's rate
        };
        const Speed speeds[] = {
            {"hevc preset veryfast", named("a.mp4", "hevc", "standard"), "veryfast"},
            {"hevc preset faster", named("a.mp4", "hevc", "standard"), "faster"},
            {"hevc superfast CRF 22", named("a.mp4", "hevc", "small"), "superfast", 22},
            {"hevc superfast CRF 20", named("a.mp4", "hevc", "small"), "superfast", 20},
            {"vp9 cpu-used 8", named("a.webm", "vp9", "standard"), "8"},
            {"av1 preset 12", named("a.webm", "av1", "standard"), "12"},
            {"av1 preset 12 CRF 35", named("a.webm", "av1", "small"), "12"},
        };
        for (const Speed& sp : speeds) {
            const fs::path out = work / (std::string(clip) + "-speed-" + std::to_string(rows.size()) + "." +
                                         std::string(ExportFormats::nameOf(sp.format.container)));
            MovieWriterSettings ws = ExportFormats::movieSettings(sp.format, W, H);
            ws.preset = sp.preset;
            if (sp.quality) ws.constantQuality = sp.quality;
            const double t = encode(held, [&] { return std::make_unique<MovieWriter>(out, ws); });
            rows.push_back({sp.name, t, ssim(held, out, sp.format), double(fs::file_size(out)) / 1e6});
        }
        // GIF dithering at the standard width: the ordered pattern fainter, and none at all.
        const ExportFormat gif = named("a.gif", "gif", "standard");
        for (const auto& [name, dither, scale] : {std::tuple{"gif 720 wide, bayer scale 5", "bayer", 5},
                                                  std::tuple{"gif 720 wide, no dithering", "none", 0}}) {
            const fs::path out = work / (std::string(clip) + "-dither-" + std::to_string(rows.size()) + ".gif");
            GifWriterSettings gs = ExportFormats::gifSettings(gif, W, H);
            gs.dither = dither;
            gs.bayerScale = scale;
            const double t = encode(held, [&] { return std::make_unique<GifWriter>(out, gs); });
            rows.push_back({name, t, ssim(held, out, gif), double(fs::file_size(out)) / 1e6});
        }
        const fs::path last = work / (std::string(clip) + "-baseline-last.mp4");
        const double baseLast = encode(held, baseline, last);
        const double base = (baseFirst + baseLast) / 2;
        std::printf("%s: baseline %.1f fps first, %.1f fps last\n", clip, n / baseFirst, n / baseLast);
        rows.insert(rows.begin(), Row{formats.front().first, base, ssim(held, first, baseline),
                                      double(fs::file_size(first)) / 1e6});
        for (const Row& r : rows)
            std::printf("  %-6s %-30s %6.1f fps  %5.2f x baseline speed  SSIM %.5f  %7.2f MB\n", clip, r.name,
                        n / r.time, base / r.time, r.ssim, r.megabytes);
        std::fflush(stdout);
    }
    fs::remove_all(work);
    return 0;
}
