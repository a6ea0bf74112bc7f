/*
 * Answers the QML shell's questions about the recording clock, its dot and window blending, and
 * shapes windows. The clock calls reduce two dates to elapsed seconds and leave the rest to plain
 * functions; the compositor check asks the X server afresh, keeping no state.
 */
#include "app/ShellContext.h"

#include <QGuiApplication>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "app/ElapsedClock.h"
#include "app/ToolbarPlacement.h"

namespace reelwright {

namespace {

double secondsBetween(const QDateTime& since, const QDateTime& now) {
    // An unset date counts as 0 seconds; otherwise 1500 ms give 1.5.
    if (!since.isValid() || !now.isValid()) return 0;
    return static_cast<double>(since.msecsTo(now)) / 1000.0;
}

}  // namespace

QString ShellContext::clockText(const QDateTime& since, const QDateTime& now) const {
    return elapsedClockText(secondsBetween(since, now));
}

bool ShellContext::dotBright(const QDateTime& since, const QDateTime& now) const {
    return elapsedDotBright(secondsBetween(since, now));
}

bool ShellContext::windowsBlend() const {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return true;  // Wayland composites every window
    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs; monitors
    // today are parts of X screen 0 (RandR), not screens of their own.
    xcb_connection_t* c = x11->connection();
    const std::string name = "_NET_WM_CM_S0";
    // Each reply call waits for the server, so the check costs two round trips. The 0 has the atom
    // created if absent, so a null reply means a failed request.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    if (!atom) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    // Replies are allocated with malloc and belong to the caller; free accepts a null owner.
    std::free(owner);
    std::free(atom);
    return running;
}

void ShellContext::shapeWindow(QObject* window, const QRectF& bar) const {
    auto* w = qobject_cast<QWindow*>(window);
    if (!w) return;
    w->setMask(capsuleRegion(bar));
}

}  // namespace reelwright
