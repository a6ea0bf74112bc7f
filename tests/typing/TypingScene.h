#pragma once

// Small screens for the typing tests and benchmark: still rectangles of luma over a dark
// background, each shown over a time interval, written to a movie as the screen recorder
// would (every picture, or only changed ones).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

#include "media/MovieWriter.h"
#include "typing/TypingSpot.h"

namespace reelwright::testing {

struct Mark {
    PixelBox box;
    std::uint8_t luma = 235;
    double from = 0;  ///< seconds: shown from here on
    double until = 1e9;
};

struct Scene {
    int width = 640;
    int height = 360;
    double duration = 3;
    std::uint8_t background = 16;
    std::vector<Mark> marks;
    /// Only pictures that differ from the one before, plus one a second when still, as the
    /// X11 recorder writes them; else 30 pictures a second.
    bool changesOnly = false;
};

/// A glyph-like mark: a block with a hole, so that it is no flat rectangle.
inline std::vector<Mark> glyph(int x, int y, double from, double until = 1e9) {
    return {{{x, y, 6, 12}, 235, from, until}, {{x + 2, y + 3, 2, 5}, 16, from, until}};
}

/// A caret bar 2 pixels wide that blinks with `period` seconds on, `period` off, from `from`.
inline std::vector<Mark> blinkingCaret(int x, int y, double period, double from, double until) {
    std::vector<Mark> marks;
    for (double t = from; t < until; t += 2 * period) marks.push_back({{x, y, 2, 14}, 235, t, std::min(until, t + period)});
    return marks;
}

inline void paint(const Scene& scene, double t, MovieWriter::Frame& f) {
    for (int y = 0; y < scene.height; ++y) std::fill_n(f.data(0) + std::ptrdiff_t(y) * f.stride(0), scene.width, scene.background);
    for (const Mark& m : scene.marks) {
        if (t < m.from || t >= m.until) continue;
        for (int y = std::max(0, m.box.y); y < std::min(scene.height, m.box.y + m.box.height); ++y)
            std::fill_n(f.data(0) + std::ptrdiff_t(y) * f.stride(0) + std::max(0, m.box.x),
                        std::max(0, std::min(scene.width, m.box.x + m.box.width) - std::max(0, m.box.x)), m.luma);
    }
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < scene.height / 2; ++y) std::fill_n(f.data(p) + std::ptrdiff_t(y) * f.stride(p), scene.width / 2, 128);
}

/// The picture times: 30 a second, or the changes and a picture a second.
inline std::vector<double> pictureTimes(const Scene& scene) {
    std::set<double> times;
    for (double t = 0; t < scene.duration; t += scene.changesOnly ? 1.0 : 1.0 / 30) times.insert(t);
    if (scene.changesOnly)
        for (const Mark& m : scene.marks)
            for (double t : {m.from, m.until})
                if (t >= 0 && t < scene.duration) times.insert(t);
    return {times.begin(), times.end()};
}

/// Writes the scene with the recorder's settings and a keyframe every `keyframeInterval` pictures.
inline void writeScene(const std::filesystem::path& file, const Scene& scene, int keyframeInterval = 30) {
    MovieWriterSettings settings = MovieWriterSettings::capture(scene.width, scene.height);
    settings.keyframeInterval = keyframeInterval;
    MovieWriter writer(file, settings);
    for (double t : pictureTimes(scene)) {
        MovieWriter::Frame f = writer.newFrame();
        paint(scene, t, f);
        writer.append(std::move(f), t);
    }
    writer.finish(scene.duration);
}

}  // namespace reelwright::testing
