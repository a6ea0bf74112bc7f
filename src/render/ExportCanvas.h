#pragma once

#include <cstdint>

#include "model/RecordingSession.h"
#include "render/ExportChoices.h"

/// The output's pixel size for a recording and the export's choices (see `ExportChoices`).
/// Stateless; any thread.
namespace reelwright::ExportCanvas {

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

/// Throws std::invalid_argument for a recording without a size.
PixelSize size(const ExportChoices& choices, const RecordingSession& session, double padding);

}  // namespace reelwright::ExportCanvas
