// The maker's starter station list in the real program under Xvfb, served by a loopback web
// server in place of the maker's site: a first start files it into "Fenwarble", saves it and
// shows it in the station tree, saying and playing nothing; a first start whose request gets a
// 404 says why and how to add a station, and shows every collection; then the Stations menu's
// command says why the list was not loaded, or, once it is there, what it added.

#include <gtest/gtest.h>

#include <wx/menu.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/shell/speech.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/routed_server.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

// Last: X11 defines names that the headers above use.
#include "tests/support/program.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

const std::string list_path = "/radios.m3u";
// Two stations, the second in a group; nothing listens on the discard port, so a play would
// fail aloud.
const std::string starter_list =
    "#EXTM3U\n#EXTINF:-1,Beta Radio\nhttp://127.0.0.1:9/b\n"
    "#EXTINF:-1 group-title=\"News\",Alpha News\nhttp://127.0.0.1:9/a\n";

struct Starter : ::testing::Test, test::Program {
    test::TempDir dir;
    std::unique_ptr<test::pulse::Server> pulse;
    test::RoutedServer site;

    void SetUp() override {
        test::clear_proxy_env();
        pulse = test::pulse::Server::start();
        ASSERT_TRUE(pulse);
        ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
    }
    void TearDown() override { close(); }

    // A first start: no library.json in the data folder, play on move as it comes (on).
    void first_start() {
        std::filesystem::create_directories(dir / "data");
        note_speech();
        AppPorts ports;
        ports.data_dir = dir / "data";
        ports.starter_url = site.base() + list_path;
        ASSERT_TRUE(start(ports));
        ASSERT_TRUE(focus());
    }
    // The request answered and its completion run.
    bool answered() {
        return run_until(
            [&] {
                return !site.seen().empty() && app()->bridge.pending() == 0;
            },
            15s);
    }
    std::vector<std::string> tree_stations() {
        std::vector<std::string> out;
        for (const Station& s : app()->main_window.tree.state->stations) out.push_back(s.name);
        return out;
    }
    std::vector<std::string> spoken() const {
        std::vector<std::string> out;
        for (const auto& s : said) out.push_back(s.text);
        return out;
    }
    // Chooses Stations › Get Fenwarble Stations as a click on the menu item does.
    void choose_get_starter() {
        wxMenuBar* bar = frame->GetMenuBar();
        ASSERT_TRUE(bar);
        const int id = bar->FindMenuItem("Stations", "Get Fenwarble Stations");
        ASSERT_NE(id, wxNOT_FOUND);
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(frame);
        frame->ProcessWindowEvent(e);
    }
};

TEST_F(Starter, AFirstStartShowsTheServedListAndSaysNothing) {
    site.answer(list_path, starter_list);
    first_start();
    ASSERT_TRUE(answered());
    ASSERT_TRUE(run_until([&] { return tree_stations().size() == 2; }, 5s));
    EXPECT_EQ(tree_stations(), (std::vector<std::string>{"Beta Radio", "Alpha News"}));
    {
        auto a = app();
        EXPECT_EQ(a->main_window.tree.state->folder_items.size(), 1u) << "News, the list's one group";
        EXPECT_TRUE(a->main_window.tree.tree->HasFocus());
        ASSERT_TRUE(a->current_station);
        EXPECT_EQ(a->current_station->name, "Beta Radio") << "the selected station is the one commands act on";
        EXPECT_FALSE(a->settings.main_list);
    }
    const Library saved = Library::load(dir / "data");
    ASSERT_EQ(saved.collections.size(), 2u);
    EXPECT_EQ(saved.collections[1].name, "Fenwarble");
    EXPECT_EQ(saved.collections[1].all_stations().size(), 2u);
    // Past the speech hold of the start and any failure a play would bring.
    run_for(1500ms);
    EXPECT_TRUE(said.empty()) << ::testing::PrintToString(spoken());
    EXPECT_FALSE(app()->tuner->current()) << "selecting the first row as the tree fills plays nothing";
}

TEST_F(Starter, ARefusedFirstStartSaysWhatToDoAndTheMenuCommandSaysWhy) {
    site.answer(list_path, "", 404);
    first_start();
    ASSERT_TRUE(answered());
    run_for(1500ms);
    const std::string first =
        "Starter stations could not be fetched: HTTP 404. Add a station with Add Custom Station, Ctrl+N, or "
        "find one with Search, Ctrl+F.";
    EXPECT_EQ(spoken(), std::vector<std::string>{first}) << "said once, past the start's hold";
    EXPECT_EQ(app()->message_text, first);
    {
        auto a = app();
        ASSERT_EQ(a->library.collections.size(), 1u) << "the library untouched";
        EXPECT_EQ(a->main_window.tree.state->folder_items.size(), 1u) << "every collection: Custom Stations";
    }

    said.clear();
    choose_get_starter();
    ASSERT_TRUE(run_until([&] { return !said.empty(); }, 15s));
    EXPECT_EQ(said.front().text, "Starter stations not loaded: HTTP 404");
    EXPECT_EQ(app()->message_text, "Starter stations not loaded: HTTP 404");
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "library.json")) << "nothing to save";

    site.answer(list_path, starter_list);
    said.clear();
    choose_get_starter();
    ASSERT_TRUE(run_until([&] { return !said.empty(); }, 15s));
    EXPECT_EQ(said.front().text, "Added 2. Had 0. Skipped 0.");
    EXPECT_EQ(tree_stations(), (std::vector<std::string>{"Beta Radio", "Alpha News"})) << "Fenwarble shown alone";
    EXPECT_EQ(Library::load(dir / "data").collections.size(), 2u);
}

}  // namespace
}  // namespace sm
