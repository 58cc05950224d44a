/*
 * Asks the X server for three named keyboard indicators through Qt's own display connection and
 * gives an empty result when there is no application, no X11 display or no indicator that answers.
 */
#include "widgets/keyboard_locks.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

// After Qt: Xlib's macros (Bool, None, Status) would break Qt's headers.
#include <X11/XKBlib.h>

namespace {

bool IndicatorOn(Display* display, const char* name, bool& known) {
    // With True the atom is only looked up, not created, so a name the server has never seen gives
    // 0.
    const Atom atom = XInternAtom(display, name, True);
    Bool on = False;
    if (atom == 0 || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) {
        return false;
    }
    known = true;
    return on != False;
}

} // namespace

std::optional<KeyboardLocks> ReadKeyboardLocks() {
    auto* application = qGuiApp;
    if (application == nullptr) {
        return std::nullopt;
    }
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) {
        return std::nullopt;
    }
    // Set by the first indicator found and not cleared by later failures; a lock whose indicator
    // is missing then reads as off.
    bool known = false;
    KeyboardLocks locks;
    locks.caps = IndicatorOn(display, "Caps Lock", known);
    locks.num = IndicatorOn(display, "Num Lock", known);
    locks.scroll = IndicatorOn(display, "Scroll Lock", known);
    if (!known) {
        return std::nullopt;
    }
    return locks;
}
