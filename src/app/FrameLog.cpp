/*
 * Collects frame times on the render thread and writes them to a file from a timer on the GUI
 * thread. The two sides share only `pending_`, guarded by the mutex. The log owns the file handle
 * and closes it after a last write.
 */
#include "app/FrameLog.h"

#include <QQuickWindow>
#include <QScreen>

#include <chrono>

#include "app/PreviewSurface.h"

namespace reelwright {

std::unique_ptr<FrameLog> FrameLog::forWindow(QQuickWindow& window) {
    const QByteArray path = qgetenv("REELWRIGHT_FRAME_LOG");
    if (path.isEmpty()) return nullptr;
    std::FILE* file = std::fopen(path.constData(), "a");
    if (!file) return nullptr;
    return std::make_unique<FrameLog>(window, file);
}

FrameLog::FrameLog(QQuickWindow& window, std::FILE* file) : file_(file) {
    const QScreen* screen = window.screen();
    // A window without a screen logs a refresh of 0.000.
    std::fprintf(file_, "# refresh %.3f\n", screen ? screen->refreshRate() : 0.0);
    std::fflush(file_);
    pending_.reserve(1024);
    // Direct: the time is taken on the render thread, where the swap happened, not when
    // the GUI thread gets round to it.
    swapped_ = connect(&window, &QQuickWindow::frameSwapped, this, [this] { note(); }, Qt::DirectConnection);
    connect(&flush_, &QTimer::timeout, this, [this] { write(); });
    flush_.start(500);
}

FrameLog::~FrameLog() {
    // Hooks off first, so the last write comes after new swaps have stopped being reported and
    // before the file closes.
    disconnect(swapped_);
    write();
    std::fclose(file_);
}

void FrameLog::note() {
    // Read before locking, so a wait for the mutex doesn't shift the time.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const std::lock_guard lock(mutex_);
    pending_.emplace_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                          PreviewSurface::uploadsEverywhere());
}

void FrameLog::write() {
    std::vector<std::pair<std::int64_t, std::uint64_t>> times;
    {
        const std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        // Swapping keeps the lock short: the render thread never waits for file output. The
        // reserve then restores the capacity that the swap took away, sparing `note` repeated
        // allocations.
        times.swap(pending_);
        pending_.reserve(times.capacity());
    }
    for (const auto& [t, uploads] : times)
        std::fprintf(file_, "%lld %llu\n", static_cast<long long>(t), static_cast<unsigned long long>(uploads));
    std::fflush(file_);
}

}  // namespace reelwright
