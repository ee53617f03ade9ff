// Left and Right in the real program's trees, pressed with xdotool and read back through AT-SPI
// as a screen reader gets them (tests/app/gui/focus_listener.py): in the main window's station
// tree, in Browse (Ctrl+G) and in Favorites (Ctrl+B), Right opens a closed folder and then
// moves to its first row, Left goes back to the folder and then closes it; Shift and the
// arrows, + and - still open and close.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/gtk_cursor.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/routed_server.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

// Last: X11 defines names that the headers above use.
#include "tests/support/desktop.hpp"
#include "tests/support/program.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_until;
using test::st;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// The main list: Alpha, then the folder Rock (Rock One, Rock Two), shown closed. Favourites:
// Top FM, then the folder Evening (Amber FM, Cobalt Radio).
std::filesystem::path write_data(const test::TempDir& dir) {
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    Library lib;
    Collection c{"fen", "Fenwarble", {st("alpha", "Alpha")}, {Folder{"Rock", {st("r1", "Rock One"), st("r2", "Rock Two")}, {}}}};
    lib.collections.push_back(c);
    lib.favorites = {st("top", "Top FM")};
    lib.fav_folders = {Folder{"Evening", {st("amber", "Amber FM"), st("cobalt", "Cobalt Radio")}, {}}};
    Settings s;
    s.play_on_move = false;
    s.expand_dial_folders = false;
    if (!lib.save(data) || !s.save(data)) return {};
    return data;
}

// One key as typed, then the AT-SPI line it should bring; false after a while without it.
struct Reader {
    test::FocusListener& listener;
    std::size_t seen = 0;

    ::testing::AssertionResult press(const std::string& key, const std::string& line) {
        seen = listener.lines.size();
        if (std::system(("xdotool key --clearmodifiers " + key).c_str()) != 0)
            return ::testing::AssertionFailure() << "xdotool " << key;
        const bool came = run_until(
            [&] {
                const auto& lines = listener.all_lines();
                return std::find(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end(), line) != lines.end();
            },
            10s);
        if (came) return ::testing::AssertionSuccess();
        std::vector<std::string> after(listener.lines.begin() + static_cast<std::ptrdiff_t>(seen), listener.lines.end());
        return ::testing::AssertionFailure() << key << " brought no \"" << line << "\" but "
                                             << ::testing::PrintToString(after) << listener.errors;
    }
};

// Runs `steps` inside the modal loop of the dialog titled `title`, opened by `chord`.
void in_dialog(const std::string& chord, const std::string& title, const std::function<void(wxDialog*)>& steps) {
    bool ran = false;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* d = test::modal_titled(title);
        if (!d || ran) return;
        ran = true;
        poll.Stop();
        EXPECT_TRUE(run_until([&] { return d->IsShownOnScreen(); }, 5s));
        EXPECT_TRUE(test::Program::focus_window(d));
        auto* tree = test::child_of<wxDataViewCtrl>(d);
        EXPECT_TRUE(run_until([&] { return gtk_widget_is_focus(tree->GtkGetTreeView()); }, 5s));
        steps(d);
        if (test::modal_titled(title)) d->EndModal(wxID_CANCEL);
    });
    poll.Start(50);
    ASSERT_EQ(std::system(("xdotool key --clearmodifiers " + chord).c_str()), 0);
    EXPECT_TRUE(run_until([&] { return ran && !test::modal_titled(title); }, 60s)) << title;
}

TEST(TreeKeys, RightOpensAndEntersLeftLeavesAndClosesInEveryTree) {
    test::clear_proxy_env();
    test::TempDir dir;
    auto pulse = test::pulse::Server::start();
    ASSERT_TRUE(pulse);
    ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
    const auto data = write_data(dir);
    ASSERT_FALSE(data.empty());
    test::RoutedServer server;  // the directories, never asked for more than their list
    AppPorts ports;
    ports.data_dir = data;
    ports.endpoints = test::endpoints_at(server.base() + "/");
    test::Program program;
    ASSERT_TRUE(program.start(ports));
    ASSERT_TRUE(program.focus());
    test::FocusListener listener;
    ASSERT_TRUE(run_until([&] { return listener.saw("ready"); }, 30s)) << listener.errors;
    Reader reader{listener};

    // The station tree, on Alpha.
    ASSERT_TRUE(reader.press("Down", "focus:Rock 2"));
    EXPECT_TRUE(reader.press("Right", "expanded:Rock 2"));
    EXPECT_TRUE(reader.press("Right", "focus:Rock One"));
    EXPECT_TRUE(reader.press("Left", "focus:Rock 2"));
    EXPECT_TRUE(reader.press("Left", "collapsed:Rock 2"));
    EXPECT_TRUE(reader.press("shift+Right", "expanded:Rock 2"));
    EXPECT_TRUE(reader.press("minus", "collapsed:Rock 2"));
    EXPECT_TRUE(reader.press("plus", "expanded:Rock 2"));
    EXPECT_TRUE(reader.press("shift+Left", "collapsed:Rock 2"));

    // Browse: Collections is listed from the library, Directories from the sources' own list.
    in_dialog("ctrl+g", "Browse", [&](wxDialog* d) {
        EXPECT_TRUE(reader.press("Right", "expanded:Directories"));
        auto* tree = test::child_of<wxDataViewCtrl>(d);
        EXPECT_TRUE(run_until([&] { return test::text_at(*tree, {0, 1}) != "<none>"; }, 10s))
            << "the directories are listed";
        EXPECT_TRUE(reader.press("Right", "focus:" + test::text_at(*tree, {0, 0})));
        EXPECT_TRUE(reader.press("Left", "focus:Directories"));
        EXPECT_TRUE(reader.press("Left", "collapsed:Directories"));
        EXPECT_TRUE(reader.press("Down Down", "focus:Collections"));
        EXPECT_TRUE(reader.press("Right", "expanded:Collections"));
        EXPECT_TRUE(reader.press("Right", "focus:Fenwarble 3"));
        EXPECT_TRUE(reader.press("Right", "expanded:Fenwarble 3"));
        EXPECT_TRUE(reader.press("Right", "focus:Alpha"));
        EXPECT_TRUE(reader.press("Left", "focus:Fenwarble 3"));
        EXPECT_TRUE(reader.press("Left", "collapsed:Fenwarble 3"));
        EXPECT_TRUE(reader.press("Left", "focus:Collections"));
        EXPECT_TRUE(reader.press("Left", "collapsed:Collections"));
        EXPECT_TRUE(reader.press("shift+Right", "expanded:Collections"));
        EXPECT_TRUE(reader.press("shift+Left", "collapsed:Collections"));
    });

    // Favorites, on Top FM.
    in_dialog("ctrl+b", "Favorites", [&](wxDialog*) {
        EXPECT_TRUE(reader.press("Down", "focus:Evening"));
        EXPECT_TRUE(reader.press("Right", "expanded:Evening"));
        EXPECT_TRUE(reader.press("Right", "focus:Amber FM"));
        EXPECT_TRUE(reader.press("Left", "focus:Evening"));
        EXPECT_TRUE(reader.press("Left", "collapsed:Evening"));
        EXPECT_TRUE(reader.press("plus", "expanded:Evening"));
        EXPECT_TRUE(reader.press("minus", "collapsed:Evening"));
    });
    program.close();
}

}  // namespace
}  // namespace sm
