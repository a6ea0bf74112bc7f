#pragma once

#include <QObject>
#include <QThreadPool>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

#include "edit/TimeMap.h"

namespace reelwright {

class AppModel;

/// The editor's timeline in output time: the kept pieces and the zooms as plain maps for the
/// views, which piece or zoom is selected, and the commands the timeline's handles, keys and
/// inspector call. Every command becomes one `ProjectEdits` operation recorded through the
/// editor's history; a drag between `beginGesture` and `commitGesture` is one undo step and
/// reads positions through the time map as it was when the drag began.
///
/// Pieces: {index, start, end (output s), recordingStart, recordingEnd, speed, selected, name}.
/// Zooms:  {index, start, end (output s), level, followsPointer, selected, name}; a zoom
/// wholly inside a cut has start == end and is not shown.
///
/// Owned by `AppModel`, GUI thread only.
class TimelineModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the editor's model owns its timeline")
    Q_PROPERTY(QVariantList pieces READ pieces NOTIFY changed)
    Q_PROPERTY(QVariantList zooms READ zooms NOTIFY changed)
    /// Seconds of the output.
    Q_PROPERTY(double duration READ duration NOTIFY changed)
    /// Seconds of one output frame: what a frame key steps by.
    Q_PROPERTY(double frame READ frame NOTIFY changed)
    /// -1 when none.
    Q_PROPERTY(int selectedPiece READ selectedPiece NOTIFY changed)
    Q_PROPERTY(int selectedZoom READ selectedZoom NOTIFY changed)
    /// The selected zoom's entry, or an empty map.
    Q_PROPERTY(QVariantMap selectedZoomEntry READ selectedZoomEntry NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedPieceEntry READ selectedPieceEntry NOTIFY changed)
    /// The narration's loudness along the output, `waveformBuckets` values in 0...1 from 0 to
    /// `duration`; empty without a narration (or until its peaks are read, in the background).
    Q_PROPERTY(QVariantList waveform READ waveform NOTIFY waveformChanged)

public:
    /// A dragged edge snaps to the playhead or a neighbouring edge this close, in pixels.
    static constexpr double snapPixels = 8;
    /// Values in `waveform`: enough for a wide timeline, few enough to draw in one path.
    static constexpr int waveformBuckets = 800;
    /// Seconds of recording per peak read from the narration.
    static constexpr double peakStep = 0.01;

    /// `app` must outlive the timeline.
    explicit TimelineModel(AppModel& app, QObject* parent = nullptr);

    QVariantList pieces() const { return pieces_; }
    QVariantList zooms() const { return zooms_; }
    QVariantList waveform() const { return waveform_; }
    double duration() const;
    double frame() const;
    int selectedPiece() const { return selectedPiece_; }
    int selectedZoom() const { return selectedZoom_; }
    QVariantMap selectedZoomEntry() const;
    QVariantMap selectedPieceEntry() const;

    /// Selects piece (zoom) `index`, unselecting the other kind; -1 selects nothing.
    Q_INVOKABLE void selectPiece(int index);
    Q_INVOKABLE void selectZoom(int index);
    /// Cuts the selected piece or removes the selected zoom.
    Q_INVOKABLE void deleteSelected();
    /// `deleteSelected` when something is selected, else cuts the piece under the playhead.
    Q_INVOKABLE void deleteSelectedOrAtPlayhead();
    /// Plays the selected piece at `speed` times.
    Q_INVOKABLE void setSelectedSpeed(double speed);
    Q_INVOKABLE void setSelectedZoomLevel(double level);
    /// The selected zoom follows the pointer, or stays on the point where it opens.
    Q_INVOKABLE void setSelectedZoomFollowsPointer(bool follows);

    /// A drag starts (ends): the changes between are one undo step.
    Q_INVOKABLE void beginGesture();
    Q_INVOKABLE void commitGesture();
    /// Moves zoom `index` to start at output second `start`.
    Q_INVOKABLE void moveZoom(int index, double start);
    /// Moves zoom `index`'s start (`end` false) or end edge to output second `at`, snapped
    /// to the playhead and the other edges within `snapPixels` at `pixelsPerSecond`.
    Q_INVOKABLE void setZoomEdge(int index, bool end, double at, double pixelsPerSecond);
    /// Trims the output's start (end) to output second `at`.
    Q_INVOKABLE void trimStart(double at);
    Q_INVOKABLE void trimEnd(double at);
    /// Moves the selected zoom's edge, or the selected piece's edge where it is an end of
    /// the kept span, by `frames` frames of the output (negative: earlier).
    Q_INVOKABLE void nudgeSelectedEdge(bool end, int frames);

    /// `at` moved to the nearest of `candidates` within `distance`; itself when none is.
    static double snapped(double at, const std::vector<double>& candidates, double distance);

signals:
    void changed();
    void waveformChanged();

private:
    void refresh();
    /// Starts reading the open recording's narration peaks in the background.
    void readPeaks();
    void showWaveform();
    /// Writes the selection into the lists' `selected` flags.
    void markSelection();
    /// The map positions are read through: during a drag, the one it began with.
    const TimeMap& map() const;
    /// `at` in output seconds as recording seconds.
    double toRecording(double at) const { return map().toRecording(at); }

    AppModel& app_;
    std::shared_ptr<const TimeMap> current_;
    std::shared_ptr<const TimeMap> dragMap_;
    QVariantList pieces_;
    QVariantList zooms_;
    int selectedPiece_ = -1;
    int selectedZoom_ = -1;
    std::vector<float> peaks_;     ///< the narration's, along the recording (`peakStep` apart)
    std::uint64_t peaksFor_ = 0;   ///< the reading the peaks come from
    QVariantList waveform_;
    QThreadPool readers_;          ///< last: goes first, waiting for a reading still running
};

}  // namespace reelwright
