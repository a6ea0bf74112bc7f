/*
 * Holds the export choices behind the dialog's lists, together with the output size and estimate
 * texts derived from them. A setter for a single choice edits a copy and hands it to `change`,
 * which stores it, signals a difference and calls `refresh`. That asks the output source about the
 * stored choices and rebuilds both texts. Lists and indexes are tied by position alone, so the
 * order of names must match the order of the values they stand for.
 */
#include "app/ExportChoicesModel.h"

#include <array>
#include <cmath>
#include <exception>
#include <string>

#include "media/ExportFormats.h"
#include "render/ExportEstimate.h"

namespace reelwright {

namespace {

using Container = ExportFormat::Container;
using VideoCodec = ExportFormat::VideoCodec;

/// The dialog's formats in the order it lists them.
struct Offered {
    Container container;
    VideoCodec video;
    const char* name;
};
// The position here is the index that `formatIndex` returns and `setFormatIndex` takes, so
// reordering the entries changes what an index means.
constexpr std::array offered = {
    Offered{Container::mp4, VideoCodec::h264, "MP4 (H.264)"}, Offered{Container::mp4, VideoCodec::hevc, "MP4 (HEVC)"},
    Offered{Container::webm, VideoCodec::vp9, "WebM (VP9)"}, Offered{Container::webm, VideoCodec::av1, "WebM (AV1)"},
    Offered{Container::gif, VideoCodec::gif, "GIF"}};

constexpr std::array movieRates = {60, 30};
constexpr std::array gifRates = {10, 15, 20, 25, 30};

// The changed format is thrown away; only whether `withFrameRate` throws matters, which leaves the
// rule about rates in `ExportFormats`.
bool takes(const ExportFormat& format, int fps) {
    try {
        ExportFormats::withFrameRate(format, fps);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString pixels(std::int64_t width, std::int64_t height) {
    return QStringLiteral("%1 × %2").arg(width).arg(height);
}

}  // namespace

ExportChoicesModel::ExportChoicesModel(QObject* parent)
    : QObject(parent), renderNode_(ExportFormats::hardwareOffered()) {}

void ExportChoicesModel::setChoices(const ExportChoices& choices) {
    try {
        // Validation throws before anything is stored, so choices with a bad format are replaced
        // as a whole by the defaults.
        ExportFormats::validate(choices.format);
        change(choices);
    } catch (const std::exception&) {
        change(ExportChoices{});
    }
}

void ExportChoicesModel::setOutputSource(OutputSource source) {
    source_ = std::move(source);
    // The texts depend on the source as well as on the choices, so they are rebuilt at once; an
    // empty source clears them.
    refresh();
}

void ExportChoicesModel::change(const ExportChoices& choices) {
    const bool changed = !(choices == choices_);
    // Stored before the signal, so that a slot reading the model sees the new values.
    choices_ = choices;
    if (changed) emit choicesChanged();
    // Runs even when the choices are equal, since the source may answer differently by now.
    refresh();
}

void ExportChoicesModel::refresh() {
    QString size, estimate;
    std::optional<Output> output;
    try {
        if (source_) output = source_(choices_);
    } catch (const std::exception&) {
        output.reset();  // a recording without a size has nothing to estimate
    }
    if (output && output->width > 0 && output->height > 0) {
        size = pixels(output->width, output->height);
        const ExportEstimate::Cost cost =
            ExportEstimate::of(choices_, {output->width, output->height}, {output->composedWidth, output->composedHeight},
                               output->duration, output->withSound);
        // Without a byte count only the estimate stays empty; the pixel size is still shown.
        if (cost.bytes > 0)
            estimate = QStringLiteral("Estimated file size %1%2 · export time %3")
                           .arg(cost.atMost ? QStringLiteral("up to ") : QString(), bytesText(cost.bytes),
                                durationText(cost.seconds));
    }
    // One signal covers both texts, and it is held back when neither has changed.
    if (size == outputSizeText_ && estimate == estimateText_) return;
    outputSizeText_ = size;
    estimateText_ = estimate;
    emit estimateChanged();
}

QStringList ExportChoicesModel::formatNames() const {
    QStringList names;
    for (const Offered& o : offered) names << QString::fromUtf8(o.name);
    return names;
}

int ExportChoicesModel::formatIndex() const {
    for (std::size_t i = 0; i < offered.size(); ++i) {
        if (offered[i].container == choices_.format.container && offered[i].video == choices_.format.video) return int(i);
    }
    // A container and codec pair that isn't in the list shows as the first entry.
    return 0;
}

void ExportChoicesModel::setFormatIndex(int index) {
    // Choosing the current entry again stops here, so the format isn't rebuilt from its defaults.
    if (index < 0 || index >= int(offered.size()) || index == formatIndex()) return;
    const Offered& o = offered[std::size_t(index)];
    // The container's name serves as the extension of a made-up file name, from which `forFile`
    // gives a starting format. The codec is then set on it, and quality, hardware and rate are
    // carried over from the current choices.
    const std::string container(ExportFormats::nameOf(o.container));
    ExportFormat format = ExportFormats::withVideoCodec(ExportFormats::forFile("export." + container),
                                                        ExportFormats::nameOf(o.video));
    format.quality = choices_.format.quality;
    // Hardware encoding survives only a switch to H.264, the same rule `setGpu` keeps.
    format.hardware = choices_.format.hardware && format.video == ExportFormat::VideoCodec::h264;
    // The rate carries over where the new format takes it (30 does both ways).
    if (takes(format, choices_.format.fps)) format.fps = choices_.format.fps;
    ExportChoices next = choices_;
    next.format = format;
    change(next);
}

void ExportChoicesModel::setGpu(bool gpu) {
    // Only switching on depends on the codec; switching off is accepted for each format.
    if (gpu && choices_.format.video != ExportFormat::VideoCodec::h264) return;
    ExportChoices next = choices_;
    next.format.hardware = gpu;
    change(next);
}

QStringList ExportChoicesModel::sizeNames() const {
    return {QStringLiteral("Original"), QStringLiteral("2160p"), QStringLiteral("1440p"),
            QStringLiteral("1080p"),    QStringLiteral("720p"),  QStringLiteral("480p")};
}

void ExportChoicesModel::setSizeIndex(int index) {
    // `p480` has to remain the last size, and the enumerators must follow the order of
    // `sizeNames`, because the index is cast directly.
    if (index < 0 || index > int(ExportChoices::Size::p480)) return;
    ExportChoices next = choices_;
    next.size = ExportChoices::Size(index);
    change(next);
}

QStringList ExportChoicesModel::shapeNames() const {
    return {QStringLiteral("Auto"), QStringLiteral("16:9"), QStringLiteral("9:16"), QStringLiteral("1:1"),
            QStringLiteral("4:3")};
}

void ExportChoicesModel::setShapeIndex(int index) {
    // The same bound and cast as for sizes, here against the order of `shapeNames`.
    if (index < 0 || index > int(ExportChoices::Shape::standard4x3)) return;
    ExportChoices next = choices_;
    next.shape = ExportChoices::Shape(index);
    change(next);
}

QVariantList ExportChoicesModel::frameRates() const {
    QVariantList rates;
    if (choices_.format.container == Container::gif)
        for (int r : gifRates) rates << r;
    else
        for (int r : movieRates) rates << r;
    return rates;
}

void ExportChoicesModel::setFps(int fps) {
    // The format itself decides, not the list from `frameRates`; a refused rate leaves the choices
    // as they were.
    if (!takes(choices_.format, fps)) return;
    ExportChoices next = choices_;
    next.format.fps = fps;
    change(next);
}

QStringList ExportChoicesModel::qualityNames() const {
    return {QStringLiteral("Standard"), QStringLiteral("High"), QStringLiteral("Small file")};
}

void ExportChoicesModel::setQualityIndex(int index) {
    // `small` marks the end of the range, and `qualityNames` must keep the enum's order.
    if (index < 0 || index > int(ExportFormat::Quality::small)) return;
    ExportChoices next = choices_;
    next.format.quality = ExportFormat::Quality(index);
    change(next);
}

QString ExportChoicesModel::fileSuffix() const {
    return QString::fromUtf8(ExportFormats::nameOf(choices_.format.container).data());
}

QString ExportChoicesModel::bytesText(std::int64_t bytes) {
    // Units are decimal, and one digit follows the point below 10: 2,500,000 bytes read "about 2.5
    // MB", 12,400,000 "about 12 MB".
    const double kB = double(bytes) / 1000, MB = kB / 1000, GB = MB / 1000;
    if (GB >= 1) return QStringLiteral("about %1 GB").arg(GB, 0, 'f', GB < 10 ? 1 : 0);
    if (MB >= 1) return QStringLiteral("about %1 MB").arg(MB, 0, 'f', MB < 10 ? 1 : 0);
    // Tiny sizes are raised to 1 kB rather than shown as 0.
    return QStringLiteral("about %1 kB").arg(std::max(1.0, std::round(kB)), 0, 'f', 0);
}

QString ExportChoicesModel::durationText(double seconds) {
    const long long s = std::max(1LL, std::llround(seconds));
    if (s < 60) return QStringLiteral("about %1 s").arg(s);
    // Rounded to whole minutes before splitting off the hours, so the remainder can't read 60:
    // 3599 s becomes 60 minutes and shows as "about 1 h 0 min". 90 s rounds up to 2 minutes.
    const long long minutes = std::llround(seconds / 60);
    if (minutes < 60) return QStringLiteral("about %1 min").arg(minutes);
    return QStringLiteral("about %1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

}  // namespace reelwright
