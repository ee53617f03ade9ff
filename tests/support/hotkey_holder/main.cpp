// Test helper: holds key chords on the X display, as another program holding a hotkey would,
// until it is killed (the server then gives them back).
//
//   hotkey_holder CHORD...   each CHORD as xdotool writes it ("ctrl+alt+shift+p"): the words
//                            ctrl, alt, shift, super, lock and numlock, then a keysym name.
//
// Each chord is grabbed on the root window with exactly its modifiers; it prints
// "held CHORD" or "refused CHORD" for each, then "ready", and waits.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_error = 0;

int on_error(Display*, XErrorEvent* event) {
    g_error = event->error_code;
    return 0;
}

unsigned int num_lock_mask(Display* d) {
    const KeyCode kc = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(d);
    unsigned int mask = 0;
    for (int mod = 0; mod < 8; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (kc != 0 && map->modifiermap[mod * map->max_keypermod + k] == kc) mask = 1u << mod;
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::puts("no display");
        return 1;
    }
    XSetErrorHandler(on_error);
    const unsigned int num_lock = num_lock_mask(d);
    for (int i = 1; i < argc; ++i) {
        std::string chord = argv[i];
        unsigned int mods = 0;
        std::size_t start = 0;
        for (std::size_t plus; (plus = chord.find('+', start)) != std::string::npos; start = plus + 1) {
            const std::string word = chord.substr(start, plus - start);
            if (word == "ctrl") mods |= ControlMask;
            else if (word == "alt") mods |= Mod1Mask;
            else if (word == "shift") mods |= ShiftMask;
            else if (word == "super") mods |= Mod4Mask;
            else if (word == "lock") mods |= LockMask;
            else if (word == "numlock") mods |= num_lock;
        }
        const KeySym sym = XStringToKeysym(chord.substr(start).c_str());
        const KeyCode kc = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        g_error = 0;
        if (kc != 0) {
            XGrabKey(d, kc, mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
            XSync(d, False);
        }
        std::printf("%s %s\n", kc != 0 && g_error == 0 ? "held" : "refused", argv[i]);
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) pause();
}
