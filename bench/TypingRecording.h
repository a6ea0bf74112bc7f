#pragma once

// A recording of continuous typing for the typing benchmarks, made like the X11 recorder
// makes one (capture settings: fragmented QuickTime, x264 ultrafast, a picture only when the
// screen changed, one a second when still): a page of text above, and below it about 6
// presses a second with a space every few glyphs and Enter at each line's end, each echo
// (the glyph, the caret pushed along) drawn 20-50 ms after its press.

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "Recordings.h"
#include "media/MovieWriter.h"
#include "model/RecordingSession.h"

namespace reelwright::bench {

inline constexpr int width = 1920, height = 1080;
inline constexpr int areaTop = 720, lineHeight = 22, glyphW = 10, glyphH = 16, lineChars = 150;

struct Truth {
    double x = 0, y = 0;  ///< where the caret is after the press
};

struct TypingRecording {
    std::vector<KeyEvent> keys;
    std::vector<Truth> truth;
};

inline TypingRecording makeTypingRecording(const std::filesystem::path& movie, double length) {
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

    TypingRecording rec;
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

}  // namespace reelwright::bench
