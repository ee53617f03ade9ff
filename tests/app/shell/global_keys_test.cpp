// The global hotkeys without a display: the chords handed to the hotkey thread and what comes
// back, the report, the hotkey set the editor edits, and what the tick does with each press.

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/global_keys.hpp"
#include "core/model/settings.hpp"
#include "platform/key_grab.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using global_keys::GlobalKeys;
using global_keys::Request;
using tollomer::KeyCombo;
using Saids = std::vector<speech::Said>;
using Chords = std::map<std::string, std::string>;

// The optional from parse is unwrapped without a check, so only chord texts known to parse may be
// passed.
KeyCombo chord(const char* text) { return *KeyCombo::parse(text); }

// Every row without a chord, then the given ones: keys named without a keyboard layout, since
// no display is there to look letters up.
Chords only(Chords given) {
    Chords out;
    // Every table row gets an empty text, which clears its default chord. The given entries then
    // override those rows.
    for (const auto& row : global_keys::table) out[std::string(row.id)] = "";
    for (auto& [id, text] : given) out[id] = text;
    return out;
}

// A hotkey thread that refuses the chords in `refuse`, replies and waits for its quit signal.
struct FakeThread {
    std::vector<std::string> refuse;
    std::mutex mutex;
    std::vector<std::vector<std::string>> asked;  // the chords of each start, as text
    std::vector<std::string> log;
    std::optional<chan::Sender<std::uint8_t>> rows;

    global_keys::ThreadBody body() {
        // The body runs on the hotkey thread while the test reads the same fields, so every write
        // happens under the mutex.
        return [this](std::vector<Request> requests, chan::Sender<std::vector<KeyCombo>> reply,
                      chan::Sender<std::uint8_t> row_sender, std::shared_ptr<key_grab::QuitSignal> quit) {
            std::vector<KeyCombo> failed;
            {
                std::lock_guard lock(mutex);
                log.push_back("start");
                asked.emplace_back();
                for (const Request& r : requests) {
                    asked.back().push_back(r.chord.to_text());
                    if (std::ranges::find(refuse, r.chord.to_text()) != refuse.end()) failed.push_back(r.chord);
                }
                // The row sender is kept so a test can inject key presses as if the thread had
                // seen them.
                rows = row_sender;
            }
            // One reply is sent with the refused chords. The body then blocks until the quit
            // signal's descriptor is readable.
            reply.try_send(std::move(failed));
            pollfd fd{quit->fd(), POLLIN, 0};
            // When poll returns an error it is called again, so only the quit signal ends the
            // wait.
            while (poll(&fd, 1, -1) < 0) {
            }
            std::lock_guard lock(mutex);
            log.push_back("end");
        };
    }
};

TEST(GlobalKeysTexts, FailureAndNowPlaying) {
    // An empty list gives no text, and several chords are joined with ", " after one prefix.
    EXPECT_EQ(global_keys::failure_text({}), std::nullopt);
    EXPECT_EQ(global_keys::failure_text({"Ctrl+Alt+Shift+P"}), "Hotkey taken: Ctrl+Alt+Shift+P");
    EXPECT_EQ(global_keys::failure_text({"Ctrl+Alt+Shift+P", "Ctrl+Alt+Shift+S"}),
              "Hotkey taken: Ctrl+Alt+Shift+P, Ctrl+Alt+Shift+S");

    // Without a station the text is "Stopped" even when a title exists. With both, the title comes
    // first, then " - ", then the station.
    EXPECT_EQ(global_keys::now_playing_text(std::nullopt, std::nullopt), "Stopped");
    EXPECT_EQ(global_keys::now_playing_text("Artist - Song", std::nullopt), "Stopped");
    EXPECT_EQ(global_keys::now_playing_text(std::nullopt, "Jazz FM"), "Jazz FM");
    EXPECT_EQ(global_keys::now_playing_text("Artist - Song", "Jazz FM"), "Artist - Song - Jazz FM");
}

TEST(GlobalKeysFavorites, StepIndex) {
    struct Case {
        std::size_t n;
        std::optional<std::size_t> playing;
        bool forward;
        std::optional<std::size_t> expected;
    };
    // Steps wrap at both ends. With 3 favorites, forward from 2 gives 0 and backward from 0 gives
    // 2. With nothing playing, forward gives the first and backward the last. An empty list gives
    // no index.
    const Case cases[] = {
        {3, 2, true, 0},   {3, 0, true, 1},          {3, 0, false, 2}, {3, 1, false, 0},
        {3, std::nullopt, true, 0}, {3, std::nullopt, false, 2}, {1, 0, true, 0}, {1, 0, false, 0},
        {0, std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(global_keys::step_index(c.n, c.playing, c.forward), c.expected)
            << c.n << " " << (c.playing ? int(*c.playing) : -1) << " " << c.forward;
}

TEST(GlobalKeysChords, FromTheSettingsRowByRow) {
    // With no settings, all 13 table rows keep their defaults, each paired with its row index.
    auto all = global_keys::effective_chords({});
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(all[0], (std::pair{chord("Ctrl+Alt+Shift+P"), std::uint8_t{0}}));
    EXPECT_EQ(all[12], (std::pair{chord("Ctrl+Alt+Shift+L"), std::uint8_t{12}}));

    // Empty text and "none" clear a row; an unknown id is ignored; a user chord replaces the default.
    auto some = global_keys::effective_chords(
        {{"play_pause", ""}, {"stop", "none"}, {"go_live", "Win+F9"}, {"no_such_row", "F1"}});
    // Rows 0 and 1 are cleared, leaving 13 - 2 = 11 chords, so row 2 comes first. go_live, row 12,
    // carries the user's chord.
    ASSERT_EQ(some.size(), 11u);
    EXPECT_EQ(some.front().second, 2);
    EXPECT_EQ(some.back(), (std::pair{chord("Win+F9"), std::uint8_t{12}}));
}

TEST(GlobalKeysStart, KeysWithoutACodeComeFirstThenTheThreadsRefusals) {
    FakeThread thread;
    thread.refuse = {"Ctrl+Alt+F1"};
    // Insert has no key code, so it is never passed to the thread. Only F2 and F1 are asked for,
    // in table order.
    const Chords chords = only({{"play_pause", "Ctrl+Alt+F2"}, {"stop", "Ctrl+Alt+F1"}, {"next_favorite", "Insert"}});
    GlobalKeys keys = global_keys::start(chords, thread.body());
    // Chords without a key code are listed before the ones the thread refused.
    EXPECT_EQ(keys.failed, (std::vector<std::string>{"Insert", "Ctrl+Alt+F1"}));
    ASSERT_TRUE(keys.thread);
    EXPECT_EQ(thread.asked, (std::vector<std::vector<std::string>>{{"Ctrl+Alt+F2", "Ctrl+Alt+F1"}}));

    // Presses arrive in order; stopping posts the quit and waits for the thread.
    thread.rows->try_send(std::uint8_t{1});
    thread.rows->try_send(std::uint8_t{0});
    EXPECT_EQ(keys.actions.try_recv(), 1);
    EXPECT_EQ(keys.actions.try_recv(), 0);
    // Stopping posts the quit and joins, so the thread has logged "end" before stop returns.
    keys.stop();
    EXPECT_FALSE(keys.thread);
    EXPECT_EQ(thread.log, (std::vector<std::string>{"start", "end"}));
}

TEST(GlobalKeysStart, AThreadThatEndsWithoutReplyingTakesNone) {
    int ran = 0;
    // This body returns without sending any reply, which closes the reply channel with no answer.
    auto quits_early = [&ran](std::vector<Request>, chan::Sender<std::vector<KeyCombo>>, chan::Sender<std::uint8_t>,
                              std::shared_ptr<key_grab::QuitSignal>) { ++ran; };
    GlobalKeys keys =
        global_keys::start(only({{"play_pause", "Ctrl+Alt+F2"}, {"next_favorite", "Insert"}, {"go_live", "Alt+Home"}}),
                           quits_early);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(keys.thread);
    // None of them works, so every one is reported.
    EXPECT_EQ(keys.failed, (std::vector<std::string>{"Insert", "Ctrl+Alt+F2", "Alt+Home"}));
    EXPECT_EQ(global_keys::failure_text(keys.failed), "Hotkey taken: Insert, Ctrl+Alt+F2, Alt+Home");
}

TEST(GlobalKeysStart, WithoutAnX11DisplayEveryChordFails) {
    // No X display under the GUI (Wayland), or one that cannot be opened.
    for (const auto& display : {std::optional<std::string>{}, std::optional<std::string>{":987"}}) {
        auto body = [display](std::vector<Request> requests, chan::Sender<std::vector<KeyCombo>> reply,
                              chan::Sender<std::uint8_t> rows, std::shared_ptr<key_grab::QuitSignal> quit) {
            global_keys::thread_main(display, std::move(requests), std::move(reply), std::move(rows), std::move(quit));
        };
        GlobalKeys keys = global_keys::start(only({{"play_pause", "Ctrl+Alt+F2"}, {"go_live", "Alt+Home"}}), body);
        EXPECT_EQ(keys.failed, (std::vector<std::string>{"Ctrl+Alt+F2", "Alt+Home"})) << display.value_or("none");
    }
}

TEST(GlobalKeysStart, NothingToTakeStartsNoThread) {
    int ran = 0;
    auto body = [&ran](std::vector<Request>, chan::Sender<std::vector<KeyCombo>>, chan::Sender<std::uint8_t>,
                       std::shared_ptr<key_grab::QuitSignal>) { ++ran; };
    GlobalKeys cleared = global_keys::start(only({}), body);
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(cleared.thread);
    EXPECT_TRUE(cleared.failed.empty());
    // With no chords the actions channel is closed, so the tick reads nothing from it.
    EXPECT_TRUE(cleared.actions.is_closed());

    // Only chords without a key code: reported, still no thread.
    GlobalKeys unknown = global_keys::start(only({{"stop", "Insert"}, {"record", "Ctrl+F25"}}), body);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(unknown.failed, (std::vector<std::string>{"Insert", "Ctrl+F25"}));
}

TEST(HotkeySet, RowsTextsAndConflicts) {
    const hotkeys::HotkeySet set;
    EXPECT_EQ(set.categories(), std::vector<std::string>{"Global"});
    EXPECT_EQ(set.rows(0).size(), 13u);
    EXPECT_EQ(set.row_text({}, 0, 0), "Play/Pause: Ctrl+Alt+Shift+P");
    // A row cleared in the bindings shows "None" instead of its default.
    EXPECT_EQ(set.row_text({{"toggle_window", std::nullopt}}, 0, 7), "Hide or Show Sundermere: None");
    EXPECT_EQ(set.row_label(8), "Equalizer On or Off");
    EXPECT_EQ(set.binding_id(12), "go_live");
    EXPECT_TRUE(set.is_global());

    // The first other row in order whose chord is equal, the raw Control counting as Control.
    EXPECT_EQ(set.find_conflict({}, 0, 1, chord("Ctrl+Alt+Shift+P")), (std::pair{std::uint8_t{0}, std::uint8_t{0}}));
    EXPECT_EQ(set.find_conflict({}, 0, 0, chord("Ctrl+Alt+Shift+P")), std::nullopt);
    EXPECT_EQ(set.find_conflict({}, 0, 1, chord("RawCtrl+Alt+Shift+P")), (std::pair{std::uint8_t{0}, std::uint8_t{0}}));
    EXPECT_EQ(set.find_conflict({{"play_pause", std::nullopt}}, 0, 1, chord("Ctrl+Alt+Shift+P")), std::nullopt);
    // Rows 9 and 12 both hold Win+P, and the earlier row, 9, is reported.
    EXPECT_EQ(set.find_conflict({{"record", chord("Win+P")}, {"go_live", chord("Win+P")}}, 0, 0, chord("Win+P")),
              (std::pair{std::uint8_t{0}, std::uint8_t{9}}));

    brindle::Bindings b;
    // Setting and then clearing leaves an explicit empty entry, which hides row 4's default. Row 5
    // has no entry, so it keeps its own default.
    set.set_binding(b, 0, 4, chord("Win+Right"));
    set.set_binding(b, 0, 4, std::nullopt);
    EXPECT_EQ(b, (brindle::Bindings{{"next_favorite", std::nullopt}}));
    EXPECT_EQ(set.effective_key(b, 0, 4), std::nullopt);
    EXPECT_EQ(set.effective_key(b, 0, 5), chord("Ctrl+Alt+Shift+Left"));
}

// The application with a hotkey thread whose presses the test makes.
struct Hotkeys : ::testing::Test {
    FakeThread thread;
    std::vector<Chords> started;  // the settings each start saw
    test::FakeStreamApp f{[this] {
        AppPorts ports;
        // The port records the settings each start saw and hands every start the same fake thread,
        // so the test can make presses.
        ports.start_hotkeys = [this](const Chords& chords) {
            started.push_back(chords);
            return global_keys::start(chords, thread.body());
        };
        return ports;
    }()};
    App& app() { return f.app(); }

    void press(std::uint8_t row) {
        // A press reaches the app only on its next tick, so each press is followed by one.
        thread.rows->try_send(row);
        app().tick();
    }
    Saids said() { return f.h.take_said(); }
    std::string playing() { return app().tuner->current() ? app().tuner->current()->id : std::string(); }
};

TEST_F(Hotkeys, FailuresAreReportedAtStartAndAfterARestart) {
    // The app starts the hotkeys once when it is built.
    ASSERT_EQ(started.size(), 1u);
    thread.refuse = {"Ctrl+Alt+F1"};
    app().settings.hotkeys = only({{"stop", "Ctrl+Alt+F1"}, {"next_favorite", "Insert"}});
    app().restart_hotkeys();
    // The old thread ended before the new one started.
    EXPECT_EQ(thread.log, (std::vector<std::string>{"start", "end", "start"}));
    app().announce_hotkey_failures();
    EXPECT_EQ(app().message_text, "Hotkey taken: Insert, Ctrl+Alt+F1");
    EXPECT_EQ(said(), (Saids{{"Hotkey taken: Insert, Ctrl+Alt+F1", 10}}));

    thread.refuse.clear();
    // Refusals are cleared and action announcements are turned off, so the restart leaves nothing
    // to say.
    app().settings.announce_actions = false;
    app().restart_hotkeys();
    app().announce_hotkey_failures();
    EXPECT_TRUE(said().empty());
}

TEST_F(Hotkeys, NowPlayingIsSpokenWhateverTheAnnounceSettings) {
    app().settings.announce_actions = false;
    app().settings.announce_status = false;
    // Row 6 speaks what is playing even with both announcement settings off.
    press(6);
    EXPECT_EQ(app().message_text, "Stopped");
    EXPECT_EQ(said(), (Saids{{"Stopped", 10}}));

    app().play_station(test::st("jazz", "Jazz & Blues"));
    said();
    // With the status text cleared, the title and station are spoken. Once a status text is set,
    // it is used instead.
    app().status_text.clear();
    app().stream_title = "Artist - Song";
    press(6);
    EXPECT_EQ(said(), (Saids{{"Artist - Song - Jazz & Blues", 10}}));
    app().status_text = "Jazz & Blues - 0:05 played - Live";
    press(6);
    EXPECT_EQ(app().message_text, "Jazz & Blues - 0:05 played - Live");
    EXPECT_EQ(said(), (Saids{{"Jazz & Blues - 0:05 played - Live", 10}}));
}

TEST_F(Hotkeys, FavoritesStepRoundTheEnds) {
    press(4);
    EXPECT_EQ(app().message_text, "No favorites");
    app().library.favorites = {test::st("a"), test::st("b"), test::st("c")};
    // Row 5 steps backward and row 4 forward through the favorites, following step_index.
    press(5);  // nothing playing: backward gives the last
    EXPECT_EQ(playing(), "c");
    press(4);  // the last playing: forward gives the first
    EXPECT_EQ(playing(), "a");
    press(5);
    EXPECT_EQ(playing(), "c");
    app().play_station(test::st("elsewhere"));
    press(4);  // not a favourite: forward gives the first
    EXPECT_EQ(playing(), "a");
    EXPECT_TRUE(app().asking_steps.empty());
}

TEST_F(Hotkeys, EqualizerSwitchAndAStationOfItsOwn) {
    ASSERT_FALSE(app().settings.eq.enabled);
    press(8);
    EXPECT_TRUE(app().settings.eq.enabled);
    // Loading the settings back from the app's directory proves the switch was saved.
    EXPECT_TRUE(Settings::load(f.h.dir.path()).eq.enabled);  // saved
    EXPECT_EQ(said(), (Saids{{"Equalizer on", 10}}));

    // This station carries its own equalizer setting of off, so the global switch changes only the
    // settings and the message.
    app().settings.station_overrides["jazz"].eq = StationEq{StationEq::Off{}};
    app().play_station(test::st("jazz"));
    said();
    press(8);
    EXPECT_FALSE(app().settings.eq.enabled);
    EXPECT_EQ(app().message_text, "Equalizer off. This station has its own");
    // The station's own choice stays in force: its equalizer stays off either way.
    press(8);
    EXPECT_EQ(app().message_text, "Equalizer on. This station has its own");
    EXPECT_FALSE(app().last_eq.enabled);
}

TEST_F(Hotkeys, CommandRowsRunTheirActions) {
    app().settings.announce_actions = true;
    const float before = app().settings.volume;
    // Row 3 lowers the volume, and row 2 raises it back by the same amount.
    press(3);
    EXPECT_LT(app().settings.volume, before);
    press(2);
    EXPECT_FLOAT_EQ(app().settings.volume, before);
    // Rows past the table do nothing.
    press(13);
    press(255);
    EXPECT_FLOAT_EQ(app().settings.volume, before);
}

}  // namespace
}  // namespace sm
