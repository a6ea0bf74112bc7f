#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "edit/TimeMap.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "render/RecordedSound.h"
#include "sound/SoundBed.h"

namespace reelwright {

/// The recorded tracks of one recording as the preview plays them: read from the folder on
/// first use, and laid on the output again only when what that depends on changes (the edits'
/// pieces, noise reduction, sped-up sound, the length), so that a look change costs nothing.
/// Every track is kept, muted or not: the mix's levels silence them, live.
///
/// A track that can't be read leaves the preview without recorded sound (the export says why).
/// Thread-safe: one placing at a time.
class BedCache {
public:
    BedCache(RecordingSession session, std::filesystem::path folder);

    /// The beds for an output of `frames` frames; the same pointer as last time when nothing
    /// they depend on changed; null without recorded tracks.
    std::shared_ptr<const std::vector<SoundBed>> beds(const RenderSettings& settings, const TimeMap* map,
                                                      std::int64_t frames);

    /// Why the tracks couldn't be read; empty when they could (or weren't tried yet).
    std::string failure() const;

private:
    struct Key {
        std::vector<TimeMap::Piece> pieces;
        bool edited = false;
        bool reduceNoise = false;
        bool muteSpedUpSound = false;
        std::int64_t frames = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    mutable std::mutex mutex_;
    RecordingSession session_;
    std::filesystem::path folder_;
    bool read_ = false;
    std::string failure_;
    std::vector<std::shared_ptr<const RecordedSound::Source>> sources_;
    std::optional<Key> key_;
    std::shared_ptr<const std::vector<SoundBed>> beds_;
};

}  // namespace reelwright
