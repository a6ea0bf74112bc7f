#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "filmstrip/Filmstrip.h"

namespace reelwright {

/// Brings the filmstrip of the recording open to the editor: the one kept in the recording's
/// folder when it still matches the movie, else one made anew (and kept) on a thread of its
/// own at the lowest priority there is (SCHED_IDLE, nice 19, idle disk class), so that it
/// only ever takes time playback leaves over. One strip at a time: a new `load` drops the
/// one before, finished or not.
///
/// GUI thread only; `ready` is emitted there.
class FilmstripLoader : public QObject {
    Q_OBJECT
public:
    /// The height of the pictures: twice the clip lane's, sharp at a scale of two.
    static constexpr int thumbHeight = 52;

    explicit FilmstripLoader(QObject* parent = nullptr);
    ~FilmstripLoader() override;

    /// Starts bringing the strip of `movie`, kept in `folder`.
    void load(const std::filesystem::path& folder, const std::filesystem::path& movie);
    /// Drops the strip shown and any being made.
    void clear();

    /// The strip shown, null until one is ready.
    const std::shared_ptr<const Filmstrip>& strip() const { return strip_; }
    /// Its number for `FilmstripImages`; 0 while none.
    std::uint64_t number() const { return number_; }

signals:
    void ready();

private:
    void stop();
    void show(std::uint64_t job, std::shared_ptr<const Filmstrip> strip);

    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::uint64_t job_ = 0;
    std::shared_ptr<const Filmstrip> strip_;
    std::uint64_t number_ = 0;
};

}  // namespace reelwright
