#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace reelwright {

/// The toolbar's 3-2-1 before a recording starts: `value` counts 3, 2, 1 one step apart
/// and `finished` is emitted one step after 1. `start` while counting starts again at 3, so
/// only one `finished` follows; `cancel` returns to 0 and nothing is emitted, even when the
/// step under way was about to end.
///
/// Threads: a GUI-thread object; its timer runs on the thread's event loop.
class Countdown : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the model holds the one countdown")
    /// The number shown, 3, 2 or 1; 0 while not counting.
    Q_PROPERTY(int value READ value NOTIFY valueChanged)
    Q_PROPERTY(bool running READ running NOTIFY valueChanged)
    /// The length of one step in milliseconds (1000; tests shorten it).
    Q_PROPERTY(int stepMilliseconds READ stepMilliseconds WRITE setStepMilliseconds NOTIFY stepMillisecondsChanged)

public:
    static constexpr int firstValue = 3;

    explicit Countdown(QObject* parent = nullptr);

    int value() const { return value_; }
    bool running() const { return value_ > 0; }
    int stepMilliseconds() const { return timer_.interval(); }
    void setStepMilliseconds(int milliseconds);

    Q_INVOKABLE void start();
    Q_INVOKABLE void cancel();

signals:
    void valueChanged();
    void stepMillisecondsChanged();
    void finished();

private:
    void step();
    void setValue(int value);

    int value_ = 0;
    QTimer timer_;
};

}  // namespace reelwright
