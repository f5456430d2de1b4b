/*
 * Turns the X connection's detectable auto-repeat on for the object's lifetime and turns it off
 * afterwards only if it was off before.
 */
#include "DetectableAutoRepeat.h"

#include <QGuiApplication>

#if defined(TONELANE_HAVE_X11) && QT_CONFIG(xcb)
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/XKBlib.h>

namespace {

Display* applicationDisplay()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // A null display, from a missing GUI application or a platform other than X11, turns both ends
    // into no-ops.
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

} // namespace

DetectableAutoRepeat::DetectableAutoRepeat()
{
    Display* display = applicationDisplay();
    if (!display)
        return;
    Bool supported = False;
    // Read before the next call overwrites it; the destructor needs the old setting.
    wasSet = XkbGetDetectableAutoRepeat(display, &supported) == True;
    grantedByServer = XkbSetDetectableAutoRepeat(display, True, &supported) == True && supported == True;
}

DetectableAutoRepeat::~DetectableAutoRepeat()
{
    if (!grantedByServer || wasSet)
        return;
    if (Display* display = applicationDisplay()) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, False, &supported);
    }
}

#else

DetectableAutoRepeat::DetectableAutoRepeat() = default;
DetectableAutoRepeat::~DetectableAutoRepeat() = default;

#endif
