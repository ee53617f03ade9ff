// The Settings dialog in the real program under Xvfb, with the fake audio layer, a loopback
// Radio Browser (every request logged) and a live HLS list made by ffmpeg: the number rows'
// text and slider, what OK stores and publishes (buffers, the HLS entry point, the Startup
// List, the source switches, Browse's memory), the switches' own answers, the AudD warning
// after the dialog, Cancel, and a save that fails.

#include "app/dialogs/features.hpp"

#include <gtest/gtest.h>

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "app/dialogs/search.hpp"
#include "app/shell/speech.hpp"
#include "core/base/buffer.hpp"
#include "tests/support/fake_audio_host.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/gtk_cursor.hpp"
#include "tests/support/hls_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/routed_server.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

// Last: X11's macros (Success, None) break the HTTP server's header.
#include "tests/support/desktop.hpp"
#include "tests/support/program.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;
using Texts = std::vector<std::string>;

// Registering with gtest makes the wx environment's setup run once before any test in this binary;
// the pointer is kept only so that the call happens during static initialization.
[[maybe_unused]] auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// Reads the whole file as raw bytes, so the Cancel test can compare settings.json byte for byte
// before and after a dialog. A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every window under `root`, in creation order, pages of a notebook included.
void descendants(wxWindow* root, std::vector<wxWindow*>& out) {
    for (wxWindow* w : root->GetChildren()) {
        out.push_back(w);
        descendants(w, out);
    }
}

// The control that follows the label (its "&" marks left out) among its siblings.
template <class T>
T* after_label(wxWindow* dialog, const std::string& label) {
    // Finds the first static text whose label, with mnemonics stripped by GetLabelText, equals
    // `label`. It then returns the first window of type T that comes later in the depth-first
    // order, which may be a nephew rather than a sibling. A matching label with no later T falls
    // through to the next matching label.
    std::vector<wxWindow*> all;
    descendants(dialog, all);
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        auto* l = dynamic_cast<wxStaticText*>(all[i]);
        if (l && l->GetLabelText().utf8_string() == label)
            for (std::size_t k = i + 1; k < all.size(); ++k)
                if (auto* c = dynamic_cast<T*>(all[k])) return c;
    }
    // A non-fatal failure, so the caller gets nullptr and can leave its steps early by returning
    // false, as the number-rows test does.
    ADD_FAILURE() << "no control after " << label;
    return nullptr;
}

// Matches controls by their own label (buttons, check boxes) rather than by a neighbouring static
// text; the first in depth-first order wins.
template <class T>
T* labelled(wxWindow* dialog, const std::string& label) {
    std::vector<wxWindow*> all;
    descendants(dialog, all);
    for (wxWindow* w : all)
        if (auto* c = dynamic_cast<T*>(w); c && c->GetLabelText().utf8_string() == label) return c;
    ADD_FAILURE() << "no control labelled " << label;
    return nullptr;
}

// The list box's rows in display order, as UTF-8, for comparing with the ": on" and ": off" row
// texts.
Texts items(const wxListBox* list) {
    Texts out;
    for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i).utf8_string());
    return out;
}

// Sends the click straight through the button's own handler chain, so bound handlers run inside
// this call, with no pointer, focus or X event involved.
void press(wxButton* b) {
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->ProcessWindowEvent(e);
}

// One chord through xdotool; --clearmodifiers releases any held modifier first. It returns without
// pumping events, so each caller waits for the effect with run_until.
void keys(const std::string& chord) { test::xdotool({"key", "--clearmodifiers", chord}); }

// Waits for GTK's own focus on the native widget, not wx's FindFocus, because the X focus lands
// asynchronously and xdotool keys go wherever GTK has it.
void focus(wxWindow* w) {
    w->SetFocus();
    EXPECT_TRUE(run_until([&] { return gtk_widget_has_focus(w->GetConnectWidget()); }, 5s));
}

// The collection's id, used both when building the library and when checking what OK stored as
// main_list.
const std::string jazz_id = "col:jazz";

// Each test starts the whole program on a fresh data directory that holds saved settings and a
// two-collection library, so every dialog opens on known values.
struct SettingsDialog : ::testing::Test {
    test::TempDir dir;
    test::RoutedServer server;
    std::filesystem::path data_dir;
    test::Program program;
    // The flag lets the AudD test tell a warning spoken after the dialog closed from one spoken
    // while it was still shown.
    struct Heard {
        std::string text;
        bool settings_shown;  // a Settings window was on screen when it was spoken
    };
    std::vector<Heard> heard;

    // The settings and library are written before program.start, so the program reads them at
    // launch.
    void SetUp() override {
        test::clear_proxy_env();
        ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
        data_dir = dir / "data";
        std::filesystem::create_directories(data_dir);
        Settings s;
        s.play_on_move = false;
        s.announce_actions = false;
        ASSERT_TRUE(s.save(data_dir));
        Library lib;
        lib.collections.push_back(Collection{jazz_id, "Jazz", {test::st("jazz1", "Jazz One", "http://127.0.0.1:9/j")}, {}});
        // With no list chosen the tree shows every collection; Rock tells that from Jazz alone.
        lib.collections.push_back(Collection{"col:rock", "Rock", {test::st("rock1", "Rock One", "http://127.0.0.1:9/r")}, {}});
        ASSERT_TRUE(lib.save(data_dir));
        // Speech goes to `heard` instead of a screen reader; the Settings window's visibility is
        // sampled at the moment each text is delivered.
        speech::set_deliver([this](const wxWeakRef<wxWindow>&, std::string_view text, std::uint8_t) {
            bool shown = false;
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* d = dynamic_cast<wxDialog*>(w); d && d->GetTitle() == "Settings" && d->IsShown()) shown = true;
            heard.push_back({std::string(text), shown});
        });
        AppPorts ports;
        ports.data_dir = data_dir;
        ports.endpoints = test::endpoints_at(server.base() + "/");
        // A fake audio host with a single output device, so the program starts without real sound
        // hardware.
        auto host = std::make_shared<test::FakeHost>();
        host->devices.push_back(test::FakeDeviceSpec{"Speakers"});
        ports.audio = host;
        ASSERT_TRUE(program.start(ports));
    }
    void TearDown() override { program.close(); }

    AppCell::Borrow app() { return program.app(); }

    // Runs the dialog with `steps` inside its modal loop. Steps that end it themselves (OK, or
    // a key that will) give true; otherwise it is cancelled after them.
    void run(const std::function<bool(wxDialog*)>& steps) {
        // `ended_by_steps` and `late` live on this frame; the queued callback may use them by
        // reference because run_action below blocks until the dialog's modal loop ends.
        bool ended_by_steps = false;
        wxTimer late;
        // A 15 s guard, started only when the steps claim to have ended the dialog: if it is still
        // modal then, the test fails and the dialog is cancelled, so run_action still returns.
        late.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
            if (wxDialog* d = test::modal_titled("Settings")) {
                ADD_FAILURE() << "the dialog did not end";
                d->EndModal(wxID_CANCEL);
            }
        });
        // Queued before the dialog exists, so the callback first runs inside the dialog's own
        // modal loop.
        wxTheApp->CallAfter([&] {
            wxDialog* d = test::modal_titled("Settings");
            ASSERT_NE(d, nullptr);
            test::focus_frame(d);
            ended_by_steps = steps(d);
            // Cancels only if the steps left the dialog open; ending a loop that has already ended
            // would be wrong.
            if (!ended_by_steps && test::modal_titled("Settings")) d->EndModal(wxID_CANCEL);
            if (ended_by_steps) late.StartOnce(15000);
        });
        // Opens Settings and returns only once its modal loop has ended.
        MainWindow::run_action(program.cell, Action(ActionKind::FeatureSettings));
        // Stops the guard so it cannot fire during later tests.
        late.Stop();
    }

    static wxNotebook* book(wxDialog* d) { return test::child_of<wxNotebook>(d); }
    // The notebook takes a size_t page index; 1 is the buffers page and 4 the sources page, as the
    // tests use them.
    static void page(wxDialog* d, int n) { book(d)->SetSelection(static_cast<std::size_t>(n)); }
    static void ok(wxDialog* d) { press(test::child_of<wxButton>(d, "OK")); }
    static void choose_jazz(wxDialog* d) {
        auto* list = after_label<wxChoice>(d, "Startup List");
        list->SetSelection(list->FindString("Jazz"));
    }

    Texts spoken() const {
        Texts out;
        for (const auto& h : heard) out.push_back(h.text);
        return out;
    }
    // Empty while the main tree has no state yet.
    std::vector<std::string> tree_ids() {
        auto a = app();
        if (!a->main_window.tree.state) return {};
        return test::ids(a->main_window.tree.state->stations);
    }
};

TEST_F(SettingsDialog, NumberRowsAndWhatOkStores) {
    // No list chosen yet: the tree shows every collection, not Jazz alone.
    const auto shown_before = tree_ids();
    ASSERT_NE(shown_before, Texts{"jazz1"});
    run([&](wxDialog* d) {
        // The notebook, not a field, holds the keyboard when the dialog opens.
        EXPECT_TRUE(run_until([&] { return wxWindow::FindFocus() == book(d); }, 10s)) << "the notebook has the focus";
        EXPECT_EQ(book(d)->GetPageCount(), 5u);
        page(d, 1);
        auto* start = after_label<wxTextCtrl>(d, "Start buffer, in milliseconds:");
        auto* start_slider = after_label<wxSlider>(d, "Start buffer, in milliseconds slider");
        auto* refill = after_label<wxTextCtrl>(d, "Refill limit after dropouts, in seconds:");
        auto* refill_slider = after_label<wxSlider>(d, "Refill limit after dropouts, in seconds slider");
        // Returning false makes run cancel the dialog; after_label has already recorded which
        // control was missing.
        if (!start || !start_slider || !refill || !refill_slider) return false;
        EXPECT_EQ(start->GetValue(), "1000");
        EXPECT_EQ(start_slider->GetValue(), 1000);

        focus(start);
        start->SelectAll();
        test::xdotool({"type", "--delay", "30", "99999"});
        EXPECT_TRUE(run_until([&] { return start->GetValue() == "99999"; }, 5s)) << start->GetValue();
        // Typed 99999 puts the slider at its top, 30000, while the text keeps what was typed.
        EXPECT_EQ(start_slider->GetValue(), 30000);
        start->SetValue("-5");
        // A negative number puts the slider at 0 and leaves the text as typed.
        EXPECT_EQ(start_slider->GetValue(), 0);
        EXPECT_EQ(start->GetValue(), "-5");
        start->SetValue("12ab");
        EXPECT_EQ(start_slider->GetValue(), 0) << "letters leave the slider";

        refill->SetValue("4");
        focus(refill_slider);
        keys("Next");  // Page Down
        // From 4, one Page Down on the slider lands at 1, and the text box follows the slider.
        EXPECT_TRUE(run_until([&] { return refill_slider->GetValue() == 1; }, 5s)) << refill_slider->GetValue();
        EXPECT_EQ(refill->GetValue(), "1");

        // Out-of-range and unreadable values. The checks after OK show them stored as 99999 to
        // 30000, 0 to 1, 11 to 10, 4000000000 minutes to 240, -5 MB to 0, and "ten" to 15.
        start->SetValue("99999");
        refill->SetValue("0");
        after_label<wxTextCtrl>(d, "HLS segments behind live:")->SetValue("11");
        after_label<wxTextCtrl>(d, "Buffer Minutes")->SetValue("4000000000");
        after_label<wxTextCtrl>(d, "Ring Size (MB, 0 is the 200 MB default)")->SetValue("-5");
        after_label<wxTextCtrl>(d, "Seek Step (Seconds)")->SetValue("ten");
        choose_jazz(d);
        // The Startup List choice takes effect only on OK, so the tree still shows every
        // collection.
        EXPECT_EQ(tree_ids(), shown_before) << "nothing changes before OK";
        ok(d);
        return true;
    });
    EXPECT_EQ(tree_ids(), Texts{"jazz1"}) << "the main tree shows Jazz on OK";
    Settings s = Settings::load(data_dir);
    EXPECT_EQ(s.buffers.start_ms, 30000u);
    EXPECT_EQ(s.buffers.refill_limit_seconds, 1u);
    EXPECT_EQ(s.buffers.hls_segments_behind, 10u);
    EXPECT_EQ(s.timeshift.minutes, 240u);
    EXPECT_EQ(s.timeshift.max_mb, 0u);
    EXPECT_EQ(s.timeshift.seek_step_seconds, 15u);
    EXPECT_EQ(s.main_list, jazz_id);
    // OK updates the running program's settings as well as the file.
    EXPECT_EQ(app()->settings.timeshift.minutes, 240u) << "as stored, so too in the running program";
    // The HLS depth is published to the shared buffer setting, which later playback reads.
    EXPECT_EQ(buffer::hls_segments_behind.load(), 10u);

    // Enter in a text box presses OK.
    run([&](wxDialog* d) {
        page(d, 1);
        auto* minutes = after_label<wxTextCtrl>(d, "Buffer Minutes");
        // ChangeValue sends no text event; the surrounding spaces are trimmed, since 20 is stored.
        minutes->ChangeValue(" 20 ");
        focus(minutes);
        keys("Return");
        return true;
    });
    EXPECT_EQ(Settings::load(data_dir).timeshift.minutes, 20u);
}

TEST_F(SettingsDialog, SourceSwitchesAndBrowseMemory) {
    // A remembered Browse path, to see whether OK clears it when a directory is switched off.
    app()->browse_state.path = {"dir", "dir/rb"};
    run([&](wxDialog* d) {
        page(d, 4);
        auto* dirs = after_label<wxListBox>(d, "Directories, Space turns on or off");
        auto* nets = after_label<wxListBox>(d, "Networks, Space turns on or off");
        if (!dirs || !nets) return false;
        // A button sets its whole list and says which, with announce_actions off too.
        struct Press {
            const char* button;
            wxListBox* list;
            const char* state;
            const char* said;
        };
        // Each button rewrites every row of its list and says its text once, even with
        // announce_actions off.
        for (const Press& p : {Press{"All Directories On", dirs, ": on", "All directories on"},
                               Press{"All Networks Off", nets, ": off", "All networks off"}}) {
            press(labelled<wxButton>(d, p.button));
            EXPECT_GT(p.list->GetCount(), 0u);
            for (const std::string& t : items(p.list)) EXPECT_TRUE(t.ends_with(p.state)) << t;
            EXPECT_EQ(app()->message_text, p.said);
            EXPECT_TRUE(run_until([&] { return !heard.empty(); }, 10s));
            EXPECT_EQ(spoken(), Texts{p.said});
            heard.clear();
        }
        const Texts before = items(dirs);
        const auto rb = std::find(before.begin(), before.end(), "Radio Browser: on");
        if (rb == before.end()) {
            ADD_FAILURE() << ::testing::PrintToString(before);
            return false;
        }
        // Row index of Radio Browser, so the Space presses below act on that row.
        const int row = static_cast<int>(rb - before.begin());
        dirs->SetSelection(row);
        focus(dirs);
        keys("space");
        EXPECT_TRUE(run_until([&] { return dirs->GetString(row) == "Radio Browser: off"; }, 5s));
        EXPECT_EQ(dirs->GetSelection(), row);
        // The rewritten row is not read again: its new state is said with the row's name, once,
        // with announce_actions off.
        EXPECT_TRUE(run_until([&] { return !heard.empty(); }, 10s));
        run_for(200ms);  // room for a second reading, which the next step would also catch
        EXPECT_EQ(spoken(), Texts{"Radio Browser off"});
        EXPECT_EQ(app()->message_text, "Radio Browser off");
        heard.clear();
        keys("space");
        EXPECT_TRUE(run_until([&] { return !heard.empty(); }, 10s));
        EXPECT_EQ(dirs->GetString(row), "Radio Browser: on");
        EXPECT_EQ(spoken(), Texts{"Radio Browser on"});
        heard.clear();
        // A third Space leaves Radio Browser off when OK is pressed, which the checks after the
        // dialog expect.
        keys("space");
        EXPECT_TRUE(run_until([&] { return !heard.empty(); }, 10s));
        heard.clear();
        ok(d);
        return true;
    });
    {
        auto a = app();
        EXPECT_TRUE(a->settings.disabled_sources.contains("rb"));
        EXPECT_TRUE(a->settings.disabled_sources.contains("net/bbc"));
        EXPECT_TRUE(a->browse_state.path.empty()) << "Browse opens at its roots";
        EXPECT_FALSE(a->sources->is_enabled("rb"));
    }
    EXPECT_TRUE(Settings::load(data_dir).disabled_sources.contains("rb"));

    // Browse lists Directories without Radio Browser.
    Texts directories;
    // Browse is opened the same way as Settings: the callback runs inside its modal loop.
    wxTheApp->CallAfter([&] {
        wxDialog* d = test::modal_titled("Browse");
        ASSERT_NE(d, nullptr);
        auto* tree = test::child_of<wxDataViewCtrl>(d);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(test::text_at(*tree, {0}), "Directories");
        EXPECT_EQ(test::cursor_path(*tree).size(), 1u) << "the cursor on a top row";
        tree->Expand(test::item_at(*tree, {0}));
        // Waits until the first child is neither the empty placeholder nor a loading row.
        EXPECT_TRUE(run_until([&] { return test::text_at(*tree, {0, 0}) != "<none>" &&
                                           test::text_at(*tree, {0, 0}).find("Loading") == std::string::npos; },
                              5s));
        for (int i = 0; test::text_at(*tree, {0, i}) != "<none>"; ++i) directories.push_back(test::text_at(*tree, {0, i}));
        d->EndModal(wxID_CANCEL);
    });
    MainWindow::run_action(program.cell, Action(ActionKind::OpenBrowse));
    EXPECT_FALSE(directories.empty());
    EXPECT_EQ(std::count(directories.begin(), directories.end(), "Radio Browser"), 0)
        << ::testing::PrintToString(directories);
    EXPECT_EQ(std::count(directories.begin(), directories.end(), "TuneIn"), 1);

    // A search asks the loopback Radio Browser nothing.
    const auto saved_timings = dialogs::search::timings();
    dialogs::search::timings().deadline = 2s;
    // The request log is emptied, so only the search's requests are checked below.
    server.clear();
    heard.clear();
    wxTheApp->CallAfter([&] {
        wxDialog* d = test::modal_titled("Search");
        ASSERT_NE(d, nullptr);
        test::child_of<wxTextCtrl>(d)->ChangeValue("jazz");
        press(labelled<wxButton>(d, "Search"));
        EXPECT_TRUE(run_until([&] { return app()->message_text != "Searching"; }, 10s));
        d->EndModal(wxID_CANCEL);
    });
    MainWindow::run_action(program.cell, Action(ActionKind::OpenSearch));
    dialogs::search::timings() = saved_timings;
    // Every Radio Browser request seen here starts with /json/, so none at all means the
    // switched-off directory was not asked.
    for (const std::string& target : server.seen()) EXPECT_FALSE(target.starts_with("/json/")) << target;

    // Off and on again before OK: the set is the same, and Browse keeps its memory.
    app()->browse_state.path = {"dir", "dir/tunein"};
    run([&](wxDialog* d) {
        page(d, 4);
        auto* dirs = after_label<wxListBox>(d, "Directories, Space turns on or off");
        const Texts now = items(dirs);
        const int row = static_cast<int>(std::find(now.begin(), now.end(), "Radio Browser: off") - now.begin());
        dirs->SetSelection(row);
        focus(dirs);
        keys("space");
        EXPECT_TRUE(run_until([&] { return dirs->GetString(row) == "Radio Browser: on"; }, 5s));
        keys("space");
        EXPECT_TRUE(run_until([&] { return dirs->GetString(row) == "Radio Browser: off"; }, 5s));
        ok(d);
        return true;
    });
    EXPECT_EQ(app()->browse_state.path, (Texts{"dir", "dir/tunein"}));
}

TEST_F(SettingsDialog, TheAuddWarningComesAfterTheDialog) {
    run_for(700ms);  // the switches said at the end of the last test come first
    heard.clear();
    run([&](wxDialog* d) {
        page(d, 3);
        // Recognition on, service index 1, and a token of blanks only; after OK the token is
        // stored as none, and the warning is spoken.
        labelled<wxCheckBox>(d, "Recognize Songs Without Metadata")->SetValue(true);
        after_label<wxChoice>(d, "Recognition Service")->SetSelection(1);
        auto* token = after_label<wxTextCtrl>(d, "AudD Token");
        EXPECT_TRUE(token->HasFlag(wxTE_PASSWORD));
        token->ChangeValue("   ");
        ok(d);
        return true;
    });
    const std::string warning(dialogs::features::missing_token_warning);
    ASSERT_TRUE(run_until([&] { return !heard.empty(); }, 5s));
    EXPECT_EQ(spoken(), Texts{warning});
    // The flag was sampled at delivery time, so false means the dialog had already gone.
    EXPECT_FALSE(heard.front().settings_shown) << "spoken while the dialog was still there";
    EXPECT_EQ(app()->message_text, warning);
    EXPECT_EQ(Settings::load(data_dir).recognition.audd_token, std::nullopt);
}

TEST_F(SettingsDialog, CancelKeepsTheFileAndAFailedSaveStillAppliesTheRest) {
    // The day's update check, 10 s after the start, notes its time in the file: not during this.
    app()->update_due.reset();
    // A byte snapshot of the saved settings, compared after Cancel and after the failed save.
    const std::string bytes = read_file(data_dir / "settings.json");
    const auto shown_before = tree_ids();
    ASSERT_NE(shown_before, Texts{"jazz1"});
    run([&](wxDialog* d) {
        page(d, 1);
        after_label<wxTextCtrl>(d, "HLS segments behind live:")->SetValue("7");
        choose_jazz(d);
        page(d, 4);
        press(labelled<wxButton>(d, "All Directories Off"));
        // Cancel after changes on two pages: the file, the sources and the tree must all stay as
        // they were.
        press(test::child_of<wxButton>(d, "Cancel"));
        return true;
    });
    EXPECT_EQ(read_file(data_dir / "settings.json"), bytes);
    EXPECT_TRUE(app()->sources->is_enabled("rb"));
    EXPECT_EQ(tree_ids(), shown_before);

    // A directory in the way of settings.json.tmp makes the save fail, as the checks below expect.
    std::filesystem::create_directory(data_dir / "settings.json.tmp");
    run([&](wxDialog* d) {
        page(d, 1);
        after_label<wxTextCtrl>(d, "HLS segments behind live:")->SetValue("7");
        choose_jazz(d);
        ok(d);
        return true;
    });
    EXPECT_EQ(app()->message_text, "Not saved");
    EXPECT_EQ(read_file(data_dir / "settings.json"), bytes);
    // A failed save still applies the new values to the running program.
    EXPECT_EQ(buffer::hls_segments_behind.load(), 7u) << "the buffers are published all the same";
    EXPECT_EQ(tree_ids(), Texts{"jazz1"}) << "and the tree rebuilt";
    EXPECT_EQ(app()->settings.buffers.hls_segments_behind, 7u);
}

TEST_F(SettingsDialog, HlsIsEnteredAtTheSegmentsBehindLive) {
    test::TempDir seg_dir;
    // Six segments numbered 100 to 105 in the live window.
    test::HlsServer hls(test::ffmpeg_segments(seg_dir.path(), 6), {.first_sequence = 100, .window = 6});
    const Station live = test::st("live", "Live", hls.url());
    // Waits up to 15 s for the first /seg request and gives "(none)" if nothing came.
    auto first_segment = [&] {
        std::optional<std::string> out;
        run_until([&] {
            auto segs = hls.targets("/seg");
            if (!segs.empty()) out = segs.front();
            return out.has_value();
        }, 15s);
        return out.value_or("(none)");
    };
    app()->play_station(live);
    // With the stored default the first segment fetched is 104. After setting 4 it is 102, four
    // from the window's end, 106 - 4.
    EXPECT_EQ(first_segment(), "/seg104.ts");
    app()->stop(false);

    run([&](wxDialog* d) {
        page(d, 1);
        after_label<wxTextCtrl>(d, "HLS segments behind live:")->SetValue("4");
        ok(d);
        return true;
    });
    // Clears the log, so the second play's first request is the one read.
    hls.clear_hits();
    app()->play_station(live);
    EXPECT_EQ(first_segment(), "/seg102.ts");
    app()->stop(false);
}

}  // namespace
}  // namespace sm
