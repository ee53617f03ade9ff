// The Browse dialog in the real program under Xvfb: Ctrl+G in the main window opens it, a
// Radio Browser country (a loopback server whose stations point at an icecast2 tone mount) is
// listed, moving onto a station sounds its tone on PulseAudio's null sink with its neighbours
// warming, Enter plays it as the Play command does, and closing keeps the playing station's
// stream alone while the tone goes on.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/dialogs/browse_tree.hpp"
#include "app/controls/tree_cursor.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/routed_server.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/wx_env.hpp"

#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdlib>
#include <string>

// Last: X11 defines names that the headers above use.
#include "tests/support/program.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_until;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

constexpr int tone_hz = 700;

wxDialog* browse_dialog() { return test::modal_titled("Browse"); }

// The child of the item whose text is `label`, once the tree shows it.
wxDataViewItem child(wxDataViewCtrl* tree, const wxDataViewItem& parent, const std::string& label) {
    wxDataViewItem found;
    run_until([&] {
        wxDataViewItemArray kids;
        tree->GetModel()->GetChildren(parent, kids);
        for (const auto& k : kids) {
            wxVariant v;
            tree->GetModel()->GetValue(v, k, 0);
            if (v.GetString().utf8_string() == label) found = k;
        }
        return found.IsOk();
    }, 5s);
    return found;
}

struct BrowsePlay : ::testing::Test, test::SoundPeers, test::Program {
    test::RoutedServer server;

    void SetUp() override {
        test::clear_proxy_env();
        ASSERT_TRUE(start_peers({.tones = {}, .mounts = {{test::Tone::Mp3, "/tone.mp3", {.frequency = tone_hz}}}}));
        const std::string url = ice.url("/tone.mp3");
        server.answer("/json/countries?order=name&hidebroken=true",
                      R"([{"name":"Germany","iso_3166_1":"DE","stationcount":3}])");
        std::string page = "[";
        for (int k = 0; k < 3; ++k) {
            if (k) page += ",";
            page += R"({"stationuuid":"t)" + std::to_string(k) + R"(","name":"Tone )" + std::to_string(k) +
                    R"(","url_resolved":")" + url + R"("})";
        }
        server.answer("/json/stations/bycountrycodeexact/DE?order=clickcount&reverse=true&hidebroken=true&limit=100"
                      "&offset=0",
                      page + "]");

        ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
        std::filesystem::create_directories(dir / "data");
        Settings s;
        s.play_on_move = true;
        ASSERT_TRUE(s.save(dir / "data"));
        AppPorts ports;
        ports.data_dir = dir / "data";
        ports.endpoints = test::endpoints_at(server.base() + "/");
        ASSERT_TRUE(start(ports));
        ASSERT_TRUE(focus());
    }
    void TearDown() override { close(); }
};

TEST_F(BrowsePlay, CtrlGOpensEnterPlaysAndClosingKeepsOnlyThePlayingStream) {
    bool opened = false, moved = false, sounded = false;
    std::size_t slots_while_open = 0;
    // The key's modal loop starts inside this test's own pumping: the steps run from a timer.
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* d = browse_dialog();
        if (!d || opened) return;
        opened = true;
        poll.Stop();
        wxDataViewCtrl* tree = test::child_of<wxDataViewCtrl>(d);
        auto dir = child(tree, {}, "Directories");
        tree->Expand(dir);
        auto rb = child(tree, dir, "Radio Browser");
        tree->Expand(rb);
        auto countries = child(tree, rb, "By Country");
        tree->Expand(countries);
        auto germany = child(tree, countries, "Germany");
        tree->Expand(germany);
        auto first = child(tree, germany, "Tone 0");
        // Moving there plays it, its neighbours in the listing warmed.
        tree_cursor::select_row_gtk(*tree, first);
        moved = wait_tone(tone_hz);
        slots_while_open = app()->tuner->slots().size();
        EXPECT_TRUE(app()->library.recent.empty()) << "a move is no explicit play";
        wxDataViewEvent enter(wxEVT_DATAVIEW_ITEM_ACTIVATED, tree, first);
        tree->ProcessWindowEvent(enter);
        sounded = run_until([&] { return !app()->library.recent.empty(); }, 5s) && wait_tone(tone_hz);
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(tree);
        d->ProcessWindowEvent(escape);
    });
    poll.Start(50);
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+g"), 0);
    ASSERT_TRUE(run_until([&] { return opened && !browse_dialog(); }, 60s));
    EXPECT_TRUE(moved) << "moving onto the station sounds its tone";
    EXPECT_GE(slots_while_open, 2u) << "its neighbours were warming";
    EXPECT_TRUE(sounded) << "Enter plays it as the Play command does (the recent list holds it)";
    ASSERT_FALSE(app()->library.recent.empty());
    EXPECT_EQ(app()->library.recent.front().id, "rb:t0");
    ASSERT_TRUE(app()->tuner->current());
    EXPECT_EQ(app()->tuner->current()->id, "rb:t0");
    EXPECT_EQ(app()->tuner->slots().size(), 1u) << "closing keeps the playing station's stream alone";
    EXPECT_FALSE(app()->modal_open);
    EXPECT_TRUE(wait_tone(tone_hz));
}

}  // namespace
}  // namespace sm
