#include "app/PreviewController.h"

#include <syslog.h>

#include <QVariantMap>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/AudioOutput.h"
#include "edit/OutputTimeline.h"
#include "preview/BedCache.h"
#include "preview/PreviewSound.h"
#include "render/FollowedTyping.h"
#include "render/OutputComposer.h"

namespace reelwright {

/// What a rebuild needs of the recording open, shared read-only with the workers.
struct PreviewController::Recording {
    std::uint64_t id = 0;
    RecordingSession session;
    double duration = 0;
    CursorArt cursor;
    std::shared_ptr<BedCache> beds;  ///< its recorded tracks, read once
    std::filesystem::path folder;
};

/// What one build of the project gives the preview, made off the GUI thread.
struct PreviewController::Output {
    RenderSettings settings;
    std::optional<OutputTimeline> edited;  ///< nothing: the recording as it is
    std::shared_ptr<const TimeMap> map;    ///< `edited`'s map; null with nothing edited
    std::shared_ptr<const FrameComposer> composer;  ///< null when nothing is kept
    double duration = 0;                   ///< output seconds
    int fps = 0;
    std::shared_ptr<const std::vector<SoundBed>> beds;  ///< the recorded tracks on its axis; null: none

    bool keepsNothing() const { return edited && edited->map.keepsNothing(); }
    /// Whether playing it takes another engine than playing `map`.
    bool timedOtherwiseThan(const TimeMap* other) const {
        if (!map || !other) return map.get() != other;
        return !std::ranges::equal(map->pieces(), other->pieces());
    }
    /// The events its sounds are made of: at output times when edited.
    const RecordingSession& heard(const RecordingSession& recording) const { return edited ? edited->session : recording; }
};

namespace {

std::shared_ptr<const FrameComposer> makePreviewComposer(const RecordingSession& session,
                                                         const RenderSettings& settings, const CursorArt& cursor,
                                                         double duration, std::span<const CameraPath::Typing> typing) {
    return std::make_shared<const FrameComposer>(session, settings, cursor, duration,
                                                 PreviewController::previewWidth,
                                                 PreviewController::previewBlurSamples, typing);
}

void logFailure(const char* what) {
    // One write, so that lines from several threads never interleave.
    const std::string line = std::string("Reelwright: preview update failed: ") + what;
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    syslog(LOG_ERR, "%s", line.c_str());
}

void applyVolumes(PreviewSound& sound, const RenderSettings& settings) {
    sound.setLevels(SoundLevels::of(settings));
}

}  // namespace

PreviewController::PreviewController(SettingsSource settings, QObject* parent)
    : QObject(parent), factory_(makePreviewComposer) {
    setSettingsSource(std::move(settings));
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
    search_.reset();  // its news is posted to this object
    cancelPending();
    workers_.waitForDone();
    // The engine first: its threads call back into this object and read the audio clock.
    engine_.reset();
    audio_.reset();
}

void PreviewController::setSettingsSource(SettingsSource settings) {
    if (!settings) {
        project_ = nullptr;
        return;
    }
    project_ = [settings = std::move(settings)] {
        Project project;
        project.settings = settings();
        return project;
    };
}

void PreviewController::setProjectSource(ProjectSource project) { project_ = std::move(project); }

void PreviewController::setComposerFactory(ComposerFactory factory) {
    factory_ = factory ? std::move(factory) : ComposerFactory(makePreviewComposer);
}

Project PreviewController::currentProject() const { return project_ ? project_() : Project{}; }

void PreviewController::open(const RecordingSession& session, double duration, const CursorArt& cursor,
                             const std::filesystem::path& folder) {
    const Project project = currentProject();
    auto recording = std::make_shared<Recording>(
        Recording{nextRecordingId_++, session, duration, cursor,
                  std::make_shared<BedCache>(session, session.videoURL.parent_path()),
                  folder.empty() ? session.videoURL.parent_path() : folder});
    const std::uint64_t id = recording->id;

    // Typing found before is in the folder: the first look already follows it.
    TypingList typing;
    if (auto kept = FollowedTyping::cached(recording->session, recording->folder))
        typing = std::make_shared<const std::vector<CameraPath::Typing>>(std::move(*kept));
    const std::span<const CameraPath::Typing> followed =
        typing ? std::span<const CameraPath::Typing>(*typing) : std::span<const CameraPath::Typing>{};

    // Everything new is made before anything old goes, so a failure leaves the open recording as it was.
    // The recorded tracks are read and laid off the GUI thread, by a rebuild right after: a
    // long narration would hold the window up here.
    const bool recordedSound = std::ranges::any_of(session.soundTracks, &RecordedSoundTrack::playable);
    std::shared_ptr<const Output> output = buildOutput(*recording, project, factory_, followed, false);
    if (output->keepsNothing()) {
        // Nothing to play: the recording as it is stands in until an edit keeps something.
        Project whole;
        whole.settings = project.settings;
        output = buildOutput(*recording, whole, factory_, followed, false);
    }
    auto sound = std::make_shared<PreviewSound>(output->heard(recording->session), output->duration, output->beds);
    applyVolumes(*sound, output->settings);
    auto audio = std::make_shared<AudioOutput>(sound);
    std::unique_ptr<PlaybackEngine> engine = makeEngine(*recording, *output, output->fps, audio);

    cancelPending();
    search_.reset();  // the last recording's
    const bool wasPlaying = isPlaying();
    previousFrame_.reset();
    engine_.reset();  // stops its threads before its sound goes
    engine_ = std::move(engine);
    audio_ = std::move(audio);
    sound_ = std::move(sound);
    recording_ = std::move(recording);
    playingShown_ = false;
    const bool hadTyping = typing_ || typing;
    typing_ = std::move(typing);
    searchTypingFor(project);

    showLook(*output->composer);
    if (hadTyping) emit typingChanged();
    emit durationChanged();
    emit currentTimeChanged();
    if (wasPlaying) emit playingChanged();
    if (recordedSound) startRebuild(nullptr);
    QMetaObject::invokeMethod(
        this, [this, id] {
            if (recording_ && recording_->id == id) emit previewApplied();
        },
        Qt::QueuedConnection);
}

std::unique_ptr<PlaybackEngine> PreviewController::makeEngine(const Recording& recording, const Output& output, int fps,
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
    auto engine = std::make_unique<PlaybackEngine>(recording.session.videoURL, output.duration, fps, output.composer,
                                                   std::move(listener), output.map);
    engine->setAudioClock(audio);
    return engine;
}

void PreviewController::present(const Output& output, double playhead, bool play) {
    scrubbing_.reset();
    auto sound = std::make_shared<PreviewSound>(output.heard(recording_->session), output.duration, output.beds);
    applyVolumes(*sound, output.settings);
    auto audio = std::make_shared<AudioOutput>(sound);
    std::unique_ptr<PlaybackEngine> engine = makeEngine(*recording_, output, output.fps, audio);
    engine->seek(playhead);
    if (play) engine->play();
    previousFrame_ = currentFrame();
    engine_.reset();  // stops its threads before its sound goes
    engine_ = std::move(engine);
    audio_ = std::move(audio);
    sound_ = std::move(sound);
}

void PreviewController::retime(const Output& output, double playhead) {
    scrubbing_.reset();
    auto sound = std::make_shared<PreviewSound>(output.heard(recording_->session), output.duration, output.beds);
    applyVolumes(*sound, output.settings);
    // Heard from the engine's next news on, the seek to `playhead` (a fresh stream if playing).
    audio_->setSound(sound);
    engine_->setTimeline(output.map, output.duration, output.composer, playhead);
    sound_ = std::move(sound);
}

void PreviewController::close() {
    cancelPending();
    scrubbing_.reset();
    previousFrame_.reset();
    search_.reset();
    if (typing_) {
        typing_.reset();
        emit typingChanged();
    }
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

void PreviewController::updatePreviewPromptly() {
    if (!recording_) return;
    cancelPending();
    if (promptInFlight_) {
        promptAgain_ = true;
        return;
    }
    promptInFlight_ = true;
    startRebuild(nullptr, true);
}

void PreviewController::updatePreviewNow() {
    if (!recording_) return;
    cancelPending();
    pending_ = std::make_shared<std::atomic<bool>>(false);
    startRebuild(pending_);
}

void PreviewController::finishPrompt() {
    promptAwaitingFrame_ = false;
    promptInFlight_ = false;
    if (!promptAgain_) return;
    promptAgain_ = false;
    updatePreviewPromptly();
}

void PreviewController::updatePreviewAudio() {
    if (!engine_ || !sound_) return;
    applyVolumes(*sound_, currentProject().settings);
}

void PreviewController::startRebuild(CancelFlag cancel, bool prompt) {
    if (!recording_) {
        if (prompt) finishPrompt();
        return;
    }
    std::shared_ptr<const Recording> recording = recording_;
    const Project project = currentProject();
    searchTypingFor(project);
    const std::uint64_t serial = ++rebuildsStarted_;
    std::shared_ptr<const FrameComposer> shown = engine_ ? engine_->composer() : nullptr;
    workers_.start([this, recording, project, factory = factory_, cancel, serial, prompt, typing = typing_, shown] {
        std::shared_ptr<const Output> output;
        try {
            output = buildOutput(*recording, project, factory,
                                 typing ? std::span<const CameraPath::Typing>(*typing)
                                        : std::span<const CameraPath::Typing>{},
                                 true, shown.get());
        } catch (const std::exception& e) {
            logFailure(e.what());
        } catch (...) {
            logFailure("unknown error");
        }
        // The destructor waits for this task, so `this` is alive while it posts.
        QMetaObject::invokeMethod(
            this,
            [this, id = recording->id, serial, cancel, output, prompt] {
                const bool replaced = output && applyRebuild(id, serial, cancel, output);
                if (prompt && replaced) promptAwaitingFrame_ = true;
                else if (prompt) finishPrompt();
            },
            Qt::QueuedConnection);
    });
}

bool PreviewController::applyRebuild(std::uint64_t recordingId, std::uint64_t serial, const CancelFlag& cancel,
                                     const std::shared_ptr<const Output>& output) {
    if (cancel && cancel->load()) return false;
    // Made from an older project than one already shown (rebuilds run side by side).
    if (serial < rebuildApplied_) return false;
    rebuildApplied_ = serial;
    if (!recording_ || recording_->id != recordingId || !engine_) return false;
    if (output->keepsNothing()) return false;  // nothing to show: the preview stays as it was
    bool replaced = false;
    scrubbing_.reset();  // the project in force is shown as it is from here on
    try {
        // Other recorded sound (noise reduction, sped-up sound) takes a new sound like other timing.
        if (output->timedOtherwiseThan(engine_->timeMap().get()) || (sound_ && sound_->beds() != output->beds)) {
            // The same moment of the recording, or the next one kept, in the new output.
            const std::shared_ptr<const TimeMap> before = engine_->timeMap();
            const double moment = before ? before->toRecording(engine_->currentTime()) : engine_->currentTime();
            const double playhead = output->map ? output->map->toOutputAtOrAfter(moment) : moment;
            // The player takes the new timing in place, keeping what it decoded; another
            // frame rate takes another player.
            if (output->fps == engine_->fps()) retime(*output, playhead);
            else present(*output, playhead, engine_->isPlaying());
            replaced = true;
            emit durationChanged();
            emit currentTimeChanged();
        } else if (output->fps == engine_->fps()) {
            engine_->setComposer(output->composer);
        } else {
            previousFrame_ = currentFrame();
            engine_ = engine_->retimed(output->fps, output->composer);
        }
    } catch (const std::exception& e) {
        logFailure(e.what());
        return false;
    }
    showLook(*output->composer);
    emit previewApplied();
    return replaced;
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

void PreviewController::searchTypingFor(const Project& project) {
    if (!recording_ || typing_ || search_ || !project.settings.followTyping) return;
    search_ = std::make_unique<TypingSearch>(
        recording_->session, recording_->folder, [this, id = recording_->id](std::vector<CameraPath::Typing> found) {
            auto typing = std::make_shared<const std::vector<CameraPath::Typing>>(std::move(found));
            // The destructor stops the search before `this` goes.
            QMetaObject::invokeMethod(this, [this, id, typing] { takeTyping(id, typing); }, Qt::QueuedConnection);
        });
    emit typingChanged();
}

void PreviewController::takeTyping(std::uint64_t recordingId, TypingList typing) {
    if (!recording_ || recording_->id != recordingId) return;
    search_.reset();  // done: its thread is ending
    typing_ = std::move(typing);
    emit typingChanged();
    // Off the GUI thread like any rebuild: the frames playing now keep coming meanwhile.
    if (!typing_->empty() && currentProject().settings.followTyping) updatePreview();
}

void PreviewController::deliverFrame() {
    framePending_.store(false);
    emit frameChanged();
    emit currentTimeChanged();
    if (promptAwaitingFrame_) finishPrompt();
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

namespace {

/// Output time `t` of `from` (nothing: the identity) as output time of `to`, through the
/// recording moment it shows (the next one kept where `to` cuts it).
double retimed(double t, const TimeMap* from, const TimeMap* to) {
    const double moment = from ? from->toRecording(t) : t;
    return to ? to->toOutputAtOrAfter(moment) : moment;
}

}  // namespace

double PreviewController::currentTime() const {
    if (!engine_) return 0.0;
    if (scrubbing_) return retimed(engine_->currentTime(), scrubbing_->player.get(), scrubbing_->shown.get());
    return engine_->currentTime();
}

bool PreviewController::isPlaying() const { return engine_ && engine_->isPlaying(); }

double PreviewController::duration() const {
    if (scrubbing_) return scrubbing_->shown->outputDuration();
    return engine_ ? engine_->duration() : 0.0;
}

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
    if (!engine_) return;
    if (scrubbing_) {
        // A moment the player doesn't play can't be shown by it: the rebuild first.
        const double moment = scrubbing_->shown->toRecording(time);
        const TimeMap* player = scrubbing_->player.get();
        const std::optional<double> at = player ? player->toOutput(moment) : std::optional<double>(moment);
        if (at) return engine_->seek(*at);
        settleGesture();
    }
    engine_->seek(time);
}

bool PreviewController::showByScrubbing() {
    if (!engine_ || !recording_ || engine_->isPlaying()) return false;
    auto shown = std::make_shared<const TimeMap>(currentProject(), recording_->duration);
    if (shown->keepsNothing()) return false;
    const std::shared_ptr<const TimeMap> player = engine_->timeMap();
    const TimeMap* before = scrubbing_ ? scrubbing_->shown.get() : player.get();
    const bool same = before ? std::ranges::equal(before->pieces(), shown->pieces()) : shown->isIdentity();
    if (same && !scrubbing_) return false;  // the look or the zooms: a rebuild shows them
    // The moment a rebuild would put under the playhead: the same one, or the next kept.
    const double playhead = currentTime();
    const double moment = shown->toRecording(retimed(playhead, before, shown.get()));
    const std::optional<double> at = player ? player->toOutput(moment) : std::optional<double>(moment);
    if (!at) return false;
    cancelPending();
    scrubbing_ = Scrubbing{std::move(shown), player};
    engine_->seek(*at);
    emit durationChanged();
    emit currentTimeChanged();
    return true;
}

void PreviewController::settleGesture() {
    if (!scrubbing_) return;
    updatePreviewNow();
}

QVariant PreviewController::recordingPointAt(double fx, double fy) const {
    const std::shared_ptr<const FrameComposer> composer = engine_ ? engine_->composer() : nullptr;
    if (!composer) return {};
    const std::shared_ptr<const PreviewFrame> frame = engine_->currentFrame();
    const double time = frame ? frame->time : currentTime();
    const IntRect canvas = composer->canvas();
    const std::optional<Point> p = composer->recordingPoint(fx * double(canvas.width), fy * double(canvas.height), time);
    if (!p) return {};
    return QVariantMap{{"x", p->x}, {"y", p->y}};
}

QVariant PreviewController::pictureFractionOf(double x, double y) const {
    const std::shared_ptr<const FrameComposer> composer = engine_ ? engine_->composer() : nullptr;
    if (!composer) return {};
    const std::shared_ptr<const PreviewFrame> frame = engine_->currentFrame();
    const double time = frame ? frame->time : currentTime();
    const IntRect canvas = composer->canvas();
    const std::optional<Point> p = composer->canvasPoint(x, y, time);
    if (!p || canvas.width <= 0 || canvas.height <= 0) return {};
    return QVariantMap{{"x", p->x / double(canvas.width)}, {"y", p->y / double(canvas.height)}};
}

std::shared_ptr<const PreviewFrame> PreviewController::currentFrame() const {
    std::shared_ptr<const PreviewFrame> frame = engine_ ? engine_->currentFrame() : nullptr;
    return frame ? frame : previousFrame_;
}

std::shared_ptr<const PreviewController::Output> PreviewController::buildOutput(
    const Recording& recording, const Project& project, const ComposerFactory& factory,
    std::span<const CameraPath::Typing> typing, bool recordedSound, const FrameComposer* earlier) {
    const RecordingSession& session = recording.session;
    const double duration = recording.duration;
    const CursorArt& cursor = recording.cursor;
    auto output = std::make_shared<Output>();
    output->settings = project.settings;
    output->fps = PlaybackEngine::frameRateFor(project.settings.fps);
    // As the export: the typing only when the look follows it.
    const std::span<const CameraPath::Typing> followed =
        project.settings.followTyping ? typing : std::span<const CameraPath::Typing>{};
    output->edited = OutputTimeline::of(project, session, duration, followed);
    if (output->keepsNothing()) return output;
    if (output->edited) {
        output->map = std::make_shared<const TimeMap>(output->edited->map);
        output->duration = output->edited->duration();
        output->composer = std::make_shared<const FrameComposer>(
            OutputComposer::make(session, output->edited, project.settings, cursor, duration,
                                 PreviewController::previewWidth, PreviewController::previewBlurSamples, followed,
                                 earlier));
    } else {
        output->duration = duration;
        output->composer = factory(session, project.settings, cursor, duration, followed);
    }
    if (!output->composer) throw std::invalid_argument("no preview composer");
    if (recordedSound && recording.beds) {
        const auto frames = std::int64_t(std::max(output->duration, 0.1) * InputSounds::sampleRate);
        output->beds = recording.beds->beds(project.settings, output->map.get(), frames);
    }
    return output;
}

}  // namespace reelwright
