/*
 * Turns the editor's numbers into the texts it shows and converts between recording seconds and
 * points on the timeline track. The functions keep no state, and the `EditorText` singleton
 * forwards to them from QML. Drawing goes from time to position through `timelineScale`; a press
 * or drag goes back through `seekTimeAt`, which ends in `clampedSeekTime`.
 */
#include "app/EditorFormats.h"

#include <QColor>

#include <algorithm>
#include <cmath>

#include "model/RenderSettings.h"

namespace reelwright::editor {

QString sliderValueText(const QString& format, double value, double displayScale) {
    // The bytes from `toUtf8` live until the end of this statement, so the pointer stays valid
    // during the call. The value goes in as a double, so an integer conversion in `format` would
    // be undefined.
    return QString::asprintf(format.toUtf8().constData(), value * displayScale);
}

QString countLine(long long clicks, long long keyPresses) {
    return QString::asprintf("%lld clicks · %lld key presses in this recording", clicks, keyPresses);
}

QString exportProgressText(double fraction) {
    // NaN would pass through the clamp, and converting it to int is undefined; infinity reads 0%
    // too.
    if (!std::isfinite(fraction)) fraction = 0;
    // The tiny allowance keeps fractions such as 0.29 (28.999… × 100) at their own percentage.
    const double percent = std::clamp(std::floor(fraction * 100 + 1e-9), 0.0, 100.0);
    return QString::asprintf("Exporting… %d%%", int(percent));
}

QString autoZoomCountText(long long segments) {
    return QString::asprintf("%lld auto-zoom%s", segments, segments == 1 ? "" : "s");
}

QString zoomLevelText(double zoomLevel) { return QString::asprintf("%.1f×", zoomLevel); }

QString playerTimeText(double seconds) {
    // The test comes before the conversion because a NaN or infinity has no integer value.
    const long long total = std::isfinite(seconds) && seconds > 0 ? (long long)std::floor(seconds) : 0;
    // For 3725 s: h = 1, m = 62 % 60 = 2 and s = 5, so "1:02:05".
    const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0) return QString::asprintf("%lld:%02lld:%02lld", h, m, s);
    return QString::asprintf("%lld:%02lld", m, s);
}

QString soundTracksNotice(const std::vector<RecordedSoundTrack>& tracks) {
    QStringList lines;
    for (const RecordedSoundTrack& track : tracks) {
        const QString what = track.kind == RecordedSoundTrack::Kind::microphone ? QStringLiteral("The microphone")
                                                                                  : QStringLiteral("The desktop sound");
        const QString why = QString::fromStdString(track.reason);
        // An early end is tested first, so it wins over the `end` state; a track matching neither
        // test adds no line.
        if (track.endedEarly)
            lines << what + " stopped at " + playerTimeText(*track.endedEarly) + (why.isEmpty() ? "." : ": " + why);
        else if (track.end == RecordedSoundTrack::End::notStarted)
            lines << what + " was not recorded" + (why.isEmpty() ? "." : ": " + why);
    }
    return lines.join('\n');
}

QString fileNameOf(const QUrl& url) { return url.fileName(); }

double timelineScale(double trackWidth, double duration) {
    // Both comparisons are false for NaN, which therefore gives scale 0 as well, and the division
    // never sees a zero duration.
    return duration > 0 && trackWidth > 0 ? trackWidth / duration : 0;
}

Span zoomBar(double start, double end, double duration, double trackWidth) {
    const double s = timelineScale(trackWidth, duration);
    const double a = std::max(start, 0.0);
    const double b = std::min(end, duration);
    // With 10 s on 200 points, a segment from -1 to 5 gives x 0 and width 100; one from 4 to 4.1
    // would be 2 wide and is widened to 3.
    return {a * s, std::max((b - a) * s, 3.0)};
}

double playheadX(double time, double duration, double trackWidth) {
    if (!std::isfinite(time)) time = 0;
    const double s = timelineScale(trackWidth, duration);
    // Half the playhead's width is taken off to centre it. With 10 s on 200 points, 5 s gives
    // 98.5, while 10 s gives 198.5 and is held at 197.
    return std::min(trackWidth - 3, std::max(0.0, time * s - 1.5));
}

std::optional<double> seekTimeAt(double x, double trackWidth, double duration) {
    // Written as a negation so that a NaN width is turned away too.
    if (!(trackWidth > 0)) return std::nullopt;
    // A drag may leave the track: x = 250 on 200 points showing 10 s gives 12.5 s, clamped to 10.
    return clampedSeekTime(x / trackWidth * duration, duration);
}

double clampedSeekTime(double time, double duration) {
    if (std::isnan(time)) time = 0;
    // The lower bound is applied last, so a negative duration gives 0; `std::clamp` would be
    // undefined with its bounds reversed.
    return std::max(0.0, std::min(duration, time));
}

QVariantList gradientPresets() {
    const auto colour = [](const RGB& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b)); };
    QVariantList presets;
    for (const GradientPreset& p : GradientPreset::all) {
        // The length is passed along, so the name needs no terminating zero.
        presets.append(QVariantMap{{"name", QString::fromUtf8(p.name.data(), qsizetype(p.name.size()))},
                                   {"from", colour(p.from)},
                                   {"to", colour(p.to)}});
    }
    return presets;
}

QVariantMap EditorText::zoomBar(double start, double end, double duration, double trackWidth) const {
    // The qualification is needed: inside the class, plain `zoomBar` names this method and hides
    // the free function.
    const Span bar = editor::zoomBar(start, end, duration, trackWidth);
    return {{"x", bar.x}, {"width", bar.width}};
}

}  // namespace reelwright::editor
