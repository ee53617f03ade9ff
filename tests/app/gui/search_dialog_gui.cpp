// The Search dialog in the real program under Xvfb, against a loopback Radio Browser and
// iHeartRadio (one server, every request logged, answers held or delayed) whose stations point at
// an icecast2 tone mount: Ctrl+F opens it on Name with the choices fetched once, Enter in Name
// lists the merged stations and focuses the first, Enter there plays it, the favorites button
// follows the selection, a stalled directory leaves the window working, only the newest of two
// searches shows, and a reply after Escape says nothing.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/dialogs/search.hpp"
#include "app/shell/speech.hpp"
#include "app/start.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/routed_server.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Last: X11's macros (Success, None) break the HTTP server's header.
#include "tests/support/desktop.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;
using Texts = std::vector<std::string>;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

constexpr int tone_hz = 700;
// Each directory's share of a search; the real 8 s is the session's own test. Far longer than a
// busy machine takes for the keys a check presses while a stalled search waits.
constexpr auto deadline = 6s;

const std::string top = "?limit=200&order=stationcount&reverse=true&hidebroken=true";
const Texts facet_targets = {"/json/tags" + top, "/json/countries" + top, "/json/languages" + top};

std::string rb_search(const std::string& name) {
    return "/json/stations/search?name=" + name + "&order=clickcount&reverse=true&limit=100&hidebroken=true";
}
std::string rb_search_tag(const std::string& tag) {
    return "/json/stations/search?tag=" + tag + "&order=clickcount&reverse=true&limit=100&hidebroken=true";
}
std::string iheart_search(const std::string& name) {
    return "/api/v3/search/all?keywords=" + name +
           "&maxRows=50&station=true&artist=false&album=false&track=false&playlist=false&podcast=false";
}

wxDialog* search_dialog() {
    for (wxWindow* w : wxTopLevelWindows) {
        auto* d = dynamic_cast<wxDialog*>(w);
        if (d && d->GetTitle() == "Search" && d->IsModal()) return d;
    }
    return nullptr;
}

Texts entries(const wxComboBox* box) {
    Texts out;
    for (unsigned i = 0; i < box->GetCount(); ++i) out.push_back(box->GetString(i).utf8_string());
    return out;
}

struct SearchDialog : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<test::pulse::Server> pulse;
    test::Icecast ice;
    test::RoutedServer server;
    SharedApp cell;
    wxWeakRef<wxFrame> frame;
    Texts said;
    sources::SearchTimings saved_timings = dialogs::search::timings();

    void SetUp() override {
        test::clear_proxy_env();
        pulse = test::pulse::Server::start();
        ASSERT_TRUE(pulse);
        ASSERT_TRUE(ice.start({.tones = {}, .mounts = {{test::Tone::Mp3, "/tone.mp3", {.frequency = tone_hz}}}}));
        const std::string tone_url = ice.url("/tone.mp3");

        server.answer(facet_targets[0], R"([{"name":"jazz","stationcount":9},{"name":"rock","stationcount":4}])");
        server.answer(facet_targets[1], R"([{"name":"Germany","stationcount":9}])");
        server.answer(facet_targets[2], R"([{"name":"english","stationcount":9}])");
        // Radio Browser's two stations, then iHeartRadio's two, the first of which repeats
        // Radio Browser's first stream address.
        server.answer(rb_search("tone"), R"([
 {"stationuuid":"u1","name":"Tone One","url_resolved":")" + tone_url + R"("},
 {"stationuuid":"u2","name":"Tone Two","url_resolved":"http://127.0.0.1:9/two"}])");
        server.answer(iheart_search("tone"), R"({"results":{"stations":[{"id":7},{"id":8}]}})");
        server.answer("/api/v2/content/liveStations?id=7,8&limit=2", R"({"hits":[
 {"id":7,"name":"Tone Heart","streams":{"shoutcast_stream":")" + tone_url + R"("}},
 {"id":8,"name":"Tone Heart Two","streams":{"shoutcast_stream":"http://127.0.0.1:9/eight"}}]})");

        const auto run = dir / "run";
        ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        std::filesystem::create_directories(dir / "data");
        Settings s;
        s.play_on_move = false;
        s.announce_actions = true;
        ASSERT_TRUE(s.save(dir / "data"));
        speech::set_deliver([this](const wxWeakRef<wxWindow>&, std::string_view text, std::uint8_t) {
            said.emplace_back(text);
        });
        dialogs::search::timings().deadline = deadline;

        AppPorts ports;
        ports.data_dir = dir / "data";
        ports.endpoints = test::endpoints_at(server.base() + "/");
        cell = main::start(ports);
        ASSERT_TRUE(cell);
        frame = app()->main_window.frame;
    }
    void TearDown() override {
        dialogs::search::timings() = saved_timings;
        if (frame) frame->Close(true);
        run_until([&] { return !frame; }, 5s);
        cell.reset();
        speech::set_deliver({});
    }

    AppCell::Borrow app() { return *cell->take(); }

    // Opens the dialog with Ctrl+F and runs `steps` inside its modal loop, with the dialog
    // holding the keyboard; Escape closes it after them unless they did. The steps may pump
    // events but must end the dialog only by `escape`: a modal loop ended from a loop nested
    // inside it would never return.
    void in_dialog(const std::function<void(wxDialog*)>& steps) {
        bool ran = false;
        // The key's modal loop starts inside this test's own pumping: the steps run from a timer.
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxDialog* d = search_dialog();
            if (!d || ran) return;
            ran = true;
            poll.Stop();
            test::focus_frame(d);
            steps(d);
            if (search_dialog()) test::escape(d);
        });
        poll.Start(50);
        // With no window manager the keyboard goes nowhere once a dialog closed.
        test::focus_frame(frame);
        keys("ctrl+f");
        ASSERT_TRUE(run_until([&] { return ran && !search_dialog(); }, 60s));
    }

    // Chords apart by spaces, pressed in turn.
    static void keys(const std::string& chords) { test::keys(chords); }
    static void type(const std::string& text) {
        test::xdotool({"type", "--delay", "40", text});
        test::handle_sent_events();
        run_for(200ms);
    }

    static wxTextCtrl* name_box(wxDialog* d) { return test::children_of<wxTextCtrl>(d).at(0); }
    static wxComboBox* combo(wxDialog* d, std::size_t i) { return test::children_of<wxComboBox>(d).at(i); }
    static wxDataViewListCtrl* results(wxDialog* d) { return test::children_of<wxDataViewListCtrl>(d).at(0); }
    static wxButton* button(wxDialog* d, const std::string& label) {
        for (wxButton* b : test::children_of<wxButton>(d))
            if (b->GetLabel().utf8_string() == label) return b;
        return nullptr;
    }
    std::size_t facet_requests() {
        auto seen = server.seen();
        return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](const std::string& t) {
            return std::find(facet_targets.begin(), facet_targets.end(), t) != facet_targets.end();
        }));
    }
    bool asked(const std::string& target) {
        auto seen = server.seen();
        return std::find(seen.begin(), seen.end(), target) != seen.end();
    }
    std::string message() { return app()->message_text; }
    bool heard(const std::string& text) const { return std::find(said.begin(), said.end(), text) != said.end(); }
    std::optional<std::string> playing() {
        auto a = app();
        return a->tuner->current() ? std::optional(a->tuner->current()->id) : std::nullopt;
    }
    std::optional<std::string> current() {
        auto a = app();
        return a->current_station ? std::optional(a->current_station->id) : std::nullopt;
    }
    double tone() {
        static int n = 0;
        auto capture = test::pulse::Capture::start("radio_48k", 48000, pulse->dir() / ("cap" + std::to_string(++n)));
        if (!capture) return 0;
        run_for(1200ms);
        return test::pulse::analyse(capture->finish(), 48000).frequency;
    }
};

TEST_F(SearchDialog, CtrlFOpensOnNameWithTheChoicesFetchedOnce) {
    test::FocusListener focus;
    ASSERT_TRUE(focus.started());
    ASSERT_TRUE(run_until([&] { return focus.saw("ready"); }, 20s)) << focus.errors;
    // The main window's station, still the current one while no result is selected.
    app()->current_station = Station{.id = "main:x", .name = "Main", .url = "http://127.0.0.1:9/x"};
    in_dialog([&](wxDialog* d) {
        test::press(button(d, "&Add to Favorites"));
        EXPECT_FALSE(app()->library.is_favorite("main:x")) << "the button acts on a result only";
        EXPECT_TRUE(run_until([&] { return focus.saw("focus:Name"); }, 10s))
            << "the reader is on Name: " << ::testing::PrintToString(focus.focus_lines()) << focus.errors;
        EXPECT_EQ(wxWindow::FindFocus(), name_box(d));
        ASSERT_TRUE(run_until([&] { return combo(d, 2)->GetCount() > 1; }, 10s));
        EXPECT_EQ(entries(combo(d, 0)), (Texts{"Any", "jazz", "rock"}));
        EXPECT_EQ(entries(combo(d, 1)), (Texts{"Any", "Germany"}));
        EXPECT_EQ(entries(combo(d, 2)), (Texts{"Any", "english"}));
        EXPECT_EQ(combo(d, 0)->GetValue(), "") << "filling leaves what a box shows";
        // The dialog's own chord takes the focus back to Name.
        keys("Tab");
        EXPECT_TRUE(run_until([&] { return focus.saw("focus:Genre"); }, 10s))
            << "Genre is named by its label: " << ::testing::PrintToString(focus.focus_lines());
        // Enter in a combo box searches too, with what was typed there as the genre.
        EXPECT_TRUE(run_until([&] { return test::has_focus(combo(d, 0)); }, 5s));
        type("jazz");
        keys("Return");
        EXPECT_TRUE(run_until([&] { return asked(rb_search_tag("jazz")); }, 5s))
            << ::testing::PrintToString(server.seen()) << ::testing::PrintToString(focus.focus_lines());
        keys("ctrl+f");
        EXPECT_TRUE(run_until([&] { return wxWindow::FindFocus() == name_box(d); }, 5s));
        EXPECT_TRUE(search_dialog()) << "Ctrl+F inside does not reopen it";
    });
    EXPECT_EQ(facet_requests(), 3u);
    EXPECT_TRUE(app()->facet_cache);

    in_dialog([&](wxDialog* d) {
        EXPECT_EQ(entries(combo(d, 0)), (Texts{"Any", "jazz", "rock"})) << "filled at once from the cache";
        EXPECT_EQ(entries(combo(d, 2)), (Texts{"Any", "english"}));
    });
    EXPECT_EQ(facet_requests(), 3u) << "a second opening sends no facet request";
}

// Each choice box is one Tab stop whatever part of it takes the focus: Alt+Down opens its list,
// Escape closes the list and leaves the dialog open, and Enter searches from it as from Name.
TEST_F(SearchDialog, AltDownOpensEachBoxsListAndEnterInItSearches) {
    test::FocusListener focus;
    ASSERT_TRUE(run_until([&] { return focus.saw("ready"); }, 20s)) << focus.errors;
    const Texts boxes = {"Genre", "Country", "Language"};
    const auto searches = [&] {
        auto seen = server.seen();
        return std::count(seen.begin(), seen.end(), rb_search("tone"));
    };
    in_dialog([&](wxDialog* d) {
        type("tone");
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            SCOPED_TRACE(boxes[i]);
            wxComboBox* box = combo(d, i);
            // Bound for the dialog's life: the counts outlive it.
            auto opened = std::make_shared<int>(0);
            auto closed = std::make_shared<int>(0);
            box->Bind(wxEVT_COMBOBOX_DROPDOWN, [opened](wxCommandEvent&) { ++*opened; });
            box->Bind(wxEVT_COMBOBOX_CLOSEUP, [closed](wxCommandEvent&) { ++*closed; });
            const std::size_t mark = focus.focus_lines().size();
            for (std::size_t n = 0; n <= i; ++n) keys("Tab");
            ASSERT_TRUE(run_until(
                [&] {
                    auto lines = focus.focus_lines();
                    return std::find(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(), boxes[i]) !=
                           lines.end();
                },
                10s))
                << ::testing::PrintToString(focus.focus_lines());
            keys("alt+Down");
            EXPECT_TRUE(run_until([&] { return *opened == 1; }, 5s)) << "Alt+Down opens the list";
            keys("Escape");
            EXPECT_TRUE(run_until([&] { return *closed == 1; }, 5s)) << "Escape closes it";
            run_for(300ms);
            ASSERT_TRUE(search_dialog()) << "and leaves the dialog open";
            const auto before = searches();
            keys("Return");
            EXPECT_TRUE(run_until([&] { return searches() > before; }, 5s)) << "Enter searches";
            EXPECT_EQ(*opened, 1) << "Enter does not open the list";
            // The results take the keyboard when they show.
            ASSERT_TRUE(run_until([&] { return test::has_focus(results(d)); }, 10s));
            // Back to Name for the next box.
            keys("ctrl+f");
            ASSERT_TRUE(run_until([&] { return wxWindow::FindFocus() == name_box(d); }, 5s));
        }
    });
}

TEST_F(SearchDialog, EnterInNameListsTheMergedStationsAndEnterOnOnePlaysIt) {
    test::FocusListener focus;
    ASSERT_TRUE(run_until([&] { return focus.saw("ready"); }, 20s)) << focus.errors;
    in_dialog([&](wxDialog* d) {
        type("tone");
        keys("Return");
        EXPECT_TRUE(run_until([&] { return heard("Searching"); }, 5s));
        auto* list = results(d);
        ASSERT_TRUE(run_until([&] { return list->GetItemCount() > 0; }, 10s)) << message();
        // Radio Browser first; iHeartRadio's station on Tone One's stream address is left out.
        EXPECT_EQ(test::column_texts(list, 0), (Texts{"Tone One", "Tone Two", "Tone Heart Two"}));
        EXPECT_EQ(test::column_texts(list, 2), (Texts{"Radio Browser", "Radio Browser", "iHeartRadio"}));
        EXPECT_TRUE(asked(rb_search("tone")) && asked(iheart_search("tone")));
        EXPECT_EQ(list->GetSelectedRow(), 0);
        EXPECT_TRUE(test::has_focus(list)) << "the keyboard moved to the results";
        EXPECT_EQ(message(), "") << "the status line cleared; the count is not said";
        EXPECT_TRUE(run_until([&] { return focus.saw("focus:Tone One"); }, 10s))
            << ::testing::PrintToString(focus.focus_lines());
        EXPECT_EQ(current(), "rb:u1") << "the first result is the current station";
        EXPECT_EQ(playing(), std::nullopt) << "without play_on_move it does not play";

        // The favorites button acts on the selected result and follows the selection.
        wxButton* fav = button(d, "&Add to Favorites");
        ASSERT_TRUE(fav);
        test::press(fav);
        EXPECT_TRUE(app()->library.is_favorite("rb:u1"));
        EXPECT_EQ(fav->GetLabel(), "Re&move from Favorites");
        keys("Down");
        EXPECT_EQ(list->GetSelectedRow(), 1);
        EXPECT_EQ(fav->GetLabel(), "&Add to Favorites");
        keys("Up");
        EXPECT_EQ(fav->GetLabel(), "Re&move from Favorites");

        keys("Return");
        EXPECT_TRUE(run_until([&] { return playing() == "rb:u1"; }, 10s));
        EXPECT_TRUE(run_until([&] { return std::abs(tone() - tone_hz) < 10; }, 20s)) << "its tone on the sink";
        EXPECT_TRUE(search_dialog()) << "close_lists_when_playing is off";
    });
    EXPECT_TRUE(app()->library.is_favorite("rb:u1"));
}

// With no directory answering, stalled or refused, the dialog says the search failed and why:
// "No results" would tell the listener there are no such stations.
TEST_F(SearchDialog, AStalledDirectoryLeavesTheWindowWorkingAndNoAnswerIsAFailure) {
    server.hold(rb_search("stall"));
    test::FocusListener focus;
    ASSERT_TRUE(run_until([&] { return focus.saw("ready"); }, 20s)) << focus.errors;
    const std::string timed_out = "Search failed: Timed out";  // Radio Browser's, the first directory
    in_dialog([&](wxDialog* d) {
        type("stall");
        const auto pressed = std::chrono::steady_clock::now();  // the search starts after this
        keys("Return");
        ASSERT_TRUE(run_until([&] { return asked(rb_search("stall")); }, deadline));
        type(" on");
        EXPECT_EQ(name_box(d)->GetValue(), "stall on") << "typing reaches Name while the search waits";
        keys("Tab");
        EXPECT_TRUE(run_until([&] { return focus.saw("focus:Genre"); }, 5s))
            << ::testing::PrintToString(focus.focus_lines());
        EXPECT_EQ(message(), "Searching") << "all that while";
        ASSERT_TRUE(run_until([&] { return message() == timed_out; }, deadline + 30s)) << message();
        const auto took = std::chrono::steady_clock::now() - pressed;
        EXPECT_GE(took, deadline - 300ms) << "it waited for the stalled directory";
        EXPECT_LT(took, deadline + 20s);
        EXPECT_EQ(results(d)->GetItemCount(), 0);
        EXPECT_TRUE(run_until([&] { return heard(timed_out); }, 5s));
    });

    // Every directory refusing the connection.
    {
        auto a = app();
        a->sources = Sources::create(a->engine->context().client, test::endpoints_at("http://127.0.0.1:9/"));
    }
    in_dialog([&](wxDialog* d) {
        type("tone");
        keys("Return");
        ASSERT_TRUE(run_until([&] { return message() == "Search failed: Unreachable"; }, 10s)) << message();
        EXPECT_EQ(results(d)->GetItemCount(), 0);
        EXPECT_TRUE(run_until([&] { return heard("Search failed: Unreachable"); }, 5s));
        EXPECT_FALSE(heard("No results"));
    });
}

TEST_F(SearchDialog, OnlyTheSecondOfTwoQuickSearchesShows) {
    app()->settings.play_on_move = true;
    // Long enough for the second search to be typed before the first one's answer lands.
    server.answer(rb_search("tardy"), R"([{"stationuuid":"s1","name":"Tardy","url_resolved":"http://127.0.0.1:9/s"}])");
    server.delay(rb_search("tardy"), 4s);
    in_dialog([&](wxDialog* d) {
        type("tardy");
        keys("Return");
        keys("BackSpace BackSpace BackSpace BackSpace BackSpace");
        type("tone");
        keys("Return");
        EXPECT_EQ(name_box(d)->GetValue(), "tone");
        auto* list = results(d);
        ASSERT_TRUE(run_until([&] { return list->GetItemCount() > 0; }, 10s));
        EXPECT_EQ(test::column_texts(list, 0), (Texts{"Tone One", "Tone Two", "Tone Heart Two"}));
        EXPECT_EQ(current(), "rb:u1");
        EXPECT_EQ(playing(), std::nullopt) << "the list chose the first result, not the listener: even with "
                                              "play_on_move it does not play";
        // The slow reply lands and changes nothing.
        ASSERT_TRUE(run_until([&] { return app()->bridge.pending() == 0; }, 10s));
        run_for(300ms);
        EXPECT_EQ(test::column_texts(list, 0), (Texts{"Tone One", "Tone Two", "Tone Heart Two"}));
        EXPECT_EQ(current(), "rb:u1");
        // The listener's own move plays.
        keys("Down");
        EXPECT_TRUE(run_until([&] { return playing() == "rb:u2"; }, 5s)) << playing().value_or("nothing");
    });
    EXPECT_EQ(std::count(said.begin(), said.end(), "Searching"), 2);
}

TEST_F(SearchDialog, AReplyAfterEscapeIsNeitherShownNorSaid) {
    server.delay(rb_search("tone"), 3s);
    std::size_t said_at_close = 0;
    in_dialog([&](wxDialog* d) {
        type("tone");
        keys("Return");
        ASSERT_TRUE(run_until([&] { return asked(rb_search("tone")); }, 5s));
        test::escape(d);
        EXPECT_FALSE(search_dialog());
        said_at_close = said.size();
    });
    ASSERT_EQ(app()->bridge.pending(), 1u) << "the search is still under way";
    ASSERT_TRUE(run_until([&] { return app()->bridge.pending() == 0; }, 10s));
    run_for(300ms);
    EXPECT_EQ(message(), "Searching");
    EXPECT_EQ(Texts(said.begin() + static_cast<std::ptrdiff_t>(said_at_close), said.end()), Texts{});
    EXPECT_NE(current(), "rb:u1");
    EXPECT_EQ(playing(), std::nullopt);
}

}  // namespace
}  // namespace sm
