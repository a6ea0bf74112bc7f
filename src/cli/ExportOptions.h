#pragma once

#include <optional>
#include <string>

namespace reelwright::CLI {

/// The export's options as given, unchecked: each is the text after its option.
struct ExportOptions {
    std::optional<std::string> size;     ///< --size original|2160p|1440p|1080p|720p|480p
    std::optional<std::string> shape;    ///< --shape auto|16:9|9:16|1:1|4:3
    std::optional<std::string> fps;      ///< --fps 60|30 (a GIF: 10|15|20|25|30)
    std::optional<std::string> quality;  ///< --quality standard|high|small
    std::optional<std::string> codec;    ///< --codec h264|hevc (.mp4), vp9|av1 (.webm)
    std::optional<std::string> encoder;  ///< --encoder software|gpu (gpu: H.264 through VAAPI)

    bool any() const { return size || shape || fps || quality || codec || encoder; }
    bool operator==(const ExportOptions&) const = default;
};

}  // namespace reelwright::CLI
