#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "model/RecordingSession.h"

namespace reelwright::editor {

/// `format` (printf style, one floating-point conversion) applied to `value` × `displayScale`,
/// e.g. ("%.0f%%", 0.5, 100) gives "50%".
QString sliderValueText(const QString& format, double value, double displayScale);
/// "12 clicks · 48 key presses in this recording".
QString countLine(long long clicks, long long keyPresses);
/// "Exporting… 42%": the percentage is truncated, never rounded up to 100 before the end.
QString exportProgressText(double fraction);
/// "0 auto-zooms", "1 auto-zoom", "2 auto-zooms".
QString autoZoomCountText(long long segments);
/// The zoom level as every timeline bar shows it: "2.0×".
QString zoomLevelText(double zoomLevel);
/// A player time "m:ss" (hours as "h:mm:ss"); a negative or non-finite time reads 0:00.
QString playerTimeText(double seconds);
/// What became of the recording's sound tracks that are not whole, a line each: "The
/// microphone stopped at 0:12: <reason>" for one that ended by itself, "The desktop sound was
/// not recorded: <reason>" for one that never started; empty when every track is whole.
QString soundTracksNotice(const std::vector<RecordedSoundTrack>& tracks);
/// The last component of a file URL; empty for an empty URL.
QString fileNameOf(const QUrl& url);

/// A horizontal span of the timeline track, in points.
struct Span {
    double x = 0;
    double width = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

/// Points per second of a track `trackWidth` wide showing `duration` seconds (0 without a duration).
double timelineScale(double trackWidth, double duration);
/// The bar of a zoom segment: only its part inside the recording, never thinner than 3 points.
Span zoomBar(double start, double end, double duration, double trackWidth);
/// Where the 3-point playhead starts so that it is centred on `time` and never leaves the track.
double playheadX(double time, double duration, double trackWidth);
/// The time to seek to for a press or drag at `x` on the track, clamped to the recording;
/// nothing on a track without width.
std::optional<double> seekTimeAt(double x, double trackWidth, double duration);
/// A seek target clamped to 0 … `duration`.
double clampedSeekTime(double time, double duration);

/// The gradient presets as QML sees them: {name, from, to} with colours.
QVariantList gradientPresets();

/// The functions above for QML, as the singleton `EditorText` of module "Reelwright".
class EditorText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString sliderValue(const QString& format, double value, double displayScale) const {
        return sliderValueText(format, value, displayScale);
    }
    Q_INVOKABLE QString countLine(int clicks, int keyPresses) const { return editor::countLine(clicks, keyPresses); }
    Q_INVOKABLE QString exportProgress(double fraction) const { return exportProgressText(fraction); }
    Q_INVOKABLE QString autoZoomCount(int segments) const { return autoZoomCountText(segments); }
    Q_INVOKABLE QString zoomLevel(double level) const { return zoomLevelText(level); }
    Q_INVOKABLE QString playerTime(double seconds) const { return playerTimeText(seconds); }
    Q_INVOKABLE QString fileName(const QUrl& url) const { return fileNameOf(url); }
    /// {x, width} of a segment's bar.
    Q_INVOKABLE QVariantMap zoomBar(double start, double end, double duration, double trackWidth) const;
    Q_INVOKABLE double playheadX(double time, double duration, double trackWidth) const {
        return editor::playheadX(time, duration, trackWidth);
    }
    /// The seek time for `x`, or -1 when the track has no width.
    Q_INVOKABLE double seekTimeAt(double x, double trackWidth, double duration) const {
        return editor::seekTimeAt(x, trackWidth, duration).value_or(-1);
    }
    Q_INVOKABLE QVariantList gradientPresets() const { return editor::gradientPresets(); }
};

}  // namespace reelwright::editor
