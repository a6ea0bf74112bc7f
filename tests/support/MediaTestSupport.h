#pragma once

// Helpers shared by the render and app tests: a private scratch folder that also serves as
// the process's temporary folder, ffprobe on written movies, and movies whose pictures carry
// their own index so a test can tell which source picture ended up where.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include "media/MovieReader.h"
#include "media/MovieWriter.h"

namespace reelwright::testing {

namespace fs = std::filesystem;

// The libraries' own chatter (encoder statistics, demuxer warnings) would bury test output.
inline const bool quietLibraries = (av_log_set_level(AV_LOG_FATAL), true);

/// A fresh folder, made the process's temporary folder (TMPDIR) for the test's life so that
/// a test can see every temporary file the code under test leaves behind.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp_ = old, hadTmp_ = true;
        std::random_device rd;
        root_ = fs::path("/tmp") / ("rw-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_ / "tmp");
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    }
    ~ScratchFolder() {
        if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
        else unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    fs::path path(const std::string& name) const { return root_ / name; }
    fs::path tmp() const { return root_ / "tmp"; }

    /// Names of the files in a folder (the temporary folder by default).
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        return names;
    }
    std::vector<std::string> tmpFiles() const { return filesIn(tmp()); }

private:
    fs::path root_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

/// Output of a command (stdout only).
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

/// The path as one shell word (single quotes, with embedded ones escaped).
inline std::string quoted(const fs::path& p) {
    std::string word = "'";
    for (char c : p.string()) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    word += '\'';
    return word;
}

/// ffprobe's view of a file: {"streams": [...], "format": {...}}, frames counted.
inline nlohmann::json probe(const fs::path& file) {
    const std::string out = run("ffprobe -v error -count_frames -print_format json -show_streams -show_format " +
                                quoted(file) + " 2>/dev/null");
    return nlohmann::json::parse(out.empty() ? "{}" : out);
}

/// The first stream of a kind ("video", "audio") in a probe, or null.
inline nlohmann::json streamOf(const nlohmann::json& probed, const std::string& kind) {
    if (!probed.contains("streams")) return nullptr;
    for (const auto& s : probed["streams"])
        if (s.value("codec_type", "") == kind) return s;
    return nullptr;
}

inline double number(const nlohmann::json& j, const std::string& key) {
    return j.contains(key) ? std::stod(j[key].get<std::string>()) : -1;
}

/// Pictures carrying their index: `bits` vertical bands across the picture, band b white
/// when bit b of the index is set, black otherwise. Bands are wide enough to survive
/// compression and scaling.
constexpr int indexBits = 10;

inline void paintIndex(MovieWriter::Frame& f, int index) {
    const int w = f.width(), h = f.height();
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = f.data(0) + std::ptrdiff_t(y) * f.stride(0);
        for (int x = 0; x < w; ++x) row[x] = (index >> (x * indexBits / w)) & 1 ? 235 : 16;
    }
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y) std::fill_n(f.data(p) + std::ptrdiff_t(y) * f.stride(p), w / 2, 128);
}

/// Reads an index back from a luma plane, sampling band centres of the rectangle
/// (x0, y0, width, height) given top-down in picture pixels.
inline int readIndex(const std::uint8_t* luma, std::ptrdiff_t stride, double x0, double y0, double width, double height) {
    int index = 0;
    const int y = int(y0 + height * 0.5);
    for (int b = 0; b < indexBits; ++b) {
        const int x = int(x0 + width * (b + 0.5) / indexBits);
        if (luma[std::ptrdiff_t(y) * stride + x] > 128) index |= 1 << b;
    }
    return index;
}

inline int readIndex(const VideoFrame& v) {
    return readIndex(v.frame->data[0], v.frame->linesize[0], 0, 0, v.width, v.height);
}

/// A movie whose picture k (at `times[k]` seconds) shows index k.
inline void writeIndexedMovie(const fs::path& file, int width, int height, const std::vector<double>& times,
                              MovieWriterSettings settings = {}, std::optional<double> end = std::nullopt) {
    settings.width = width;
    settings.height = height;
    MovieWriter writer(file, settings);
    for (std::size_t k = 0; k < times.size(); ++k) {
        MovieWriter::Frame f = writer.newFrame();
        paintIndex(f, int(k));
        writer.append(std::move(f), times[k]);
    }
    writer.finish(end);
}

inline std::vector<double> evenTimes(int count, double fps, double start = 0) {
    std::vector<double> t;
    for (int i = 0; i < count; ++i) t.push_back(start + i / fps);
    return t;
}

/// All pictures of a movie, in order.
inline std::vector<VideoFrame> readAll(const fs::path& file) {
    MovieReader reader(file);
    std::vector<VideoFrame> frames;
    while (auto f = reader.next()) frames.push_back(std::move(*f));
    return frames;
}

}  // namespace reelwright::testing
