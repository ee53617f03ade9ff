// Chords against the X11 keyboard. The layout is read fresh from the server through XKB
// each time (Xlib's own keymap cache can lag behind a layout switch).

#include "brindle/keys.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace brindle {
namespace {

// The X display: GDK's when the GUI runs on X11, else a connection of our own.
class DisplayHandle {
public:
    DisplayHandle() {
        GdkDisplay* gd = gdk_display_get_default();
        if (gd && GDK_IS_X11_DISPLAY(gd)) {
            dpy_ = gdk_x11_display_get_xdisplay(gd);
        } else {
            dpy_ = XOpenDisplay(nullptr);
            own_ = dpy_ != nullptr;
        }
    }
    // A connection of our own to that display (none when it does not open).
    explicit DisplayHandle(const char* name) : dpy_(XOpenDisplay(name)), own_(dpy_ != nullptr) {}
    ~DisplayHandle() {
        if (own_) XCloseDisplay(dpy_);
    }
    DisplayHandle(const DisplayHandle&) = delete;
    DisplayHandle& operator=(const DisplayHandle&) = delete;
    Display* get() const { return dpy_; }

private:
    Display* dpy_ = nullptr;
    bool own_ = false;
};

// The current keyboard map and the active group (layout).
class Layout {
public:
    explicit Layout(Display* dpy) {
        if (!dpy) return;
        xkb_ = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (!xkb_) return;
        if (XkbGetNames(dpy, XkbKeyNamesMask, xkb_) != Success) {
            XkbFreeKeyboard(xkb_, 0, True);
            xkb_ = nullptr;
            return;
        }
        XkbStateRec state{};
        if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success) group_ = state.group;
    }
    ~Layout() {
        if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    bool valid() const { return xkb_ != nullptr; }

    int keycode_of(std::string_view name) const {
        if (!xkb_->names || !xkb_->names->keys) return 0;
        for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
            const char* n = xkb_->names->keys[kc].name;
            if (std::strncmp(n, name.data(), std::min<std::size_t>(name.size(), XkbKeyNameLength)) == 0 &&
                (name.size() >= XkbKeyNameLength || n[name.size()] == '\0'))
                return kc;
        }
        return 0;
    }

    // The key's keysym at the given shift level of the active group (0 when none).
    KeySym sym(int kc, int level) const {
        int groups = XkbKeyNumGroups(xkb_, kc);
        if (groups == 0) return NoSymbol;
        int g = group_ < groups ? group_ : group_ % groups;
        if (level >= XkbKeyGroupWidth(xkb_, kc, g)) return NoSymbol;
        return XkbKeySymEntry(xkb_, kc, level, g);
    }

    // The level-0 keysym of a key of the active group that types the character, at any level.
    KeySym find_key(char32_t wanted) const {
        for (int kc = xkb_->min_key_code; kc <= xkb_->max_key_code; ++kc) {
            int groups = XkbKeyNumGroups(xkb_, kc);
            if (groups == 0) continue;
            int g = group_ < groups ? group_ : group_ % groups;
            for (int level = 0; level < XkbKeyGroupWidth(xkb_, kc, g); ++level) {
                KeySym ks = XkbKeySymEntry(xkb_, kc, level, g);
                if (ks != NoSymbol && gdk_keyval_to_unicode(static_cast<guint>(ks)) == wanted)
                    return sym(kc, 0) ? sym(kc, 0) : ks;
            }
        }
        return NoSymbol;
    }

private:
    XkbDescPtr xkb_ = nullptr;
    int group_ = 0;
};

// The punctuation keys, by their XKB names, with the character each has on a US keyboard
// (0 for the extra key of ISO keyboards, which has no US character).
struct PunctKey {
    std::string_view name;
    char32_t us;
};
constexpr std::array<PunctKey, 12> punct_keys{{
    {"AC10", ';'}, {"AE12", '='}, {"AB08", ','}, {"AE11", '-'}, {"AB09", '.'}, {"AB10", '/'},
    {"TLDE", '`'}, {"AD11", '['}, {"BKSL", '\\'}, {"AD12", ']'}, {"AC11", '\''}, {"LSGT", 0},
}};

// The single scalar of a one-character key text.
std::optional<char32_t> single_scalar(std::string_view key) {
    if (key.empty()) return std::nullopt;
    auto c = static_cast<unsigned char>(key[0]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || len != key.size()) return std::nullopt;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(key[k]) & 0x3F);
    return cp;
}

std::optional<std::uint32_t> named_keysym(std::string_view key) {
    static constexpr std::pair<std::string_view, std::uint32_t> names[] = {
        {"Up", XK_Up}, {"Down", XK_Down}, {"Left", XK_Left}, {"Right", XK_Right},
        {"Home", XK_Home}, {"End", XK_End}, {"PageUp", XK_Prior}, {"PageDown", XK_Next},
        {"Tab", XK_Tab}, {"Enter", XK_Return}, {"Space", XK_space}, {"Delete", XK_Delete},
        {"Escape", XK_Escape}, {"Backspace", XK_BackSpace},
    };
    for (auto [name, sym] : names)
        if (key == name) return sym;
    return std::nullopt;
}

}  // namespace

namespace {

// One chord's registration; `layout` gives the keyboard map, read at its first call.
template <class GetLayout>
std::optional<HotkeyVk> vk_of(const tollomer::KeyCombo& combo, GetLayout&& layout) {
    HotkeyVk vk;
    if (combo.alt) vk.modifiers |= mod_alt;
    if (combo.ctrl || combo.raw_ctrl) vk.modifiers |= mod_control;
    if (combo.shift) vk.modifiers |= mod_shift;
    if (combo.win) vk.modifiers |= mod_win;

    const std::string& key = combo.key;
    if (auto sym = named_keysym(key)) {
        vk.keysym = *sym;
        return vk;
    }
    if (key.size() >= 2 && key[0] == 'F') {
        std::string_view num = std::string_view(key).substr(1);
        if (num.starts_with('+')) num.remove_prefix(1);
        unsigned n = 0;
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
        if (!num.empty() && ec == std::errc() && p == num.data() + num.size() && n >= 1 && n <= 24) {
            vk.keysym = XK_F1 + n - 1;
            return vk;
        }
    }
    auto c = single_scalar(key);
    if (!c || *c > 0xFFFF) return std::nullopt;
    const Layout& map = layout();
    if (!map.valid()) return std::nullopt;
    KeySym found = map.find_key(*c);
    if (found == NoSymbol) return std::nullopt;
    vk.keysym = static_cast<std::uint32_t>(found);
    return vk;
}

}  // namespace

std::optional<HotkeyVk> hotkey_vk(const tollomer::KeyCombo& combo) { return hotkey_vks({&combo, 1}).front(); }

namespace {

// `open_display` makes the DisplayHandle, only when a chord needs the layout.
template <typename Open>
std::vector<std::optional<HotkeyVk>> vks_of(std::span<const tollomer::KeyCombo> combos, Open open_display) {
    std::optional<DisplayHandle> dpy;
    std::optional<Layout> layout;
    auto read = [&]() -> const Layout& {
        if (!layout) {
            open_display(dpy);
            layout.emplace(dpy->get());
        }
        return *layout;
    };
    std::vector<std::optional<HotkeyVk>> out;
    out.reserve(combos.size());
    for (const auto& combo : combos) out.push_back(vk_of(combo, read));
    return out;
}

}  // namespace

std::vector<std::optional<HotkeyVk>> hotkey_vks(std::span<const tollomer::KeyCombo> combos) {
    return vks_of(combos, [](std::optional<DisplayHandle>& dpy) { dpy.emplace(); });
}

std::vector<std::optional<HotkeyVk>> hotkey_vks(std::span<const tollomer::KeyCombo> combos, const char* display_name) {
    return vks_of(combos, [display_name](std::optional<DisplayHandle>& dpy) { dpy.emplace(display_name); });
}

bool key_on_layout(const tollomer::KeyCombo& combo) {
    const std::string& key = combo.key;
    if (key.empty()) return true;
    auto c = single_scalar(key);
    if (!c) return true;  // named keys and function keys
    if (*c == ' ' || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) return true;

    DisplayHandle dpy;
    Layout layout(dpy.get());
    if (!layout.valid()) return false;
    tollomer::KeyCombo bare{key};
    for (const auto& pk : punct_keys) {
        int kc = layout.keycode_of(pk.name);
        if (kc == 0) continue;
        // Dead keys and keys without a character give 0 here and are skipped.
        auto ch = static_cast<std::int32_t>(gdk_keyval_to_unicode(static_cast<guint>(layout.sym(kc, 0))));
        if (ch <= 0) continue;
        if (ch >= 256) {
            if (pk.us == 0) continue;
            ch = static_cast<std::int32_t>(pk.us);
        }
        if (bare.matches(ch, false, false, false)) return true;
    }
    return false;
}

void join_thread(MessageThread& thread) {
    std::optional<std::thread> handle = std::move(thread.handle);
    thread.handle.reset();
    if (thread.post_quit) thread.post_quit();
    if (handle && handle->joinable()) handle->join();
}

}  // namespace brindle
