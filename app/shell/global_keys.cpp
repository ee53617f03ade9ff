// The global hotkeys' thread over the X11 key grabs, the chords it could not take, and the hotkey
// set the editor edits.

#include "app/shell/global_keys.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <span>
#include <thread>

#include "app/shell/shortcuts.hpp"
#include "app/shell/tick_pace.hpp"
#include "platform/key_grab.hpp"
#include "quenby/quenby.hpp"

namespace sm {
namespace global_keys {
namespace {

using tollomer::KeyCombo;

// Turns each chord into the text users read, keeping order, so the failed list reads as chords
// refused before the thread first, then the thread's own refusals in request order.
std::vector<std::string> as_text(const std::vector<KeyCombo>& chords) {
    std::vector<std::string> out;
    out.reserve(chords.size());
    for (const KeyCombo& c : chords) out.push_back(c.to_text());
    return out;
}

}  // namespace

// None when GDK has no default display, when that display is not an X11 one, or when it reports no
// name.
std::optional<std::string> x11_display_name() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    const char* name = gdk_display_get_name(display);
    if (!name) return std::nullopt;
    return std::string(name);
}

// The exchange leaves the other handle with no thread, so its destructor's stop() returns at once
// instead of joining the thread this handle now owns.
GlobalKeys::GlobalKeys(GlobalKeys&& other) noexcept
    : thread(std::exchange(other.thread, std::nullopt)), actions(std::move(other.actions)),
      failed(std::move(other.failed)) {}

// The self check matters: without it, stop() would join this handle's own thread and then take
// back an empty one.
GlobalKeys& GlobalKeys::operator=(GlobalKeys&& other) noexcept {
    if (this != &other) {
        stop();
        thread = std::exchange(other.thread, std::nullopt);
        actions = std::move(other.actions);
        failed = std::move(other.failed);
    }
    return *this;
}

// After the join the optional is emptied, so a second call, or the destructor after an explicit
// stop, does nothing.
void GlobalKeys::stop() {
    if (!thread) return;
    brindle::join_thread(*thread);
    thread.reset();
}

// A user entry replaces the default even when it does not parse: with {"stop": "garbage"}, row 1
// is left out rather than falling back to Ctrl+Alt+Shift+S. Rows fit in a byte because the table
// has thirteen.
std::vector<std::pair<KeyCombo, std::uint8_t>> effective_chords(const std::map<std::string, std::string>& hotkeys) {
    std::vector<std::pair<KeyCombo, std::uint8_t>> out;
    for (std::size_t row = 0; row < table.size(); ++row) {
        auto it = hotkeys.find(std::string(table[row].id));
        auto chord = KeyCombo::parse(it != hotkeys.end() ? std::string_view(it->second) : table[row].default_chord);
        if (chord) out.emplace_back(std::move(*chord), static_cast<std::uint8_t>(row));
    }
    return out;
}

namespace {

using Vks = std::function<std::vector<std::optional<brindle::HotkeyVk>>(std::span<const KeyCombo>)>;

// Splits the chords into those the keyboard map gives a key for, which go to the thread, and those
// it does not, which fail at once without a thread.
Starting begin_with(const std::map<std::string, std::string>& hotkeys, const ThreadBody& body, const Vks& vks_of) {
    Starting starting;
    auto [rows_tx, rows_rx] = chan::unbounded<std::uint8_t>();
    starting.keys.actions = std::move(rows_rx);

    auto chords = effective_chords(hotkeys);
    std::vector<KeyCombo> combos;
    combos.reserve(chords.size());
    for (const auto& entry : chords) combos.push_back(entry.first);
    // vks[i] must answer combos[i]; the loop below reads them by the same index.
    const auto vks = vks_of(combos);  // the keyboard map read once for them all
    std::vector<Request> requests;
    for (std::size_t i = 0; i < chords.size(); ++i) {
        auto& [chord, row] = chords[i];
        if (vks[i])
            requests.push_back({std::move(chord), *vks[i], row});
        else
            starting.failed.push_back(std::move(chord));
    }
    if (requests.empty()) return starting;  // no thread; the row channel is closed already

    // Copied before the requests move into the thread, so that finish can report every one of them
    // if the thread never replies.
    for (const Request& r : requests) starting.asked.push_back(r.chord);
    auto [reply_tx, reply_rx] = chan::unbounded<std::vector<KeyCombo>>();
    starting.reply = std::move(reply_rx);
    auto quit = std::make_shared<key_grab::QuitSignal>();
    // The thread gets its own copy of the quit signal; the stop closure below holds the same one,
    // so posting it reaches the body's wait.
    std::thread worker([body, requests = std::move(requests), reply_tx = std::move(reply_tx),
                        rows_tx = std::move(rows_tx), quit]() mutable {
        try {
            body(std::move(requests), std::move(reply_tx), std::move(rows_tx), quit);
        } catch (...) {
            // The thread's failure ends it and nothing else; finish() sees no reply.
        }
    });
    // The closure posts the quit signal the body runs until.
    starting.keys.thread = brindle::MessageThread{std::move(worker), [quit] { quit->post(); }};
    return starting;
}

// Binds the display name, so the body matches ThreadBody and thread_main opens its own connection
// by that name.
ThreadBody x11_body(std::optional<std::string> display) {
    return [display = std::move(display)](std::vector<Request> requests, chan::Sender<std::vector<KeyCombo>> reply,
                                          chan::Sender<std::uint8_t> rows, std::shared_ptr<key_grab::QuitSignal> quit) {
        thread_main(display, std::move(requests), std::move(reply), std::move(rows), std::move(quit));
    };
}

}  // namespace

Starting begin(const std::map<std::string, std::string>& hotkeys, const ThreadBody& body) {
    return begin_with(hotkeys, body, [](std::span<const KeyCombo> combos) { return brindle::hotkey_vks(combos); });
}

// Blocks until the thread sends its one reply or drops its sender without sending; pre-thread
// failures stay ahead of the thread's.
GlobalKeys finish(Starting starting) {
    GlobalKeys keys = std::move(starting.keys);
    std::vector<KeyCombo> failed = std::move(starting.failed);
    if (starting.reply) {
        // An empty reply means every chord given was held.
        if (auto reply = starting.reply->recv_blocking()) {
            failed.insert(failed.end(), reply->begin(), reply->end());
        } else {
            // The thread ended without a word: it holds none of the chords, so none of them works.
            keys.stop();
            failed.insert(failed.end(), starting.asked.begin(), starting.asked.end());
        }
    }
    keys.failed = as_text(failed);
    return keys;
}

GlobalKeys start(const std::map<std::string, std::string>& hotkeys, const ThreadBody& body) {
    return finish(begin(hotkeys, body));
}

Starting begin(const std::map<std::string, std::string>& hotkeys) { return begin(hotkeys, x11_body(x11_display_name())); }

Starting begin_on(const std::map<std::string, std::string>& hotkeys, const std::optional<std::string>& display) {
    // The display is captured by reference; this is safe only because begin_with calls the lambda
    // before it returns.
    return begin_with(hotkeys, x11_body(display), [&display](std::span<const KeyCombo> combos) {
        return brindle::hotkey_vks(combos, display ? display->c_str() : nullptr);
    });
}

GlobalKeys start(const std::map<std::string, std::string>& hotkeys) { return finish(begin(hotkeys)); }

// Without a grabber it replies with every chord and returns, dropping the row sender, so the
// actions channel closes and no press ever arrives.
void thread_main(std::optional<std::string> display, std::vector<Request> requests,
                 chan::Sender<std::vector<KeyCombo>> reply, chan::Sender<std::uint8_t> rows,
                 std::shared_ptr<key_grab::QuitSignal> quit) {
    std::vector<KeyCombo> failed;
    // No display name is treated the same as a display that cannot be opened.
    auto grabber = display ? key_grab::Grabber::open(*display) : nullptr;
    if (!grabber) {
        for (Request& r : requests) failed.push_back(std::move(r.chord));
        reply.try_send(std::move(failed));
        return;
    }
    // A grab's id is its place among the requests.
    std::vector<std::uint8_t> row_of_id;
    for (Request& r : requests) {
        // With rows 0 and 2 requested (row 1 left out), ids are 0 and 1 and row_of_id is {0, 2},
        // so a press with id 1 sends row 2.
        const auto id = static_cast<std::uint32_t>(row_of_id.size());
        row_of_id.push_back(r.row);
        // A refused grab keeps its slot in row_of_id, so later ids still match their place among
        // the requests.
        if (grabber->grab(r.vk.keysym, r.vk.modifiers, id) != key_grab::GrabResult::Held)
            failed.push_back(std::move(r.chord));
    }
    reply.try_send(std::move(failed));  // nobody waiting any more: the thread goes on all the same
    // Drops the reply sender now rather than when the thread ends, since the reply is sent once
    // and the run loop can last for the program's life.
    reply.reset();
    // Blocks until the quit signal is posted, calling back with the grab's id on each press.
    grabber->run(*quit, [&](std::uint32_t id) {
        // Ids outside those handed to grab are ignored.
        if (id >= row_of_id.size()) return;
        rows.try_send(row_of_id[id]);  // a closed channel is no matter
        tick_pace::wake_from_any_thread();  // a press must not wait for a resting tick
    });
}

// For {"Ctrl+Alt+Shift+P", "Ctrl+Alt+Shift+S"} this gives "Hotkey taken: Ctrl+Alt+Shift+P,
// Ctrl+Alt+Shift+S".
std::optional<std::string> failure_text(const std::vector<std::string>& failed) {
    if (failed.empty()) return std::nullopt;
    std::string text = "Hotkey taken: ";
    for (std::size_t i = 0; i < failed.size(); ++i) {
        if (i) text += ", ";
        text += failed[i];
    }
    return text;
}

std::string now_playing_text(const std::optional<std::string>& title, const std::optional<std::string>& station) {
    if (!station) return "Stopped";
    if (!title) return *station;
    return *title + " - " + *station;
}

// With n = 3: playing 2 forward gives 0, playing 0 backward gives 2, and nothing playing gives 0
// forward or 2 backward. An index of n or more is treated as nothing playing.
std::optional<std::size_t> step_index(std::size_t n, std::optional<std::size_t> playing, bool forward) {
    if (n == 0) return std::nullopt;
    if (!playing || *playing >= n) return forward ? 0 : n - 1;
    if (forward) return *playing + 1 == n ? 0 : *playing + 1;
    return *playing == 0 ? n - 1 : *playing - 1;
}

}  // namespace global_keys

namespace hotkeys {

using global_keys::table;

std::vector<std::string> categories() { return {"Global"}; }

// A row outside the table gives an empty label, and binding_id below does the same.
std::string row_label(brindle::ShortcutRow row) {
    return row < table.size() ? std::string(table[row].name) : std::string();
}

std::string binding_id(brindle::ShortcutRow row) {
    return row < table.size() ? std::string(table[row].id) : std::string();
}

// A stored binding wins even when it holds no chord, so a row the user cleared stays unbound
// instead of taking its default.
std::optional<tollomer::KeyCombo> effective_key(const brindle::Bindings& bindings, brindle::ShortcutRow row) {
    if (row >= table.size()) return std::nullopt;
    if (auto it = bindings.find(std::string(table[row].id)); it != bindings.end()) return it->second;
    return tollomer::KeyCombo::parse(table[row].default_chord);
}

std::string row_text(const brindle::Bindings& bindings, brindle::ShortcutRow row) {
    auto key = effective_key(bindings, row);
    // A row with no chord reads, for example, "Stop: None", with "None" passed through
    // translation.
    return row_label(row) + ": " + (key ? key->to_text() : quenby::tr("None"));
}

// Checks each other row's effective chord in row order and returns the first match; the category
// is always 0, the only one there is.
std::optional<std::pair<brindle::ShortcutCategory, brindle::ShortcutRow>> find_conflict(
    const brindle::Bindings& bindings, brindle::ShortcutRow row, const tollomer::KeyCombo& chord) {
    for (std::size_t other = 0; other < table.size(); ++other) {
        if (other == row) continue;
        auto key = effective_key(bindings, static_cast<brindle::ShortcutRow>(other));
        if (key && shortcuts::same_chord(*key, chord))
            return std::pair{brindle::ShortcutCategory{0}, static_cast<brindle::ShortcutRow>(other)};
    }
    return std::nullopt;
}

// An empty chord is stored as an entry of its own, which effective_key then reads as unbound; a
// row outside the table is ignored.
void set_binding(brindle::Bindings& bindings, brindle::ShortcutRow row, std::optional<tollomer::KeyCombo> chord) {
    if (row < table.size()) bindings.insert_or_assign(binding_id(row), std::move(chord));
}

// The category is ignored because there is only one; every table row is listed in order.
std::vector<brindle::ShortcutRow> HotkeySet::rows(brindle::ShortcutCategory) const {
    std::vector<brindle::ShortcutRow> out;
    for (std::size_t r = 0; r < table.size(); ++r) out.push_back(static_cast<brindle::ShortcutRow>(r));
    return out;
}

}  // namespace hotkeys
}  // namespace sm
