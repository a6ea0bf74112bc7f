/*
 * Keeps the editor's timeline lists in step with the project and turns timeline commands into
 * edits. Changes to the history, the duration or the session lead to `refresh`, which builds a new
 * time map, works out both lists from it and emits `changed`. The commands don't touch the
 * entries' times themselves: they check that a history and a session exist, convert output seconds
 * to recording seconds where needed, and hand a `ProjectEdits` result to the app model. The
 * waveform takes a second path: `readPeaks` loads peaks on a worker thread, and `showWaveform`
 * lays them along the current output whenever the peaks or the map change.
 */
#include "TimelineModel.h"

#include <algorithm>
#include <cmath>

#include "AppModel.h"
#include "edit/ProjectEdits.h"
#include "render/RecordedSound.h"

#include <QPointer>
#include <cstdio>

namespace reelwright {

namespace {

/// "0:04": whole seconds of the output, as the player's clock shows them.
QString clock(double seconds) {
    // The small addition keeps a sum that falls just short of a whole second, such as 3.9999999,
    // from showing as 0:03. Negative times show as 0:00.
    const int whole = int(std::floor(std::max(0.0, seconds) + 1e-6));
    // Seconds are padded to two digits and minutes are not wrapped into hours: 65 gives "1:05",
    // 3600 gives "60:00".
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

/// "2×", "1.5×".
QString times(double factor) { return QString::number(factor, 'g', 3) + QStringLiteral("×"); }

// Normal speed goes unmentioned: 4, 65 and factor 2 give "Piece 0:04–1:05 at 2×", and factor 1
// gives just "Piece 0:04–1:05".
QString pieceName(double start, double end, double factor) {
    QString name = QStringLiteral("Piece %1–%2").arg(clock(start), clock(end));
    if (factor != 1) name += QStringLiteral(" at ") + times(factor);
    return name;
}

QString zoomName(double level, double start, double end) {
    return QStringLiteral("Zoom %1× from %2 s to %3 s")
        .arg(QString::number(level, 'f', 1), QString::number(start, 'f', 1), QString::number(end, 'f', 1));
}

}  // namespace

TimelineModel::TimelineModel(AppModel& app, QObject* parent) : QObject(parent), app_(app) {
    // Slots run in the order they are connected, so on a new session `refresh` has replaced the
    // time map before `readPeaks` uses it.
    connect(&app_, &AppModel::historyChanged, this, &TimelineModel::refresh);
    connect(&app_, &AppModel::durationChanged, this, &TimelineModel::refresh);
    connect(&app_, &AppModel::sessionChanged, this, &TimelineModel::refresh);
    connect(&app_, &AppModel::sessionChanged, this, &TimelineModel::readPeaks);
    // One thread makes readings queue up instead of running side by side when recordings are
    // opened in quick succession.
    readers_.setMaxThreadCount(1);
    // Sets `current_` before anyone can call in; `map` and `nudgeSelectedEdge` dereference it
    // without a check.
    refresh();
}

void TimelineModel::readPeaks() {
    // Counted up even when there turns out to be nothing to read, so a result still on its way
    // from the previous session no longer matches and is dropped.
    const std::uint64_t reading = ++peaksFor_;
    // Emptied and shown at once, so the previous recording's waveform does not stay up while the
    // new one is read.
    peaks_.clear();
    showWaveform();
    if (!app_.session_ || !app_.hasNarration()) return;
    // The task takes its own copy of the session, so the worker never reads the app model, which
    // may move on to another recording meanwhile. A failed reading still posts its empty result.
    readers_.start([this, reading, session = *app_.session_] {
        std::vector<float> peaks;
        try {
            peaks = RecordedSound::narrationPeaks(session, session.videoURL.parent_path(), peakStep);
        } catch (const std::exception& e) {
            // The timeline shows no waveform; the export says what is wrong with the track.
            std::fprintf(stderr, "Reelwright: the narration's waveform can't be read: %s\n", e.what());
        }
        // Posted to this object: dropped if it has gone by then (the pool waits for this task).
        QMetaObject::invokeMethod(
            this,
            [this, reading, peaks = std::move(peaks)]() mutable {
                // Compared here rather than in the worker: `peaksFor_` is touched on the GUI
                // thread only, so it needs no lock.
                if (reading != peaksFor_) return;  // another recording opened meanwhile
                peaks_ = std::move(peaks);
                showWaveform();
            },
            Qt::QueuedConnection);
    });
}

void TimelineModel::showWaveform() {
    QVariantList waveform;
    if (!peaks_.empty() && current_) {
        // The peaks stay in recording time and are laid out anew for each map, so a cut or a speed
        // change needs no second reading of the track.
        const std::vector<float> shown = RecordedSound::peaksOnOutput(peaks_, peakStep, *current_, waveformBuckets);
        waveform.reserve(qsizetype(shown.size()));
        for (float v : shown) waveform.append(double(std::clamp(v, 0.0f, 1.0f)));
    }
    // `refresh` ends here after every rebuild; without this test an edit that leaves the waveform
    // alone would still make the views redraw it.
    if (waveform == waveform_) return;
    waveform_ = std::move(waveform);
    emit waveformChanged();
}

double TimelineModel::duration() const { return current_ ? current_->outputDuration() : 0; }

// A frame rate of 0 counts as 1, which avoids a division by zero; 50 fps gives 0.02 s.
double TimelineModel::frame() const { return 1.0 / std::max<double>(1, double(app_.settings().fps)); }

// A drag's edits can replace `current_` while the pointer still moves over the old layout. Say a
// trim drags the start to output second 2 of an uncut recording at normal speed: that is recording
// second 2. Read through the trimmed map, the same position would mean recording second 4, and the
// edge would run away from the pointer.
const TimeMap& TimelineModel::map() const { return dragMap_ ? *dragMap_ : *current_; }

void TimelineModel::refresh() {
    const Project project = app_.project();
    // A new map each time, never a change to the old one: `dragMap_` may still share it.
    current_ = std::make_shared<const TimeMap>(project, app_.recordingDuration_);
    QVariantList pieces;
    const auto kept = current_->pieces();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const TimeMap::Piece& piece = kept[i];
        const double end = current_->outputEnd(i);
        const double factor = speedFactor(piece.speed);
        pieces.append(QVariantMap{{"index", int(i)},
                                  {"start", piece.outputStart},
                                  {"end", end},
                                  {"recordingStart", piece.recordingStart},
                                  {"recordingEnd", piece.recordingEnd},
                                  {"speed", factor},
                                  {"selected", int(i) == selectedPiece_},
                                  {"name", pieceName(piece.outputStart, end, factor)}});
    }
    QVariantList zooms;
    if (app_.session_) {
        const std::vector<Zoom> list = ProjectEdits::zooms(project, app_.editContext());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Zoom& zoom = list[i];
            // Zooms are kept in recording seconds; the entries carry output seconds, like the
            // pieces.
            const double start = current_->toOutputAtOrAfter(zoom.start);
            const double end = current_->toOutputAtOrAfter(zoom.end);
            zooms.append(QVariantMap{{"index", int(i)},
                                     {"start", start},
                                     {"end", end},
                                     {"level", zoom.level},
                                     {"followsPointer", zoom.focus.kind == ZoomFocus::Kind::pointer},
                                     {"selected", int(i) == selectedZoom_},
                                     {"name", zoomName(zoom.level, start, end)}});
        }
    }
    // A selection keeps its index while it still exists (an undo brings back the same list).
    if (selectedPiece_ >= pieces.size()) selectedPiece_ = -1;
    // An index past the end matched no entry above, so the `selected` flags already agree with -1.
    // The entry getters index the lists without a further check and rely on this.
    if (selectedZoom_ >= zooms.size()) selectedZoom_ = -1;
    pieces_ = std::move(pieces);
    zooms_ = std::move(zooms);
    // Emitted only once the lists and the selection are all in place, since listeners read them
    // back straight away.
    emit changed();
    showWaveform();
}

QVariantMap TimelineModel::selectedZoomEntry() const {
    return selectedZoom_ >= 0 ? zooms_[selectedZoom_].toMap() : QVariantMap{};
}

QVariantMap TimelineModel::selectedPieceEntry() const {
    return selectedPiece_ >= 0 ? pieces_[selectedPiece_].toMap() : QVariantMap{};
}

void TimelineModel::markSelection() {
    // Only the flags change: the lists are not worked out again (that takes a camera path).
    const auto mark = [](QVariantList& list, int selected) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            // The list holds each map by value, so the entry is copied out, changed and put back.
            QVariantMap entry = list[i].toMap();
            entry["selected"] = i == selected;
            list[i] = entry;
        }
    };
    mark(pieces_, selectedPiece_);
    mark(zooms_, selectedZoom_);
    emit changed();
}

void TimelineModel::selectPiece(int index) {
    // An index out of range selects nothing. Clearing the other kind keeps at most one of the two
    // selected, which the commands count on.
    selectedPiece_ = index >= 0 && index < pieces_.size() ? index : -1;
    selectedZoom_ = -1;
    markSelection();
}

void TimelineModel::selectZoom(int index) {
    selectedZoom_ = index >= 0 && index < zooms_.size() ? index : -1;
    selectedPiece_ = -1;
    markSelection();
}

void TimelineModel::deleteSelected() {
    if (!app_.history_ || !app_.session_) return;
    const Project& project = app_.history_->current();
    if (selectedPiece_ >= 0) {
        const auto index = std::size_t(selectedPiece_);
        // Cleared before the edit: the next piece takes over this index, and a `refresh` set off
        // by the edit would otherwise mark it as selected.
        selectedPiece_ = -1;
        app_.apply(ProjectEdits::deletePiece(project, app_.editContext(), index));
    } else if (selectedZoom_ >= 0) {
        const auto index = std::size_t(selectedZoom_);
        selectedZoom_ = -1;
        app_.apply(ProjectEdits::deleteZoom(project, app_.editContext(), index));
    }
    markSelection();
}

void TimelineModel::deleteSelectedOrAtPlayhead() {
    if (selectedPiece_ >= 0 || selectedZoom_ >= 0) return deleteSelected();
    app_.deletePieceAtPlayhead();
}

void TimelineModel::setSelectedSpeed(double speed) {
    if (!app_.history_ || !app_.session_ || selectedPiece_ < 0) return;
    // A factor with no matching `Speed` leaves the project as it is.
    const std::optional<Speed> known = speedOfFactor(speed);
    if (!known) return;
    app_.apply(ProjectEdits::setPieceSpeed(app_.history_->current(), app_.editContext(),
                                           std::size_t(selectedPiece_), *known));
}

void TimelineModel::setSelectedZoomLevel(double level) {
    if (!app_.history_ || !app_.session_ || selectedZoom_ < 0) return;
    app_.applyInGesture(ProjectEdits::setZoomLevel(app_.history_->current(), app_.editContext(),
                                                   std::size_t(selectedZoom_), level));
}

void TimelineModel::setSelectedZoomFollowsPointer(bool follows) {
    if (!app_.history_ || !app_.session_ || selectedZoom_ < 0) return;
    const EditContext context = app_.editContext();
    const std::vector<Zoom> list = ProjectEdits::zooms(app_.history_->current(), context);
    // Starts from the zoom's present focus and changes only its kind, so the rest of it is kept.
    ZoomFocus focus = list[std::size_t(selectedZoom_)].focus;
    focus.kind = follows ? ZoomFocus::Kind::pointer : ZoomFocus::Kind::fixed;
    app_.apply(ProjectEdits::setZoomFocus(app_.history_->current(), context, std::size_t(selectedZoom_), focus));
}

void TimelineModel::beginGesture() {
    dragMap_ = current_;
    app_.beginGesture();
}

void TimelineModel::commitGesture() {
    // Dropped before the commit, so whatever the commit sets off reads positions through the
    // current map again.
    dragMap_.reset();
    app_.commitGesture();
}

void TimelineModel::moveZoom(int index, double start) {
    if (!app_.history_ || !app_.session_ || index < 0 || index >= zooms_.size()) return;
    app_.applyInGesture(ProjectEdits::moveZoom(app_.history_->current(), app_.editContext(), std::size_t(index),
                                               toRecording(start)));
}

double TimelineModel::snapped(double at, const std::vector<double>& candidates, double distance) {
    double best = at;
    double bestDistance = distance;
    for (double candidate : candidates) {
        const double d = std::abs(candidate - at);
        // A candidate exactly at the limit counts, and of two equally near the later one wins. For
        // 5.0 within 0.1, 4.95 is taken and narrows the limit to 0.05, so 5.08 is then refused.
        if (d <= bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

void TimelineModel::setZoomEdge(int index, bool end, double at, double pixelsPerSecond) {
    if (!app_.history_ || !app_.session_ || index < 0 || index >= zooms_.size()) return;
    std::vector<double> candidates{app_.player_.currentTime()};
    for (qsizetype i = 0; i < zooms_.size(); ++i) {
        // Its own edges are left out, or the dragged edge would stick to the place it is leaving.
        if (i == index) continue;
        const QVariantMap zoom = zooms_[i].toMap();
        candidates.push_back(zoom["start"].toDouble());
        candidates.push_back(zoom["end"].toDouble());
    }
    for (const QVariant& piece : pieces_) {
        candidates.push_back(piece.toMap()["start"].toDouble());
        candidates.push_back(piece.toMap()["end"].toDouble());
    }
    // The reach is fixed on screen, not in time: 8 pixels at 100 pixels per second are 0.08 s.
    // Without a usable scale it is 0 and nothing snaps.
    const double distance = pixelsPerSecond > 0 ? snapPixels / pixelsPerSecond : 0;
    // Snapping comes first because the candidates are output seconds; only the result is
    // converted.
    const double t = toRecording(snapped(at, candidates, distance));
    const Project& project = app_.history_->current();
    const auto i = std::size_t(index);
    app_.applyInGesture(end ? ProjectEdits::setZoomEnd(project, app_.editContext(), i, t)
                            : ProjectEdits::setZoomStart(project, app_.editContext(), i, t));
}

void TimelineModel::trimStart(double at) {
    if (!app_.history_ || !app_.session_) return;
    app_.applyInGesture(ProjectEdits::trimStart(app_.history_->current(), app_.editContext(), toRecording(at)));
}

void TimelineModel::trimEnd(double at) {
    if (!app_.history_ || !app_.session_) return;
    app_.applyInGesture(ProjectEdits::trimEnd(app_.history_->current(), app_.editContext(), toRecording(at)));
}

void TimelineModel::nudgeSelectedEdge(bool end, int frames) {
    if (!app_.history_ || !app_.session_) return;
    const double step = frames * frame();
    const Project& project = app_.history_->current();
    const EditContext context = app_.editContext();
    if (selectedZoom_ >= 0) {
        // A zoom's edges are recording times: a frame of the recording where the zoom is.
        const std::vector<Zoom> list = ProjectEdits::zooms(project, context);
        // Read from the project because the entries in `zooms_` hold output seconds.
        const Zoom& zoom = list[std::size_t(selectedZoom_)];
        const auto i = std::size_t(selectedZoom_);
        app_.apply(end ? ProjectEdits::setZoomEnd(project, context, i, zoom.end + step)
                       : ProjectEdits::setZoomStart(project, context, i, zoom.start + step));
    } else if (selectedPiece_ >= 0) {
        const auto kept = current_->pieces();
        const auto i = std::size_t(selectedPiece_);
        // With a single piece both this test and the next can hold, so either of its edges moves.
        if (!end && i == 0) {
            app_.apply(ProjectEdits::trimStart(project, context, kept[i].recordingStart + step));
        } else if (end && i + 1 == kept.size()) {
            app_.apply(ProjectEdits::trimEnd(project, context, kept[i].recordingEnd + step));
        } else {
            app_.setNotice("Only the start of the first piece and the end of the last one move; split or delete to change the others.");
        }
    }
}

}  // namespace reelwright
