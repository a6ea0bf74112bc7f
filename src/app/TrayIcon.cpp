#include "app/TrayIcon.h"

#include <QCoreApplication>
#include <QIcon>

#include "app/AppModel.h"

namespace reelwright {

TrayIcon::TrayIcon(AppModel& model, DesktopServices& desktop, QObject* parent) : QObject(parent), model_(model) {
    stop_ = menu_.addAction(QStringLiteral("Stop Recording"), &model_, &AppModel::stopRecording);
    // Where the toolbar goes out of sight while recording, this menu is its stand-in.
    discard_ = menu_.addAction(QStringLiteral("Discard Recording"), &model_, &AppModel::discardRecording);
    menu_.addSeparator();
    // Shows the window even while recording: the recording face has its own Stop button.
    menu_.addAction(QStringLiteral("Show Reelwright"), this, [&desktop] { desktop.showMainWindow(); });
    menu_.addAction(QStringLiteral("Quit"), this, [] { QCoreApplication::quit(); });
    icon_.setContextMenu(&menu_);
    connect(&model_, &AppModel::phaseChanged, this, &TrayIcon::followPhase);
    recording_ = true;  // so that the first followPhase sets everything
    followPhase();
    icon_.show();
}

void TrayIcon::followPhase() {
    const bool recording = model_.phase() == AppModel::Phase::recording;
    if (recording == recording_) return;
    recording_ = recording;
    stop_->setVisible(recording);
    discard_->setVisible(recording);
    icon_.setIcon(QIcon(recording ? QStringLiteral(":/qt/qml/Reelwright/icons/record-fill.svg")
                                  : QStringLiteral(":/qt/qml/Reelwright/icons/reelwright.svg")));
    icon_.setToolTip(recording ? QStringLiteral("Reelwright — recording") : QStringLiteral("Reelwright"));
}

}  // namespace reelwright
