#include "app/PreviewController.h"

#include <syslog.h>

#include <QVariantMap>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/AudioOutput.h"
#include "preview/PreviewSound.h"

namespace reelwright {

/// What a rebuild needs of the recording open, shared read-only with the workers.
struct PreviewController::Recording {
    std::uint64_t id = 0;
    RecordingSession session;
    double duration = 0;
    CursorArt cursor;
};

namespace {

std::shared_ptr<const FrameComposer> makePreviewComposer(const RecordingSession& session,
                                                         const RenderSettings& settings, const CursorArt& cursor,
                                                         double duration) {
    return std::make_shared<const FrameComposer>(session, settings, cursor, duration,
                                                 PreviewController::previewWidth,
                                                 PreviewController::previewBlurSamples);
}

void logFailure(const char* what) {
    // One write, so that lines from several threads never interleave.
    const std::string line = std::string("Reelwright: preview update failed: ") + what;
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    syslog(LOG_ERR, "%s", line.c_str());
}

void applyVolumes(PreviewSound& sound, const RenderSettings& settings) {
    sound.setVolumes(settings.clickSounds ? 1.0f : 0.0f, settings.keyboardSounds ? 1.0f : 0.0f);
}

}  // namespace

PreviewController::PreviewController(SettingsSource settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), factory_(makePreviewComposer) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounceMilliseconds);
    debounce_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
    connect(&debounce_, &QTimer::timeout, this, [this] {
        // `pending_` stays set while the rebuild runs, so the next change can still cancel it.
        if (pending_ && !pending_->load()) startRebuild(pending_);
    });
    // Two: a rebuild that was overtaken keeps making its composer (it can't be interrupted),
    // and the one that overtook it should not have to queue behind it.
    workers_.setMaxThreadCount(2);
}

PreviewController::~PreviewController() {
    cancelPending();
    workers_.waitForDone();
    // The engine first: its threads call back into this object and read the audio clock.
    engine_.reset();
    audio_.reset();
}

void PreviewController::setSettingsSource(SettingsSource settings) { settings_ = std::move(settings); }

void PreviewController::setComposerFactory(ComposerFactory factory) {
    factory_ = factory ? std::move(factory) : ComposerFactory(makePreviewComposer);
}

RenderSettings PreviewController::currentSettings() const { return settings_ ? settings_() : RenderSettings{}; }

void PreviewController::open(const RecordingSession& session, double duration, const CursorArt& cursor) {
    const RenderSettings settings = currentSettings();
    auto recording = std::make_shared<Recording>(Recording{nextRecordingId_++, session, duration, cursor});
    const std::uint64_t id = recording->id;

    // Everything new is made before anything old goes, so a failure leaves the open recording as it was.
    std::shared_ptr<const FrameComposer> composer = factory_(recording->session, settings, cursor, duration);
    if (!composer) throw std::invalid_argument("no preview composer");
    auto sound = std::make_shared<PreviewSound>(session, duration);
    applyVolumes(*sound, settings);
    auto audio = std::make_shared<AudioOutput>(sound);
    std::unique_ptr<PlaybackEngine> engine = makeEngine(*recording, PlaybackEngine::frameRateFor(settings.fps), composer, audio);

    cancelPending();
    const bool wasPlaying = isPlaying();
    engine_.reset();  // stops its threads before its sound goes
    engine_ = std::move(engine);
    audio_ = std::move(audio);
    sound_ = std::move(sound);
    recording_ = std::move(recording);
    playingShown_ = false;

    showLook(*composer);
    emit durationChanged();
    emit currentTimeChanged();
    if (wasPlaying) emit playingChanged();
    QMetaObject::invokeMethod(
        this, [this, id] {
            if (recording_ && recording_->id == id) emit previewApplied();
        },
        Qt::QueuedConnection);
}

std::unique_ptr<PlaybackEngine> PreviewController::makeEngine(const Recording& recording, int fps,
                                                              std::shared_ptr<const FrameComposer> composer,
                                                              const std::shared_ptr<AudioOutput>& audio) {
    // Engine threads only hand the news on: the sound follows at once (`follow` doesn't
    // block, and a busy GUI thread must not delay it); the GUI hears of frames coalesced (one
    // pending at a time) and of the timeline in order, tagged with the recording so that an
    // old engine's news is ignored. The engine goes before its audio output, so the raw
    // pointer outlives every call.
    PlaybackEngine::Listener listener;
    listener.frameChanged = [this] {
        if (!framePending_.exchange(true))
            QMetaObject::invokeMethod(this, [this] { deliverFrame(); }, Qt::QueuedConnection);
    };
    listener.timelineChanged = [this, id = recording.id, output = audio.get()](double time, bool playing) {
        output->follow(time, playing);
        QMetaObject::invokeMethod(this, [this, id, playing] { deliverTimeline(id, playing); },
                                  Qt::QueuedConnection);
    };
    auto engine = std::make_unique<PlaybackEngine>(recording.session.videoURL, recording.duration, fps,
                                                   std::move(composer), std::move(listener));
    engine->setAudioClock(audio);
    return engine;
}

void PreviewController::close() {
    cancelPending();
    if (!engine_ && !recording_) return;
    const bool wasPlaying = isPlaying();
    engine_.reset();
    audio_.reset();
    sound_.reset();
    recording_.reset();
    playingShown_ = false;
    if (!segments_.empty()) {
        segments_.clear();
        emit segmentsChanged();
    }
    if (!previewSize_.isEmpty()) {
        previewSize_ = QSize();
        emit previewSizeChanged();
    }
    emit durationChanged();
    emit currentTimeChanged();
    if (wasPlaying) emit playingChanged();
    emit frameChanged();
}

void PreviewController::updatePreview() {
    if (!recording_ || !engine_) return;
    startRebuild(nullptr);
}

void PreviewController::schedulePreviewUpdate() {
    if (!recording_) return;
    cancelPending();
    pending_ = std::make_shared<std::atomic<bool>>(false);
    debounce_.start();
}

void PreviewController::updatePreviewAudio() {
    if (!engine_ || !sound_) return;
    applyVolumes(*sound_, currentSettings());
}

void PreviewController::startRebuild(CancelFlag cancel) {
    if (!recording_) return;
    std::shared_ptr<const Recording> recording = recording_;
    RenderSettings settings = currentSettings();
    workers_.start([this, recording, settings = std::move(settings), factory = factory_, cancel] {
        std::shared_ptr<const FrameComposer> composer;
        try {
            composer = factory(recording->session, settings, recording->cursor, recording->duration);
            if (!composer) throw std::invalid_argument("no preview composer");
        } catch (const std::exception& e) {
            logFailure(e.what());
            return;
        } catch (...) {
            logFailure("unknown error");
            return;
        }
        // The destructor waits for this task, so `this` is alive while it posts.
        QMetaObject::invokeMethod(
            this,
            [this, id = recording->id, cancel, composer, fps = PlaybackEngine::frameRateFor(settings.fps)] {
                applyRebuild(id, cancel, composer, fps);
            },
            Qt::QueuedConnection);
    });
}

void PreviewController::applyRebuild(std::uint64_t recordingId, const CancelFlag& cancel,
                                     std::shared_ptr<const FrameComposer> composer, int fps) {
    if (cancel && cancel->load()) return;
    if (!recording_ || recording_->id != recordingId || !engine_) return;
    if (fps == engine_->fps()) {
        engine_->setComposer(composer);
    } else {
        try {
            engine_ = engine_->retimed(fps, composer);
        } catch (const std::exception& e) {
            logFailure(e.what());
            return;
        }
    }
    showLook(*composer);
    emit previewApplied();
}

void PreviewController::showLook(const FrameComposer& composer) {
    const std::vector<CameraPath::Segment>& segments = composer.path().segments();
    if (segments != segments_) {
        segments_ = segments;
        emit segmentsChanged();
    }
    const QSize size(int(composer.canvas().width), int(composer.canvas().height));
    if (size != previewSize_) {
        previewSize_ = size;
        emit previewSizeChanged();
    }
}

void PreviewController::cancelPending() {
    debounce_.stop();
    if (pending_) pending_->store(true);
    pending_.reset();
}

void PreviewController::deliverFrame() {
    framePending_.store(false);
    emit frameChanged();
    emit currentTimeChanged();
}

void PreviewController::deliverTimeline(std::uint64_t recordingId, bool playing) {
    if (!recording_ || recording_->id != recordingId) return;
    if (playing != playingShown_) {
        playingShown_ = playing;
        emit playingChanged();
    }
    emit currentTimeChanged();
}

QVariantList PreviewController::segmentList() const {
    QVariantList list;
    for (const CameraPath::Segment& s : segments_)
        list.append(QVariantMap{{"start", s.start}, {"end", s.end}, {"focusX", s.focusX}, {"focusY", s.focusY}});
    return list;
}

double PreviewController::currentTime() const { return engine_ ? engine_->currentTime() : 0.0; }

bool PreviewController::isPlaying() const { return engine_ && engine_->isPlaying(); }

double PreviewController::duration() const { return engine_ ? engine_->duration() : 0.0; }

void PreviewController::play() {
    if (engine_) engine_->play();
}

void PreviewController::pause() {
    if (engine_) engine_->pause();
}

void PreviewController::togglePlay() {
    if (isPlaying()) pause();
    else play();
}

void PreviewController::seek(double time) {
    if (engine_) engine_->seek(time);
}

std::shared_ptr<const PreviewFrame> PreviewController::currentFrame() const {
    return engine_ ? engine_->currentFrame() : nullptr;
}

}  // namespace reelwright
