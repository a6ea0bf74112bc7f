#pragma once

#include <QDateTime>
#include <QObject>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

namespace reelwright {

/// What the shell's QML needs besides the model: the clock formats (kept in C++ where
/// they can be tested as plain functions) and facts about the desktop it runs on.
///
/// Threads: a GUI-thread object.
class ShellContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application makes it")

public:
    using QObject::QObject;

    /// The clock text of a recording started at `since`, read at `now`; 0:00 when `since`
    /// is invalid (not recording).
    Q_INVOKABLE QString clockText(const QDateTime& since, const QDateTime& now) const;
    /// Whether the pulsing recording dot is bright at `now`.
    Q_INVOKABLE bool dotBright(const QDateTime& since, const QDateTime& now) const;
    /// Whether translucent windows are blended with what lies beneath: always on Wayland,
    /// on X11 only while a compositing manager runs. Asked anew at each call.
    Q_INVOKABLE bool windowsBlend() const;
    /// Shapes `window` (a QWindow) to the capsule `bar` (see `capsuleRegion`); an empty
    /// `bar` gives the window back its whole rectangle.
    Q_INVOKABLE void shapeWindow(QObject* window, const QRectF& bar) const;
};

}  // namespace reelwright
