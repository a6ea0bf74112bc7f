/*
 * Keeps the placed sound of the last request and hands out shared pointers to it, so callers can
 * go on using old beds after a replacement. Reading happens once, placing whenever the key
 * differs, both under the mutex, so a second caller waits for the first.
 */
#include "preview/BedCache.h"

#include <exception>

namespace reelwright {

BedCache::BedCache(RecordingSession session, std::filesystem::path folder)
    : session_(std::move(session)), folder_(std::move(folder)) {}

std::shared_ptr<const std::vector<SoundBed>> BedCache::beds(const RenderSettings& settings, const TimeMap* map,
                                                            std::int64_t frames) {
    const std::lock_guard lock(mutex_);
    if (!read_) {
        // Set before the attempt: a read that throws leaves the sources empty and is not repeated.
        read_ = true;
        try {
            sources_ = RecordedSound::read(session_, folder_);
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    }
    if (sources_.empty()) return nullptr;
    Key key;
    if (map) key.pieces.assign(map->pieces().begin(), map->pieces().end());
    // Tells no map apart from a map without pieces.
    key.edited = map != nullptr;
    key.reduceNoise = settings.reduceNoise;
    key.muteSpedUpSound = settings.muteSpedUpSound;
    key.frames = frames;
    if (key_ && *key_ == key) return beds_;
    try {
        beds_ = std::make_shared<const std::vector<SoundBed>>(RecordedSound::place(sources_, settings, map, frames));
    } catch (const std::exception& e) {
        // A denoiser or stretcher that fails leaves the preview without recorded sound.
        failure_ = e.what();
        beds_ = nullptr;
    }
    // Stored after a failure too, so the same request returns null without placing again until the
    // key changes.
    key_ = std::move(key);
    return beds_;
}

std::string BedCache::failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

}  // namespace reelwright
