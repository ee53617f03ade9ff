#pragma once
// Chords and the keyboard: what X11 grabs for a global hotkey, whether a chord's key can be
// typed on the current layout, and stopping a thread that runs its own event loop.

#include "tollomer/key_combo.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace brindle {

// Modifier masks of X11 key grabs.
inline constexpr std::uint32_t mod_shift = 1;    // ShiftMask
inline constexpr std::uint32_t mod_control = 4;  // ControlMask
inline constexpr std::uint32_t mod_alt = 8;      // Mod1Mask
inline constexpr std::uint32_t mod_win = 64;     // Mod4Mask (Super)

struct HotkeyVk {
    std::uint32_t modifiers = 0;  // the masks above
    std::uint32_t keysym = 0;     // X keysym; the grabbing thread turns it into its keycode

    bool operator==(const HotkeyVk&) const = default;
};

// What a global hotkey registration needs, or nothing when the chord cannot be registered
// (unknown key name, F0, F25, a character no key of the current layout types).
std::optional<HotkeyVk> hotkey_vk(const tollomer::KeyCombo& combo);
// The same for each of several chords, with the keyboard map read from the server once (three
// round trips) rather than once for each chord that names a character.
std::vector<std::optional<HotkeyVk>> hotkey_vks(std::span<const tollomer::KeyCombo> combos);
// The same on a connection of its own to the named X display, so that any thread may ask; a chord
// that names a character cannot be registered when that display does not open.
std::vector<std::optional<HotkeyVk>> hotkey_vks(std::span<const tollomer::KeyCombo> combos, const char* display_name);

// Whether the chord's key exists on the current keyboard layout. Named keys, function keys,
// Space, ASCII letters and digits always do; punctuation is looked up on the layout's
// punctuation keys (on non-Latin layouts, by the key's place on a US keyboard).
bool key_on_layout(const tollomer::KeyCombo& combo);

// A thread that runs its own event loop, and the way to make that loop end.
struct MessageThread {
    std::optional<std::thread> handle;
    std::function<void()> post_quit;
};

// Asks the loop to end and waits for the thread; the holder keeps no handle afterwards.
void join_thread(MessageThread& thread);

}  // namespace brindle
