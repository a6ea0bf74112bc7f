// Frame composition speed against libswscale, measured side by side in one run.
//
// Baseline: one sws_scale call, bilinear, of a 2880 x 1800 BGRA screen-like
// frame to 1728 x 1080 BGRA (the export's screen area). Measured: the export
// composer (canvas 1920 x 1272) on a still frame and in a fast pan with 16
// sub-frames, and the preview composer (canvas 1280 wide, at most 6
// sub-frames) in a fast pan, each rendered to YUV 4:2:0 and to BGRA, plus
// the export pan fed with the same frame as 4:2:0 planes, as a decoder gives it, and
// the export's own path for such frames (FrameComposer::renderYUV420, planes in,
// planes out, "planes"). The
// cases take turns round after round, so a noisy neighbour slows all alike;
// each figure is the median of its rounds. Every case is also rendered on one
// thread, since swscale runs on one and the machine may be shared.
//
// Targets: still export frame to YUV <= 0.5 x baseline, 16-sub-frame export
// frame <= 2.5 x, 6-sub-frame preview frame <= 1 x.
//
// Usage: bench_compose [rounds]   (default 15)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"

using namespace reelwright;

namespace {

constexpr int srcW = 2880, srcH = 1800;

/// A desktop-like picture: a flat backdrop, windows with title bars, lines of
/// small high-contrast "glyphs", a few photos (smooth gradients).
std::vector<std::uint8_t> screenLikeFrame() {
    std::vector<std::uint8_t> px(std::size_t(srcW) * srcH * 4);
    std::mt19937 rng(7);
    const auto fill = [&](int x0, int y0, int x1, int y1, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        for (int y = std::max(0, y0); y < std::min(srcH, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(srcW, x1); ++x) {
                std::uint8_t* p = &px[(std::size_t(y) * srcW + x) * 4];
                p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
            }
    };
    fill(0, 0, srcW, srcH, 120, 80, 40);
    for (int w = 0; w < 6; ++w) {
        const int x0 = int(rng() % 1800), y0 = int(rng() % 1000), ww = 600 + int(rng() % 800), hh = 400 + int(rng() % 600);
        fill(x0, y0, x0 + ww, y0 + hh, 250, 250, 250);
        fill(x0, y0, x0 + ww, y0 + 44, 225, 225, 228);
        for (int line = y0 + 70; line + 20 < y0 + hh; line += 34)
            for (int x = x0 + 24; x + 12 < x0 + ww - 24; x += 14)
                if (rng() % 7) {
                    for (int k = 0; k < 6; ++k) {
                        const int gx = x + int(rng() % 10), gy = line + int(rng() % 18);
                        fill(gx, gy, gx + 2, gy + 2, 30, 30, 30);
                    }
                }
    }
    for (int y = 1300; y < 1700; ++y)
        for (int x = 200; x < 800; ++x) {
            std::uint8_t* p = &px[(std::size_t(y) * srcW + x) * 4];
            p[0] = std::uint8_t(x / 4), p[1] = std::uint8_t(y / 8), p[2] = std::uint8_t((x + y) / 10), p[3] = 255;
        }
    return px;
}

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// A recording whose camera flies across the screen: a click, then the pointer races.
RecordingSession flyingSession() {
    RecordingSession s;
    s.videoURL = "/nonexistent/raw.mov";
    s.width = srcW;
    s.height = srcH;
    s.pixelsPerPoint = 2;
    s.clicks = {{1.0, 400, 300}, {3.0, 2500, 1500}};
    s.cursor = {{0, 1440, 900}, {1.0, 400, 300}, {2.5, 2600, 1600}, {3.0, 2500, 1500}, {4.0, 300, 1600}};
    return s;
}

/// The time with the most sub-frames (the first such).
double busiestTime(const FrameComposer& fc) {
    double best = 0;
    int most = 0;
    for (double t = 0; t < 9; t += 1.0 / 60)
        if (int n = fc.blurSamples(t); n > most) most = n, best = t;
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const std::vector<std::uint8_t> frame = screenLikeFrame();
    const auto owner = std::make_shared<int>(0);

    // Baseline: swscale bilinear 2880 x 1800 -> 1728 x 1080, BGRA to BGRA.
    SwsContext* sws = sws_getContext(srcW, srcH, AV_PIX_FMT_BGRA, 1728, 1080, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    std::vector<std::uint8_t> scaled(std::size_t(1728) * 1080 * 4);
    const std::uint8_t* srcPlanes[4] = {frame.data(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {srcW * 4, 0, 0, 0};
    std::uint8_t* dstPlanes[4] = {scaled.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {1728 * 4, 0, 0, 0};

    const RecordingSession session = flyingSession();
    const CursorArt cursor = CursorArt::fallback();
    const FrameComposer exportComposer(session, RenderSettings{}, cursor, 10, 1920, 16);
    // A still recording: nothing moves, one sub-frame.
    RecordingSession restful = session;
    restful.clicks.clear();
    restful.cursor = {{0, 1000, 700}};
    const FrameComposer stillComposer(restful, RenderSettings{}, cursor, 10, 1920, 16);
    const FrameComposer preview(session, RenderSettings{}, cursor, 10, 1280, 6);
    const double exportPan = busiestTime(exportComposer), previewPan = busiestTime(preview);
    const double still = 5.0;

    struct Target {
        IntRect canvas;
        std::vector<std::uint8_t> bgra, y, u, v;
        explicit Target(IntRect c)
            : canvas(c), bgra(std::size_t(c.width * c.height * 4)), y(std::size_t(c.width * c.height)),
              u(std::size_t(c.width * c.height / 4)), v(std::size_t(c.width * c.height / 4)) {}
    };
    Target exportTarget(exportComposer.canvas()), previewTarget(preview.canvas());

    struct Case {
        std::string name;
        const FrameComposer* composer;
        double time;
        bool yuv;
        Target* target;
        std::vector<double> times;
        std::vector<double> singleTimes;
        bool yuvSource = false;
        bool planar = false;  ///< FrameComposer::renderYUV420 (spread over the band pool; no one-thread form)
    };
    std::vector<Case> cases = {
        {"export still, YUV", &stillComposer, still, true, &exportTarget, {}, {}},
        {"export still, BGRA", &stillComposer, still, false, &exportTarget, {}, {}},
        {"export pan, YUV", &exportComposer, exportPan, true, &exportTarget, {}, {}},
        {"export pan, BGRA", &exportComposer, exportPan, false, &exportTarget, {}, {}},
        {"preview pan, YUV", &preview, previewPan, true, &previewTarget, {}, {}},
        {"preview pan, BGRA", &preview, previewPan, false, &previewTarget, {}, {}},
        {"export pan, YUV in", &exportComposer, exportPan, true, &exportTarget, {}, {}, true},
        {"export still, planes", &stillComposer, still, true, &exportTarget, {}, {}, true, true},
        {"export pan, planes", &exportComposer, exportPan, true, &exportTarget, {}, {}, true, true},
    };
    // The same frame as a decoder's 4:2:0 planes (what the export actually feeds in).
    std::vector<std::uint8_t> planes(std::size_t(srcW) * srcH * 3 / 2);
    {
        const Image asBGRA = Image::fromBGRA(frame.data(), srcW, srcH, srcW * 4);
        std::uint8_t* y = planes.data();
        renderYUV420(asBGRA, {0, 0, srcW, srcH}, y, srcW, y + srcW * srcH, srcW / 2, y + srcW * srcH * 5 / 4, srcW / 2);
    }
    std::vector<double> baseline;

    for (int round = 0; round < rounds + 1; ++round) {  // round 0 warms up
        const double b = seconds([&] { sws_scale(sws, srcPlanes, srcStrides, 0, srcH, dstPlanes, dstStrides); });
        if (round) baseline.push_back(b);
        for (Case& c : cases)
            for (const int threads : {0, 1}) {
                const RenderSchedule schedule{0, threads};
                if (c.planar && threads == 1) continue;
                const double t = seconds([&] {
                    // A new source per frame, as a decoder delivers them (no cached mip levels).
                    const std::uint8_t* y = planes.data();
                    const Image source =
                        c.yuvSource ? Image::fromYUV420(y, srcW, y + srcW * srcH, srcW / 2, y + srcW * srcH * 5 / 4,
                                                        srcW / 2, srcW, srcH, YUVMatrix::bt709, YUVRange::limited, owner)
                                    : Image::fromBGRA(frame.data(), srcW, srcH, srcW * 4, owner);
                    Target& o = *c.target;
                    if (c.planar) {
                        const auto w = std::ptrdiff_t(o.canvas.width);
                        c.composer->renderYUV420(source, c.time, {{o.y.data(), o.u.data(), o.v.data()}, {w, w / 2, w / 2}});
                        return;
                    }
                    const Image composed = c.composer->frame(source, c.time);
                    if (c.yuv)
                        renderYUV420(composed, o.canvas, o.y.data(), o.canvas.width, o.u.data(), o.canvas.width / 2,
                                     o.v.data(), o.canvas.width / 2, schedule);
                    else
                        renderBGRA(composed, o.canvas, o.bgra.data(), o.canvas.width * 4, schedule);
                });
                if (round) (threads == 1 ? c.singleTimes : c.times).push_back(t);
            }
    }
    sws_freeContext(sws);

    const double base = median(baseline);
    std::printf("machine: %u cores (std::thread::hardware_concurrency), %d rounds, medians\n",
                std::thread::hardware_concurrency(), rounds);
    std::printf("source: %d x %d BGRA screen-like frame\n", srcW, srcH);
    std::printf("baseline: sws_scale bilinear to 1728 x 1080 BGRA: %.2f ms\n\n", base * 1e3);
    std::printf("%-20s %8s %7s %9s %7s   %s\n", "case", "samples", "ms", "x base", "target",
                "| one thread: ms, x base");
    for (const Case& c : cases) {
        const int samples = c.composer->blurSamples(c.time);
        const double m = median(c.times);
        const char* target = c.name == "export still, YUV" ? "<= 0.5"
                             : c.name.rfind("export pan", 0) == 0 ? "<= 2.5"
                             : c.name.rfind("preview pan", 0) == 0 ? "<= 1.0"
                                                                  : "";
        std::printf("%-20s %8d %7.2f %9.2f %7s   |", c.name.c_str(), samples, m * 1e3, m / base, target);
        if (c.singleTimes.empty()) {
            std::printf("       -      -\n");
        } else {
            const double one = median(c.singleTimes);
            std::printf(" %7.2f %6.2f\n", one * 1e3, one / base);
        }
    }
    std::printf("\ncanvases: export %lld x %lld, preview %lld x %lld\n", (long long)exportComposer.canvas().width,
                (long long)exportComposer.canvas().height, (long long)preview.canvas().width,
                (long long)preview.canvas().height);
    return 0;
}
