#pragma once

// The Qt application every app test runs under: one QGuiApplication per process, made on
// first use, on the offscreen platform with the software scene graph so that windows render
// and can be grabbed without a display or a GPU.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>

#include <chrono>
#include <functional>
#include <thread>

namespace reelwright::testing {

/// The process's QGuiApplication, made on first use; null when another kind of application
/// object (a QCoreApplication) exists already.
inline QGuiApplication* guiApp() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return qobject_cast<QGuiApplication*>(existing);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);  // lives until the process ends
}

/// Runs the event loop until `done` holds or `milliseconds` passed; whether it holds.
inline bool runUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/// Runs the event loop for `milliseconds`.
inline void runFor(int milliseconds) {
    runUntil([] { return false; }, milliseconds);
}

}  // namespace reelwright::testing
