#include "app/QtDesktop.h"

#include <QClipboard>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QUrl>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>

#include "app/ToolbarPlacement.h"

namespace reelwright {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::strlen(name), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

/// Asks the window manager to show `window` on every workspace (_NET_WM_DESKTOP
/// 0xFFFFFFFF). The property is read when the window is mapped; the window manager drops
/// it when the window is withdrawn, so it is set again before every show, and the client
/// message covers a window manager that had mapped the window already.
void putOnAllWorkspaces(QWindow& window, bool mapped) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;  // another platform (offscreen in tests)
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
    if (!mapped) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    } else {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = desktop;
        event.data.data32[0] = allDesktops;
        event.data.data32[1] = 1;  // source indication: a normal application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(connection);
}

QString qtPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

void QtDesktop::setWindows(QWindow* main, QWindow* toolbar) {
    main_ = main;
    toolbar_ = toolbar;
}

void QtDesktop::hideMainWindow() {
    if (main_) main_->hide();
}

void QtDesktop::showMainWindow() {
    if (!main_) return;
    main_->setWindowStates(main_->windowStates() & ~Qt::WindowMinimized);
    main_->show();
    main_->raise();
    main_->requestActivate();
}

void QtDesktop::showToolbar() {
    if (!toolbar_) return;
    const bool wasVisible = toolbar_->isVisible();
    if (!wasVisible) {
        // The screen under the pointer, as the recorder chooses it; none: where it was. A
        // toolbar already shown stays where the user may have dragged it.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) toolbar_->setPosition(toolbarOrigin(screen->availableGeometry(), toolbar_->size()));
        putOnAllWorkspaces(*toolbar_, false);
    }
    toolbar_->show();
    toolbar_->raise();
    putOnAllWorkspaces(*toolbar_, true);
}

void QtDesktop::hideToolbar() {
    if (toolbar_) toolbar_->hide();
}

void QtDesktop::activateApplication() {
    // X11 activates windows, not applications: showMainWindow asks for the focus.
}

std::optional<std::filesystem::path> QtDesktop::chooseFileToOpen(const OpenDialog& dialog) {
    QFileDialog chooser(nullptr, QString::fromStdString(dialog.message), qtPath(dialog.startFolder),
                        QString::fromStdString(dialog.filter));
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.foldersSelectable) {
        // Files stay visible so the user sees what a folder holds; a folder is the choice.
        chooser.setFileMode(QFileDialog::Directory);
        chooser.setOption(QFileDialog::ShowDirsOnly, false);
    } else {
        chooser.setFileMode(QFileDialog::ExistingFile);
    }
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(chooser.selectedFiles().constFirst().toStdString());
}

std::optional<std::filesystem::path> QtDesktop::chooseFileToSave(const SaveDialog& dialog) {
    const QString start = dialog.startFolder.empty() ? QString::fromStdString(dialog.proposedName)
                                                     : qtPath(dialog.startFolder / dialog.proposedName);
    QFileDialog chooser(nullptr, QStringLiteral("Export"), start, QString::fromStdString(dialog.filter));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setDefaultSuffix(QString::fromStdString(dialog.suffix));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(chooser.selectedFiles().constFirst().toStdString());
}

bool QtDesktop::reveal(const std::filesystem::path& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(qtPath(file)).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // xdg-open starts (and so "succeeds") even with nothing to open folders with: where
    // xdg-mime can tell, ask it first whether anything is there.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("inode/directory")});
    if (query.waitForFinished(3000) && query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
        query.readAllStandardOutput().trimmed().isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(qtPath(file.parent_path())));
}

void QtDesktop::copyText(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void QtDesktop::copyFile(const std::filesystem::path& file) {
    const QUrl url = QUrl::fromLocalFile(qtPath(file));
    auto data = std::make_unique<QMimeData>();
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    data->setText(qtPath(file));
    QGuiApplication::clipboard()->setMimeData(data.release());  // the clipboard takes it
}

}  // namespace reelwright
