#include "app/PreviewSurface.h"

#include <QImage>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>

namespace reelwright {

PreviewSurface::PreviewSurface(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void PreviewSurface::setController(PreviewController* controller) {
    if (controller_ == controller) return;
    disconnect(frameConnection_);
    controller_ = controller;
    if (controller_) frameConnection_ = connect(controller_, &PreviewController::frameChanged, this, &QQuickItem::update);
    emit controllerChanged();
    update();
}

QRectF PreviewSurface::fitted(QSizeF frame, const QRectF& bounds) {
    if (frame.isEmpty() || bounds.isEmpty()) return {};
    const QSizeF size = frame.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - size.width()) / 2, bounds.y() + (bounds.height() - size.height()) / 2,
                  size.width(), size.height());
}

void PreviewSurface::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

QSGNode* PreviewSurface::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    // Runs on the render thread while the GUI thread waits, so reading the controller is safe.
    auto* node = static_cast<QSGSimpleTextureNode*>(old);
    std::shared_ptr<const PreviewFrame> frame = controller_ ? controller_->currentFrame() : nullptr;
    const QRectF target = frame && frame->pixels ? fitted(QSizeF(frame->width, frame->height), boundingRect()) : QRectF();
    if (target.isEmpty()) {
        delete node;
        shown_.reset();
        return nullptr;
    }
    if (!node) {
        node = new QSGSimpleTextureNode;
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    // A new engine counts serials afresh: its pixels tell its frames apart from the old one's.
    if (!node->texture() || !shown_ || frame->serial != shown_->serial || frame->pixels != shown_->pixels) {
        // Wrapped, not copied: the image keeps the frame's pixels alive until the texture lets go.
        auto* keep = new std::shared_ptr<const std::uint8_t>(frame->pixels);
        const QImage image(
            frame->pixels.get(), frame->width, frame->height, qsizetype(frame->stride), QImage::Format_RGB32,
            [](void* p) { delete static_cast<std::shared_ptr<const std::uint8_t>*>(p); }, keep);
        node->setTexture(window()->createTextureFromImage(image));  // deletes the texture it replaces
        shown_ = frame;
        ++uploads_;
        everywhere_.fetch_add(1, std::memory_order_relaxed);
    }
    node->setRect(target);
    return node;
}

}  // namespace reelwright
