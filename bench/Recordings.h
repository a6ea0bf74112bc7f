#pragma once

// Drawing tools for the recordings the benchmarks make themselves, written like the recorder
// writes them (MovieWriterSettings::capture), and a cheap long recording for memory runs.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "media/MovieWriter.h"
#include "model/RecordingSession.h"

namespace reelwright::bench {

/// A 4:2:0 picture being drawn: borrowed planes, clipped drawing.
struct Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    int sy, su, sv, w, h;

    void fill(int x, int yy, int w_, int h_, std::uint8_t Y, std::uint8_t U, std::uint8_t V) const {
        const int x0 = std::clamp(x, 0, w), x1 = std::clamp(x + w_, 0, w);
        const int y0 = std::clamp(yy, 0, h), y1 = std::clamp(yy + h_, 0, h);
        if (x1 <= x0 || y1 <= y0) return;
        for (int r = y0; r < y1; ++r) std::memset(y + std::ptrdiff_t(r) * sy + x0, Y, std::size_t(x1 - x0));
        for (int r = y0 / 2; r < (y1 + 1) / 2; ++r) {
            std::memset(u + std::ptrdiff_t(r) * su + x0 / 2, U, std::size_t((x1 + 1) / 2 - x0 / 2));
            std::memset(v + std::ptrdiff_t(r) * sv + x0 / 2, V, std::size_t((x1 + 1) / 2 - x0 / 2));
        }
    }
    /// Copies rows of a luma texture (white paper, dark text) into a rectangle; chroma neutral.
    void blit(const std::vector<std::uint8_t>& tex, int texW, int texH, int srcTop, int x, int yy, int w_, int h_) const {
        fill(x, yy, w_, h_, 235, 128, 128);
        for (int r = 0; r < h_; ++r) {
            const int dy = yy + r;
            if (dy < 0 || dy >= h) continue;
            const int sr = ((srcTop + r) % texH + texH) % texH;
            const int n = std::min({w_, texW, w - x});
            if (n > 0) std::memcpy(y + std::ptrdiff_t(dy) * sy + x, &tex[std::size_t(sr) * texW], std::size_t(n));
        }
    }
};

/// Text-like luma: rows of words made of small random glyphs on white.
inline std::vector<std::uint8_t> textTexture(int width, int height, int scale, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::array<std::uint16_t, 11>> glyphs(48);
    for (auto& g : glyphs)
        for (auto& row : g) row = std::uint16_t(rng() & 0x7F);
    std::vector<std::uint8_t> tex(std::size_t(width) * height, 235);
    const int cellW = 9 * scale / 8 + 0, cellH = 11 * scale / 8;
    const int lineH = 22 * scale / 8;
    for (int top = 4; top + cellH < height; top += lineH) {
        int x = 6 + int(rng() % 3) * 4 * cellW;
        const int lineEnd = width - int(rng() % (width / 3 + 1)) - 8;
        while (x + 10 * cellW < lineEnd) {
            const int len = 2 + int(rng() % 8);
            for (int k = 0; k < len; ++k, x += cellW) {
                const auto& g = glyphs[rng() % glyphs.size()];
                for (int r = 0; r < cellH; ++r)
                    for (int c = 0; c < cellW - 2; ++c)
                        if (g[std::size_t(r * 11 / cellH)] >> (c * 7 / (cellW - 2)) & 1)
                            tex[std::size_t(top + r) * width + x + c] = 40;
            }
            x += cellW;
        }
    }
    return tex;
}

/// A still recording of `length` seconds with a click every 5 s (so the camera and the sound
/// track work all along), `width` x `height`; returns its events.json.
inline std::filesystem::path makeLongSource(const std::filesystem::path& folder, double length, int width = 1920,
                                            int height = 1080) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path movie = folder / "raw.mov";
    MovieWriter writer(movie, MovieWriterSettings::capture(width, height));
    const auto doc = textTexture(width, height, std::max(8, height * 8 / 1080), 2);
    for (double t = 0; t < length; t += 2.5) {  // a change every 2.5 s
        MovieWriter::Frame f = writer.newFrame();
        Planes p{f.data(0), f.data(1), f.data(2), f.stride(0), f.stride(1), f.stride(2), width, height};
        p.blit(doc, width, height, int(t * 10), 0, 0, width, height);
        writer.append(std::move(f), t);
    }
    writer.finish(length);
    RecordingSession session;
    session.videoURL = std::filesystem::absolute(movie);
    session.width = width;
    session.height = height;
    session.pixelsPerPoint = 1;
    session.keys = std::vector<KeyEvent>{};
    const double cx = width / 2.0, cy = height / 2.0;
    for (double t = 0; t <= length; t += 1.0 / 120)
        session.cursor.push_back({t, cx + 600.0 * width / 1920 * std::sin(t * 0.7), cy + 300.0 * height / 1080 * std::cos(t * 0.5)});
    for (double t = 1; t < length; t += 5) session.clicks.push_back({t, cx, cy});
    session.save(folder / "events.json");
    return folder / "events.json";
}

/// This process's own peak resident size (KiB, VmHWM). A parent's rusage of a child counts
/// the pages the child shared with it between fork and exec too, so a child reports this.
inline long ownPeakKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

/// What a child mode prints last on its standard output: its own peak.
inline int reportPeak(int exitCode) {
    if (exitCode == 0) std::printf("peak-kib %ld\n", ownPeakKiB());
    return exitCode;
}

/// Peak resident size (KiB) of this benchmark run again as a child with `argv` (argv[0]
/// included, null-terminated), as the child reports it (`reportPeak`), so nothing of the
/// parent's own memory counts; -1 when the child fails.
inline long peakMemoryOfChild(const char* const* argv) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, std::size_t(n));
    }
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    const std::size_t at = text.rfind("peak-kib ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 9);
}

/// `s` as one word for the shell, whatever it holds.
inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/// The movie's duration by ffprobe (its container), -1 when it can't tell.
inline double probedDuration(const std::filesystem::path& movie) {
    FILE* pipe = popen(("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " +
                        shellQuoted(movie.string())).c_str(), "r");
    if (!pipe) return -1;
    double d = -1;
    if (std::fscanf(pipe, "%lf", &d) != 1) d = -1;
    pclose(pipe);
    return d;
}

}  // namespace reelwright::bench
