#include "capture/CaptureEncoder.h"

#include <syslog.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "capture/HostClock.h"
#include "capture/RecorderError.h"
#include "capture/YuvConversion.h"

namespace reelwright {

namespace {

/// Converted frames waiting for the encoder.
constexpr std::size_t queueDepth = 6;
/// How long the encoder waits for a new frame before it writes the last picture again and
/// writes out the pending fragment: on a still screen no later frame comes to close it or
/// to carry the movie on, and a crash would lose everything since the screen went still.
constexpr auto fragmentFlushWait = std::chrono::seconds(1);

}  // namespace

CaptureStats::CaptureStats()
    : lastFrameTime(std::numeric_limits<double>::quiet_NaN()),
      captureEnd(std::numeric_limits<double>::quiet_NaN()) {}

void CaptureEncoder::logStreamStopped(const std::string& why) {
    const std::string line = "Reelwright: stream stopped with error: " + why;
    std::fprintf(stderr, "%s\n", line.c_str());
    syslog(LOG_ERR, "%s", line.c_str());
}

std::unique_ptr<MovieWriter> CaptureEncoder::createMovie(const std::filesystem::path& url, int width, int height,
                                                         int frameRate, const std::string& preset,
                                                         const std::string& tune) {
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
    MovieWriterSettings settings = MovieWriterSettings::capture(width, height);
    settings.expectedFrameRate = frameRate;
    settings.preset = preset;
    settings.tune = tune;
    try {
        return std::make_unique<MovieWriter>(url, settings);
    } catch (const std::exception& e) {
        std::filesystem::remove(url, ignored);
        throw RecorderError::writerFailed(e.what());
    }
}

CaptureEncoder::CaptureEncoder(std::filesystem::path url, std::unique_ptr<MovieWriter> writer, int width,
                               int height, std::vector<Image> images, std::function<void()> onFailure)
    : url_(std::move(url)),
      writer_(std::move(writer)),
      width_(width),
      height_(height),
      images_(std::move(images)),
      onFailure_(std::move(onFailure)) {
    for (int i = int(images_.size()) - 1; i >= 0; --i) freeImages_.push_back(i);
}

CaptureEncoder::~CaptureEncoder() {
    halt();
    try {
        if (writer_ && stats_->written > 0 && !writerFailed_) writer_->finish();
    } catch (const std::exception&) {
        // The file keeps what its fragments hold.
    }
}

void CaptureEncoder::run() {
    convert_ = std::thread([this] { convertLoop(); });
    encode_ = std::thread([this] { encodeLoop(); });
}

int CaptureEncoder::acquire() {
    std::lock_guard lock(mutex_);
    if (freeImages_.empty()) return -1;
    const int image = freeImages_.back();
    freeImages_.pop_back();
    return image;
}

void CaptureEncoder::release(int image) {
    std::lock_guard lock(mutex_);
    freeImages_.push_back(image);
}

void CaptureEncoder::submit(int image, double time) {
    {
        std::lock_guard lock(mutex_);
        submitted_.push_back({image, time});
    }
    converterWake_.notify_one();
}

void CaptureEncoder::endCapture(const std::string& why) {
    // Logged first: whoever sees the capture ended finds the reason in the log.
    logStreamStopped(why);
    stats_->captureEnd = HostClock::now();
}

void CaptureEncoder::noteCaptureEnded() {
    if (std::isnan(stats_->captureEnd.load())) stats_->captureEnd = HostClock::now();
}

void CaptureEncoder::halt() {
    {
        std::lock_guard lock(mutex_);
        if (halted_) return;
        halted_ = true;
        submitDone_ = true;
    }
    converterWake_.notify_all();
    if (convert_.joinable()) convert_.join();
    {
        std::lock_guard lock(mutex_);
        convertDone_ = true;
    }
    wake_.notify_all();
    if (encode_.joinable()) encode_.join();
}

void CaptureEncoder::convertLoop() {
    for (;;) {
        Submitted s;
        {
            std::unique_lock lock(mutex_);
            converterWake_.wait(lock, [&] { return !submitted_.empty() || submitDone_; });
            if (submitted_.empty()) return;
            s = submitted_.front();
            submitted_.pop_front();
            // Waiting here (not dropping) keeps the images busy, so the source is the one
            // that drops and remembers that a change is owed.
            room_.wait(lock, [&] { return queue_.size() < queueDepth || writerFailed_; });
        }
        if (!writerFailed_) {
            try {
                MovieWriter::Frame frame = writer_->newFrame();
                const Image& from = images_[std::size_t(s.image)];
                YuvConversion::fromBgrx(from.pixels, from.stride, width_, height_, frame.data(0), frame.stride(0),
                                        frame.data(1), frame.stride(1), frame.data(2), frame.stride(2));
                std::lock_guard lock(mutex_);
                queue_.push_back({std::move(frame), s.time});
            } catch (const std::exception& e) {
                fail(e.what());
            }
        }
        release(s.image);
        wake_.notify_one();
    }
}

void CaptureEncoder::fail(const std::string& why) {
    if (writerFailed_.exchange(true)) return;
    // Logged, then marked ended, then published: a health reader who sees the failure also
    // sees the capture over and finds the reason in the log.
    logStreamStopped("Video writer failed: " + why);
    stats_->captureEnd = HostClock::now();
    {
        std::lock_guard lock(stats_->mutex);
        stats_->failure = why;
    }
    room_.notify_all();
    // Nothing more can be written: the source stops capturing at once.
    if (onFailure_) onFailure_();
}

void CaptureEncoder::encodeLoop() {
    for (;;) {
        std::optional<Queued> item;
        bool idle = false;
        {
            std::unique_lock lock(mutex_);
            idle = !wake_.wait_for(lock, fragmentFlushWait, [&] { return !queue_.empty() || convertDone_; });
            if (!idle) {
                if (queue_.empty()) return;
                item.emplace(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        if (idle) {
            try {
                if (!writerFailed_) {
                    // The movie's length keeps up with the recording while the screen is
                    // still (the pointer may well move over it): what a crash leaves lasts
                    // until about a second before it. Not past the end of a capture that ended.
                    if (held_ && firstFrameTime_ && std::isnan(stats_->captureEnd.load())) {
                        const double now = HostClock::now();
                        writer_->append(held_->share(), now - *firstFrameTime_);
                        stats_->lastFrameTime = now;
                        ++stats_->written;
                    }
                    writer_->flushFragment();
                }
            } catch (const std::exception& e) {
                fail(e.what());
            }
            continue;
        }
        room_.notify_one();
        if (writerFailed_) continue;
        try {
            if (!firstFrameTime_) firstFrameTime_ = item->time;
            held_ = item->frame.share();
            writer_->append(std::move(item->frame), item->time - *firstFrameTime_);
            stats_->lastFrameTime = item->time;
            ++stats_->written;
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }
}

CaptureEncoder::Finished CaptureEncoder::finish() {
    halt();
    stats_->stopped = true;
    const double now = HostClock::now();
    if (writerFailed_) {
        // What the fragments hold stays readable; the user learns why it ended.
        writer_.reset();
        std::lock_guard lock(stats_->mutex);
        throw RecorderError::writerFailed(stats_->failure);
    }
    if (stats_->written == 0 || !firstFrameTime_) {
        writer_.reset();
        std::error_code ignored;
        std::filesystem::remove(url_, ignored);
        throw RecorderError::noFrames();
    }
    const double ended = std::isnan(stats_->captureEnd.load()) ? now : stats_->captureEnd.load();
    const double end = std::max(stats_->lastFrameTime.load(), ended);
    try {
        writer_->finish(end - *firstFrameTime_);
    } catch (const std::exception& e) {
        writer_.reset();
        throw RecorderError::writerFailed(e.what());
    }
    writer_.reset();
    return {url_, width_, height_, *firstFrameTime_};
}

}  // namespace reelwright
