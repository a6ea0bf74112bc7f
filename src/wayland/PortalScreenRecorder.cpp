#include "wayland/PortalScreenRecorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <utility>
#include <stdexcept>
#include <vector>

#include "capture/HostClock.h"
#include "wayland/PipeWireStream.h"

namespace reelwright {

namespace {

/// Screen images: one being filled, one being converted, one waiting, one held back.
constexpr int imageCount = 4;
/// How long the stream may take to say what size its frames are.
constexpr double formatTimeout = 5.0;

/// Copies `height` rows of `width` 32-bit pixels, swapping R and B for R,G,B,x sources.
void copyPixels(const PipeWireStream::Frame& frame, int width, int height, std::uint8_t* to,
                std::ptrdiff_t toStride) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = frame.pixels + std::ptrdiff_t(y) * frame.stride;
        std::uint8_t* out = to + std::ptrdiff_t(y) * toStride;
        if (!frame.rgbOrder) {
            std::memcpy(out, row, std::size_t(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            out[4 * x + 0] = row[4 * x + 2];
            out[4 * x + 1] = row[4 * x + 1];
            out[4 * x + 2] = row[4 * x + 0];
            out[4 * x + 3] = row[4 * x + 3];
        }
    }
}

}  // namespace

/// One running screen cast: the session, its stream, the screen images and the encoder.
struct PortalScreenRecorder::Recording {
    Recording(std::unique_ptr<ScreenCastSession> s, std::shared_ptr<CursorFeed> feed, double frameInterval)
        : session(std::move(s)), cursor(std::move(feed)), interval(frameInterval) {}

    ~Recording() {
        stream.reset();  // no callback runs after this
        encoder.reset();
    }

    void connect() {
        PipeWireStream::Callbacks callbacks;
        callbacks.frame = [this](const PipeWireStream::Frame& f) { onFrame(f); };
        callbacks.cursor = [this](const PipeWireStream::Cursor& c) { onCursor(c); };
        callbacks.ended = [this](const std::string& why) { onEnded(why); };
        stream = std::make_unique<PipeWireStream>(session->takePipeWireFd(), session->stream().node,
                                                  std::move(callbacks));
    }

    /// The frames' size once the stream told it (or a frame came); nothing when the stream
    /// ended or said nothing in time.
    std::optional<std::pair<int, int>> waitForSize() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(formatTimeout);
        for (;;) {
            // Asked outside our lock: the stream's own lock is taken on its thread before ours.
            if (stream->width() > 0) return std::pair{stream->width(), stream->height()};
            std::unique_lock lock(mutex);
            if (earlyWidth > 0) return std::pair{earlyWidth, earlyHeight};
            if (streamEnded || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    /// Starts encoding frames of `w` × `h` (even) into `writer`; the frame that came while
    /// the movie was being made becomes the first, stamped now.
    void begin(const std::filesystem::path& url, std::unique_ptr<MovieWriter> writer, int w, int h) {
        buffers.assign(imageCount, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4));
        std::vector<CaptureEncoder::Image> images;
        for (auto& b : buffers) images.push_back({b.data(), std::ptrdiff_t(w) * 4});
        auto made = std::make_unique<CaptureEncoder>(url, std::move(writer), w, h, std::move(images), nullptr);
        made->run();
        std::lock_guard lock(mutex);
        width = w;
        height = h;
        startTime = HostClock::now();
        encoder = std::move(made);
        if (!early.empty()) {
            PipeWireStream::Frame f{early.data(), std::ptrdiff_t(earlyWidth) * 4, earlyWidth, earlyHeight, false,
                                    startTime};
            take(f);
            early.clear();
        }
    }

    // --- PipeWire's thread ---------------------------------------------------

    void onFrame(const PipeWireStream::Frame& f) {
        std::lock_guard lock(mutex);
        if (!encoder) {
            // The movie is still being made: keep the latest picture for its first frame.
            earlyWidth = f.width;
            earlyHeight = f.height;
            early.resize(std::size_t(f.width) * std::size_t(f.height) * 4);
            copyPixels(f, f.width, f.height, early.data(), std::ptrdiff_t(f.width) * 4);
            changed.notify_all();
            return;
        }
        if (ended) return;
        encoder->countSeen();
        if (f.width < width || f.height < height) {
            ended = true;
            encoder->endCapture("the recorded monitor changed its size");
            return;
        }
        take(f);
        // Kept for telling where typing landed; a frame without damage may have changed anywhere.
        if (f.damage) {
            damageSeen.add(f.time, *f.damage, width, height);
            damageReported = true;
        } else {
            damageSeen.add(f.time, {{0, 0, width, height}}, width, height);
        }
    }

    /// Paces frames to at most one per 1/60 s slot; a frame too soon for its slot is held
    /// and written unless a later one replaces it.
    void take(const PipeWireStream::Frame& f) {
        const double time = lastSlot < 0 ? std::min(f.time, startTime) : f.time;
        const std::int64_t slot = lastSlot < 0 ? 0 : std::int64_t(std::floor((time - firstTime) / interval));
        const bool slotFree = lastSlot < 0 || slot > lastSlot;
        if (slotFree && held >= 0) {
            // A newer frame supersedes the held one.
            encoder->release(held);
            held = -1;
        }
        const int image = held >= 0 ? held : encoder->acquire();
        if (image < 0) {
            encoder->countDropped();
            return;
        }
        const CaptureEncoder::Image& to = encoder->image(image);
        copyPixels(f, width, height, to.pixels, to.stride);
        if (!slotFree) {
            held = image;
            heldTime = time;
            return;
        }
        if (lastSlot < 0) firstTime = time;
        lastSlot = slot;
        encoder->submit(image, time);
    }

    void onCursor(const PipeWireStream::Cursor& c) {
        if (!c.bitmap.empty())
            cursor->setPicture({c.bitmapWidth, c.bitmapHeight, c.hotX, c.hotY, c.bitmap}, c.time);
        if (!c.visible) return;
        // Global points of this recording: stream pixels, y up from the monitor's bottom.
        std::lock_guard lock(mutex);
        const int h = height > 0 ? height : earlyHeight;
        if (h == 0) return;
        cursor->update({{double(c.x), double(h - c.y)}, c.time});
    }

    void onEnded(const std::string& why) {
        std::lock_guard lock(mutex);
        streamEnded = true;
        changed.notify_all();
        if (encoder && !ended) {
            ended = true;
            encoder->endCapture(why);
        }
    }

    // --- the controlling thread ----------------------------------------------

    CaptureEncoder::Finished finish() {
        stream.reset();
        {
            std::lock_guard lock(mutex);
            if (held >= 0) {
                // The screen's last state came too soon after the frame before it.
                encoder->submit(std::exchange(held, -1), heldTime);
            }
            if (lastSlot < 0 && !ended) {
                // A screen that stayed still may never have sent a picture: the movie still
                // spans start to stop, dark, rather than the recording being lost.
                const int image = encoder->acquire();
                if (image >= 0) {
                    const CaptureEncoder::Image& to = encoder->image(image);
                    for (int y = 0; y < height; ++y)
                        std::fill_n(to.pixels + std::ptrdiff_t(y) * to.stride, std::size_t(width) * 4, std::uint8_t(0));
                    lastSlot = 0;
                    encoder->submit(image, startTime);
                }
            }
        }
        return encoder->finish();
    }

    std::unique_ptr<ScreenCastSession> session;
    std::shared_ptr<CursorFeed> cursor;
    double interval;
    std::vector<std::vector<std::uint8_t>> buffers;  // the encoder's images
    std::unique_ptr<CaptureEncoder> encoder;          // after `buffers`: converts from them
    std::unique_ptr<PipeWireStream> stream;           // last: its callbacks use all of the above

    std::mutex mutex;  // guards what follows, between PipeWire's thread and the controller
    std::condition_variable changed;
    std::vector<std::uint8_t> early;
    int earlyWidth = 0;
    int earlyHeight = 0;
    int width = 0;
    int height = 0;
    double startTime = 0;
    double firstTime = 0;
    std::int64_t lastSlot = -1;
    int held = -1;
    double heldTime = 0;
    ScreenDamage damageSeen;
    bool damageReported = false;  ///< some frame came with damage metadata
    bool ended = false;
    bool streamEnded = false;
};

PortalScreenRecorder::PortalScreenRecorder(Options options, ScreenCastSession::Options session,
                                           std::shared_ptr<CursorFeed> cursor)
    : options_(std::move(options)), sessionOptions_(std::move(session)), cursor_(std::move(cursor)) {
    if (!cursor_) cursor_ = std::make_shared<CursorFeed>();
}

PortalScreenRecorder::~PortalScreenRecorder() = default;

void PortalScreenRecorder::start(const std::filesystem::path& to) {
    if (recording_) throw std::logic_error("A recording is already running.");
    std::unique_ptr<ScreenCastSession> session;
    try {
        session = ScreenCastSession::open(sessionOptions_);
    } catch (const ScreenCastSession::Refused& e) {
        throw RecorderError::permissionDenied(e.what());
    }
    cursor_->clear();
    cursor_->setAvailable(session->cursorMetadata());
    auto recording = std::make_unique<Recording>(std::move(session), cursor_, 1.0 / options_.maxFrameRate);
    recording->connect();
    const auto size = recording->waitForSize();
    if (!size) throw RecorderError::noDisplay();
    const int w = evenDown(size->first);
    const int h = evenDown(size->second);
    if (w <= 0 || h <= 0) throw RecorderError::noDisplay();
    publishScreenFrame({0, 0, double(size->first), double(size->second)});
    cursor_->setFallback({size->first / 2.0, size->second / 2.0});
    std::unique_ptr<MovieWriter> writer =
        CaptureEncoder::createMovie(to, w, h, options_.maxFrameRate, options_.preset, options_.tune);
    recording->begin(to, std::move(writer), w, h);
    publishStats(recording->encoder->stats());
    recording_ = std::move(recording);
}

ScreenRecorder::Result PortalScreenRecorder::stop() {
    if (!recording_) throw RecorderError::noFrames();
    std::unique_ptr<Recording> r = std::move(recording_);
    const CaptureEncoder::Finished movie = r->finish();
    // The stream is gone: nothing adds to the damage any more.
    damage_.reset();
    if (r->damageReported) damage_ = std::move(r->damageSeen);
    return {movie.url, movie.width, movie.height, movie.firstFrameHostTime};
}

}  // namespace reelwright
