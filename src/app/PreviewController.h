#pragma once

#include <QObject>
#include <QSize>
#include <QThreadPool>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "camera/CameraPath.h"
#include "compose/CursorArt.h"
#include "compose/FrameComposer.h"
#include "edit/Project.h"
#include "edit/TimeMap.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "preview/PlaybackEngine.h"
#include "render/TypingSearch.h"

namespace reelwright {

class AudioOutput;
class PreviewSound;

/// The editor's preview: one open recording played by a `PlaybackEngine` with its
/// `PreviewSound` heard through an `AudioOutput`, and the rebuilds when the project (its
/// look, its edits) changes.
///
/// The preview plays the project's output as the export makes it: times (the playhead,
/// `duration`, seeks) are output seconds, the composer is `OutputComposer::make` of the
/// project's `OutputTimeline`, and the sound holds the clicks and keys at their output
/// times. A project that changes no time plays the recording as it is. A rebuild that
/// changes the time map gives the engine the new timing in place (a new engine at another
/// frame rate) with a new sound, its playhead on the same recording moment (or the next one
/// kept); a project that keeps nothing leaves the preview as it was.
///
/// Following typing (`RenderSettings::followTyping`), the composer gets the typing the export
/// follows (`FollowedTyping`), so a preview frame is the export's frame. Kept in the
/// recording's folder, it is there at `open`; otherwise a `TypingSearch` looks for it in the
/// background while the preview plays following the pointer, and once it is found
/// (`typingChanged`) a rebuild switches the camera over, as a look change does.
///
/// Thread rules: a GUI-thread object. Every method is called on the thread the controller
/// lives in, and every signal is emitted there; the engine's news from its own threads
/// reaches that thread as queued calls (frame news coalesced: at most one pending), except
/// that the audio output follows the engine's timeline straight from the engine's thread.
/// Composers for rebuilds are made on a small pool of the controller's own, never on the
/// GUI thread; the destructor waits for a composer being made (tens of milliseconds).
class PreviewController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application model owns the preview controller")
    /// Zoom segments of the current look, each {start, end, focusX, focusY} (QML's view of `segments()`).
    Q_PROPERTY(QVariantList segments READ segmentList NOTIFY segmentsChanged)
    /// The composed frame's size (the canvas); empty while nothing is open.
    Q_PROPERTY(QSize previewSize READ previewSize NOTIFY previewSizeChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)

public:
    /// Reads the settings in force (AppModel's `settings`); called on the GUI thread at
    /// every operation that needs them.
    using SettingsSource = std::function<RenderSettings()>;
    /// Reads the project in force (its look and its edits); called as `SettingsSource` is.
    using ProjectSource = std::function<Project()>;
    /// Makes a preview composer of the recording as it is (an edited project's comes from
    /// `OutputComposer::make`), following `typing` (empty unless the settings follow typing
    /// and it was found); runs on a worker thread. A seam for tests (a failing or counting
    /// factory); the default makes `FrameComposer(session, settings, cursor, duration,
    /// previewWidth, previewBlurSamples, typing)`.
    using ComposerFactory = std::function<std::shared_ptr<const FrameComposer>(
        const RecordingSession&, const RenderSettings&, const CursorArt&, double duration,
        std::span<const CameraPath::Typing> typing)>;

    static constexpr std::int64_t previewWidth = 1280;
    static constexpr int previewBlurSamples = 6;
    /// How long `schedulePreviewUpdate` waits for further changes.
    static constexpr int debounceMilliseconds = 60;

    /// Without a settings source the defaults (`RenderSettings{}`) are used.
    explicit PreviewController(SettingsSource settings = {}, QObject* parent = nullptr);
    ~PreviewController() override;

    void setSettingsSource(SettingsSource settings);
    /// Replaces the settings source: the project's settings are the look.
    void setProjectSource(ProjectSource project);
    void setComposerFactory(ComposerFactory factory);

    /// Opens a recording of `duration` seconds for preview, replacing the one open: a new
    /// engine (paused at 0), sound and audio output. The first composer is made here, on
    /// the calling thread, with the settings in force, so that `segments` and `previewSize`
    /// are current when this returns (their signals emitted); `previewApplied` follows as
    /// a queued signal, as after a rebuild. Throws `MediaError` or `RenderError` when the
    /// movie can't be read and `std::invalid_argument` for a recording without a size; the
    /// recording open before stays open then. Pending rebuilds for an earlier recording
    /// apply nothing. `folder` holds the recording's files (empty: the movie's folder); the
    /// typing is looked for there.
    void open(const RecordingSession& session, double duration, const CursorArt& cursor,
              const std::filesystem::path& folder = {});
    /// Closes the recording open, if any: no engine, no sound, no segments, empty size.
    void close();
    bool isOpen() const { return engine_ != nullptr; }

    /// Rebuilds the look and the edits from the project in force: a new composer made off the GUI
    /// thread, then given to the engine (a paused engine redraws its current time), with
    /// `segments`, `previewSize` and `previewApplied` following. Returns at once; never
    /// throws. A failed composer writes "Reelwright: preview update failed: <what>" to
    /// standard error and leaves the look as it was. Nothing is applied when another
    /// recording was opened (or it was closed) meanwhile. Not cancelled by later changes.
    void updatePreview();
    /// Debounced `updatePreview` for settings being changed: cancels the pending one (also
    /// one still making its composer: its result is dropped) and runs a new one once no
    /// further call came for `debounceMilliseconds`. Does nothing while nothing is open.
    void schedulePreviewUpdate();
    /// `updatePreview` for edits, which should show at once and keep showing while a handle is
    /// dragged: a rebuild starts now unless one started this way is still being made, in
    /// which case one more follows it with the project then in force (never more than one
    /// waiting). A debounced rebuild waiting is taken over. Does nothing while nothing is open.
    void updatePreviewPromptly();
    /// For a dragged edge of what is kept (a trim, a cut's or a split's edge): while paused,
    /// shows the moment the project in force brings under the playhead by seeking the player
    /// as it is, when it plays that moment too: an exact frame seek of a running player
    /// instead of a new one decoding from a keyframe at every step. Times (`currentTime`,
    /// `duration`, `seek`) are the project's meanwhile; the picture is composed with the
    /// look of the player's own timeline until `settleGesture` rebuilds it. False (nothing
    /// done) when the time map did not change, the player plays, or it doesn't show that moment.
    bool showByScrubbing();
    /// The drag ended: a preview shown by scrubbing is rebuilt from the project in force.
    void settleGesture();

    /// `updatePreview` for a single edit: a rebuild starts now, and one started so before
    /// (or a debounced one waiting) is dropped, so only the latest edit's rebuild applies.
    void updatePreviewNow();
    /// Applies the sound switches of the settings in force (click and key tracks at level
    /// 1 or 0) to the sound playing; rebuilds nothing.
    void updatePreviewAudio();

    const std::vector<CameraPath::Segment>& segments() const { return segments_; }
    /// The typing of the open recording, at recording times, once found (`typingFound`);
    /// empty before, and for a recording without key presses.
    std::span<const CameraPath::Typing> typing() const {
        return typing_ ? std::span<const CameraPath::Typing>(*typing_) : std::span<const CameraPath::Typing>{};
    }
    /// Whether the open recording's typing is known: read from its folder, or found by the search.
    bool typingFound() const { return typing_ != nullptr; }
    /// Whether a search for the open recording's typing is running.
    bool searchingTyping() const { return search_ != nullptr; }
    QVariantList segmentList() const;
    QSize previewSize() const { return previewSize_; }

    /// The playhead, output seconds.
    double currentTime() const;
    bool isPlaying() const;
    /// The output's length, seconds.
    double duration() const;
    /// The time map of the edits shown; null when they change no time.
    std::shared_ptr<const TimeMap> timeMap() const { return engine_ ? engine_->timeMap() : nullptr; }

    /// The recording pixel {x, y} (origin top-left, y down) under the point of the picture on
    /// screen at fractions `fx`, `fy` of its width and height, through the camera of the frame
    /// shown; null off the screen picture (on the backdrop) or while nothing is open.
    Q_INVOKABLE QVariant recordingPointAt(double fx, double fy) const;
    /// Where recording pixel (`x`, `y`) is on the frame shown, as {x, y} fractions of the
    /// picture; null when the camera has it out of view.
    Q_INVOKABLE QVariant pictureFractionOf(double x, double y) const;

    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void togglePlay();
    /// Moves the playhead exactly to `time` in seconds; the engine holds it to 0 … `duration`
    /// (not a number: 0). Playing goes on playing.
    Q_INVOKABLE void seek(double time);

    /// The engine's frame on screen; null while nothing is open or before the first frame.
    /// May be called from the render thread while the GUI thread is blocked (scene graph sync).
    std::shared_ptr<const PreviewFrame> currentFrame() const;
    /// The engine of the open recording (owned by the controller), or null.
    PlaybackEngine* engine() const { return engine_.get(); }
    /// The sound of the open recording (owned by the controller), or null.
    PreviewSound* sound() const { return sound_.get(); }

signals:
    void segmentsChanged();
    void previewSizeChanged();
    void currentTimeChanged();
    void playingChanged();
    void durationChanged();
    /// A new frame is current (`currentFrame()`), or the recording went away.
    void frameChanged();
    /// A rebuild's composer was given to the engine (also once after `open`).
    void previewApplied();
    /// A search for the open recording's typing started, or it was found (`typing()`), or
    /// the recording went away.
    void typingChanged();

private:
    struct Recording;
    /// Cancels one debounced rebuild; shared with the worker making its composer.
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    struct Output;
    /// What `project` gives the preview of a recording, its camera following `typing` when the
    /// look says so; throws when its composer can't be made. `recordedSound`: with the recorded
    /// tracks laid (reading them the first time). `earlier`: the composer shown, whose backdrop
    /// an edited output's composer takes when it is the same.
    static std::shared_ptr<const Output> buildOutput(const Recording& recording, const Project& project,
                                                     const ComposerFactory& factory,
                                                     std::span<const CameraPath::Typing> typing,
                                                     bool recordedSound = true,
                                                     const FrameComposer* earlier = nullptr);
    using TypingList = std::shared_ptr<const std::vector<CameraPath::Typing>>;

    Project currentProject() const;
    /// Starts making a composer of the project in force; `prompt` for `updatePreviewPromptly`.
    void startRebuild(CancelFlag cancel, bool prompt = false);
    /// A rebuild of `updatePreviewPromptly` was applied, dropped or failed.
    void finishPrompt();
    /// True when it put a new engine in place (whose first frame is still to come).
    bool applyRebuild(std::uint64_t recordingId, std::uint64_t serial, const CancelFlag& cancel,
                      const std::shared_ptr<const Output>& output);
    /// A player of `output` at `fps` whose news reaches this controller and `audio`.
    std::unique_ptr<PlaybackEngine> makeEngine(const Recording& recording, const Output& output, int fps,
                                               const std::shared_ptr<AudioOutput>& audio);
    /// Replaces engine, sound and audio output with those of `output`, at `playhead` (output
    /// seconds), playing if `play`. Throws as `PlaybackEngine` does, changing nothing then.
    void present(const Output& output, double playhead, bool play);
    /// The engine in place takes `output`'s timing (same frame rate) at `playhead`, and the
    /// audio output a new sound of it.
    void retime(const Output& output, double playhead);
    void showLook(const FrameComposer& composer);
    void cancelPending();
    /// Starts looking for the typing when the project follows it and it isn't known yet.
    void searchTypingFor(const Project& project);
    void takeTyping(std::uint64_t recordingId, TypingList typing);
    void deliverFrame();
    void deliverTimeline(std::uint64_t recordingId, bool playing);

    ProjectSource project_;
    ComposerFactory factory_;
    std::shared_ptr<const Recording> recording_;
    std::uint64_t nextRecordingId_ = 1;
    std::shared_ptr<PreviewSound> sound_;
    std::shared_ptr<AudioOutput> audio_;
    std::unique_ptr<PlaybackEngine> engine_;
    std::vector<CameraPath::Segment> segments_;
    TypingList typing_;  ///< null until known
    std::unique_ptr<TypingSearch> search_;
    QSize previewSize_;
    bool playingShown_ = false;
    std::atomic<bool> framePending_{false};
    QTimer debounce_;
    CancelFlag pending_;
    /// Rebuilds in the order they were started; one finished after a later one is stale.
    std::uint64_t rebuildsStarted_ = 0;
    std::uint64_t rebuildApplied_ = 0;
    bool promptInFlight_ = false;
    bool promptAgain_ = false;
    /// The prompt rebuild applied put in a new engine: the next waits for its first frame,
    /// or a drag would replace each engine before it shows anything.
    bool promptAwaitingFrame_ = false;
    /// While `showByScrubbing` stands in for a rebuild: the project's map (its times are the
    /// ones shown) and the player's own (nothing for the identity).
    struct Scrubbing {
        std::shared_ptr<const TimeMap> shown;
        std::shared_ptr<const TimeMap> player;
    };
    std::optional<Scrubbing> scrubbing_;
    /// The frame on screen when an edit replaced the engine: shown until the new engine has
    /// one of its own, so that an edit never flashes an empty picture. GUI thread (and the
    /// render thread while the GUI thread waits for it).
    std::shared_ptr<const PreviewFrame> previousFrame_;
    /// Last member: destroyed (waited for) first, before anything its tasks hand results to.
    QThreadPool workers_;
};

}  // namespace reelwright
