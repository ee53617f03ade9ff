#pragma once
// Thirteen system-wide hotkeys that work while another program has the focus. A thread of their
// own holds them (X11 key grabs) and sends the row number of each press to the tick; chords that
// could not be taken are reported as "Hotkey taken: ". Also the hotkey set that the shortcut
// editor edits in the Global Hotkeys dialog.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brindle/keys.hpp"
#include "brindle/shortcuts.hpp"
#include "core/base/channel.hpp"
#include "tollomer/key_combo.hpp"

namespace sm {

namespace key_grab {
class QuitSignal;
}

namespace global_keys {

struct Hotkey {
    std::string_view id;    // the key in the settings' "hotkeys"
    std::string_view name;  // what the editor shows
    std::string_view default_chord;
};

inline constexpr std::size_t hotkey_count = 13;

// The rows in order; the tick knows what each row number does.
inline constexpr std::array<Hotkey, hotkey_count> table{{
    {"play_pause", "Play/Pause", "Ctrl+Alt+Shift+P"},
    {"stop", "Stop", "Ctrl+Alt+Shift+S"},
    {"volume_up", "Volume Up", "Ctrl+Alt+Shift+PageUp"},
    {"volume_down", "Volume Down", "Ctrl+Alt+Shift+PageDown"},
    {"next_favorite", "Next Favorite", "Ctrl+Alt+Shift+Right"},
    {"previous_favorite", "Previous Favorite", "Ctrl+Alt+Shift+Left"},
    {"announce_now_playing", "Announce Now Playing", "Ctrl+Alt+Shift+N"},
    {"toggle_window", "Hide or Show Sundermere", "Ctrl+Alt+Shift+Y"},
    {"toggle_eq", "Equalizer On or Off", "Ctrl+Alt+Shift+E"},
    {"record", "Record", "Ctrl+Alt+Shift+R"},
    {"seek_back", "Skip Back", "Ctrl+Alt+Shift+B"},
    {"seek_forward", "Skip Forward", "Ctrl+Alt+Shift+F"},
    {"go_live", "Go to Live", "Ctrl+Alt+Shift+L"},
}};

// One chord handed to the hotkey thread.
struct Request {
    tollomer::KeyCombo chord;
    brindle::HotkeyVk vk;
    std::uint8_t row = 0;
};

// The body of the hotkey thread: takes the requests, replies once with the chords it could not
// take (in request order), then sends the row of each press until the quit signal.
using ThreadBody = std::function<void(std::vector<Request> requests, chan::Sender<std::vector<tollomer::KeyCombo>> reply,
                                      chan::Sender<std::uint8_t> rows, std::shared_ptr<key_grab::QuitSignal> quit)>;

// The handle the application object owns. Dropping it stops the thread and waits for it; the
// thread gives its grabs back on the way out.
struct GlobalKeys {
    std::optional<brindle::MessageThread> thread;  // none when no chord reached a thread
    chan::Receiver<std::uint8_t> actions;          // row numbers of pressed hotkeys
    std::vector<std::string> failed;               // the chords not taken, as users read them

    GlobalKeys() = default;
    GlobalKeys(GlobalKeys&& other) noexcept;
    // Stops this handle's thread before taking the other's.
    GlobalKeys& operator=(GlobalKeys&& other) noexcept;
    ~GlobalKeys() { stop(); }

    // Stops the thread and waits for it; harmless without one.
    void stop();
};

// The rows' chords from the settings' map: the user's text for the row's id, else the default;
// rows whose text gives no chord are left out. In row order.
std::vector<std::pair<tollomer::KeyCombo, std::uint8_t>> effective_chords(const std::map<std::string, std::string>& hotkeys);

// A start under way: the thread has its chords and is taking them; `finish` waits for its reply.
// Dropped unfinished, it stops the thread.
struct Starting {
    GlobalKeys keys;
    std::vector<tollomer::KeyCombo> failed;  // before the thread, then the thread's
    std::vector<tollomer::KeyCombo> asked;   // what the thread was given
    std::optional<chan::Receiver<std::vector<tollomer::KeyCombo>>> reply;
};

// Starts the thread with the map's chords and waits for its reply. A chord without a key on the
// layout fails before the thread; without any chord to take no thread starts.
GlobalKeys start(const std::map<std::string, std::string>& hotkeys, const ThreadBody& body);
// The same on the X display the GUI runs on (every chord fails on another kind of display).
GlobalKeys start(const std::map<std::string, std::string>& hotkeys);
// `start` in two halves, so that the thread's talk with the X server passes while the caller
// does something else: `begin` (on the GUI thread, which knows the display) hands the thread
// its chords and returns at once; `finish` waits for the reply.
Starting begin(const std::map<std::string, std::string>& hotkeys, const ThreadBody& body);
Starting begin(const std::map<std::string, std::string>& hotkeys);
// `begin` from any thread, on the display named (x11_display_name, asked on the GUI thread): the
// keyboard map is read on a connection of its own, not the GUI's.
Starting begin_on(const std::map<std::string, std::string>& hotkeys, const std::optional<std::string>& display);
GlobalKeys finish(Starting starting);
// The name of the GUI's X display; none when the GUI runs on another kind of display. GUI thread.
std::optional<std::string> x11_display_name();

// The X11 body: grabs on its own connection to the display; without a display (not X11) or
// when it cannot be opened, every chord fails.
void thread_main(std::optional<std::string> display, std::vector<Request> requests,
                 chan::Sender<std::vector<tollomer::KeyCombo>> reply, chan::Sender<std::uint8_t> rows,
                 std::shared_ptr<key_grab::QuitSignal> quit);

// "Hotkey taken: " and the chords joined by ", "; none for no chord.
std::optional<std::string> failure_text(const std::vector<std::string>& failed);

// What Announce Now Playing says without a status text: "Stopped" without a station, the
// station alone without a title, else the title, " - " and the station.
std::string now_playing_text(const std::optional<std::string>& title, const std::optional<std::string>& station);

// The favourite that Next or Previous Favorite plays among n favourites from the one playing
// (its index, none when none of them plays); none when there are no favourites.
std::optional<std::size_t> step_index(std::size_t n, std::optional<std::size_t> playing, bool forward);

}  // namespace global_keys

// The hotkey set the shortcut editor edits: one category, the thirteen rows.
namespace hotkeys {

std::vector<std::string> categories();
std::string row_label(brindle::ShortcutRow row);
std::string binding_id(brindle::ShortcutRow row);
std::optional<tollomer::KeyCombo> effective_key(const brindle::Bindings& bindings, brindle::ShortcutRow row);
std::string row_text(const brindle::Bindings& bindings, brindle::ShortcutRow row);
std::optional<std::pair<brindle::ShortcutCategory, brindle::ShortcutRow>> find_conflict(
    const brindle::Bindings& bindings, brindle::ShortcutRow row, const tollomer::KeyCombo& chord);
void set_binding(brindle::Bindings& bindings, brindle::ShortcutRow row, std::optional<tollomer::KeyCombo> chord);

class HotkeySet final : public brindle::ShortcutSet {
public:
    std::vector<std::string> categories() const override { return hotkeys::categories(); }
    std::vector<brindle::ShortcutRow> rows(brindle::ShortcutCategory category) const override;
    std::string row_text(const brindle::Bindings& bindings, brindle::ShortcutCategory,
                         brindle::ShortcutRow row) const override {
        return hotkeys::row_text(bindings, row);
    }
    std::string row_label(brindle::ShortcutRow row) const override { return hotkeys::row_label(row); }
    std::optional<tollomer::KeyCombo> effective_key(const brindle::Bindings& bindings, brindle::ShortcutCategory,
                                                    brindle::ShortcutRow row) const override {
        return hotkeys::effective_key(bindings, row);
    }
    bool is_global() const override { return true; }
    std::optional<std::pair<brindle::ShortcutCategory, brindle::ShortcutRow>> find_conflict(
        const brindle::Bindings& bindings, brindle::ShortcutCategory, brindle::ShortcutRow row,
        const tollomer::KeyCombo& chord) const override {
        return hotkeys::find_conflict(bindings, row, chord);
    }
    void set_binding(brindle::Bindings& bindings, brindle::ShortcutCategory, brindle::ShortcutRow row,
                     std::optional<tollomer::KeyCombo> chord) const override {
        hotkeys::set_binding(bindings, row, std::move(chord));
    }
    std::string binding_id(brindle::ShortcutRow row) const override { return hotkeys::binding_id(row); }
    // The editor's title is the same for both sets; this tells the two windows apart.
    std::string description() const override {
        return "Global hotkeys, the keys that work while another program has the focus.";
    }
};

}  // namespace hotkeys
}  // namespace sm
