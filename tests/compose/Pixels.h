#pragma once
// Helpers shared by the composition tests: rendered pixels and temporary files.

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compose/Image.h"
#include "compose/ImageRender.h"

namespace reelwright::testing {

/// Premultiplied BGRA pixels of a rendered area, row 0 at the top.
struct Pixels {
    IntRect area;
    std::vector<std::uint8_t> data;

    /// The pixel at image coordinates (x, y), y up, as {b, g, r, a}.
    std::array<int, 4> at(std::int64_t x, std::int64_t y) const {
        const std::size_t row = std::size_t(area.maxY() - 1 - y), col = std::size_t(x - area.x);
        const std::uint8_t* p = &data[(row * std::size_t(area.width) + col) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

inline Pixels render(const Image& image, const IntRect& area, const RenderSchedule& schedule = {}) {
    Pixels p{area, std::vector<std::uint8_t>(std::size_t(area.width * area.height * 4))};
    renderBGRA(image, area, p.data.data(), area.width * 4, schedule);
    return p;
}

/// A BGRA buffer of one opaque colour.
inline std::vector<std::uint8_t> solid(int width, int height, std::array<std::uint8_t, 4> bgra) {
    std::vector<std::uint8_t> v(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < v.size(); i += 4)
        for (int c = 0; c < 4; ++c) v[i + std::size_t(c)] = bgra[std::size_t(c)];
    return v;
}

/// A folder in the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("Reelwright-compose-test-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace reelwright::testing
