#include "app/Countdown.h"

namespace reelwright {

Countdown::Countdown(QObject* parent) : QObject(parent) {
    timer_.setInterval(1000);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Countdown::step);
}

void Countdown::setStepMilliseconds(int milliseconds) {
    if (milliseconds == timer_.interval()) return;
    timer_.setInterval(milliseconds);
    emit stepMillisecondsChanged();
}

void Countdown::start() {
    timer_.start();  // restarts a running countdown's step as well
    setValue(firstValue);
}

void Countdown::cancel() {
    // A stopped QTimer delivers no timeout that was still pending, so nothing starts.
    timer_.stop();
    setValue(0);
}

void Countdown::step() {
    if (value_ > 1) {
        setValue(value_ - 1);
        return;
    }
    timer_.stop();
    setValue(0);
    emit finished();
}

void Countdown::setValue(int value) {
    if (value == value_) return;
    value_ = value;
    emit valueChanged();
}

}  // namespace reelwright
