/*
 * Loads or makes a filmstrip on a worker thread and shows it from the object's own thread.
 * Starting a load first clears the strip shown, which cancels and joins the earlier worker. The
 * new worker posts its result to `show`, which publishes it and announces it. Job numbers tie each
 * result to the load that asked for it.
 */
#include "FilmstripLoader.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <exception>

#include "app/FilmstripImages.h"
#include "filmstrip/FilmstripCache.h"
#include "filmstrip/FilmstripMaker.h"

Q_LOGGING_CATEGORY(filmstripLog, "reelwright.filmstrip", QtWarningMsg)

namespace reelwright {

FilmstripLoader::FilmstripLoader(QObject* parent) : QObject(parent) {}

FilmstripLoader::~FilmstripLoader() {
    stop();
    if (number_) FilmstripImages::withdraw(number_);
}

void FilmstripLoader::stop() {
    // The flag goes up before the join, which blocks the caller until the worker ends; without it
    // the caller would wait for the whole strip to be made.
    if (cancel_) cancel_->store(true);
    if (worker_.joinable()) worker_.join();
    cancel_.reset();
}

void FilmstripLoader::clear() {
    stop();
    // A joined worker may already have queued its result. If that was job 1, this makes the
    // current job 2 and `show` turns the late one away.
    ++job_;
    if (number_) FilmstripImages::withdraw(number_);
    number_ = 0;
    strip_.reset();
    emit ready();
}

void FilmstripLoader::load(const std::filesystem::path& folder, const std::filesystem::path& movie) {
    clear();
    const std::uint64_t job = job_;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The worker gets copies of the job number, paths and flag, so it doesn't read members the GUI
    // thread changes.
    worker_ = std::thread([this, job, folder, movie, cancel = cancel_] {
        FilmstripMaker::yieldToEverything();
        std::shared_ptr<const Filmstrip> strip;
        try {
            if (auto kept = FilmstripCache::load(folder, movie, thumbHeight)) {
                strip = std::make_shared<const Filmstrip>(std::move(*kept));
            } else {
                FilmstripMaker::Options options;
                options.thumbHeight = thumbHeight;
                auto made = FilmstripMaker::make(movie, options, *cancel);
                if (!made) return;
                strip = std::make_shared<const Filmstrip>(std::move(*made));
                try {
                    // An empty strip isn't written to the folder, and `show` ignores it too, so
                    // `number_` stays 0.
                    if (!strip->empty()) FilmstripCache::save(folder, movie, *strip);
                } catch (const std::exception& e) {
                    // A folder that can't be written to shows the strip all the same.
                    qCInfo(filmstripLog) << e.what();
                }
            }
        } catch (const std::exception& e) {
            qCWarning(filmstripLog) << "no filmstrip:" << e.what();
            return;
        }
        if (cancel->load()) return;
        // Joined before this object goes: the queued call never outlives it.
        QMetaObject::invokeMethod(this, [this, job, strip] { show(job, strip); }, Qt::QueuedConnection);
    });
}

void FilmstripLoader::show(std::uint64_t job, std::shared_ptr<const Filmstrip> strip) {
    if (job != job_ || !strip || strip->empty()) return;
    if (number_) FilmstripImages::withdraw(number_);
    strip_ = std::move(strip);
    number_ = FilmstripImages::publish(strip_);
    emit ready();
}

}  // namespace reelwright
