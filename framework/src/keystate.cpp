#include <framework/afxtypes.h>

#include <QGuiApplication>

// Xlib's macros (Bool, Status, None, KeyPress...) clash with Qt's names:
// its headers come last and nothing of this file's interface uses them.
#include <X11/XKBlib.h>

namespace {

// The X server's keyboard indicator named `name` ("Caps Lock", "Num Lock",
// "Scroll Lock"): its state, found by name each time, as the keymap may
// number the indicators otherwise and can change while the program runs.
bool IndicatorIsOn(const char* name) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return false;
    const Atom atom = XInternAtom(display, name, True);
    if (atom == 0) return false;
    int index = -1;
    int on = 0;
    return XkbGetNamedIndicator(display, atom, &index, &on, nullptr, nullptr) && on;
}

}  // namespace

short GetKeyState(int nVirtKey) {
    constexpr short kToggled = 0x0001;
    constexpr short kDown = static_cast<short>(0x8000);
    auto held = [](Qt::KeyboardModifier modifier) -> short {
        return qGuiApp && (QGuiApplication::queryKeyboardModifiers() & modifier) ? kDown : 0;
    };
    switch (nVirtKey) {
    case VK_CAPITAL: return IndicatorIsOn("Caps Lock") ? kToggled : 0;
    case VK_NUMLOCK: return IndicatorIsOn("Num Lock") ? kToggled : 0;
    case VK_SCROLL: return IndicatorIsOn("Scroll Lock") ? kToggled : 0;
    case VK_SHIFT: return held(Qt::ShiftModifier);
    case VK_CONTROL: return held(Qt::ControlModifier);
    case VK_MENU: return held(Qt::AltModifier);
    default: return 0;
    }
}
