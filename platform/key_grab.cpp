// The X11 grabber: its own display connection, Xlib errors kept per connection, the four grabs
// per chord for the lock keys, the press loop and the signal that ends it.

#include "platform/key_grab.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace sm::key_grab {
namespace {

// Errors of the grabbers' connections, by connection; every other error goes on to the handler
// that was installed before ours.
std::mutex errors_mutex;
std::map<Display*, std::vector<unsigned char>> errors;  // error codes seen since the last take
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(errors_mutex);
        if (auto it = errors.find(display); it != errors.end()) {
            it->second.push_back(event->error_code);
            return 0;
        }
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

void install_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] { previous_handler = XSetErrorHandler(on_x_error); });
}

std::vector<unsigned char> take_errors(Display* display) {
    std::lock_guard lock(errors_mutex);
    return std::exchange(errors[display], {});
}

// The modifier bit that NumLock sets on this server (usually Mod2Mask); 0 when none does.
unsigned int num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    if (num_lock == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    unsigned int mask = 0;
    for (int mod = 0; mod < 8 && mask == 0; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) {
                mask = 1u << mod;
                break;
            }
    XFreeModifiermap(map);
    return mask;
}

constexpr unsigned int modifier_bits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask |
                                       Mod4Mask | Mod5Mask;

}  // namespace

QuitSignal::QuitSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

QuitSignal::~QuitSignal() {
    if (fd_ >= 0) close(fd_);
}

void QuitSignal::post() {
    const std::uint64_t one = 1;
    if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
}

struct Grabber::Impl {
    Display* display = nullptr;
    Window root = 0;
    unsigned int num_lock = 0;
    struct Held {
        KeyCode keycode;
        unsigned int modifiers;
        std::uint32_t id;
    };
    std::vector<Held> held;

    // The modifier sets one chord is grabbed under.
    std::vector<unsigned int> lock_variants(unsigned int modifiers) const {
        std::vector<unsigned int> out;
        for (unsigned int locks : {0u, static_cast<unsigned int>(LockMask), num_lock, LockMask | num_lock}) {
            const unsigned int m = modifiers | locks;
            if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
        }
        return out;
    }

    void ungrab(KeyCode keycode, unsigned int modifiers) {
        for (unsigned int m : lock_variants(modifiers)) XUngrabKey(display, keycode, m, root);
    }
};

std::unique_ptr<Grabber> Grabber::open(const std::string& display_name) {
    install_handler_once();
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return nullptr;
    {
        std::lock_guard lock(errors_mutex);
        errors[display];
    }
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->root = DefaultRootWindow(display);
    impl->num_lock = num_lock_mask(display);
    // Auto-repeat sends presses without releases in between where the server can, so a held
    // chord repeats as a held key does.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    return std::unique_ptr<Grabber>(new Grabber(std::move(impl)));
}

Grabber::Grabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Grabber::~Grabber() {
    Display* display = impl_->display;
    for (const auto& h : impl_->held) impl_->ungrab(h.keycode, h.modifiers);
    XSync(display, False);
    {
        std::lock_guard lock(errors_mutex);
        errors.erase(display);
    }
    XCloseDisplay(display);
}

GrabResult Grabber::grab(std::uint32_t keysym, std::uint32_t modifiers, std::uint32_t id) {
    Impl& s = *impl_;
    const KeyCode keycode = XKeysymToKeycode(s.display, keysym);
    if (keycode == 0) return GrabResult::NoKey;
    const unsigned int mods = modifiers & modifier_bits & ~(LockMask | s.num_lock);
    for (const auto& h : s.held)
        if (h.keycode == keycode && h.modifiers == mods) return GrabResult::AlreadyHeld;

    take_errors(s.display);
    for (unsigned int m : s.lock_variants(mods))
        XGrabKey(s.display, keycode, m, s.root, False, GrabModeAsync, GrabModeAsync);
    XSync(s.display, False);
    if (!take_errors(s.display).empty()) {
        // The variants that did go through are ours: give them back.
        s.ungrab(keycode, mods);
        XSync(s.display, False);
        take_errors(s.display);
        return GrabResult::Refused;
    }
    s.held.push_back({keycode, mods, id});
    return GrabResult::Held;
}

void Grabber::run(const QuitSignal& quit, const std::function<void(std::uint32_t)>& on_press) {
    Impl& s = *impl_;
    const unsigned int ignored = LockMask | s.num_lock;
    for (;;) {
        while (XPending(s.display) > 0) {
            XEvent event;
            XNextEvent(s.display, &event);
            if (event.type != KeyPress) continue;
            const unsigned int mods = event.xkey.state & modifier_bits & ~ignored;
            for (const auto& h : s.held)
                if (h.keycode == event.xkey.keycode && h.modifiers == mods) {
                    on_press(h.id);
                    break;
                }
        }
        pollfd fds[2] = {{ConnectionNumber(s.display), POLLIN, 0}, {quit.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    }
}

}  // namespace sm::key_grab
