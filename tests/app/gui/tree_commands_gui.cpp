// The station tree's edits and the shared station commands on the real application object,
// under Xvfb with AT-SPI: real keys (xdotool) on a station tree whose key and menu handlers are
// the shell's, the pop-up menus, the questions (the 50 ms tick takes the object while they are
// open), library.json on disk, the X clipboard and the reader's focus.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/main_window/library_commands.hpp"
#include "app/shell/speech.hpp"
#include "app/main_window/station_list.hpp"
#include "tests/support/desktop.hpp"
#include "tests/support/fake_audio_host.hpp"
#include "tests/support/gtk_cursor.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using speech::Said;
using test::ids;
using test::run_for;
using test::run_until;
using test::st;
using Ids = std::vector<std::string>;

// Registering the wx environment in a namespace-scope initialiser makes it run before any test in
// this binary; the pointer is never read.
const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// Rock: Red, Rust, Ruby; A (Sky, Ash, Sky again); B (Bee, Bat; Deep (D1, D2, D3)); C (Cod).
// Rows by index: red 0, rust 1, ruby 2, sky 3, ash 4, sky 5, bee 6, bat 7, d1 8, d2 9, d3 10, cod 11.
Library rock_library() {
    Library lib;
    // The library already has a collection at index 0, the fixed one later tests find as "custom".
    // It gets a single station, "mine".
    lib.collections[0].stations = {st("mine", "Mine")};
    // Sky appears twice in A, so a cut of one row can be checked to take every copy. B holds the
    // nested folder Deep.
    lib.collections.push_back(Collection{
        "col:r",
        "Rock",
        {st("red", "Red"), st("rust", "Rust"), st("ruby", "Ruby")},
        {Folder{"A", {st("sky", "Sky"), st("ash", "Ash"), st("sky", "Sky")}, {}},
         Folder{"B",
                {st("bee", "Bee"), st("bat", "Bat")},
                {Folder{"Deep", {st("d1"), st("d2"), st("d3")}, {}}}},
         Folder{"C", {st("cod", "Cod")}, {}}}});
    return lib;
}

// A modal question or prompt on screen: its title and text, answered by `answer`.
struct Question {
    std::string title;
    // This is the label of the first wxStaticText among the dialog's direct children; later labels
    // are ignored.
    std::string text;
    bool object_free = false;  // the tick could take the application object meanwhile
    bool modal_open = false;   // and found modal_open set
};

// The watch polls every 20 ms for as long as it lives, records each modal on screen and answers
// it. The timer is a member, so it stops with the watch.
class QuestionWatch {
public:
    // `answer` gets the dialog and ends it.
    QuestionWatch(SharedApp cell, std::function<void(wxDialog&)> answer)
        : cell_(std::move(cell)), answer_(std::move(answer)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { look(); });
        timer_.Start(20);
    }
    std::vector<Question> asked;

private:
    // At most one dialog is handled per tick. Once answer_ has ended it, the next tick will not
    // find it again.
    void look() {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(w);
            if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen()) continue;
            Question q{dialog->GetTitle().utf8_string(), {}, false, false};
            for (wxWindow* child : dialog->GetChildren())
                if (auto* label = dynamic_cast<wxStaticText*>(child); label && q.text.empty())
                    q.text = label->GetLabel().utf8_string();
            // A successful borrow shows the code that opened the dialog is not holding the app.
            // modal_open is read under that same borrow.
            if (auto app = cell_->take()) {
                q.object_free = true;
                q.modal_open = (*app)->modal_open;
            }
            asked.push_back(q);
            answer_(*dialog);
            return;
        }
    }
    SharedApp cell_;
    std::function<void(wxDialog&)> answer_;
    wxTimer timer_;
};

void answer_yes(wxDialog& d) { d.EndModal(wxID_YES); }

struct TreeCommands : ::testing::Test {
    test::TempDir dir;
    // The fake audio host stands in for real output. The app gets it through ports.audio, and it
    // has one device, "Speakers".
    std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>();
    std::vector<Said> said;
    SharedApp cell;
    wxFrame* frame = nullptr;
    std::filesystem::path data;

    void SetUp() override {
        host->devices.push_back(test::FakeDeviceSpec{"Speakers"});
        // Every spoken text is captured with its priority. heard() matches only priority 10.
        speech::set_deliver([this](const wxWeakRef<wxWindow>&, std::string_view text, std::uint8_t priority) {
            said.push_back({std::string(text), priority});
        });
        // The main window is built by hand (panel, labelled tree, message line) so the tree gets
        // the same layout and handlers as the shell's.
        MainWindow w;
        w.frame = frame = new wxFrame(nullptr, wxID_ANY, "Tree commands", wxDefaultPosition, wxSize(500, 700));
        w.panel = new wxPanel(frame);
        w.tree = DialTree::create(w.panel, "&Stations");
        w.message_line = new wxStaticText(w.panel, wxID_ANY, wxString());
        w.sizer = new wxBoxSizer(wxVERTICAL);
        w.sizer->Add(w.tree.label);
        w.sizer->Add(w.tree.tree, 1, wxEXPAND);
        w.sizer->Add(w.message_line, 0, wxEXPAND);
        w.panel->SetSizer(w.sizer);
        auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
        frame_sizer->Add(w.panel, 1, wxEXPAND);
        frame->SetSizer(frame_sizer);

        data = dir / "data";
        std::filesystem::create_directories(data);
        AppPorts ports;
        ports.audio = host;
        ports.data_dir = data;
        auto made = App::create(w, std::move(ports));
        ASSERT_TRUE(made) << made.error().fmt();
        App& app = **made;
        // The library is swapped in after create. The tests rely on library.json not existing
        // until a command saves.
        app.library = rock_library();
        app.settings.main_list = "col:r";
        // With play_on_move off, cursor moves never start playback; only explicit play commands
        // change playing().
        app.settings.play_on_move = false;
        cell = std::make_shared<AppCell>(std::move(*made));

        // The handlers the main window gives its tree, and the 50 ms tick, which takes the
        // object whenever it is free.
        w.tree.bind({.on_key = [c = cell](wxKeyEvent& e) { on_main_tree_key(c, e); },
                     .on_context_menu = [c = cell](wxDataViewEvent&) { on_main_tree_menu(c); }});
        // The tick borrows the app only when it is free, so it skips beats while a menu or
        // question holds it.
        frame->Bind(wxEVT_TIMER, [c = cell](wxTimerEvent&) {
            if (auto a = c->take()) (*a)->tick();
        });
        this->app()->timer->Start(50);
        rebuild();
        frame->Show();
        test::focus_frame(frame);
        tree().tree->SetFocus();
        // The tree must have GTK focus so xdotool keys reach the tree's key handler.
        ASSERT_TRUE(tree_has_focus());
    }
    void TearDown() override {
        // The app's timer is stopped under a borrow before the frame goes, so no tick fires into a
        // destroyed window.
        if (cell)
            if (auto a = cell->take(); a && (*a)->timer) (*a)->timer->Stop();
        if (frame) frame->Destroy();
        run_for(50ms);
        cell.reset();
        // Texts still held back belong to this test: speak them here, not into the next one.
        std::this_thread::sleep_for(speech::hold_span);
        speech::flush({});
        // Clearing the deliver hook keeps later speech from writing into this fixture's said after
        // it is gone.
        speech::set_deliver({});
    }

    // app() borrows the app for the statement it appears in, which leaves it free for the tick
    // between statements.
    AppCell::Borrow app() { return *cell->take(); }
    DialTree& tree() { return app()->main_window.tree; }
    void rebuild() {
        auto a = app();
        // The tree is rebuilt from the library, settings and filter text, as they stand under a
        // single borrow.
        dial_tree::rebuild(a->main_window.tree, {a->library, a->settings, a->filter_text});
    }
    void select_station(std::size_t index) { dial_tree::select_row(tree(), index, false); }
    // The path indexes folders within the collection: {1} is B, {2} is C, and {} is the collection
    // row itself.
    void select_folder(FolderPath path, const std::string& collection = "col:r") {
        for (const auto& f : tree().state->folder_items)
            if (f.collection_id == collection && f.path == path) dial_tree::set_cursor(tree(), f.item);
    }
    bool tree_has_focus() {
        return run_until([&] { return gtk_widget_has_focus(tree().tree->GtkGetTreeView()); }, 5s);
    }
    std::optional<NodeKey> selected() { return dial_tree::selected_key(tree()); }
    std::vector<std::string> shown() { return ids(tree().state->stations); }
    std::optional<std::string> playing() {
        auto a = app();
        return a->tuner->current() ? std::optional(a->tuner->current()->id) : std::nullopt;
    }
    Library saved() { return Library::load(data); }
    bool library_written() { return std::filesystem::exists(data / "library.json"); }
    // Queued X events are handled, then 150 ms of event loop lets the command and its speech
    // finish.
    void key(const std::string& keys) {
        test::xdotool({"key", "--clearmodifiers", keys});
        test::handle_sent_events();
        run_for(150ms);
    }
    bool heard(const std::string& text) {
        // This polls for up to 5 s for the text at priority 10 in the captured speech.
        return run_until([&] { return std::find(said.begin(), said.end(), Said{text, 10}) != said.end(); }, 5s);
    }
    // Opens the tree's context menu with the Menu key, lets `act` work on it, and waits until
    // it is gone.
    void menu(const std::function<void(GtkMenuShell*)>& act, std::string* first = nullptr,
              const std::string& keys = "Menu") {
        // MainWindow's MenuWatch runs act once the menu opens. The wait ends when a menu has
        // opened and none is left open; first gets the item that was initially selected.
        ASSERT_TRUE(tree_has_focus()) << "the keyboard is back on the tree";
        test::MenuWatch watch(act);
        key(keys);
        ASSERT_TRUE(run_until([&] { return watch.opened >= 1 && !test::open_menu(); }, 30s)) << "no menu";
        if (first) *first = watch.first_selected;
    }
    void choose(const std::string& label) {
        menu([label](GtkMenuShell* shell) { EXPECT_TRUE(test::activate_item(shell, label)) << label; });
    }
};

TEST_F(TreeCommands, MenuKeyOpensWithPlayReadAndCopyUrlReachesTheXClipboard) {
    // Row 1 is Rust. Its menu's first item should be Play, and screen readers should see it.
    select_station(1);  // Rust
    std::string first, reader;
    std::vector<std::string> labels;
    bool object_free = false;
    menu(
        [&](GtkMenuShell* shell) {
            object_free = cell->take().has_value();
            labels = test::menu_labels(shell);
            EXPECT_TRUE(test::reader_sees("menu-item", "Play", reader).ok()) << reader;
            EXPECT_TRUE(test::activate_item(shell, "Copy Stream _URL"));
        },
        &first);
    EXPECT_EQ(first, "_Play");
    EXPECT_NE(reader.find("sees: Play"), std::string::npos) << reader;
    // object_free was taken inside the menu, so it proves the menu loop does not hold the borrow.
    EXPECT_TRUE(object_free) << "the menu runs without holding the application object";
    EXPECT_EQ(labels, (Ids{"_Play", "_Add to Favorites", "Copy Stream _URL", "_Edit Station\u2026",
                           "Station _Info\u2026", "_Copy Station", "Cu_t Station", "_Export\u2026",
                           "Add to _Collection", "Add to Collection F_older", "_Delete"}));
    ASSERT_TRUE(app()->current_station);
    EXPECT_EQ(app()->current_station->id, "rust") << "the menu's station is the one commands act on";
    std::string out;
    // The clipboard is read with xclip and polled, because the copy may not be served at once. The
    // expected URL is the one st gives the "rust" station.
    ASSERT_TRUE(run_until(
        [&] {
            out.clear();
            test::run_child({"xclip", "-o", "-selection", "clipboard"}, 5s, &out);
            return out == "http://127.0.0.1/rust";
        },
        10s))
        << out;
}

TEST_F(TreeCommands, ARightClickMovesTheCursorToItsRowAndTheMenuActsOnIt) {
    select_station(0);  // Red
    // The cursor starts on Red. The right click must move it to Ruby before the menu opens.
    wxDataViewCtrl& view = *tree().tree;
    auto cursor_text = [&] { return test::text_at(view, test::cursor_path(view)); };
    ASSERT_EQ(cursor_text(), "Red");
    wxDataViewItem ruby;
    // station_items maps tree items to station indices. Index 2 is Ruby.
    for (const auto& [item, index] : tree().state->station_items)
        if (index == 2) ruby = item;
    ASSERT_TRUE(ruby.IsOk());
    std::string at_menu;
    test::MenuWatch watch([&](GtkMenuShell* shell) {
        at_menu = cursor_text();
        EXPECT_TRUE(test::activate_item(shell, "_Add to Favorites"));
    });
    // The centre of Ruby's row is turned into screen coordinates for xdotool. --sync waits for the
    // pointer to arrive before clicking.
    const wxRect rect = view.GetItemRect(ruby);
    const wxPoint at = view.ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
    test::xdotool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "3"});
    ASSERT_TRUE(run_until([&] { return watch.opened >= 1 && !test::open_menu(); }, 30s)) << "no menu";
    run_for(500ms);  // time for a second menu, were there one
    EXPECT_EQ(watch.opened, 1);
    EXPECT_EQ(at_menu, "Ruby") << "the cursor on Ruby while its menu shows";
    EXPECT_EQ(cursor_text(), "Ruby");
    // The favourite written to disk is the clicked row's station, not the one the cursor started
    // on.
    EXPECT_EQ(ids(saved().favorites), (Ids{"ruby"})) << "Ruby added, not Red";
    // Spoken once the menu's hold is over; nothing is left waiting for the next test.
    EXPECT_TRUE(heard("Added to favorites"));
}

TEST_F(TreeCommands, CutInOneFolderAndPasteInAnotherMovesEveryCopy) {
    // The menu's choice is announced after the speech hold that the closing menu set, so the
    // reader says where the focus went first: on a clock the test moves, it waits.
    auto now = std::chrono::steady_clock::now();
    // The speech clock is frozen at now. Held texts come out only after the test moves it past the
    // hold, 600 ms later.
    speech::set_clock([&now] { return now; });
    // Row 3 is the first Sky in A.
    select_station(3);  // Sky in A, which A holds twice
    choose("Cu_t Station");
    run_for(200ms);
    // Under the frozen clock, "Cut Sky" is still held back 200 ms later, even though the message
    // line already shows it.
    EXPECT_TRUE(said.empty()) << said.front().text;
    EXPECT_EQ(app()->message_text, "Cut Sky");
    now += 600ms;
    EXPECT_TRUE(heard("Cut Sky"));
    speech::set_clock({});
    EXPECT_FALSE(library_written()) << "a cut changes nothing yet";

    // {1} is folder B, which gets the paste.
    select_folder({1});  // B
    std::vector<std::string> labels;
    menu([&](GtkMenuShell* shell) {
        labels = test::menu_labels(shell);
        EXPECT_TRUE(test::activate_item(shell, "_Paste Station"));
    });
    // Paste heads B's menu only because the clipboard holds the cut.
    EXPECT_EQ(labels, (Ids{"_Paste Station", "_Rename", "_Delete", "_Export\u2026"}));
    EXPECT_TRUE(heard("Pasted Sky into B"));
    const Collection& rock = *app()->library.collection("col:r");
    // Both copies of Sky leave A, and B gains a single sky at its end.
    EXPECT_EQ(ids(rock.folders[0].stations), (Ids{"ash"}));
    EXPECT_EQ(ids(rock.folders[1].stations), (Ids{"bee", "bat", "sky"}));
    EXPECT_EQ(saved().collections, app()->library.collections) << "library.json holds what the tree shows";
    EXPECT_EQ(shown(), (Ids{"red", "rust", "ruby", "ash", "bee", "bat", "sky", "d1", "d2", "d3", "cod"}));
    // The paste empties the clipboard, so a second paste finds nothing.
    EXPECT_FALSE(app()->clipboard.full());

    said.clear();
    // The paste is called directly on B with the empty clipboard. This path answers with speech
    // and not a menu.
    app()->paste_station(StationLocation::in_collection("col:r", {1}));
    EXPECT_TRUE(heard("Nothing to paste"));
    menu([&](GtkMenuShell* shell) {
        labels = test::menu_labels(shell);
        test::xdotool({"key", "Escape"});
    });
    EXPECT_EQ(labels, (Ids{"_Rename", "_Delete", "_Export\u2026"})) << "nothing left to paste";
}

TEST_F(TreeCommands, UnwritableDataFolderSaysNotSavedAndTheNextSaveWritesEverything) {
    select_station(0);  // Red
    choose("_Copy Station");
    EXPECT_TRUE(heard("Copied Red"));

    // The data folder becomes a file: nothing can be written there, not even by root.
    const auto away = dir / "data.away";
    // The data folder is moved aside and a file is put at its path. Every save must then fail,
    // whoever runs the test.
    std::filesystem::rename(data, away);
    test::write_file(data, "not a folder");
    select_folder({2});  // C
    choose("_Paste Station");
    EXPECT_TRUE(heard("Pasted Red into C"));
    EXPECT_TRUE(heard("Not saved"));
    // The pasted Red appears after Cod in C (row 12), although the write failed.
    EXPECT_EQ(shown(),
              (Ids{"red", "rust", "ruby", "sky", "ash", "sky", "bee", "bat", "d1", "d2", "d3", "cod", "red"}))
        << "the tree shows the change that is not written";

    std::filesystem::remove(data);
    // With the folder restored, the next save, from the move below, writes the whole library, the
    // earlier paste included.
    std::filesystem::rename(away, data);
    said.clear();
    select_station(1);  // Rust
    // Shift+Down moves Rust (row 1) below Ruby, to row 2.
    key("shift+Down");
    EXPECT_EQ(shown(),
              (Ids{"red", "ruby", "rust", "sky", "ash", "sky", "bee", "bat", "d1", "d2", "d3", "cod", "red"}));
    EXPECT_EQ(dial_tree::selected_index(tree()), 2U) << "the moved station stays selected";
    ASSERT_TRUE(library_written());
    EXPECT_EQ(saved().collections, app()->library.collections) << "the paste is written with the move";
    EXPECT_EQ(ids(saved().collection("col:r")->folders[2].stations), (Ids{"cod", "red"}));
    run_for(600ms);
    // The speech is only Rust's place, 3 of Rock's three top-level stations. The failed save is
    // not announced again.
    EXPECT_EQ(said, (std::vector<Said>{{"3 of 3", 10}})) << "where it went, and no \"Not saved\"";
}

TEST_F(TreeCommands, DeletingTheMiddleFolderAsksAndFocusesTheOneThatTookItsPlace) {
    // The listener reports focus and expand events as a screen reader receives them over AT-SPI.
    test::FocusListener listener;
    ASSERT_TRUE(listener.started());
    ASSERT_TRUE(run_until([&] { return listener.saw("ready"); }, 30s)) << listener.buffer << listener.errors;
    // The program learns of the listener a moment after it says so: move until it is heard.
    bool heard_move = false;
    // The listener can miss the first moves, so A and B are selected in turn up to 20 times. "B 5"
    // counts bee, bat and Deep's d1 to d3.
    for (int i = 0; i < 20 && !heard_move; ++i) {
        select_folder({0});
        select_folder({1});
        heard_move = run_until([&] { return listener.saw("focus:B 5"); }, 500ms);
    }
    ASSERT_TRUE(heard_move) << listener.buffer;

    {
        QuestionWatch watch(cell, answer_yes);
        // A current station is set so the test can check that the deletion, leaving a folder row
        // selected, clears it.
        app()->current_station = st("rust", "Rust");
        key("Delete");
        ASSERT_EQ(watch.asked.size(), 1U);
        EXPECT_EQ(watch.asked[0].title, "Delete");
        EXPECT_EQ(watch.asked[0].text, "Delete B and its 5 stations?");
        EXPECT_TRUE(watch.asked[0].object_free) << "the question runs without holding the object";
        // modal_open is set while the question shows and cleared once it is answered.
        EXPECT_TRUE(watch.asked[0].modal_open);
        EXPECT_FALSE(app()->modal_open);
    }

    std::vector<std::string> folders;
    for (const Folder& f : app()->library.collection("col:r")->folders) folders.push_back(f.name);
    EXPECT_EQ(folders, (Ids{"A", "C"}));
    EXPECT_EQ(saved().collections, app()->library.collections);
    // With B gone, C moves from index 2 to 1 and gets the selection.
    EXPECT_EQ(selected(), (NodeKey{FolderKey{"C", "col:r", {1}}}));
    EXPECT_TRUE(run_until([&] { return listener.saw("focus:C 1"); }, 10s)) << listener.buffer;
    EXPECT_FALSE(app()->current_station) << "a folder row is selected";

    // No: nothing changes.
    ASSERT_TRUE(tree_has_focus());
    // Answering No must leave both remaining folders in place.
    QuestionWatch no(cell, [](wxDialog& d) { d.EndModal(wxID_NO); });
    key("Delete");
    ASSERT_EQ(no.asked.size(), 1U);
    EXPECT_EQ(no.asked[0].text, "Delete C and its 1 stations?");
    EXPECT_EQ(app()->library.collection("col:r")->folders.size(), 2U);
}

TEST_F(TreeCommands, RenameAndRemoveAStationAskTheirQuestions) {
    select_folder({0});
    {
        QuestionWatch rename(cell, [](wxDialog& d) {
            // The padded name is entered, and the saved name below is trimmed to "Alpha & Co".
            if (auto* prompt = dynamic_cast<wxTextEntryDialog*>(&d)) prompt->SetValue("  Alpha & Co ");
            d.EndModal(wxID_OK);
        });
        choose("_Rename");
        ASSERT_EQ(rename.asked.size(), 1U);
        EXPECT_EQ(rename.asked[0].title, "Rename");
        EXPECT_TRUE(rename.asked[0].object_free);
    }
    ASSERT_TRUE(library_written());
    EXPECT_EQ(saved().collection("col:r")->folders[0].name, "Alpha & Co");
    EXPECT_EQ(selected(), (NodeKey{FolderKey{"Alpha & Co", "col:r", {0}}})) << "the renamed row stays selected";

    // Xvfb has no window manager to give the frame the keyboard back after the prompt.
    test::focus_frame(frame);
    ASSERT_TRUE(tree_has_focus());
    // Row 7 is Bat in B. After the delete, B keeps only Bee.
    select_station(7);  // Bat
    QuestionWatch remove(cell, answer_yes);
    choose("_Delete");
    ASSERT_EQ(remove.asked.size(), 1U);
    EXPECT_EQ(remove.asked[0].text, "Delete Bat?");
    EXPECT_EQ(ids(saved().collection("col:r")->folders[1].stations), (Ids{"bee"}));
    EXPECT_EQ(shown(), (Ids{"red", "rust", "ruby", "sky", "ash", "sky", "bee", "d1", "d2", "d3", "cod"}));
}

TEST_F(TreeCommands, TheFixedCollectionAndTheFirstRowStayWhereTheyAre) {
    // Alt+Up on the first row moves nothing and writes nothing, and says why.
    select_station(0);
    // Alt+Up on row 0 is refused with speech, and nothing is written.
    key("alt+Up");
    EXPECT_EQ(shown()[0], "red");
    EXPECT_FALSE(library_written());
    EXPECT_TRUE(heard("Already first"));

    {
        auto a = app();
        // The all-playlists view lists collections as rows, so the collections themselves can be
        // selected.
        a->settings.main_list = std::string(dial_tree::all_playlists);
    }
    rebuild();
    select_folder({}, "custom");
    std::vector<std::string> labels;
    menu(
        [&](GtkMenuShell* shell) {
            labels = test::menu_labels(shell);
            test::xdotool({"key", "Escape"});
        },
        nullptr, "shift+F10");
    EXPECT_EQ(labels, (Ids{"_Export\u2026"})) << "no Rename, no Delete; Shift+F10 opens the menu as Menu does";
    said.clear();
    // A move of the fixed collection is refused with the same words Delete uses.
    key("alt+Down");
    EXPECT_TRUE(heard("Custom Stations is fixed")) << "a move answers as Delete does";
    // After Shift+Down, custom is still at index 0 and its row stays selected.
    key("shift+Down");
    EXPECT_EQ(app()->library.collections[0].id, "custom");
    EXPECT_EQ(selected(), (NodeKey{FolderKey{"Custom Stations", "custom", {}}}));
    said.clear();
    key("Delete");
    EXPECT_TRUE(heard("Custom Stations is fixed"));
    EXPECT_FALSE(library_written());

    // The other collection moves, but not above the fixed one.
    select_folder({}, "col:r");
    // Rock sits at index 1 and cannot rise above the fixed collection, so it stays "2 of 2" and
    // nothing is saved.
    key("alt+Up");
    EXPECT_EQ(app()->library.collections[1].id, "col:r");
    EXPECT_FALSE(library_written());
    EXPECT_TRUE(heard("Stays 2 of 2"));

    // A station that moves: the row is read where the cursor lands, and its place is said.
    {
        auto a = app();
        a->settings.main_list = "col:r";
    }
    rebuild();
    select_station(1);  // Rust, among Red, Rust and Ruby
    // Rust (index 1) moves to index 2, giving red, ruby, rust, and the tree keeps Rust selected.
    key("alt+Down");
    EXPECT_EQ(ids(saved().collection("col:r")->stations), (Ids{"red", "ruby", "rust"}));
    EXPECT_TRUE(heard("3 of 3"));
    EXPECT_EQ(selected(), (NodeKey{StationKey{2}})) << "Rust stays selected";
}

TEST_F(TreeCommands, EnterInAListPlaysAndClosesTheDialogOnlyWhenSet) {
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "close_lists_when_playing" : "the dialog stays");
        app()->settings.close_lists_when_playing = close;
        wxDialog dialog(frame, wxID_ANY, "Results", wxDefaultPosition, wxSize(500, 300));
        StationList list(&dialog, "&Results");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(list.list(), 1, wxEXPAND);
        dialog.SetSizer(sizer);
        // Giving the list the dialog lets it end the dialog's modal loop when Enter plays and
        // close_lists_when_playing is set.
        list.bind(list_shell(cell), {.dialog = &dialog});
        list.set_stations({st("jazz", "Jazz"), st("rock", "Rock")}, 1);

        // Drives the dialog from inside its own loop: focus, Enter, and a way out.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int step = 0;
        wxTimer driver;
        // This is a step machine on a 50 ms timer inside ShowModal: focus the list, press Return
        // once it has focus, then, when the dialog is meant to stay, wait for rock to play and
        // cancel.
        driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!dialog.IsShownOnScreen()) return;
            if (std::chrono::steady_clock::now() > deadline) {
                dialog.EndModal(wxID_ABORT);
            } else if (step == 0) {
                step = 1;
                test::focus_frame(&dialog);
                list.list()->SetFocus();
            } else if (step == 1 && gtk_widget_has_focus(list.list()->GtkGetTreeView())) {
                step = 2;
                test::xdotool({"key", "--clearmodifiers", "Return"});
            } else if (step == 2 && !close && playing() == "rock") {
                step = 3;
                run_for(300ms);  // long enough for a close that should not come
                if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
            }
        });
        driver.Start(50);
        const int result = dialog.ShowModal();
        driver.Stop();
        // OK means the list closed the dialog itself. CANCEL means the driver had to, after 300 ms
        // passed without a close.
        EXPECT_EQ(result, close ? wxID_OK : wxID_CANCEL);
        EXPECT_EQ(playing(), "rock");
        EXPECT_EQ(app()->current_station->id, "rock");
    }
}

TEST_F(TreeCommands, StationListTypeAheadMovesTheCurrentStation) {
    wxFrame* list_frame = new wxFrame(nullptr, wxID_ANY, "List", wxDefaultPosition, wxSize(600, 300));
    auto list = std::make_unique<StationList>(list_frame, "&Results");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list->label());
    sizer->Add(list->list(), 1, wxEXPAND);
    list_frame->SetSizer(sizer);
    list->bind(list_shell(cell), {});
    // Row 0 starts selected. The typed initials then move to rows 1 and 3, as in the sound test,
    // but here only current_station is checked.
    list->set_stations({st("jazz", "Jazz"), st("r1", "rock one"), st("pop", "Pop"), st("r2", "Rock two")}, 0);
    list_frame->Show();
    test::focus_frame(list_frame);
    list->list()->SetFocus();
    ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(list->list()->GtkGetTreeView()); }, 5s));

    key("r");
    ASSERT_TRUE(run_until([&] { return list->selected_row() == 1U; }, 10s));
    // With play_on_move off, the typed move still sets the current station.
    EXPECT_EQ(app()->current_station->id, "r1");
    key("r");
    ASSERT_TRUE(run_until([&] { return list->selected_row() == 3U; }, 10s)) << "the second station with r";
    EXPECT_EQ(app()->current_station->id, "r2");
    // The frame is destroyed and the loop run briefly while the list, owned by the unique_ptr,
    // still exists.
    list_frame->Destroy();
    run_for(50ms);
}

}  // namespace
}  // namespace sm
