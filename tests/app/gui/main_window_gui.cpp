// The main window through the real start routine under Xvfb, with PulseAudio's null sinks and
// icecast2 mounts of two tones: Enter in the station tree plays its mount and another switches
// it, selection moves with and without play-on-move, the history keys reveal, the filter, the
// audio device menu, and chords pressed with xdotool.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/shell/speech.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/gtk_cursor.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/wx_env.hpp"

#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Last: X11 defines names that the headers above use.
#include "tests/support/desktop.hpp"
#include "tests/support/program.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using speech::Said;
using test::run_for;
using test::run_until;
using test::st;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

constexpr int low_hz = 500, high_hz = 900;

struct MainWindowGui : ::testing::Test, test::SoundPeers, test::Program {
    Station rock1, rock2, jazz1, jazz2;
    // The station tree's drawings from its first on, for a second and a half.
    struct Drawings {
        std::optional<std::chrono::steady_clock::time_point> first;
        int in_first_stretch = 0;
    } tree_drawings;

    // The tree shows: Rock (Rock 1, Rock 2), Jazz (Jazz 1, Jazz 2); indices 0..3 in that order.
    // Stations after the four, in a folder of their own.
    virtual std::size_t more_stations() const { return 0; }

    void write_library(const std::filesystem::path& data) {
        rock1 = st("ice:rock1", "Rock 1", ice.url("/low.mp3"));
        rock2 = st("ice:rock2", "Rock 2", ice.url("/high.mp3"));
        jazz1 = st("ice:jazz1", "Jazz 1", ice.url("/high.mp3"));
        jazz2 = st("ice:jazz2", "Jazz 2", ice.url("/low.mp3"));
        Library lib;
        Collection c;
        c.id = "fen";
        c.name = "Fenwarble";
        c.folders.push_back(Folder{"Rock", {rock1, rock2}, {}});
        c.folders.push_back(Folder{"Jazz", {jazz1, jazz2}, {}});
        if (const std::size_t n = more_stations()) {
            Folder more{"More", {}, {}};
            for (std::size_t i = 0; i < n; ++i)
                more.stations.push_back(st(test::numbered_id("more", i), "More " + std::to_string(i), ice.url("/low.mp3")));
            c.folders.push_back(std::move(more));
        }
        lib.collections.push_back(c);
        lib.favorites = {rock2, jazz1};
        std::filesystem::create_directories(data);
        ASSERT_TRUE(lib.save(data));
        Settings s;
        s.play_on_move = false;
        ASSERT_TRUE(s.save(data));
    }

    void SetUp() override {
        ASSERT_TRUE(start_peers({.tones = {},
                                 .mounts = {{test::Tone::Mp3, "/low.mp3", {.frequency = low_hz}},
                                            {test::Tone::Mp3, "/high.mp3", {.frequency = high_hz}}}}));
        ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
        write_library(dir / "data");
        note_speech();
        AppPorts ports;
        ports.data_dir = dir / "data";
        ASSERT_TRUE(start(ports));
        // The loop has not run yet: nothing is drawn before the count starts.
        g_signal_connect(app()->main_window.tree.tree->GtkGetTreeView(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                             auto& d = *static_cast<Drawings*>(data);
                             const auto now = std::chrono::steady_clock::now();
                             if (!d.first) d.first = now;
                             if (now - *d.first <= 1500ms) ++d.in_first_stretch;
                             return FALSE;
                         }),
                         &tree_drawings);
        ASSERT_TRUE(focus());
        ASSERT_TRUE(run_until([&] { return tree_has_focus(); }, 5s));
    }
    void TearDown() override { close(); }

    bool tree_has_focus() {
        wxWindow* f = wxWindow::FindFocus();
        return f && f == app()->main_window.tree.tree;
    }
    void keys(const std::string& chords) {
        ASSERT_EQ(std::system(("xdotool key --delay 80 --clearmodifiers " + chords).c_str()), 0);
        test::handle_sent_events();
        run_for(300ms);
    }
    std::optional<std::size_t> selected() { return dial_tree::selected_index(app()->main_window.tree); }
    std::optional<std::string> playing() {
        auto a = app();
        return a->tuner->current() ? std::optional(a->tuner->current()->id) : std::nullopt;
    }
    bool heard(const Said& s) const { return std::ranges::find(said, s) != said.end(); }
};

// A library large enough to be read on its own thread while the window is built: it is all
// there when the window shows, the first row has the focus, and Enter plays it.
struct LargeLibraryGui : MainWindowGui {
    std::size_t more_stations() const override { return 3000; }
};

TEST_F(LargeLibraryGui, ALibraryReadBesideTheWindowIsWholeAndTheFirstRowPlays) {
    EXPECT_GE(std::filesystem::file_size(dir / "data" / "library.json"), 256u * 1024u);
    EXPECT_EQ(app()->library.collections.size(), 2u);  // with the custom collection
    EXPECT_FALSE(app()->settings.play_on_move) << "the settings read with it";
    EXPECT_EQ(app()->main_window.tree.state->stations.size(), 3004u);
    EXPECT_EQ(selected(), 0u);
    // The tree's rows, made on the reading thread, are the ones a rebuild here makes.
    auto rows = [this] {
        std::vector<std::string> out;
        auto walk = [&](auto& self, const std::vector<DialTreeModel::Row>& list) -> void {
            for (const auto& r : list) {
                out.push_back(r.text);
                self(self, r.children);
            }
        };
        walk(walk, app()->main_window.tree.model->roots());
        return out;
    };
    const std::vector<std::string> read_ahead = rows();
    EXPECT_EQ(read_ahead.size(), 3004u + 3u);
    app()->rebuild_tree();
    EXPECT_EQ(rows(), read_ahead);
    EXPECT_EQ(selected(), 0u);
    keys("Return");
    ASSERT_EQ(playing(), "ice:rock1");
    EXPECT_TRUE(wait_tone(low_hz));
}

// The list is still once first drawn, the cursor on the first station with its folder's row
// above it. A cursor put in the tree after the window showed, before its rows had a height, had
// GTK glide the list to it and back: sixty drawings of every row shown over the first second.
TEST_F(LargeLibraryGui, TheListIsStillOnceDrawn) {
    EXPECT_EQ(test::cursor_path(*app()->main_window.tree.tree), (std::vector<int>{0, 0}));
    ASSERT_TRUE(run_until([&] { return tree_drawings.first.has_value(); }, 5s));
    ASSERT_TRUE(run_until([&] { return std::chrono::steady_clock::now() - *tree_drawings.first > 1600ms; }, 10s));
    // Drawn as shown, focused and settled: a few times, not once a frame.
    EXPECT_LE(tree_drawings.in_first_stretch, 10);
    GtkTreeView* view = GTK_TREE_VIEW(app()->main_window.tree.tree->GtkGetTreeView());
    EXPECT_EQ(gtk_adjustment_get_value(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view))), 0.0);
}

TEST_F(MainWindowGui, EnterPlaysTheRowAndAnotherSwitchesTheTone) {
    // The first station row is selected at start; play_on_move is off, so nothing plays yet.
    EXPECT_EQ(selected(), 0u);
    EXPECT_FALSE(playing());
    keys("Down Up");
    EXPECT_EQ(selected(), 0u);
    EXPECT_FALSE(playing());
    keys("Return");
    ASSERT_EQ(playing(), "ice:rock1");
    ASSERT_TRUE(wait_tone(low_hz));
    ASSERT_TRUE(run_until([&] { return heard({"Rock 1", 10}); }, 10s)) << app()->message_text;
    EXPECT_EQ(app()->main_window.message_line->GetLabel(), "Rock 1");
    ASSERT_TRUE(ice.set_title("/low.mp3", "Low Artist - Low Song"));
    ASSERT_TRUE(run_until([&] { return app()->message_text == "Low Artist - Low Song"; }, 20s));
    EXPECT_EQ(app()->main_window.message_line->GetLabel(), "Low Artist - Low Song");
    // Spoken as a song title, after the station.
    ASSERT_TRUE(run_until([&] { return heard({"Low Artist - Low Song", 50}); }, 5s));
    EXPECT_LT(std::ranges::find(said, Said{"Rock 1", 10}), std::ranges::find(said, Said{"Low Artist - Low Song", 50}));

    keys("Down Return");
    ASSERT_EQ(playing(), "ice:rock2");
    ASSERT_TRUE(wait_tone(high_hz));
    {
        auto a = app();
        ASSERT_FALSE(a->library.recent.empty());
        EXPECT_EQ(a->library.recent.front().id, "ice:rock2");
        EXPECT_EQ(a->station_history.size(), 2u);
    }
    const Settings saved = Settings::load(dir / "data");
    ASSERT_TRUE(saved.last_station);
    EXPECT_EQ(saved.last_station->id, "ice:rock2");
    const Library lib = Library::load(dir / "data");
    ASSERT_GE(lib.recent.size(), 2u);
    EXPECT_EQ(lib.recent[0].id, "ice:rock2");
    EXPECT_EQ(lib.recent[1].id, "ice:rock1");

    // Back through the history: the first station plays again and the tree moves to it.
    keys("alt+Left");
    EXPECT_EQ(playing(), "ice:rock1");
    EXPECT_EQ(selected(), 0u);
    EXPECT_TRUE(tree_has_focus());
    ASSERT_TRUE(wait_tone(low_hz));
}

TEST_F(MainWindowGui, WithPlayOnMoveEachArrowPlaysItsRow) {
    app()->settings.play_on_move = true;
    keys("Down");
    EXPECT_EQ(playing(), "ice:rock2");
    ASSERT_TRUE(wait_tone(high_hz));
    keys("Up");
    EXPECT_EQ(playing(), "ice:rock1");
    ASSERT_TRUE(wait_tone(low_hz));
    // A move touches neither the recent list nor the last station.
    EXPECT_TRUE(app()->library.recent.empty());
    EXPECT_FALSE(Settings::load(dir / "data").last_station);
}

TEST_F(MainWindowGui, FilterShowsMatchesFlatAndEscapeRestoresTheFolders) {
    keys("shift+Tab");  // from the tree back to the filter box
    ASSERT_TRUE(run_until([&] { return wxWindow::FindFocus() == app()->main_window.filter; }, 5s))
        << "focus is elsewhere";
    keys("r o c k");
    EXPECT_EQ(app()->message_text, "Filter: rock - 2 matching stations");
    {
        auto a = app();
        EXPECT_EQ(a->main_window.tree.state->folder_items.size(), 0u);
        EXPECT_EQ(a->current_station->id, "ice:rock1");
    }
    keys("Escape");
    auto a = app();
    EXPECT_TRUE(a->filter_text.empty());
    EXPECT_EQ(a->message_text, "");
    EXPECT_TRUE(a->main_window.filter->GetValue().empty());
    EXPECT_EQ(a->main_window.tree.state->folder_items.size(), 2u);
    EXPECT_EQ(dial_tree::selected_index(a->main_window.tree), 0u);
}

TEST_F(MainWindowGui, ChordsMuteVolumeAndFavourites) {
    keys("ctrl+m");
    EXPECT_TRUE(run_until([&] { return app()->message_text == "Muted"; }, 5s)) << app()->message_text;
    EXPECT_TRUE(Settings::load(dir / "data").muted);
    keys("ctrl+m");
    EXPECT_TRUE(run_until([&] { return app()->message_text == "Unmuted"; }, 5s)) << app()->message_text;

    const int before = app()->main_window.volume_slider->GetValue();
    keys("ctrl+Up");
    EXPECT_TRUE(run_until([&] { return app()->main_window.volume_slider->GetValue() == std::min(before + 5, 100); }, 5s));

    keys("alt+3");
    EXPECT_TRUE(run_until([&] { return app()->message_text == "No favorite 3"; }, 5s)) << app()->message_text;
    EXPECT_FALSE(playing());
    keys("alt+1");
    EXPECT_TRUE(run_until([&] { return playing() == "ice:rock2"; }, 5s));
    ASSERT_TRUE(wait_tone(high_hz));

    // Space on the tree is Play/Pause.
    keys("space");
    EXPECT_TRUE(run_until([&] { return app()->main_window.play_button->GetLabel() == "Play"; }, 5s));
    EXPECT_TRUE(run_until([&] { return app()->message_text == "Paused"; }, 5s)) << app()->message_text;

    // Alt+V gives the slider the keyboard; there bare arrows and pages step the volume and
    // Space is Play/Pause again.
    keys("alt+v");
    ASSERT_TRUE(run_until([&] { return wxWindow::FindFocus() == app()->main_window.volume_slider; }, 5s));
    MainWindow::run_action(cell, Action::set_volume(98));
    keys("Up");
    EXPECT_TRUE(run_until([&] { return app()->main_window.volume_slider->GetValue() == 100; }, 5s));
    EXPECT_FLOAT_EQ(app()->settings.volume, 1.0f);
    MainWindow::run_action(cell, Action::set_volume(4));
    keys("Page_Down");
    EXPECT_TRUE(run_until([&] { return app()->main_window.volume_slider->GetValue() == 0; }, 5s));
    EXPECT_FLOAT_EQ(app()->settings.volume, 0.0f);
    keys("space");
    EXPECT_TRUE(run_until([&] { return app()->main_window.play_button->GetLabel() == "Pause"; }, 5s));
    EXPECT_TRUE(run_until([&] { return app()->message_text == "Resumed"; }, 5s)) << app()->message_text;
}

// A play that moves the tree's cursor has the reader say the row: the connection status does not
// say the station again. A play on the row already under the cursor is said by the status.
TEST_F(MainWindowGui, APlayThatMovesTheCursorSaysTheStationOnce) {
    EXPECT_EQ(selected(), 0u);
    said.clear();
    keys("alt+1");  // favourite 1: Rock 2, the row below
    ASSERT_TRUE(run_until([&] { return playing() == "ice:rock2"; }, 5s));
    ASSERT_TRUE(wait_tone(high_hz));
    EXPECT_EQ(selected(), 1u);
    EXPECT_EQ(test::cursor_path(*app()->main_window.tree.tree), (std::vector<int>{0, 1})) << "the reader's row";
    EXPECT_TRUE(tree_has_focus());
    run_for(1s);  // past the audio's start, which brings the connection status
    EXPECT_FALSE(heard({"Rock 2", 10})) << "said by the cursor's move already";

    said.clear();
    keys("Return");  // Rock 2 again, on its own row: a new connection
    ASSERT_TRUE(wait_tone(high_hz));
    EXPECT_TRUE(run_until([&] { return heard({"Rock 2", 10}); }, 10s)) << "no move: the status says it";
    EXPECT_EQ(std::ranges::count(said, Said{"Rock 2", 10}), 1);
}

// A reader reads the tree's rows only from the window on screen: with it hidden, the station a
// hotkey plays is said, though the play moves the cursor of the tree that had the focus. Also
// when an activation of the window comes in after the hide (the end of a hotkey's grab can bring
// one), which gives the tree the focus as far as the toolkit's note of it goes.
TEST_F(MainWindowGui, WhileHiddenTheStationAHotkeyPlaysIsSaid) {
    ASSERT_TRUE(tree_has_focus());
    EXPECT_EQ(selected(), 0u);
    app()->run_hotkey(7);  // Hide or Show
    ASSERT_FALSE(frame->IsShown());
    wxActivateEvent late(wxEVT_ACTIVATE, true, frame->GetId());
    late.SetEventObject(frame);
    frame->HandleWindowEvent(late);
    said.clear();
    app()->run_hotkey(4);  // Next Favorite: Rock 2, the row below the cursor
    ASSERT_EQ(playing(), "ice:rock2");
    EXPECT_EQ(selected(), 1u);
    ASSERT_TRUE(wait_tone(high_hz));
    EXPECT_TRUE(run_until([&] { return heard({"Rock 2", 10}); }, 10s)) << "held back as if the reader had read the row";

    run_for(500ms);
    said.clear();
    app()->run_hotkey(4);  // Jazz 1, on the same mount
    ASSERT_EQ(playing(), "ice:jazz1");
    EXPECT_EQ(selected(), 2u);
    EXPECT_TRUE(run_until([&] { return heard({"Jazz 1", 10}); }, 10s));

    // Shown and focused again, a move of the cursor is the reader's to say once more.
    app()->run_hotkey(7);
    ASSERT_TRUE(focus());
    ASSERT_TRUE(run_until([&] { return tree_has_focus() && app()->tree_has_focus(); }, 5s));
    said.clear();
    app()->run_hotkey(5);  // Previous Favorite: Rock 2, the row above
    ASSERT_EQ(playing(), "ice:rock2");
    ASSERT_TRUE(wait_tone(high_hz));
    run_for(1s);  // past the audio's start, which brings the connection status
    EXPECT_FALSE(heard({"Rock 2", 10})) << "said by the cursor's move already";
}

// "No" to the recording question keeps the recording and its station: the cursor, which the
// move took to another row, goes back to the playing station, so that the row the reader last
// says is the one that plays.
TEST_F(MainWindowGui, NoToTheRecordingQuestionPutsTheCursorBackOnThePlayingStation) {
    app()->settings.recording.dir = (dir / "rec").string();
    keys("Return");
    ASSERT_EQ(playing(), "ice:rock1");
    ASSERT_TRUE(wait_tone(low_hz));
    app()->dispatch(Action(ActionKind::Record));
    ASSERT_TRUE(run_until([&] { return app()->tuner->is_recording(); }, 10s));
    app()->settings.play_on_move = true;

    int asked = 0;
    wxTimer answer;
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* d = test::modal_titled("Recording in Progress");
        if (!d || !d->IsShownOnScreen()) return;
        ++asked;
        d->EndModal(wxID_NO);
    });
    answer.Start(20);
    keys("Down");  // onto Rock 2
    ASSERT_TRUE(run_until([&] { return asked == 1; }, 10s)) << "the question came";
    answer.Stop();
    EXPECT_TRUE(run_until([&] { return test::cursor_path(*app()->main_window.tree.tree) == std::vector<int>{0, 0}; }, 5s))
        << "the reader's row is Rock 1 again";
    EXPECT_EQ(selected(), 0u);
    EXPECT_EQ(playing(), "ice:rock1");
    EXPECT_TRUE(app()->tuner->is_recording());
    run_for(500ms);
    EXPECT_EQ(playing(), "ice:rock1") << "the move back plays nothing";
    EXPECT_EQ(asked, 1) << "and asks nothing";
    app()->dispatch(Action(ActionKind::Record));  // stops it
}

// With no tray icon to bring it back, a hidden window could never be reached again: closing
// quits as with the setting off.
TEST_F(MainWindowGui, CloseToTrayWithoutATrayIconQuits) {
    keys("Return");
    ASSERT_EQ(playing(), "ice:rock1");
    app()->settings.close_to_tray = true;
    frame->Close();  // as the close box asks: a close that may be vetoed
    ASSERT_TRUE(run_until([&] { return !frame; }, 10s)) << "the frame is still there, shown: " << frame->IsShown();
    EXPECT_FALSE(app()->tuner->current());  // quit stopped the tuner
    const Settings saved = Settings::load(dir / "data");
    ASSERT_TRUE(saved.last_station);
    EXPECT_EQ(saved.last_station->id, "ice:rock1");
}

TEST_F(MainWindowGui, AudioDeviceMenuMovesTheSound) {
    wxMenuBar* bar = app()->main_window.frame->GetMenuBar();
    ASSERT_TRUE(bar);
    EXPECT_NE(bar->FindMenuItem("Playback", "radio_44k"), wxNOT_FOUND);
    keys("Return");
    ASSERT_TRUE(wait_tone(low_hz));
    MainWindow::run_action(cell, Action::audio_device("radio_44k"));
    EXPECT_EQ(Settings::load(dir / "data").audio_device, "radio_44k");
    auto capture = test::pulse::Capture::start("radio_44k", 44100, pulse->dir() / "cap44");
    ASSERT_TRUE(capture);
    run_for(3s);
    EXPECT_NEAR(test::pulse::analyse(capture->finish(), 44100).frequency, low_hz, 10);
}

}  // namespace
}  // namespace sm
