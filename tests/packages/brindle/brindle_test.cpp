// Brindle's helpers that need no display. The dialogs and the layout checks run under Xvfb
// (tests/packages/gui).

#include "brindle/dialogs.hpp"
#include "brindle/keys.hpp"
#include "brindle/progress.hpp"

#include <gtest/gtest.h>

#include <wx/defs.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

using tollomer::KeyCombo;

// An empty chord leaves the label unchanged; otherwise the chord follows a tab.
TEST(BrindleMenuLabel, ChordAfterTab) {
    EXPECT_EQ(brindle::menu_label("&Stop", ""), "&Stop");
    EXPECT_EQ(brindle::menu_label("&Stop", "Ctrl+S"), "&Stop\tCtrl+S");
    EXPECT_EQ(brindle::menu_label("&Play/Pause", "Ctrl+P"), "&Play/Pause\tCtrl+P");
}

// Tollomer keeps the toolkit's key codes as plain numbers; they must be wx's own.
TEST(BrindleKeyCodes, ChordsFromTheToolkitsKeyCodes) {
    // Numpad keys give the same names as their main-block twins, and the numpad's digits and signs
    // give the bare character.
    const std::pair<int, const char*> cases[] = {
        {WXK_RETURN, "Enter"}, {WXK_NUMPAD_ENTER, "Enter"}, {WXK_NUMPAD_TAB, "Tab"}, {WXK_NUMPAD_SPACE, "Space"},
        {WXK_BACK, "Backspace"}, {WXK_DELETE, "Delete"}, {WXK_NUMPAD_DELETE, "Delete"}, {WXK_ESCAPE, "Escape"},
        {WXK_HOME, "Home"}, {WXK_NUMPAD_HOME, "Home"}, {WXK_END, "End"}, {WXK_NUMPAD_END, "End"},
        {WXK_PAGEUP, "PageUp"}, {WXK_NUMPAD_PAGEUP, "PageUp"}, {WXK_PAGEDOWN, "PageDown"},
        {WXK_NUMPAD_PAGEDOWN, "PageDown"}, {WXK_LEFT, "Left"}, {WXK_NUMPAD_LEFT, "Left"}, {WXK_UP, "Up"},
        {WXK_NUMPAD_UP, "Up"}, {WXK_RIGHT, "Right"}, {WXK_NUMPAD_RIGHT, "Right"}, {WXK_DOWN, "Down"},
        {WXK_NUMPAD_DOWN, "Down"}, {WXK_NUMPAD_DECIMAL, "."}, {WXK_NUMPAD_DIVIDE, "/"},
        {WXK_NUMPAD_SUBTRACT, "-"}, {WXK_NUMPAD_EQUAL, "="}, {WXK_F1, "F1"}, {WXK_F24, "F24"},
        {WXK_NUMPAD0, "0"}, {WXK_NUMPAD9, "9"},
    };
    for (auto [code, name] : cases) {
        auto combo = KeyCombo::from_key_event(code, false, false, false);
        ASSERT_TRUE(combo) << code;
        EXPECT_EQ(combo->key, name) << code;
    }
    // Insert has no chord from a key event.
    EXPECT_FALSE(KeyCombo::from_key_event(WXK_INSERT, false, false, false));
}

TEST(BrindleHotkey, NamedAndFunctionKeysNeedNoLayout) {
    struct Case {
        const char* chord;
        std::optional<brindle::HotkeyVk> expected;
    };
    using brindle::HotkeyVk;
    // RawCtrl maps to the same control bit as Ctrl, and PageUp maps to X's Prior keysym; only F1
    // to F24 are function keys, and Insert, unknown names and a character outside the Basic
    // Multilingual Plane give none.
    const Case cases[] = {
        {"RawCtrl+F12", HotkeyVk{brindle::mod_control, XK_F12}},
        {"Win+PageUp", HotkeyVk{brindle::mod_win, XK_Prior}},
        {"Ctrl+Alt+Shift+Down", HotkeyVk{brindle::mod_control | brindle::mod_alt | brindle::mod_shift, XK_Down}},
        {"Alt+F1", HotkeyVk{brindle::mod_alt, XK_F1}},
        {"F24", HotkeyVk{0, XK_F24}},
        {"Shift+Backspace", HotkeyVk{brindle::mod_shift, XK_BackSpace}},
        {"Ctrl+Enter", HotkeyVk{brindle::mod_control, XK_Return}},
        {"F25", std::nullopt},
        {"F0", std::nullopt},
        {"Insert", std::nullopt},
        {"Ctrl+Foo+Bar", std::nullopt},
        {"Alt+\xf0\x9f\x8e\xb5", std::nullopt},  // outside the Basic Multilingual Plane
    };
    // Each chord here is expected to parse; only the mapping may refuse.
    for (const auto& c : cases) EXPECT_EQ(brindle::hotkey_vk(*KeyCombo::parse(c.chord)), c.expected) << c.chord;
    // Names are compared exactly: a lower-case name, which parsing never makes, is no key.
    EXPECT_FALSE(brindle::hotkey_vk(KeyCombo{"f5"}));
    EXPECT_FALSE(brindle::hotkey_vk(KeyCombo{"pageup"}));
    EXPECT_FALSE(brindle::hotkey_vk(KeyCombo{""}));
}

TEST(BrindleHotkey, KeysThatNeedNoLayout) {
    // ("Ctrl+ " is no chord: the text is trimmed first; the space key alone is below.)
    for (const char* chord : {"Ctrl+A", "Ctrl+5", "F5", "Ctrl+Space", "z", "PageDown", "Insert"}) {
        const auto combo = KeyCombo::parse(chord);
        ASSERT_TRUE(combo) << chord;
        // key_on_layout accepts Insert as well, which hotkey_vk refuses.
        EXPECT_TRUE(brindle::key_on_layout(*combo)) << chord;
    }
    // Combos built directly, empty or a lone space, are accepted as well.
    EXPECT_TRUE(brindle::key_on_layout(KeyCombo{""}));
    EXPECT_TRUE(brindle::key_on_layout(KeyCombo{" "}));
}

// A zero total gives no percent; a finished or overrun count shows 99, never 100; results round
// down (1 of 3 is 33).
TEST(BrindleProgress, PercentShown) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const std::tuple<std::uint64_t, std::uint64_t, std::optional<int>> cases[] = {
        {0, 0, std::nullopt},        {500, 0, std::nullopt}, {500, 1000, 50}, {1000, 1000, 99},
        {2000, 1000, 99},            {1, 3, 33},             {0, 1000, 0},    {max / 100 + 1, 1000, 99},
        {max / 2, max, 1} /* the product saturates */, {max, 1, 99},
    };
    for (auto [done, total, expected] : cases)
        EXPECT_EQ(brindle::progress_percent(done, total), expected) << done << " of " << total;
}

TEST(BrindleProgress, StateStoresWhatTheWorkerReports) {
    auto state = brindle::ProgressState::create();
    state->set(10, 100);
    EXPECT_EQ(state->done, 10u);
    EXPECT_EQ(state->total, 100u);
    // With no total the stored total is 0, which progress_percent shows as no percent.
    state->set(20, std::nullopt);
    EXPECT_EQ(state->done, 20u);
    EXPECT_EQ(state->total, 0u);
}

// A stand-in for an event-loop thread: it runs until its quit message arrives.
struct LoopThread {
    std::mutex m;
    std::condition_variable cv;
    bool quit = false;
    brindle::MessageThread holder;

    void start() {
        // The thread blocks until quit is set, standing in for a loop that runs until it is told
        // to stop.
        holder.handle.emplace([this] {
            std::unique_lock lock(m);
            cv.wait(lock, [this] { return quit; });
        });
        // Setting quit under the mutex means the waiter cannot miss it between checking the flag
        // and starting to wait.
        holder.post_quit = [this] {
            std::lock_guard lock(m);
            quit = true;
            cv.notify_all();
        };
    }
};

TEST(BrindleJoinThread, QuitsJoinsAndLeavesNoHandle) {
    LoopThread t;
    t.start();
    // join_thread posts the quit, waits for the thread and then clears the handle.
    brindle::join_thread(t.holder);
    EXPECT_TRUE(t.quit);
    EXPECT_FALSE(t.holder.handle);

    // A thread that already ended returns at once; without a handle only the quit is posted.
    int posts = 0;
    brindle::MessageThread ended;
    // This thread returns at once, so a join finds it already ended.
    ended.handle.emplace([] {});
    ended.post_quit = [&posts] { ++posts; };
    auto before = std::chrono::steady_clock::now();
    brindle::join_thread(ended);
    // The second call finds no handle, yet it still posts a quit, so posts reaches 2.
    brindle::join_thread(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(posts, 2);
    EXPECT_FALSE(ended.handle);
}

}  // namespace
