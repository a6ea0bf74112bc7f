#include "app/AudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "preview/AudioStreamClock.h"
#include "preview/SampleConversion.h"

namespace reelwright {

namespace {

constexpr int rate = InputSounds::sampleRate;
constexpr int feedMilliseconds = 5;     ///< how often the sink is topped up and the clock read
constexpr int bufferMilliseconds = 50;  ///< the sink's buffer as asked for
constexpr std::int64_t blockFrames = rate / 50;  ///< mixed at most 20 ms at a time

constexpr const char* noOutputLine = "Reelwright: no audio output; the preview plays without sound\n";

/// Whether the process has said so: once is enough, however many recordings are opened.
std::atomic<bool> saidNoOutput = false;

QAudioFormat makeFormat(int channels, QAudioFormat::SampleFormat sampleFormat) {
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(sampleFormat);
    return f;
}

/// The first of mono float, stereo float, mono 16-bit, stereo 16-bit that the device takes
/// (mono float when it claims none: the server converts).
QAudioFormat chooseFormat(const QAudioDevice& device) {
    const QAudioFormat candidates[] = {
        makeFormat(1, QAudioFormat::Float), makeFormat(2, QAudioFormat::Float),
        makeFormat(1, QAudioFormat::Int16), makeFormat(2, QAudioFormat::Int16)};
    for (const QAudioFormat& f : candidates)
        if (device.isFormatSupported(f)) return f;
    return candidates[0];
}

}  // namespace

struct AudioOutput::Impl {
    Options options;

    QThread thread;
    QObject* context = nullptr;  ///< lives on the audio thread: the target of queued calls

    // What `follow` asks for; the audio thread takes the latest.
    struct Request {
        double time = 0;
        bool playing = false;
        std::uint64_t epoch = 0;
    };
    mutable std::mutex requestMutex;
    mutable std::condition_variable requestApplied;
    Request latest;
    std::shared_ptr<PreviewSound> sound;  ///< the sound to play from the next request on
    bool posted = false;          ///< a queued `applyLatest` is on its way
    std::uint64_t requested = 0;  ///< calls to apply, the device search counting as the first
    std::uint64_t applied = 0;

    // The clock `heardTime` reads: each `follow` begins an epoch, and a stream reports only
    // under its own, so nothing of an old position is answered after a jump.
    AudioStreamClock clock{rate};

    mutable std::mutex statusMutex;
    Status status;

    // The audio thread's own.
    std::shared_ptr<PreviewSound> playing;  ///< the sound of the stream, taken with its request
    std::unique_ptr<QAudioSink> sink;
    QIODevice* io = nullptr;  ///< the sink's push device while a stream plays (owned by the sink)
    QTimer* feedTimer = nullptr;
    QAudioFormat format;
    std::int64_t position = 0;     ///< the next sample to hand over
    std::int64_t startSample = 0;  ///< where the current stream began
    std::uint64_t streamEpoch = 0;
    bool shuttingDown = false;
    std::vector<float> mixed = std::vector<float>(std::size_t(2 * blockFrames));  ///< a stereo block at most
    std::vector<float> mono = std::vector<float>(std::size_t(blockFrames));
    std::vector<char> bytes;

    void say(const char* line) {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }

    void noDevice() {
        {
            std::lock_guard lock(statusMutex);
            status.hasDevice = false;
            status.channels = 0;
            status.floatSamples = false;
        }
        if (!saidNoOutput.exchange(true)) say(noOutputLine);
    }

    // ---- on the audio thread ----

    void initialize() {
        feedTimer = new QTimer(context);
        feedTimer->setTimerType(Qt::PreciseTimer);
        feedTimer->setInterval(feedMilliseconds);
        QObject::connect(feedTimer, &QTimer::timeout, context, [this] { feed(); });
        if (!openDevice()) noDevice();
        markApplied(1);
    }

    bool openDevice() {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) return false;
        format = chooseFormat(device);
        sink = std::make_unique<QAudioSink>(device, format);
        sink->setBufferSize(format.bytesForDuration(bufferMilliseconds * 1000));
        QAudioSink* const s = sink.get();
        QObject::connect(s, &QAudioSink::stateChanged, context, [this, s](QAudio::State state) {
            if (s == sink.get()) stateChanged(state);
        });
        std::lock_guard lock(statusMutex);
        status.hasDevice = true;
        status.channels = format.channelCount();
        status.floatSamples = format.sampleFormat() == QAudioFormat::Float;
        return true;
    }

    void markApplied(std::uint64_t serial) {
        {
            std::lock_guard lock(requestMutex);
            applied = std::max(applied, serial);
        }
        requestApplied.notify_all();
    }

    void applyLatest() {
        Request r;
        std::uint64_t serial = 0;
        {
            std::lock_guard lock(requestMutex);
            r = latest;
            serial = requested;
            posted = false;
            playing = sound;
        }
        if (!shuttingDown) apply(r);
        markApplied(serial);
    }

    void apply(const Request& r) {
        stopStream();
        if (!r.playing) return;
        if (!sink && !openDevice()) {
            noDevice();
            return;
        }
        const double time = std::isfinite(r.time) ? r.time : 0.0;
        startSample = position = std::llround(time * rate);
        streamEpoch = r.epoch;
        io = sink->start();
        if (!io || sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState) {
            // No server, or it refused the stream: silent until the next play looks again.
            io = nullptr;
            sink.reset();
            noDevice();
            return;
        }
        {
            std::lock_guard lock(statusMutex);
            status.hasDevice = true;
            status.bufferSeconds = double(sink->bufferSize()) / double(format.bytesForDuration(1000000));
        }
        feed();  // at once: the stream starts as soon as its buffer is full
        feedTimer->start();
    }

    void stopStream() {
        if (!io) return;
        feedTimer->stop();
        io = nullptr;  // the sink deletes its push device when it stops
        sink->stop();
    }

    void stateChanged(QAudio::State state) {
        // Our own stops come without an error; a stop with one is the server going away.
        if (state != QAudio::StoppedState || !io || sink->error() == QAudio::NoError) return;
        feedTimer->stop();
        io = nullptr;
        clock.invalidate(streamEpoch);
        // Not deleted here: the sink is emitting this signal.
        sink.release()->deleteLater();
        noDevice();
    }

    /// Tops the sink up with what it has room for, then reads the clock.
    void feed() {
        if (!io) return;
        const int frameBytes = format.bytesPerFrame();
        const int channels = format.channelCount();
        const bool isFloat = format.sampleFormat() == QAudioFormat::Float;
        std::int64_t frames = sink->bytesFree() / frameBytes;
        while (frames > 0) {
            const std::int64_t n = std::min(frames, blockFrames);
            const int soundChannels = playing->channels();
            const std::span<float> block(mixed.data(), std::size_t(n * soundChannels));
            playing->mix(position, block);
            bytes.resize(std::size_t(n * frameBytes));
            const std::size_t samples = std::size_t(n * channels);
            // A stereo mix on a stereo device goes as it is, sample by sample; on a mono one
            // its channels are averaged.
            std::span<const float> from = block;
            int spread = channels;
            if (soundChannels == channels) {
                spread = 1;
            } else if (soundChannels == 2) {
                for (std::int64_t i = 0; i < n; ++i)
                    mono[std::size_t(i)] = 0.5f * (block[std::size_t(2 * i)] + block[std::size_t(2 * i + 1)]);
                from = std::span<const float>(mono.data(), std::size_t(n));
            }
            if (isFloat)
                SampleConversion::toFloat(from, spread, {reinterpret_cast<float*>(bytes.data()), samples});
            else
                SampleConversion::toInt16(from, spread, {reinterpret_cast<std::int16_t*>(bytes.data()), samples});
            const qint64 written = io->write(bytes.data(), qint64(bytes.size()));
            const std::int64_t done = written > 0 ? written / frameBytes : 0;
            if (done > 0 && options.tap) options.tap(position, block.first(std::size_t(done * soundChannels)));
            position += done;
            frames -= done;
            if (done < n) break;
        }
        publishClock();
    }

    void publishClock() {
        // What the server has played of this stream, less its latency (0 until it starts).
        clock.report(streamEpoch, startSample, sink->processedUSecs(), position);
    }

    void shutdown() {
        shuttingDown = true;
        stopStream();
        delete feedTimer;
        feedTimer = nullptr;
        sink.reset();
        // A sink left for deleteLater when its server went away goes now, before the loop ends.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

AudioOutput::AudioOutput(std::shared_ptr<PreviewSound> sound, Options options) : impl_(std::make_unique<Impl>()) {
    if (!sound) throw std::invalid_argument("AudioOutput needs a sound");
    impl_->sound = std::move(sound);
    impl_->options = std::move(options);
    if (!QCoreApplication::instance()) {
        // No event loop for an audio thread: silent from the start.
        impl_->noDevice();
        return;
    }
    impl_->thread.setObjectName(QStringLiteral("Reelwright audio"));
    impl_->context = new QObject;
    impl_->context->moveToThread(&impl_->thread);
    impl_->thread.start();
    impl_->requested = 1;
    Impl* const d = impl_.get();
    QMetaObject::invokeMethod(d->context, [d] { d->initialize(); }, Qt::QueuedConnection);
}

AudioOutput::~AudioOutput() {
    if (!impl_->context) return;
    Impl* const d = impl_.get();
    QMetaObject::invokeMethod(d->context, [d] { d->shutdown(); }, Qt::BlockingQueuedConnection);
    impl_->thread.quit();
    impl_->thread.wait();
    delete impl_->context;  // its thread has ended: safe from here
}

void AudioOutput::follow(double time, bool playing) {
    Impl* const d = impl_.get();
    const std::uint64_t e = d->clock.beginEpoch();
    if (!d->context) return;
    std::lock_guard lock(d->requestMutex);
    d->latest = {time, playing, e};
    ++d->requested;
    if (!d->posted) {
        d->posted = true;
        QMetaObject::invokeMethod(d->context, [d] { d->applyLatest(); }, Qt::QueuedConnection);
    }
}

std::optional<double> AudioOutput::heardTime() const {
    return impl_->clock.heardTime();
}

void AudioOutput::setVolumes(float click, float key) {
    sound()->setVolumes(click, key);
}

std::shared_ptr<PreviewSound> AudioOutput::sound() const {
    std::lock_guard lock(impl_->requestMutex);
    return impl_->sound;
}

void AudioOutput::setSound(std::shared_ptr<PreviewSound> sound) {
    if (!sound) throw std::invalid_argument("AudioOutput needs a sound");
    std::lock_guard lock(impl_->requestMutex);
    impl_->sound = std::move(sound);
}

AudioOutput::Status AudioOutput::status() const {
    std::lock_guard lock(impl_->statusMutex);
    return impl_->status;
}

bool AudioOutput::waitUntilApplied(double timeoutSeconds) const {
    const Impl* const d = impl_.get();
    std::unique_lock lock(d->requestMutex);
    return d->requestApplied.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                      [d] { return d->applied >= d->requested; });
}

}  // namespace reelwright
