// The station dialogs in the real program under Xvfb, AT-SPI and a PulseAudio null sink, each
// opened by its chord, against icecast2 tone mounts (named "test <mount>" in their headers) and
// one loopback origin that serves web pages, a late TuneIn description, and an AzuraCast station
// whose stream address redirects to a mount and whose song history answers late: Recently
// Played, Song History, Detect Audio Stream on Page, Add Custom Station, Station Info and Edit
// Station. One program serves every check, in order.

#include <gtest/gtest.h>

// Before anything that brings X11's headers, whose macros (Success, None) break it.
#include "tests/support/http_server.hpp"

#include "app/app.hpp"
#include "app/controls/clipboard.hpp"
#include "app/dialogs/custom_station.hpp"
#include "app/dialogs/history.hpp"
#include "app/main_window/dial_tree.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/program.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/sources.hpp"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop.hpp"
#include "tests/support/find_window.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::keys;
using test::run_for;
using test::run_until;
using Texts = std::vector<std::string>;

// Registers the wx test environment with gtest during static initialisation; the pointer is kept
// only so that the registration runs before main.
const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// Each mount gets its own frequency so that wait_tone can tell which station reaches the sink. The
// low bass_hz is the tone that EditStation boosts with the bass preset and then compares by rms.
constexpr int a_hz = 500, b_hz = 700, c_hz = 900, bass_hz = 60;
// The wall clock the song history counts from: 2024-05-01 13:10:00 UTC.
constexpr std::int64_t clock_seconds = 1'714'569'000;
// How late the origin answers: long enough to see what shows before. (The song history waits
// for its gate instead, opened by the test.)
constexpr auto describe_delay = 2500ms;
// Longer than the instant answer of /two.html, so a press for /slow.html followed by a press for
// /two.html gets the first answer last.
constexpr auto slow_page_delay = 3s;

// Builds a station from its four identifying fields. Every other field keeps its default, and the
// source is Custom unless the caller names one.
Station station(std::string id, std::string name, std::string url, SourceKind source = SourceKind::Tag::Custom) {
    return Station{.id = std::move(id), .name = std::move(name), .url = std::move(url), .source = std::move(source)};
}

// The history is counted back from clock_seconds, so the ages are fixed. With the program's clock
// pinned to clock_seconds, the ages 10, 61, 3660 and 90000 seconds show as "Just now", "1 min", "1
// h 1 min" and "1 d 1 h". The -5 timestamp shows as an empty Played cell.
std::string history_json() {
    const auto at = [](std::int64_t ago) { return std::to_string(clock_seconds - ago); };
    return R"({"now_playing":{"played_at":)" + at(10) + R"(,"song":{"artist":"Ann","title":"Now"}},)"
           R"("song_history":[{"played_at":)" + at(61) + R"(,"song":{"artist":"Bob","title":"Minute"}},)"
           R"({"played_at":)" + at(3660) + R"(,"song":{"artist":"Cat","title":"Hour"}},)"
           R"({"played_at":)" + at(90000) + R"(,"song":{"artist":"Dan","title":"Day"}},)"
           R"({"played_at":-5,"song":{"artist":"Eve","title":"Untimed"}}]})";
}

// ---------------------------------------------------------------- the desk

wxButton* button(wxWindow* d, const std::string& label) {
    // Uses EXPECT rather than ASSERT, so a missing button is reported and null is returned to the
    // caller instead of leaving the lambda early.
    wxButton* b = test::child_of<wxButton>(d, label);
    EXPECT_TRUE(b) << "no button " << label;
    return b;
}

Texts lines_of(const wxString& text) {
    Texts out;
    // Splits the control's UTF-8 text on '\n'. A trailing newline adds no empty last line, so
    // "a\nb\n" gives {"a", "b"}.
    std::istringstream in(text.utf8_string());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

Texts labels_of(const Texts& lines) {
    Texts out;
    // Keeps the text before the first colon: "Codec: MP3" becomes "Codec". A line with no colon is
    // kept whole, because find returns npos and substr(0, npos) takes everything.
    for (const auto& l : lines) out.push_back(l.substr(0, l.find(':')));
    return out;
}


std::string file_text(const std::filesystem::path& path) {
    // Opens in binary mode so that a before-and-after comparison sees the exact bytes. A file that
    // cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a screen reader finds in the dialog (tests/app/gui/dialog_sees.py), once every wanted
// line shows.
::testing::AssertionResult reader_sees(const std::string& title, const Texts& wanted) {
    // The script path is fixed at compile time from SM_SOURCE_DIR. The dialog title and then each
    // wanted line are passed as arguments, and the script's success within 40 s is the only
    // signal; its output is kept for the failure message.
    std::vector<std::string> argv{"/usr/bin/python3", SM_SOURCE_DIR "/tests/app/gui/dialog_sees.py", title};
    argv.insert(argv.end(), wanted.begin(), wanted.end());
    std::string out;
    if (test::run_child(argv, 40s, &out).ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the reader does not find " << ::testing::PrintToString(wanted)
                                         << " in " << title << ":\n"
                                         << out;
}

// Everything the checks share, started once: the sound server, the mounts, the origin and the
// program.
// Holds the song history's answer back until the test lets it go.
struct Gate {
    // Shared by the test thread, which opens or closes the gate, and the origin's handler thread,
    // which waits on it.
    std::mutex mutex;
    std::condition_variable changed;
    // Starts closed, so the first song history request waits until SongHistory opens the gate.
    bool open = false;
    void set(bool to) {
        {
            std::lock_guard lock(mutex);
            // The flag changes under the mutex so that a waiter's predicate check cannot miss it.
            // The notify comes after the lock is released, so a woken waiter does not block on it
            // again.
            open = to;
        }
        changed.notify_all();
    }
};

// Builds on SoundPeers, which supplies dir, ice, pulse, start_peers and wait_tone. history_gate is
// declared before origin, so the gate outlives the server that waits on it.
struct Desk : test::SoundPeers {
    Gate history_gate;
    test::HttpServer origin;
    // A history still waiting is let go, so that the origin stops at once.
    ~Desk() { history_gate.set(true); }
    test::Program program;
    std::unique_ptr<test::FocusListener> focus;
    std::filesystem::path data;

    // This station has an empty URL and is never played. StationInfo makes it current to show the
    // fields that are only known while a station plays.
    const Station alpha = station("custom:alpha", "Alpha", "");
    Station a, b, c, jazz, tune, bass;

    ::testing::AssertionResult start() {
        test::clear_proxy_env();
        // Each step returns an AssertionResult, and the first failure is passed straight back, so
        // SetUpTestSuite reports exactly which part of the desk did not start.
        if (auto r = test::own_runtime_dir(dir / "run"); !r) return r;
        // Four MP3 mounts at distinct frequencies and no standalone tones. ice.url() for these
        // paths is used below to build the stations.
        if (auto r = start_peers({.tones = {},
                                  .mounts = {{test::Tone::Mp3, "/a.mp3", {.frequency = a_hz}},
                                             {test::Tone::Mp3, "/b.mp3", {.frequency = b_hz}},
                                             {test::Tone::Mp3, "/c.mp3", {.frequency = c_hz}},
                                             {test::Tone::Mp3, "/bass.mp3", {.frequency = bass_hz}}}});
            !r)
            return r;
        // Routes are registered and the origin is started before the program starts, so anything
        // the program asks of the origin at startup gets an answer.
        serve();
        a = station("custom:a", "Alpha", ice.url("/a.mp3"));
        b = station("custom:b", "Bravo", ice.url("/b.mp3"));
        c = station("custom:c", "Charlie", ice.url("/c.mp3"));
        // This address is served by the origin, which redirects it to /b.mp3, so playing "Jazz
        // Origin" should give b_hz on the sink.
        jazz = station("custom:jazz", "Jazz Origin", origin.url("/listen/jazz/radio.mp3"));
        // Id "tunein:s123" matches the only id that /Describe.ashx answers. Its stored info and
        // details are what the late description later refines.
        tune = station("tunein:s123", "Tune FM", ice.url("/c.mp3"), SourceKind::Tag::TuneIn);
        tune.info = "Smooth jazz";
        tune.details = Details{.genre = "Jazz",
                               .country = "France",
                               .location = "Paris",
                               .slogan = "All night",
                               .language = "French",
                               .codec = "AAC",
                               .bitrate_kbps = 64,
                               .homepage = "http://tune.example/",
                               .call_sign = "TFM"};
        bass = station("custom:bass", "Bass Line", ice.url("/bass.mp3"));

        // A fresh library: bass in the first collection, an "Evening" collection with one empty
        // folder "Late", and c as the only favorite. RecentlyPlayed relies on c being a favorite.
        data = dir / "data";
        std::filesystem::create_directories(data);
        Library library;
        library.collections.front().stations.push_back(bass);
        library.collections.push_back(Collection{"col:evening", "Evening", {}, {Folder{"Late", {}, {}}}});
        library.favorites.push_back(c);
        if (!library.save(data)) return ::testing::AssertionFailure() << "library.json not written";
        // play_on_move is off, so moving a cursor does not start playback unless a test turns it
        // on. The three chords bind the dialogs that have no default key in these tests.
        Settings s;
        s.play_on_move = false;
        s.announce_actions = true;
        s.disabled_sources = {"orb"};
        s.keys = {{"detect_streams", "Ctrl+Alt+D"}, {"station_info", "Ctrl+Alt+I"}, {"edit_station", "Ctrl+Alt+E"}};
        if (!s.save(data)) return ::testing::AssertionFailure() << "settings.json not written";

        // Pins the history dialog's clock to clock_seconds, so history_json's ages always format
        // the same way. TearDownTestSuite puts the system clock back.
        dialogs::history::clock() = [] { return played::Time{std::chrono::seconds(clock_seconds)}; };
        program.note_speech();
        AppPorts ports;
        ports.data_dir = data;
        // Points the program's service endpoints at the origin, so the now-playing history and the
        // station description requests land on the handlers in serve().
        ports.endpoints = test::endpoints_at(origin.url(""));
        if (auto r = program.start(std::move(ports)); !r) return r;
        focus = std::make_unique<test::FocusListener>();
        // Waits until the focus listener reports "ready", so focus_on never misses focus changes
        // made before it was listening.
        if (!focus->started() || !run_until([&] { return focus->saw("ready"); }, 30s))
            return ::testing::AssertionFailure() << "no focus listener: " << focus->errors;
        return program.focus();
    }

    void serve() {
        httplib::Server& s = origin.server();
        // Every request for the jazz stream is redirected to b's mount.
        s.Get("/listen/jazz/radio.mp3",
              [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(ice.url("/b.mp3")); });
        // Blocks this handler thread until the gate opens, for at most 60 s, then answers with the
        // fixed history. A gate left closed still answers after the timeout.
        s.Get("/api/nowplaying/jazz", [this](const httplib::Request&, httplib::Response& res) {
            {
                std::unique_lock lock(history_gate.mutex);
                history_gate.changed.wait_for(lock, 60s, [this] { return history_gate.open; });
            }
            res.set_content(history_json(), "application/json");
        });
        // Answers only for id s123 and returns 404 for anything else. The sleep of describe_delay
        // gives time to check what the dialog shows before the description arrives.
        s.Get("/Describe.ashx", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("id") != "s123") {
                res.status = 404;
                return;
            }
            std::this_thread::sleep_for(describe_delay);
            res.set_content(R"({"body":[{"genre_name":"Bebop","location":"Lyon","slogan":"Fresh",)"
                            R"("language":"French","url":"http://fresh.example/"}]})",
                            "application/json");
        });
        // Builds a minimal HTML page with one audio element per stream address. The stream
        // detector is expected to find these, and an empty list gives a page with none.
        const auto page = [](std::vector<std::string> streams) {
            std::string html = "<html><head><title>Page</title></head><body>";
            for (const auto& s : streams) html += "<audio src=\"" + s + "\"></audio>";
            return html + "</body></html>";
        };
        s.Get("/two.html", [this, page](const httplib::Request&, httplib::Response& res) {
            res.set_content(page({ice.url("/a.mp3"), ice.url("/b.mp3")}), "text/html");
        });
        s.Get("/none.html", [page](const httplib::Request&, httplib::Response& res) {
            res.set_content(page({}), "text/html");
        });
        s.Get("/slow.html", [this, page](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(slow_page_delay);
            res.set_content(page({ice.url("/c.mp3")}), "text/html");
        });
        origin.start();
    }

    // Borrows the app through the program. Tests keep the borrow in a short block, or take it for
    // one expression, so the program can run between uses.
    AppCell::Borrow app() { return program.app(); }
    // Whether the reader's focus came to the row (or control) since the mark, within a while.
    bool focus_on(const std::string& name, std::size_t mark) {
        return run_until(
            [&] {
                auto lines = focus->focus_lines();
                // Matches whole lines, so "test a.mp3" does not match a longer name that merely
                // contains it.
                return std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())),
                                 lines.end(), name) != lines.end();
            },
            10s);
    }
    // The number of focus lines seen so far. Take it just before the action whose focus change a
    // later focus_on call should find.
    std::size_t focus_mark() { return focus->focus_lines().size(); }
    std::string message() { return app()->message_text; }
    bool heard(const std::string& text) const {
        return std::any_of(program.said.begin(), program.said.end(), [&](const auto& s) { return s.text == text; });
    }
    // The station the tuner is playing. current() below gives the selected station instead; the
    // two can differ, for example after moving in a dialog with play_on_move off.
    std::optional<std::string> playing() {
        auto a = app();
        return a->tuner->current() ? std::optional(a->tuner->current()->id) : std::nullopt;
    }
    std::optional<std::string> current() {
        auto a = app();
        return a->current_station ? std::optional(a->current_station->id) : std::nullopt;
    }
    // The stream facts the playing station reported, once it has.
    bool reported(const std::string& id) {
        auto a = app();
        for (const StreamSlot& slot : a->tuner->slots())
            if (slot.station.id == id && slot.info) return true;
        return false;
    }
    // The sink's sound over a second, the program running meanwhile.
    test::pulse::ToneStats sound() {
        // The counter is static, so each capture writes to its own file under the pulse directory.
        // A capture that fails to start yields default-constructed stats.
        static int n = 0;
        auto capture = test::pulse::Capture::start("radio_48k", 48000, pulse->dir() / ("snd" + std::to_string(++n)));
        if (!capture) return {};
        // Keeps the event loop running during the 1.2 s capture, so the program goes on feeding
        // audio while the sink is recorded.
        run_for(1200ms);
        return test::pulse::analyse(capture->finish(), 48000);
    }

    // Presses the chord in the main window and runs `steps` inside the dialog's modal loop,
    // with the dialog holding the keyboard; Escape closes it after them unless they did, or
    // they leave it to close itself. A dialog's loop ends only when it is the loop running: the
    // steps end it themselves (a button, `escape`) or leave keys that end it to that loop.
    void in_dialog(const std::string& title, const std::string& chord, const std::function<void(wxDialog*)>& steps,
                   bool closes_itself = false) {
        // Guards against running the steps twice, because the timer may fire again before Stop
        // takes effect or while the dialog is still up.
        bool ran = false;
        // The key's modal loop starts inside this test's own pumping: the steps run from a timer.
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxDialog* d = test::modal_titled(title);
            // The timer keeps polling every 50 ms until a modal dialog with this title exists.
            if (!d || ran) return;
            ran = true;
            poll.Stop();
            test::focus_frame(d);
            steps(d);
            // Escape is sent only if the steps left the dialog open and the caller did not say it
            // closes itself.
            if (!closes_itself && test::modal_titled(title)) test::escape(d);
        });
        poll.Start(50);
        // With no window manager the keyboard goes nowhere once a dialog closed.
        test::focus_frame(program.frame);
        keys(chord);
        // Succeeds only after the steps ran and the dialog is gone. The 90 s allowance covers
        // steps that wait on slow answers.
        ASSERT_TRUE(run_until([&] { return ran && !test::modal_titled(title); }, 90s)) << title;
    }
};

struct StationDialogs : ::testing::Test {
    // One Desk serves every test in the suite. Each test therefore inherits the player, library
    // and settings state left by the tests before it, in the order they are declared.
    static inline Desk* desk = nullptr;
    static void SetUpTestSuite() {
        desk = new Desk;
        const auto started = desk->start();
        // On a failed start, the suite is torn down at once, leaving desk null, so every test's
        // SetUp fails with one clear message instead of running against a half-started program.
        if (!started) {
            ADD_FAILURE() << started.message();
            TearDownTestSuite();
        }
    }
    static void TearDownTestSuite() {
        if (!desk) return;
        desk->program.close();
        // Restores a clock that reads the system time rounded to milliseconds, so the pinned clock
        // does not outlive this suite.
        dialogs::history::clock() = [] {
            return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        };
        // Deletes the desk and leaves the pointer null in one step, so a second teardown returns
        // early.
        delete std::exchange(desk, nullptr);
    }
    void SetUp() override { ASSERT_TRUE(desk) << "the program did not start"; }
};

// ---------------------------------------------------------------- Recently Played

TEST_F(StationDialogs, RecentlyPlayed) {
    Desk& d = *desk;
    {
        auto app = d.app();
        // Plays a, b and c in turn, so the recent list is Charlie, Bravo, Alpha, newest first.
        for (const Station* s : {&d.a, &d.b, &d.c}) app->play_station(*s);
    }
    std::size_t mark = d.focus_mark();
    d.in_dialog("Recently Played", "ctrl+h", [&](wxDialog* dialog) {
        auto* list = test::children_of<wxDataViewListCtrl>(dialog).at(0);
        EXPECT_EQ(test::column_texts(list, 0), (Texts{"Charlie", "Bravo", "Alpha"})) << "newest first";
        EXPECT_EQ(list->GetSelectedRow(), 0);
        EXPECT_TRUE(d.focus_on("Charlie", mark)) << ::testing::PrintToString(d.focus->focus_lines());
        EXPECT_TRUE(reader_sees("Recently Played", {"dialog:Recently Played", "focus:table:Recently played",
                                                    "control:push button:Remove from Favorites",
                                                    "control:push button:Close"}));
        // Charlie is a favorite in the saved library, so the button offers removal. Pressing it
        // flips the label to "&Add to Favorites" and the saved library loses the favorite.
        test::press(button(dialog, "Remove from Favorites"));
        EXPECT_EQ(test::children_of<wxButton>(dialog).at(0)->GetLabel(), "&Add to Favorites");
        EXPECT_FALSE(Library::load(d.data).is_favorite("custom:c"));
    });

    // With play_on_move, opening plays the newest station.
    d.app()->stop(false);
    d.app()->settings.play_on_move = true;
    d.in_dialog("Recently Played", "ctrl+h", [&](wxDialog*) {
        EXPECT_TRUE(run_until([&] { return d.playing() == "custom:c"; }, 5s));
    });
    d.app()->settings.play_on_move = false;

    // Enter plays its row and, with close_lists_when_playing, closes the dialog.
    d.app()->settings.close_lists_when_playing = true;
    // Down then Return plays the second row, Bravo. With close_lists_when_playing set, the dialog
    // closes itself, so no Escape is sent.
    d.in_dialog(
        "Recently Played", "ctrl+h",
        [&](wxDialog*) { test::xdotool({"key", "--delay", "60", "--clearmodifiers", "Down", "Return"}); }, true);
    d.app()->settings.close_lists_when_playing = false;
    EXPECT_EQ(d.playing(), "custom:b");
    EXPECT_TRUE(d.wait_tone(b_hz)) << "row 2's tone on the sink";
}

// ---------------------------------------------------------------- Song History

TEST_F(StationDialogs, SongHistory) {
    Desk& d = *desk;
    // With nothing playing, Ctrl+Y only posts "Nothing playing" and opens no dialog.
    d.app()->stop(false);
    test::focus_frame(d.program.frame);
    keys("ctrl+y");
    EXPECT_TRUE(run_until([&] { return d.message() == "Nothing playing"; }, 5s)) << d.message();
    run_for(300ms);
    EXPECT_FALSE(test::modal_titled("Song History")) << "no dialog while nothing plays";

    // Each title set on b's mount should add exactly one heard song, giving two before the dialog
    // opens.
    d.app()->play_station(d.jazz);
    ASSERT_TRUE(run_until([&] { return d.reported("custom:jazz"); }, 20s)) << "the redirected stream plays";
    ASSERT_TRUE(d.ice.set_title("/b.mp3", "First Song"));
    ASSERT_TRUE(run_until([&] { return d.app()->heard.songs().size() == 1; }, 20s));
    ASSERT_TRUE(d.ice.set_title("/b.mp3", "Second Song"));
    ASSERT_TRUE(run_until([&] { return d.app()->heard.songs().size() == 2; }, 20s));

    // The gate is still closed, so the dialog first shows the heard songs alone, in one column,
    // while the station history request waits.
    d.in_dialog("Song History", "ctrl+y", [&](wxDialog* dialog) {
        auto* source = test::children_of<wxStaticText>(dialog).at(0);
        auto* list = test::children_of<wxDataViewListCtrl>(dialog).at(0);
        EXPECT_EQ(source->GetLabel(), "Heard since you tuned in");
        EXPECT_EQ(test::column_texts(list, 0), (Texts{"Second Song", "First Song"})) << "newest first";
        EXPECT_EQ(list->GetColumnCount(), 1U) << "no Played column for heard songs";
        EXPECT_TRUE(reader_sees("Song History", {"dialog:Song History", "control:table:Songs",
                                                 "control:push button:Copy", "control:push button:Close"}));

        // The listener moves to the second song before the history comes: the cursor stays on
        // the second row when the rows are replaced, and the reader is told of it.
        ASSERT_TRUE(run_until([&] { return test::has_focus(list) && list->GetSelectedRow() == 0; }, 5s));
        keys("Down");
        ASSERT_TRUE(run_until([&] { return list->GetSelectedRow() == 1; }, 5s));
        const std::size_t mark = d.focus_mark();
        // Opening the gate lets the history answer. The rows are then replaced and a Played column
        // is added, while the selection stays on row 1.
        d.history_gate.set(true);
        ASSERT_TRUE(run_until([&] { return source->GetLabel() == "Station history"; }, 15s));
        ASSERT_EQ(list->GetColumnCount(), 2U);
        EXPECT_EQ(list->GetColumn(1)->GetTitle(), "Played");
        EXPECT_EQ(test::column_texts(list, 0), (Texts{"Ann - Now", "Bob - Minute", "Cat - Hour", "Dan - Day", "Eve - Untimed"}));
        // Worked ages from history_json against the pinned clock. The untimed entry at -5 has an
        // empty cell.
        EXPECT_EQ(test::column_texts(list, 1), (Texts{"Just now", "1 min", "1 h 1 min", "1 d 1 h", ""}));
        EXPECT_EQ(list->GetSelectedRow(), 1) << "not back on the first row";
        EXPECT_TRUE(d.focus_on("Bob - Minute", mark)) << ::testing::PrintToString(d.focus->focus_lines());

        // Return on the selected row copies the row's title, "Bob - Minute", without its Played
        // time.
        keys("Return");
        EXPECT_TRUE(run_until([&] { return d.message() == "Copied"; }, 5s)) << d.message();
        std::string copied;
        test::run_child({"xclip", "-o", "-selection", "clipboard"}, 5s, &copied);
        EXPECT_EQ(copied, "Bob - Minute") << "the title alone";
    });

    // Closed before the history came: its reply changes nothing. (Song titles go on being said
    // as the stream plays them.)
    const std::size_t said = d.program.said.size();
    // Closes the gate again so the next request waits. The dialog is then closed at once, with the
    // request still pending.
    d.history_gate.set(false);
    d.in_dialog("Song History", "ctrl+y", [&](wxDialog* dialog) { test::escape(dialog); });
    ASSERT_EQ(d.app()->bridge.pending(), 1U) << "the history is still on its way";
    d.history_gate.set(true);
    ASSERT_TRUE(run_until([&] { return d.app()->bridge.pending() == 0; }, 15s));
    run_for(300ms);
    // After the late reply, only song titles from the playing stream may have been spoken;
    // anything else would show the closed dialog reacted.
    for (std::size_t i = said; i < d.program.said.size(); ++i)
        EXPECT_EQ(d.program.said[i].priority, speech::title) << d.program.said[i].text;
}

// ---------------------------------------------------------------- Detect Audio Stream on Page

TEST_F(StationDialogs, DetectAudioStreamOnPage) {
    Desk& d = *desk;
    const std::string title = "Detect Audio Stream on Page";
    d.in_dialog(title, "ctrl+alt+d", [&](wxDialog* dialog) {
        auto* address = test::children_of<wxTextCtrl>(dialog).at(0);
        auto* list = test::children_of<wxDataViewListCtrl>(dialog).at(0);
        wxButton* detect = button(dialog, "Detect");
        EXPECT_TRUE(reader_sees(title, {"dialog:" + title, "focus:text:Page URL", "control:table:Streams",
                                        "control:push button:Detect", "control:push button:Close"}));

        // A blank address does nothing.
        const std::string before = d.message();
        // The number of requests the origin has seen, used to prove that a blank address sends
        // none.
        const std::size_t asked = d.origin.targets().size();
        // An address of spaces only: Return must leave the message unchanged, speak nothing and
        // keep focus in the address box.
        address->SetValue("   ");
        keys("Return");
        EXPECT_EQ(d.message(), before);
        EXPECT_FALSE(d.heard("Looking for streams"));
        EXPECT_TRUE(test::has_focus(address));
        EXPECT_EQ(d.origin.targets().size(), asked) << "no request";

        address->SetValue(d.origin.url("/two.html"));
        const std::size_t mark = d.focus_mark();
        keys("Return");
        ASSERT_TRUE(run_until([&] { return d.message() == "2 streams found"; }, 20s)) << d.message();
        // The rows take the icy-name that each mount sends, not the page's addresses.
        EXPECT_EQ(test::column_texts(list, 0), (Texts{"test a.mp3", "test b.mp3"})) << "named by their icy-name";
        EXPECT_EQ(list->GetSelectedRow(), 0);
        EXPECT_TRUE(test::has_focus(list));
        EXPECT_TRUE(d.focus_on("test a.mp3", mark)) << ::testing::PrintToString(d.focus->focus_lines());

        keys("Down");
        // Moving the list cursor makes the stream the current station, with an id of "url:" plus
        // its address. Ctrl+D then adds that id to the favorites.
        ASSERT_TRUE(run_until([&] { return d.current() == "url:" + d.ice.url("/b.mp3"); }, 5s)) << *d.current();
        keys("ctrl+d");
        EXPECT_TRUE(run_until([&] { return Library::load(d.data).is_favorite("url:" + d.ice.url("/b.mp3")); }, 5s));

        struct Outcome {
            const char* page;
            const char* said;
        } outcomes[] = {{"/none.html", "No audio streams found on this page"}, {"/missing", "HTTP 404"}};
        for (const auto& o : outcomes) {
            address->SetValue(d.origin.url(o.page));
            test::press(detect);
            EXPECT_TRUE(run_until([&] { return d.message() == o.said; }, 20s)) << o.page << ": " << d.message();
            EXPECT_EQ(list->GetItemCount(), 0) << o.page;
        }

        // Of two quick presses, only the second's streams show, though the first answers last.
        address->SetValue(d.origin.url("/slow.html"));
        test::press(detect);
        address->SetValue(d.origin.url("/two.html"));
        test::press(detect);
        ASSERT_TRUE(run_until([&] { return d.message() == "2 streams found"; }, 20s)) << d.message();
        ASSERT_TRUE(run_until([&] { return d.app()->bridge.pending() == 0; }, 20s)) << "the slow page answered";
        run_for(300ms);
        EXPECT_EQ(test::column_texts(list, 0), (Texts{"test a.mp3", "test b.mp3"}));
        EXPECT_EQ(d.message(), "2 streams found");
    });
}

// ---------------------------------------------------------------- Add Custom Station

TEST_F(StationDialogs, AddCustomStation) {
    Desk& d = *desk;
    const std::string title = "Add Custom Station";
    const std::string address = d.ice.url("/a.mp3");
    d.in_dialog(title, "ctrl+n", [&](wxDialog* dialog) {
        auto* name = test::children_of<wxTextCtrl>(dialog).at(0);
        auto* url = test::children_of<wxTextCtrl>(dialog).at(1);
        auto* add_to = test::children_of<wxChoice>(dialog).at(0);
        EXPECT_TRUE(reader_sees(title, {"dialog:" + title, "focus:text:Name", "control:text:Stream URL",
                                        "control:push button:Name Automatically", "control:combo box:Add to",
                                        "control:push button:OK", "control:push button:Cancel"}));

        // An ftp address is rejected with a message, and the dialog stays open.
        url->SetValue("ftp://x");
        test::press(button(dialog, "OK"));
        EXPECT_EQ(d.message(), "Not a stream URL");
        EXPECT_TRUE(test::modal_titled(title)) << "the dialog stays";

        // The pasted text has a leading zero-width space and spaces on both sides. The box keeps
        // it as pasted, and the saved URL must come out trimmed.
        const std::string pasted = "\u200B " + address + " ";
        ASSERT_TRUE(clipboard::copy_text(pasted));
        url->Clear();
        url->SetFocus();
        keys("ctrl+v");
        EXPECT_EQ(url->GetValue().utf8_string(), pasted) << "the clipboard keys stay with the text box";

        test::press(button(dialog, "Name Automatically"));
        EXPECT_TRUE(run_until([&] { return name->GetValue() == "test a.mp3"; }, 15s)) << name->GetValue();
        EXPECT_TRUE(run_until([&] { return d.heard("test a.mp3"); }, 5s)) << "the name is said";

        // Destinations are listed as "collection / folder", so choosing "Evening / Late" files the
        // station in that folder.
        const int late = add_to->FindString("Evening / Late");
        ASSERT_NE(late, wxNOT_FOUND);
        add_to->SetSelection(late);
        test::press(button(dialog, "OK"));
        EXPECT_FALSE(test::modal_titled(title));
    });
    // The result is checked from the file on disk, not from the app's memory, so the save itself
    // is what is tested.
    const Library saved = Library::load(d.data);
    const Collection* evening = saved.collection("col:evening");
    ASSERT_TRUE(evening);
    ASSERT_EQ(evening->folders.at(0).stations.size(), 1U);
    const Station& added = evening->folders[0].stations[0];
    EXPECT_TRUE(added.id.starts_with("custom:")) << added.id;
    EXPECT_EQ(added.name, "test a.mp3");
    EXPECT_EQ(added.url, address) << "stored without the zero-width space and the spaces";
    EXPECT_TRUE(run_until([&] { return d.message() == "Added test a.mp3"; }, 5s)) << d.message();

    // Added to the list the main tree shows: the tree's cursor is on the new station after, and
    // nothing plays.
    {
        auto app = d.app();
        // Makes the main tree show the Custom Stations collection, so the next addition appears in
        // the tree the user sees.
        app->settings.main_list = std::string(custom_collection_id);
        app->rebuild_tree();
    }
    d.app()->stop(false);
    // The mark is taken before the addition, so only focus on the new row counts.
    const std::size_t mark = d.focus_mark();  // no row of that name before
    d.in_dialog(title, "ctrl+n", [&](wxDialog* dialog) {
        test::children_of<wxTextCtrl>(dialog).at(0)->SetValue("Fresh Station");
        test::children_of<wxTextCtrl>(dialog).at(1)->SetValue(address);
        test::press(button(dialog, "OK"));
    });
    test::focus_frame(d.program.frame);
    EXPECT_TRUE(d.focus_on("Fresh Station", mark)) << ::testing::PrintToString(d.focus->focus_lines());
    {
        auto app = d.app();
        // Both the tree's selection and the current station must be the new one, while the tuner
        // stays stopped.
        const auto selected = dial_tree::selected_station(app->main_window.tree, false, std::nullopt);
        EXPECT_EQ(selected ? selected->name : "", "Fresh Station");
        EXPECT_EQ(app->current_station ? app->current_station->name : "", "Fresh Station");
        EXPECT_FALSE(app->tuner->current()) << "nothing plays";
        // Puts the tree back to showing every collection for the later tests.
        app->settings.main_list.reset();
        app->rebuild_tree();
    }
}

TEST_F(StationDialogs, AddCustomStationCancelledAddsNothing) {
    Desk& d = *desk;
    const std::string title = "Add Custom Station";
    // The library file's bytes before the dialog, compared afterwards to prove Cancel wrote
    // nothing.
    const std::string before = file_text(d.data / "library.json");
    // Lets speech held back after the previous dialog arrive first, so the count taken next
    // excludes it.
    run_for(700ms);  // the words held after the last dialog come first
    const std::size_t said = d.program.said.size();
    const std::string message = d.message();
    d.in_dialog(title, "ctrl+n", [&](wxDialog* dialog) {
        test::children_of<wxTextCtrl>(dialog).at(0)->SetValue("Never Added");
        test::children_of<wxTextCtrl>(dialog).at(1)->SetValue(d.ice.url("/b.mp3"));
        test::press(button(dialog, "Cancel"));
        EXPECT_FALSE(test::modal_titled(title));
    });
    EXPECT_EQ(file_text(d.data / "library.json"), before) << "nothing written";
    for (const Collection& c : d.app()->library.collections)
        for (const Station& s : c.all_stations()) EXPECT_NE(s.name, "Never Added");
    run_for(700ms);  // past the hold after a dialog
    // A status of the station playing may still come; nothing tells of an addition.
    for (std::size_t i = said; i < d.program.said.size(); ++i) {
        EXPECT_FALSE(d.program.said[i].text.starts_with("Added")) << d.program.said[i].text;
        EXPECT_EQ(d.program.said[i].text.find("Never Added"), std::string::npos) << d.program.said[i].text;
    }
    EXPECT_EQ(d.message(), message);
}

// ---------------------------------------------------------------- Station Info

TEST_F(StationDialogs, StationInfo) {
    Desk& d = *desk;
    const std::string title = "Station Info";
    // The tune station plays c's mount, so the dialog can show the stream's own codec, sample rate
    // and channels.
    d.app()->play_station(d.tune);
    ASSERT_TRUE(run_until([&] { return d.reported(d.tune.id); }, 20s));
    d.in_dialog(title, "ctrl+alt+i", [&](wxDialog* dialog) {
        auto* text = test::children_of<wxTextCtrl>(dialog).at(0);
        const Texts lines = lines_of(text->GetValue());
        EXPECT_EQ(labels_of(lines), (Texts{"Name", "Info", "Slogan", "Call sign", "Genre", "Country", "Location",
                                           "Language", "Codec", "Bitrate", "Sample rate", "Channels", "Directory",
                                           "Homepage", "Stream URL"}));
        // The stored codec is AAC, but the line shows the playing stream's MP3, so the reported
        // value wins.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Codec: MP3"), lines.end()) << "the stream's codec";
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Sample rate: 44.1 kHz"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Channels: stereo"), lines.end());
        EXPECT_TRUE(reader_sees(title, {"dialog:" + title, "focus:text:Details", "control:push button:Close"}));

        // The reader's caret, moved by the user before the description lands, stays.
        keys("Down Down Down");
        const long caret = text->GetInsertionPoint();
        EXPECT_GT(caret, 0);
        const std::size_t said = d.program.said.size();
        const std::string message = d.message();
        // Waits for the late description to change the number of lines, which happens only when
        // the text is rebuilt.
        ASSERT_TRUE(run_until([&] { return lines_of(text->GetValue()).size() != lines.size(); }, 15s));
        // The stored bitrate goes with the stored details; one the stream reported stays.
        Texts refined{"Name: Tune FM",    "Info: Smooth jazz", "Slogan: Fresh", "Genre: Bebop",
                      "Location: Lyon",   "Language: French",  "Codec: MP3"};
        // Index 9 is the Bitrate line, by the label order checked above. A 64 kbps value came from
        // the stored details and goes with them; any other value came from the stream and stays.
        if (lines[9] != "Bitrate: 64 kbps") refined.push_back(lines[9]);
        for (const std::string& line : Texts{"Sample rate: 44.1 kHz", "Channels: stereo", "Directory: TuneIn",
                                             "Homepage: http://fresh.example/", "Stream URL: " + d.tune.url})
            refined.push_back(line);
        EXPECT_EQ(lines_of(text->GetValue()), refined) << "the fields the description lacks are gone";
        EXPECT_EQ(text->GetInsertionPoint(), caret);
        EXPECT_TRUE(reader_sees(title, {"caret:" + std::to_string(caret)}));
        EXPECT_EQ(d.program.said.size(), said) << "nothing is said";
        EXPECT_EQ(d.message(), message);
    });

    // A station that is not playing.
    d.app()->current_station = d.alpha;
    d.in_dialog(title, "ctrl+alt+i", [&](wxDialog* dialog) {
        const Texts lines = lines_of(test::children_of<wxTextCtrl>(dialog).at(0)->GetValue());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sample rate: Known while the station plays") +
                      std::count(lines.begin(), lines.end(), "Channels: Known while the station plays"),
                  2);
    });
}

// ---------------------------------------------------------------- Edit Station

TEST_F(StationDialogs, EditStation) {
    Desk& d = *desk;
    const std::string title = "Edit Station";
    const std::string id = d.bass.id;
    {
        auto app = d.app();
        // Turns on a global bass boost before playing the 60 Hz station. The boosted level is the
        // reference for the checks below.
        EqSettings eq = app->settings.eq;
        eq.enabled = true;
        eq.apply_preset(EqPreset::BassBoost);
        app->set_global_eq(eq);
        app->play_station(d.bass);
    }
    ASSERT_TRUE(d.wait_tone(bass_hz));
    const double boosted = d.sound().rms;

    d.in_dialog(title, "ctrl+alt+e", [&](wxDialog* dialog) {
        EXPECT_TRUE(reader_sees(title, {"dialog:" + title, "focus:text:Name", "control:text:Info",
                                        "control:text:Stream URL", "control:push button:Name Automatically",
                                        "control:text:Buffer Minutes (blank is global)", "control:combo box:Equalizer",
                                        "control:combo box:Equalizer Preset", "control:push button:OK"}));
        // The third choice control is the station's own equalizer. Switching it off must lower the
        // level below 70% of the boosted rms while the dialog is still open.
        auto* eq = test::children_of<wxChoice>(dialog).at(2);
        test::choose(eq, dialogs::custom_station::choice_off);
        run_for(300ms);
        EXPECT_LT(d.sound().rms, boosted * 0.7) << "the station's equalizer is off at once";
        test::press(button(dialog, "Cancel"));
    });
    run_for(300ms);
    // Cancel undoes the live change, so the level returns to above 85% of the boosted rms.
    EXPECT_GT(d.sound().rms, boosted * 0.85) << "Cancel brings the boost back";

    const auto settings_file = d.data / "settings.json";
    d.in_dialog(title, "ctrl+alt+e", [&](wxDialog* dialog) {
        // The fifth text box holds the metadata offset. -31 is refused with offset_message, and
        // neither the dialog closes nor settings.json changes.
        auto* offset = test::children_of<wxTextCtrl>(dialog).at(4);
        const std::string before = file_text(settings_file);
        offset->SetValue("-31");
        test::press(button(dialog, "OK"));
        EXPECT_EQ(d.message(), dialogs::custom_station::offset_message);
        EXPECT_TRUE(test::modal_titled(title));
        EXPECT_EQ(file_text(settings_file), before) << "nothing written";
        // "+5" is accepted and stored as 5 in the station's override, and the box shows it back as
        // "5".
        offset->SetValue("+5");
        test::press(button(dialog, "OK"));
    });
    {
        const auto overrides = Settings::load(d.data).station_overrides;
        ASSERT_TRUE(overrides.contains(id));
        EXPECT_EQ(overrides.at(id).metadata_offset_seconds, 5);
    }
    d.in_dialog(title, "ctrl+alt+e", [&](wxDialog* dialog) {
        auto* offset = test::children_of<wxTextCtrl>(dialog).at(4);
        EXPECT_EQ(offset->GetValue(), "5");
        // Clearing the only field that was set leaves the override empty, and an empty override is
        // dropped from settings.json entirely.
        offset->SetValue("");
        test::press(button(dialog, "OK"));
    });
    EXPECT_FALSE(Settings::load(d.data).station_overrides.contains(id)) << "every field blank: no entry";
    EXPECT_TRUE(run_until([&] { return d.message() == "Saved Bass Line"; }, 5s)) << d.message();
}

// A station filed in several places is one station: the new name reaches every copy.
TEST_F(StationDialogs, EditStationRenamesEveryCopy) {
    Desk& d = *desk;
    const std::string title = "Edit Station";
    {
        auto app = d.app();
        // Files the same bass station in Evening / Late and in Favorites, in addition to Custom
        // Stations, then saves. The rename must reach all three copies by id.
        app->library.collection("col:evening")->folders.at(0).stations.push_back(d.bass);
        app->library.favorites.push_back(d.bass);
        app->save_library();
        app->current_station = d.bass;
    }
    d.in_dialog(title, "ctrl+alt+e", [&](wxDialog* dialog) {
        auto* name = test::children_of<wxTextCtrl>(dialog).at(0);
        EXPECT_EQ(name->GetValue(), "Bass Line");
        name->SetValue("Deep Bass");
        test::press(button(dialog, "OK"));
    });
    const Library saved = Library::load(d.data);
    Texts names;
    // Collects the name of every copy whose id matches bass, across all collections and the
    // favorites.
    auto note = [&](const std::vector<Station>& stations) {
        for (const Station& s : stations)
            if (s.id == d.bass.id) names.push_back(s.name);
    };
    for (const Collection& c : saved.collections) note(c.all_stations());
    note(saved.all_favorites());
    EXPECT_EQ(names, (Texts{"Deep Bass", "Deep Bass", "Deep Bass"})) << "Custom Stations, Evening / Late, Favorites";
    EXPECT_TRUE(run_until([&] { return d.message() == "Saved Deep Bass"; }, 5s)) << d.message();
}

// The playing station renamed: what plays is said, titled and recorded under its new name from
// then on: "now playing" (its global hotkey), the window title and a recording started after.
TEST_F(StationDialogs, EditStationRenamesThePlayingStation) {
    Desk& d = *desk;
    const std::string title = "Edit Station";
    const auto rec = d.dir / "renamed";
    {
        auto app = d.app();
        // Recordings go to a directory of this test's own, so the saved file's parent can be
        // checked exactly.
        app->settings.recording.dir = rec.string();
        app->play_station(d.b);
    }
    ASSERT_TRUE(d.wait_tone(b_hz));
    // The window title carries the playing station's name, and after the rename it must carry the
    // new one.
    ASSERT_TRUE(run_until([&] { return d.program.frame->GetTitle().StartsWith("Sundermere - Bravo"); }, 10s))
        << d.program.frame->GetTitle();

    d.in_dialog(title, "ctrl+alt+e", [&](wxDialog* dialog) {
        auto* name = test::children_of<wxTextCtrl>(dialog).at(0);
        EXPECT_EQ(name->GetValue(), "Bravo");
        name->SetValue("Bravo Night");
        test::press(button(dialog, "OK"));
    });
    ASSERT_TRUE(run_until([&] { return d.message() == "Saved Bravo Night"; }, 5s)) << d.message();
    // The rename is applied in place; the tuner keeps the same station id playing.
    EXPECT_EQ(d.playing(), d.b.id) << "the rename does not retune";

    EXPECT_TRUE(run_until([&] { return d.program.frame->GetTitle().StartsWith("Sundermere - Bravo Night"); }, 10s))
        << d.program.frame->GetTitle();

    const std::size_t before = d.program.said.size();
    test::focus_frame(d.program.frame);
    // The now-playing hotkey must speak the new name.
    keys("ctrl+alt+shift+n");
    EXPECT_TRUE(run_until(
        [&] {
            return std::any_of(d.program.said.begin() + static_cast<std::ptrdiff_t>(before), d.program.said.end(),
                               [](const auto& s) { return s.text.starts_with("Bravo Night"); });
        },
        10s))
        << d.message();

    // A first Record action starts recording, and a second one a second later stops it. The saved
    // path is read from the message that follows.
    d.app()->dispatch(Action(ActionKind::Record));
    EXPECT_EQ(d.message(), "Recording started");
    run_for(1s);
    d.app()->dispatch(Action(ActionKind::Record));
    // Said once the writer has completed the file.
    ASSERT_TRUE(run_until([&] { return d.message().starts_with("Recording saved to "); }, 10s)) << d.message();
    const std::filesystem::path file(d.message().substr(std::string("Recording saved to ").size()));
    EXPECT_EQ(file.parent_path(), rec);
    // The file name begins with the new station name followed by a space.
    EXPECT_TRUE(file.filename().string().starts_with("Bravo Night ")) << file;
}

}  // namespace
}  // namespace sm
