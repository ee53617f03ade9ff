// Play on move on the real application object, under Xvfb with PulseAudio's null sink and
// icecast2: typed initials move a station list and what the sink plays follows each move;
// removing the playing row of the station tree plays the row that takes its place.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/main_window/library_commands.hpp"
#include "app/main_window/station_list.hpp"
#include "tests/support/desktop.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/wx_env.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;
using test::st;

// Registering the wx environment in a namespace-scope initialiser makes it run before any test in
// this binary; the pointer is never read.
const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// These are the pitches of the two icecast mounts, so wait_tone can tell from the sink alone which
// station URL is sounding.
constexpr int low_hz = 500, high_hz = 900;

// The app lives in a shared cell, and the timer, the list's handlers and playing() each borrow it
// through take() in turn; ice, dir and wait_tone come from SoundPeers.
struct ListSound : ::testing::Test, test::SoundPeers {
    SharedApp cell;
    wxFrame* frame = nullptr;
    std::unique_ptr<wxTimer> tick;

    void SetUp() override {
        // There are no plain tones, only two mp3 mounts. If the peers fail to start, the ASSERT
        // leaves SetUp and the test body does not run.
        ASSERT_TRUE(start_peers({.tones = {},
                                 .mounts = {{test::Tone::Mp3, "/low.mp3", {.frequency = low_hz}},
                                            {test::Tone::Mp3, "/high.mp3", {.frequency = high_hz}}}}));
        AppPorts ports;
        ports.data_dir = dir / "data";
        std::filesystem::create_directories(*ports.data_dir);
        auto made = App::create(MainWindow{}, std::move(ports));
        ASSERT_TRUE(made) << made.error().fmt();
        (*made)->settings.play_on_move = true;
        cell = std::make_shared<AppCell>(std::move(*made));
        tick = std::make_unique<wxTimer>();
        // The tick runs only when take() yields the app, so a beat is skipped while another borrow
        // is held.
        tick->Bind(wxEVT_TIMER, [c = cell](wxTimerEvent&) {
            if (auto a = c->take()) (*a)->tick();
        });
        tick->Start(50);
    }
    // The timer stops first so no tick lands during teardown. run_for lets the frame's pending
    // destruction run before the app is released.
    void TearDown() override {
        if (tick) tick->Stop();
        if (frame) frame->Destroy();
        run_for(50ms);
        cell.reset();
    }

    // This gives the id of the tuner's current station, or nullopt when nothing is current.
    std::optional<std::string> playing() {
        auto a = *cell->take();
        return a->tuner->current() ? std::optional(a->tuner->current()->id) : std::nullopt;
    }
};

TEST_F(ListSound, TypedInitialsMoveAndTheSinkFollows) {
    frame = new wxFrame(nullptr, wxID_ANY, "Results", wxDefaultPosition, wxSize(600, 300));
    // The list sits on a bare frame; no main-window tree is involved here.
    StationList list(frame, "&Results");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list.label());
    sizer->Add(list.list(), 1, wxEXPAND);
    frame->SetSizer(sizer);
    list.bind(list_shell(cell), {});
    const std::string low = ice.url("/low.mp3"), high = ice.url("/high.mp3");
    // Jazz and r2 play the high mount, r1 and pop the low one, so every move below changes the
    // pitch. Row 0 starts selected.
    list.set_stations({st("jazz", "Jazz", high), st("r1", "rock one", low), st("pop", "Pop", low),
                       st("r2", "Rock two", high)},
                      0);
    frame->Show();
    test::focus_frame(frame);
    list.list()->SetFocus();
    ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(list.list()->GtkGetTreeView()); }, 5s));
    EXPECT_FALSE(playing()) << "filling plays nothing";

    // This fires the selection handling for row 0 directly. Jazz then plays the high tone.
    list.on_selection();
    EXPECT_TRUE(wait_tone(high_hz)) << "the first row plays";

    // The first "r" goes from Jazz to the next name starting with r, "rock one" at row 1, which
    // plays low.
    test::xdotool({"key", "--clearmodifiers", "r"});
    ASSERT_TRUE(run_until([&] { return list.selected_row() == 1U; }, 10s));
    EXPECT_EQ(playing(), "r1");
    EXPECT_TRUE(wait_tone(low_hz));

    // A second "r" goes on from row 1, skips Pop, and lands on "Rock two" at row 3, which plays
    // high.
    test::xdotool({"key", "--clearmodifiers", "r"});
    ASSERT_TRUE(run_until([&] { return list.selected_row() == 3U; }, 10s)) << "the second station with r";
    EXPECT_EQ(playing(), "r2");
    EXPECT_TRUE(wait_tone(high_hz));
}

TEST_F(ListSound, RemovingThePlayingRowOfTheTreePlaysTheNext) {
    frame = new wxFrame(nullptr, wxID_ANY, "Tree", wxDefaultPosition, wxSize(400, 400));
    {
        // The borrow is scoped so it is released before the event loop runs. The tick and
        // playing() need the app free.
        auto a = *cell->take();
        const std::string low = ice.url("/low.mp3"), high = ice.url("/high.mp3");
        // Low comes first and high second, so deleting row 0 brings the high station into row 0.
        a->library.collections.push_back(
            Collection{"col:s", "Sounds", {st("low", "Low", low), st("high", "High", high)}, {}});
        a->settings.main_list = "col:s";
        a->main_window.frame = frame;
        a->main_window.tree = DialTree::create(frame, "Stations");
        a->main_window.tree.bind({.on_key = [c = cell](wxKeyEvent& e) { on_main_tree_key(c, e); }});
        a->rebuild_tree();
        dial_tree::select_row(a->main_window.tree, 0, false);
        a->play_station_at(a->main_window.tree.state->stations, 0);
    }
    wxDataViewCtrl* tree = (*cell->take())->main_window.tree.tree;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tree, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    test::focus_frame(frame);
    tree->SetFocus();
    ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(tree->GtkGetTreeView()); }, 5s));
    EXPECT_TRUE(wait_tone(low_hz));

    // The question is answered Yes as soon as it shows.
    wxTimer answer;
    // Every 20 ms, any modal dialog on screen is ended with Yes, so the delete confirmation does
    // not block the test.
    answer.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal() && d->IsShownOnScreen())
                d->EndModal(wxID_YES);
    });
    answer.Start(20);
    test::xdotool({"key", "--clearmodifiers", "Delete"});
    // The Delete key goes through on_main_tree_key. Once the low row is gone, "high" takes row 0
    // and should play.
    ASSERT_TRUE(run_until([&] { return playing() == "high"; }, 5s)) << "the row that took its place plays";
    EXPECT_TRUE(wait_tone(high_hz));
    // Reloading from disk shows the deletion was written: one of the two stations is left.
    EXPECT_EQ(Library::load(dir / "data").collection("col:s")->stations.size(), 1U);
}

}  // namespace
}  // namespace sm
