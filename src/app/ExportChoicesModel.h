#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "render/ExportChoices.h"

namespace reelwright {

/// The export dialog's choices as QML sees them: format, size, shape, frame rate and
/// quality as indexes into lists of names (only combinations that exist are offered: the
/// frame rates follow the format), the output's pixel size and an estimate of the file's
/// size and the export's time (`ExportEstimate`). A plain façade over an `ExportChoices`
/// value; what the output is comes from a source function its owner sets.
///
/// Threads: a GUI-thread object.
class ExportChoicesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application model owns it")
    Q_PROPERTY(QStringList formatNames READ formatNames CONSTANT)
    Q_PROPERTY(int formatIndex READ formatIndex WRITE setFormatIndex NOTIFY choicesChanged)
    Q_PROPERTY(QStringList sizeNames READ sizeNames CONSTANT)
    Q_PROPERTY(int sizeIndex READ sizeIndex WRITE setSizeIndex NOTIFY choicesChanged)
    Q_PROPERTY(QStringList shapeNames READ shapeNames CONSTANT)
    Q_PROPERTY(int shapeIndex READ shapeIndex WRITE setShapeIndex NOTIFY choicesChanged)
    /// The frame rates the format takes, as ints: 60, 30 for movies; 10 … 30 for GIF.
    Q_PROPERTY(QVariantList frameRates READ frameRates NOTIFY choicesChanged)
    Q_PROPERTY(int fps READ fps WRITE setFps NOTIFY choicesChanged)
    Q_PROPERTY(QStringList qualityNames READ qualityNames CONSTANT)
    Q_PROPERTY(int qualityIndex READ qualityIndex WRITE setQualityIndex NOTIFY choicesChanged)
    /// The written file's pixels: "1080 × 1920" (a GIF's own, capped: "720 × 1280").
    Q_PROPERTY(QString outputSizeText READ outputSizeText NOTIFY estimateChanged)
    /// "Estimated file size about 3.4 MB · export time about 5 s" ("up to about 27 MB" for a
    /// rate-based movie, which rarely reaches its average rate); empty without an output.
    Q_PROPERTY(QString estimateText READ estimateText NOTIFY estimateChanged)
    /// Whether the GPU encoder is offered (the machine has a render node and the format is
    /// H.264), and whether it is chosen (software where it fails to open).
    Q_PROPERTY(bool gpuOffered READ gpuOffered NOTIFY choicesChanged)
    Q_PROPERTY(bool gpu READ gpu WRITE setGpu NOTIFY choicesChanged)
    /// The file name's extension for the format, without the dot: "mp4", "webm", "gif".
    Q_PROPERTY(QString fileSuffix READ fileSuffix NOTIFY choicesChanged)

public:
    /// What is exported, for the estimate.
    struct Output {
        std::int64_t width = 0;   ///< the written file's pixels (`ExportCanvas::size`)
        std::int64_t height = 0;
        /// The frame composed before a GIF is scaled down (0: as written).
        std::int64_t composedWidth = 0;
        std::int64_t composedHeight = 0;
        double duration = 0;      ///< seconds of output, edits applied
        bool withSound = false;   ///< a sound track is mixed in where the format takes one
    };
    /// The output for given choices; nothing while no recording is open or it has no size.
    using OutputSource = std::function<std::optional<Output>(const ExportChoices&)>;

    explicit ExportChoicesModel(QObject* parent = nullptr);

    const ExportChoices& choices() const { return choices_; }
    /// Takes `choices` (a refused format gives the defaults).
    void setChoices(const ExportChoices& choices);
    void setOutputSource(OutputSource source);
    /// Reads the output again (the recording, its edits or its look changed).
    void refresh();

    QStringList formatNames() const;
    int formatIndex() const;
    void setFormatIndex(int index);
    QStringList sizeNames() const;
    int sizeIndex() const { return int(choices_.size); }
    void setSizeIndex(int index);
    QStringList shapeNames() const;
    int shapeIndex() const { return int(choices_.shape); }
    void setShapeIndex(int index);
    QVariantList frameRates() const;
    int fps() const { return choices_.format.fps; }
    /// Ignores a rate the format doesn't take.
    void setFps(int fps);
    QStringList qualityNames() const;
    int qualityIndex() const { return int(choices_.format.quality); }
    void setQualityIndex(int index);
    bool gpuOffered() const { return renderNode_ && choices_.format.video == ExportFormat::VideoCodec::h264; }
    bool gpu() const { return choices_.format.hardware; }
    /// Ignored for a format other than H.264.
    void setGpu(bool gpu);
    QString outputSizeText() const { return outputSizeText_; }
    QString estimateText() const { return estimateText_; }
    QString fileSuffix() const;

    /// "about 24 MB" (kB below a megabyte, one decimal below ten), for the estimate.
    static QString bytesText(std::int64_t bytes);
    /// "about 9 s", "about 2 min", "about 1 h 5 min".
    static QString durationText(double seconds);

signals:
    void choicesChanged();
    void estimateChanged();

private:
    void change(const ExportChoices& choices);

    ExportChoices choices_;
    OutputSource source_;
    QString outputSizeText_;
    QString estimateText_;
    bool renderNode_ = false;  ///< looked for once
};

}  // namespace reelwright
