#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QQuickWindow;

namespace reelwright {

/// Appends the times a window's frames reach the screen (QQuickWindow::frameSwapped, steady
/// clock in nanoseconds, one a line) to a file, for measuring how smoothly the window draws;
/// each time is followed by the count of preview pictures uploaded by then
/// (`PreviewSurface::uploadsEverywhere`), so a frame whose count grew showed a new one.
/// The file starts with a "# refresh <Hz>" line naming the screen's refresh as Qt sees it.
/// Times are kept in memory and written every half second and when the log goes away.
class FrameLog : public QObject {
public:
    /// A log of `window` into the file REELWRIGHT_FRAME_LOG names; none (and no hook on
    /// the window at all) when that variable is unset or the file can't be opened.
    static std::unique_ptr<FrameLog> forWindow(QQuickWindow& window);

    FrameLog(QQuickWindow& window, std::FILE* file);
    ~FrameLog() override;

private:
    void note();   // on the render thread
    void write();  // on the GUI thread

    std::FILE* file_;
    QMetaObject::Connection swapped_;
    QTimer flush_;
    std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::uint64_t>> pending_;
};

}  // namespace reelwright
