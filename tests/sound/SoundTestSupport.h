#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace reelwright::soundtest {

/// A fresh folder in the temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path()
                / ("Reelwright-soundtest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string quoted(const std::filesystem::path& p) {
    std::string s = "'";
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

/// Runs a shell command and returns its standard output; throws when it fails.
inline std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
    return out;
}

/// ffprobe's view of a file: its streams and format as JSON.
inline nlohmann::json probe(const std::filesystem::path& file) {
    return nlohmann::json::parse(run("ffprobe -v error -show_streams -show_format -of json " + quoted(file)));
}

/// The streams of one type ("video", "audio") in a probe result.
inline std::vector<nlohmann::json> streams(const nlohmann::json& probed, const std::string& type) {
    std::vector<nlohmann::json> out;
    for (const auto& s : probed.at("streams"))
        if (s.at("codec_type") == type) out.push_back(s);
    return out;
}

inline double number(const nlohmann::json& value) { return std::stod(value.get<std::string>()); }

/// The first audio stream decoded by the ffmpeg tool to mono 32-bit float samples.
inline std::vector<float> decodeAudio(const std::filesystem::path& file) {
    const std::string bytes = run("ffmpeg -v error -i " + quoted(file) + " -map 0:a:0 -f f32le -ac 1 -");
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

/// Sizes of the packets of one stream ("v:0", "a:0") in file order.
inline std::vector<int> packetSizes(const std::filesystem::path& file, const std::string& stream) {
    const auto j = nlohmann::json::parse(run("ffprobe -v error -select_streams " + stream
                                             + " -show_entries packet=size -of json " + quoted(file)));
    std::vector<int> sizes;
    for (const auto& p : j.at("packets")) sizes.push_back(std::stoi(p.at("size").get<std::string>()));
    return sizes;
}

/// An MD5 of the stream's packets as stored (no decoding), to prove a stream was copied.
inline std::string streamHash(const std::filesystem::path& file, const std::string& stream) {
    return run("ffmpeg -v error -i " + quoted(file) + " -map 0:" + stream + " -c copy -f hash -hash md5 -");
}

/// A small H.264 MP4 test picture of the given length (30 fps, 64 × 48), with B-frames.
inline void makeVideo(const std::filesystem::path& to, double seconds) {
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=30:duration=" + std::to_string(seconds)
        + " -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p " + quoted(to));
}

}  // namespace reelwright::soundtest
