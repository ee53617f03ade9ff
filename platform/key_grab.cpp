// The X11 grabber: its own XCB connection to the display, checked grabs, the four grabs per chord
// for the lock keys, the press loop and the signal that ends it.

#include "platform/key_grab.hpp"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace sm::key_grab {
namespace {

// What XCB hands out is the caller's to free().
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

constexpr std::uint16_t lock_mask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t modifier_bits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL |
                                        XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 |
                                        XCB_MOD_MASK_5;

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
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::uint16_t num_lock = 0;
    // The keyboard map as it was at opening: `per_keycode` keysyms for each keycode from `min_keycode`.
    xcb_keycode_t min_keycode = 0;
    std::uint8_t per_keycode = 0;
    std::vector<xcb_keysym_t> keysyms;
    struct Held {
        xcb_keycode_t keycode;
        std::uint16_t modifiers;
        std::uint32_t id;
    };
    std::vector<Held> held;

    // The first key that carries the keysym, looking at every key's first column before any
    // key's second; 0 when none does.
    xcb_keycode_t keycode_of(xcb_keysym_t sym) const {
        if (sym == XCB_NO_SYMBOL || per_keycode == 0) return 0;
        const std::size_t keys = keysyms.size() / per_keycode;
        for (std::size_t column = 0; column < per_keycode; ++column)
            for (std::size_t k = 0; k < keys; ++k)
                if (keysyms[k * per_keycode + column] == sym) return static_cast<xcb_keycode_t>(min_keycode + k);
        return 0;
    }

    // The modifier sets one chord is grabbed under.
    std::vector<std::uint16_t> lock_variants(std::uint16_t modifiers) const {
        std::vector<std::uint16_t> out;
        const auto both = static_cast<std::uint16_t>(lock_mask | num_lock);
        for (std::uint16_t locks : {std::uint16_t{0}, lock_mask, num_lock, both}) {
            const auto m = static_cast<std::uint16_t>(modifiers | locks);
            if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
        }
        return out;
    }

    // Gives back what this connection holds of a chord; done once the server has taken it in.
    void ungrab(xcb_keycode_t keycode, std::uint16_t modifiers) {
        for (std::uint16_t m : lock_variants(modifiers)) xcb_ungrab_key(connection, keycode, root, m);
    }
    void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }
};

std::unique_ptr<Grabber> Grabber::open(const std::string& display_name) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->connection = c;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(c);
        return nullptr;
    }
    impl->root = it.data->root;
    impl->min_keycode = setup->min_keycode;

    const auto map_cookie = xcb_get_keyboard_mapping(
        c, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
    const auto mods_cookie = xcb_get_modifier_mapping(c);
    if (Owned<xcb_get_keyboard_mapping_reply_t> map{xcb_get_keyboard_mapping_reply(c, map_cookie, nullptr)}) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        impl->keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
        impl->per_keycode = map->keysyms_per_keycode;
    }
    // The modifier bit that NumLock sets on this server (usually Mod2); 0 when none does.
    if (Owned<xcb_get_modifier_mapping_reply_t> mods{xcb_get_modifier_mapping_reply(c, mods_cookie, nullptr)}) {
        const xcb_keycode_t num_lock = impl->keycode_of(XK_Num_Lock);
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
        const int per_modifier = mods->keycodes_per_modifier;
        for (int mod = 0; mod < 8 && num_lock != 0 && impl->num_lock == 0; ++mod)
            for (int k = 0; k < per_modifier; ++k)
                if (codes[mod * per_modifier + k] == num_lock) {
                    impl->num_lock = static_cast<std::uint16_t>(1u << mod);
                    break;
                }
    }
    // A held chord repeats as a held key does: each repeat is a press (and a release, which the
    // loop passes over) that the passive grab catches again.
    return std::unique_ptr<Grabber>(new Grabber(std::move(impl)));
}

Grabber::Grabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Grabber::~Grabber() {
    for (const auto& h : impl_->held) impl_->ungrab(h.keycode, h.modifiers);
    impl_->sync();  // the chords are free before the next program asks for them
    xcb_disconnect(impl_->connection);
}

GrabResult Grabber::grab(std::uint32_t keysym, std::uint32_t modifiers, std::uint32_t id) {
    Impl& s = *impl_;
    const xcb_keycode_t keycode = s.keycode_of(keysym);
    if (keycode == 0) return GrabResult::NoKey;
    const auto mods = static_cast<std::uint16_t>(modifiers & modifier_bits & ~(lock_mask | s.num_lock));
    for (const auto& h : s.held)
        if (h.keycode == keycode && h.modifiers == mods) return GrabResult::AlreadyHeld;

    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t m : s.lock_variants(mods))
        cookies.push_back(xcb_grab_key_checked(s.connection, 0, s.root, m, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (const auto& cookie : cookies)
        if (Owned<xcb_generic_error_t> error{xcb_request_check(s.connection, cookie)}) refused = true;
    // A lost connection answers no check: it holds nothing.
    if (refused || xcb_connection_has_error(s.connection)) {
        // The variants that did go through are ours: give them back.
        s.ungrab(keycode, mods);
        s.sync();
        return GrabResult::Refused;
    }
    s.held.push_back({keycode, mods, id});
    return GrabResult::Held;
}

void Grabber::run(const QuitSignal& quit, const std::function<void(std::uint32_t)>& on_press) {
    Impl& s = *impl_;
    const auto ignored = static_cast<std::uint16_t>(lock_mask | s.num_lock);
    for (;;) {
        while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(s.connection)}) {
            if ((event->response_type & 0x7f) != XCB_KEY_PRESS) continue;  // errors (0) and the rest
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            const auto mods = static_cast<std::uint16_t>(key->state & modifier_bits & ~ignored);
            for (const auto& h : s.held)
                if (h.keycode == key->detail && h.modifiers == mods) {
                    on_press(h.id);
                    break;
                }
        }
        if (xcb_connection_has_error(s.connection)) return;
        pollfd fds[2] = {{xcb_get_file_descriptor(s.connection), POLLIN, 0}, {quit.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    }
}

}  // namespace sm::key_grab
