#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>

#include "app/PreviewController.h"

namespace reelwright {

/// Shows the preview's current frame (`PreviewController::currentFrame()`) as a texture,
/// fitted inside the item at the canvas's aspect ratio, centred (letterboxed); nothing
/// while no frame exists. Each frame is uploaded once, on the scene graph's render thread
/// while the GUI thread waits (its pixels are wrapped, not copied); a repaint with the
/// same frame uploads nothing. QML: `PreviewSurface { controller: model.preview }`.
class PreviewSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(reelwright::PreviewController* controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit PreviewSurface(QQuickItem* parent = nullptr);

    /// Not owned; may be null. The surface lets go of it when it is destroyed.
    PreviewController* controller() const { return controller_; }
    void setController(PreviewController* controller);

    /// Frames uploaded as textures so far (for tests).
    int uploadCount() const { return uploads_.load(); }
    /// Frames uploaded by every surface of the process so far: the frame log notes it with
    /// each swap, so that a benchmark sees when a new preview picture reached the screen.
    static std::uint64_t uploadsEverywhere() { return everywhere_.load(std::memory_order_relaxed); }

    /// Where a `frame`-sized picture is drawn inside `bounds`: the largest rectangle of
    /// its aspect ratio, centred. Empty for an empty frame or bounds.
    static QRectF fitted(QSizeF frame, const QRectF& bounds);

signals:
    void controllerChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QPointer<PreviewController> controller_;
    QMetaObject::Connection frameConnection_;
    std::shared_ptr<const PreviewFrame> shown_;  ///< the frame in the node's texture; render thread only
    std::atomic<int> uploads_{0};
    static inline std::atomic<std::uint64_t> everywhere_{0};
};

}  // namespace reelwright
