#include "app/Application.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <csignal>
#include <iostream>

#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "app/AppModel.h"
#include "edit/LookFile.h"
#include "recording/SoundChoicesFile.h"
#include "render/ExportChoicesFile.h"
#include "app/FrameLog.h"
#include "app/LeakCheck.h"
#include "app/QmlModule.h"
#include "app/QtDesktop.h"
#include "app/ShellContext.h"
#include "app/SingleInstance.h"
#include "app/TrayIcon.h"

namespace reelwright::Application {

namespace {

// Off unless asked for (QT_LOGGING_RULES="reelwright.app.info=true"): what arrives from
// outside and what the editor then shows.
Q_LOGGING_CATEGORY(appLog, "reelwright.app", QtWarningMsg)

/// The connected sockets that carry a termination signal from its handler (writes to [1])
/// to the event loop (reads from [0]).
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

/// Makes SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in a terminal, `kill`) end the event
/// loop as Quit does, so that a recording under way is saved rather than left to recovery.
void quitOnTerminationSignals(QObject& parent) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &parent);
    QObject::connect(notifier, &QSocketNotifier::activated, &parent, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int run(int& argc, char** argv) {
    // Failures reach the user in the windows, in their words; the libraries' chatter (an
    // encoder's statistics at the end of every export) is not for them.
    av_log_set_level(AV_LOG_QUIET);
    QCoreApplication::setApplicationName(QStringLiteral("Reelwright"));
    QCoreApplication::setOrganizationName(QStringLiteral("Reelwright"));
    QGuiApplication::setDesktopFileName(QStringLiteral("reelwright"));
    // Fusion draws with the system palette, light or dark; a user's own choice wins.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) QQuickStyle::setStyle(QStringLiteral("Fusion"));

    QApplication app(argc, argv);
    // The toolbar window is translucent around its capsule where something blends it; an
    // X server alone would show the transparent corners black, so there the window is
    // opaque and takes the capsule's shape instead (see Toolbar.qml).
    ShellContext shell;
    QQuickWindow::setDefaultAlphaBuffer(shell.windowsBlend());
    // The toolbar may be all that is on screen: closing the main window must not quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Reelwright/icons/reelwright.svg")));

    // Qt's own options are gone from arguments() by now; what is left may name a recording.
    const QStringList request = launchRequest(QCoreApplication::arguments(), QDir::currentPath());
    SingleInstance instance(SingleInstance::defaultFolder());
    if (instance.start(request) == SingleInstance::Role::handedOver) return 0;

    QtDesktop desktop;
    AppModel::Options options;
    options.lookFile = LookFile::defaultPath();
    options.sound.choicesFile = SoundChoicesFile::defaultPath();
    options.exportChoicesFile = ExportChoicesFile::defaultPath();
    AppModel model(desktop, options);

    QQmlApplicationEngine engine;
    QmlModule::addTo(engine);
    engine.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)},
                                 {QStringLiteral("shell"), QVariant::fromValue(&shell)}});
    // The toolbar first: the main window hands over to it as soon as it reports itself.
    engine.load(QmlModule::file("Toolbar.qml"));
    engine.load(QmlModule::file("Main.qml"));
    const QList<QObject*> roots = engine.rootObjects();
    auto* toolbar = roots.size() == 2 ? qobject_cast<QQuickWindow*>(roots[0]) : nullptr;
    auto* main = roots.size() == 2 ? qobject_cast<QQuickWindow*>(roots[1]) : nullptr;
    if (!toolbar || !main) {
        std::cerr << "reelwright: the windows could not be made (see the messages above)\n";
        return 1;
    }
    desktop.setWindows(main, toolbar);
    const std::unique_ptr<FrameLog> frameLog = FrameLog::forWindow(*main);

    // A recording opened from outside shows in the editor once it is read, even though the
    // toolbar took over at start; a failure to read it shows in the main window too.
    bool revealWhenOpened = false;
    const auto openFromOutside = [&model, &revealWhenOpened](const QStringList& asked) {
        // A bare second launch brings the application forward; during a recording, with the
        // control that stops it, and nothing else is opened.
        const bool capturing =
            model.phase() == AppModel::Phase::starting || model.phase() == AppModel::Phase::recording;
        if (asked.isEmpty() || capturing) {
            model.bringForward();
            return;
        }
        qCInfo(appLog).noquote() << "opening" << asked.front();
        revealWhenOpened = true;
        model.openRecordingAt(asked.front());
    };
    QObject::connect(&model, &AppModel::phaseChanged, &app, [&model, &revealWhenOpened] {
        if (!revealWhenOpened) return;
        if (model.phase() != AppModel::Phase::editing && model.phase() != AppModel::Phase::failed) return;
        revealWhenOpened = false;
        model.hideRecorder();
    });
    QObject::connect(&model, &AppModel::sessionChanged, &app, [&model] {
        if (model.folder()) qCInfo(appLog).noquote() << "editing" << QString::fromStdString(model.folder()->string());
    });
    QObject::connect(&instance, &SingleInstance::requested, &app, openFromOutside);
    if (!request.isEmpty()) openFromOutside(request);

    TrayIcon tray(model, desktop);
    // Where a screen cast keeps the toolbar out of sight and no tray holds the Stop command,
    // the main window waits minimised during a recording: the taskbar still reaches it.
    QObject::connect(&model, &AppModel::phaseChanged, &app, [&model, main] {
        if (model.phase() == AppModel::Phase::recording && model.windowsInRecordings() && !TrayIcon::available())
            main->showMinimized();
    });
    // Without a tray, a closed main window and a hidden toolbar would leave nothing on
    // screen to reach the application by: then it quits, or, while a recording is under
    // way, brings back the control that stops it. Checked a turn later, because the model
    // hides one window just before it shows the other.
    const auto quitIfNothingShown = [&model, main, toolbar] {
        QMetaObject::invokeMethod(
            main,
            [&model, main, toolbar] {
                if (TrayIcon::available() || main->isVisible() || toolbar->isVisible()) return;
                const AppModel::Phase phase = model.phase();
                if (phase != AppModel::Phase::starting && phase != AppModel::Phase::recording) QCoreApplication::quit();
                else if (model.windowsInRecordings()) main->showMinimized();  // as above: out of the cast
                else model.bringForward();
            },
            Qt::QueuedConnection);
    };
    QObject::connect(main, &QWindow::visibleChanged, &app, quitIfNothingShown);
    QObject::connect(toolbar, &QWindow::visibleChanged, &app, quitIfNothingShown);

    quitOnTerminationSignals(app);
    const int status = QApplication::exec();
    // Quit from any place (the menu, the tray, a signal) saves a recording still running.
    // The windows go first (no event is handled any more), then the recording is finished.
    toolbar->hide();
    main->hide();
    model.saveBeforeExit();
    LeakCheck::keepLibrariesLoaded();
    return status;
}

}  // namespace reelwright::Application
