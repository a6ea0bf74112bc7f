// From pressing stop to the editor's first composed frame, for 10 s and 60 s recordings of a
// 1920×1080 screen on Xvfb, made by the application model itself with a real capture while
// windows move and the pointer clicks. Reported with its parts, each measured again on the
// finished recording (writing the description, synthesising the preview sounds, the first
// rebuild's composer), against decoding 10 s of the same recording in the same run.
//
// Usage: bench_stop_to_editor [seconds…]   (default: 10 60)

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/AppModel.h"
#include "compose/FrameComposer.h"
#include "media/MovieReader.h"
#include "preview/PreviewSound.h"
#include "support/TestWindow.h"
#include "support/VirtualDisplay.h"

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using namespace reelwright;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename F>
double timed(F&& f) {
    const auto start = Clock::now();
    f();
    return since(start);
}

/// Runs the event loop until `done` holds; false after `seconds`.
template <typename F>
bool runUntil(F&& done, double seconds) {
    const auto start = Clock::now();
    while (!done()) {
        if (since(start) > seconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

/// A desktop without windows: the model's requests go nowhere.
class NoDesktop : public DesktopServices {
public:
    void hideMainWindow() override {}
    void showMainWindow() override {}
    void showToolbar() override {}
    void hideToolbar() override {}
    void activateApplication() override {}
    std::optional<fs::path> chooseFileToOpen(const OpenDialog&) override { return std::nullopt; }
    std::optional<fs::path> chooseFileToSave(const SaveDialog&) override { return std::nullopt; }
    bool reveal(const fs::path&) override { return false; }
    void copyText(const std::string&) override {}
    void copyFile(const fs::path&) override {}
    void openSettings(SettingsPane) override {}
};

/// A user at work: a window moving across the screen every 50 ms, a click every 0.7 s.
class Activity {
public:
    explicit Activity(const std::string& display)
        : thread_([display](std::stop_token stop) {
              std::mt19937 rng(7);
              int tick = 0;
              while (!stop.stop_requested()) {
                  const int x = int(rng() % 1500), y = int(rng() % 700);
                  testsupport::TestWindow w(display, x, y, 400, 300, rng() & 0xffffff);
                  if (++tick % 14 == 0)
                      testsupport::run({"xdotool", "mousemove", std::to_string(x + 50), std::to_string(y + 50),
                                        "click", "1"},
                                       display);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}

private:
    std::jthread thread_;
};

void measure(const testsupport::VirtualDisplay& display, const fs::path& root, int seconds, bool report = true) {
    NoDesktop desktop;
    AppModel::Options options;
    options.recordingsFolder = root / std::to_string(seconds);
    options.flow.recorder.display = options.flow.tracker.display = display.name();
    options.recoverAtStart = false;
    AppModel model(desktop, options);

    model.startRecording();
    if (!runUntil([&] { return model.phase() != AppModel::Phase::starting; }, 30) ||
        model.phase() != AppModel::Phase::recording) {
        std::printf("%d s: the recording did not start: %s\n", seconds, model.failureText().toUtf8().constData());
        return;
    }
    {
        Activity activity(display.name());
        runUntil([] { return false; }, seconds);
    }

    bool framed = false;
    QObject::connect(model.player(), &PreviewController::frameChanged, [&] {
        if (model.player()->currentFrame()) framed = true;
    });
    const auto stop = Clock::now();
    model.stopRecording();
    double editing = 0;
    runUntil([&] {
        if (!editing && model.phase() == AppModel::Phase::editing) editing = since(stop);
        return framed || model.phase() == AppModel::Phase::failed;
    }, 120);
    const double total = since(stop);
    if (model.phase() == AppModel::Phase::failed) {
        std::printf("%d s: stopping failed: %s\n", seconds, model.failureText().toUtf8().constData());
        return;
    }
    model.player()->pause();

    // The parts, each again on the finished recording.
    const RecordingSession session = *model.session();
    const double duration = model.duration();
    const double describe = timed([&] { session.save(root / "events-again.json"); });
    const double sounds = timed([&] { PreviewSound sound(session, duration); });
    const CursorArt cursor = CursorArt::system();
    const double rebuild = timed([&] {
        FrameComposer composer(session, model.settings(), cursor, duration, PreviewController::previewWidth,
                               PreviewController::previewBlurSamples);
    });
    int frames = 0;
    const double decode = timed([&] {
        MovieReader reader(session.videoURL);
        while (auto f = reader.next()) {
            ++frames;
            if (f->time >= 10) break;
        }
    });

    if (!report) return;
    std::printf("%d s recording (%.2f s movie, %zu clicks, %zu pointer samples):\n", seconds, duration,
                session.clicks.size(), session.cursor.size());
    std::printf("  stop to first composed frame  %7.3f s  (%.2f × decoding 10 s)\n", total, total / decode);
    std::printf("  stop to editing phase         %7.3f s\n", editing);
    std::printf("  parts measured again: description %.3f s, preview sounds %.3f s, first rebuild %.3f s;\n",
                describe, sounds, rebuild);
    std::printf("  the rest (stopping the capture, reading the movie's length, the first frame) %.3f s\n",
                total - describe - sounds - rebuild);
    std::printf("  baseline: decoding 10 s (%d frames) %7.3f s\n", frames, decode);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    av_log_set_level(AV_LOG_ERROR);
    QGuiApplication app(argc, argv);
    std::vector<int> lengths;
    for (int i = 1; i < argc; ++i) lengths.push_back(std::atoi(argv[i]));
    if (lengths.empty()) lengths = {10, 60};

    testsupport::VirtualDisplay display(1920, 1080, {"-br"});
    const fs::path root = fs::temp_directory_path() / ("rw-stop-to-editor-" + std::to_string(::getpid()));
    // Once-per-process costs (the cursor theme, the audio device, the libraries' first use)
    // belong to no recording: a short recording first pays them.
    measure(display, root, 2, false);
    for (int seconds : lengths) measure(display, root, seconds);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
