// The Collections dialog and the Add to Collection menu in the real program under Xvfb, AT-SPI
// and a PulseAudio null sink, against icecast2 tone mounts. One program serves every check, in
// order; each opens the dialog with Ctrl+L, acts with the keys as typed, and afterwards compares
// library.json with the tree as a screen reader reads it (tests/app/gui/tree_sees.py).
//
// The library: Custom Stations (Amber and Cedar at the top, Cedar filed again in Mine), Rock
// (Beat, Alpha Rock, bass FM; News with Breaking and Daily; News / Local with Breaking and Town
// Talk) and Jazz (Breaking, Smooth). Breaking is one station filed three times.

#include <gtest/gtest.h>

// Before anything that brings X11's headers, whose macros (Success, None) break it.
#include "tests/support/http_server.hpp"

#include "app/app.hpp"
#include "app/main_window/dial_tree.hpp"
#include "app/dialogs/collections_model.hpp"
#include "app/dialogs/common/node_tree.hpp"
#include "app/controls/tree_cursor.hpp"
#include "tests/support/program.hpp"
#include "tests/support/sound_peers.hpp"

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/desktop.hpp"
#include "tests/support/find_window.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::keys;
using test::run_for;
using test::run_until;
using Texts = std::vector<std::string>;
using TreeModel = dialogs::NodeTreeModel<dialogs::collections::CollectionTree>;

// Registered at namespace scope, so the wx environment is in place before any suite's
// SetUpTestSuite starts the program; googletest owns the object from here on.
const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// Frequencies of the two icecast mounts: a tone near 500 Hz means Amber (low.mp3) is playing, a
// tone near 900 Hz means Beat (high.mp3), and the checks allow 10 Hz either way.
constexpr int low_hz = 500, high_hz = 900;
// Used to find the dialog among modal windows and handed to the Python readers, which look for a
// window with this name.
constexpr const char* title = "Collections";

// Every station in the library is built here, so all of them have the Custom source kind whichever
// collection they are filed in.
Station station(std::string id, std::string name, std::string url) {
    return Station{.id = std::move(id), .name = std::move(name), .url = std::move(url), .source = SourceKind::Tag::Custom};
}

// Read as raw bytes so that two reads can be compared byte for byte, to show that an action wrote
// nothing to library.json.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A list and its folders as names: "A|B|News[C|Local[D]]".
std::string names(const std::vector<Station>& stations, const std::vector<Folder>& folders) {
    // Entries are joined with '|', and the separator is left out before the first entry; a
    // folder's contents come from a recursive call placed inside brackets. For example, a folder
    // with no contents gives "Sports[]", and Amber plus Mine holding Cedar gives
    // "Amber|Mine[Cedar]".
    std::string out;
    auto add = [&](const std::string& s) { out += (out.empty() || out.back() == '[' ? "" : "|") + s; };
    for (const Station& s : stations) add(s.name);
    for (const Folder& f : folders) {
        add(f.name + "[");
        out += names(f.stations, f.folders) + "]";
    }
    return out;
}

// Answers the next file chooser with the file, as the user does who picks it there and presses
// its button: keys typed into GTK's chooser race its folder listing. Notes the name it proposed.
class ChooseFile {
public:
    // Construct this before the action that opens the chooser. The chooser runs its own modal
    // loop, and this timer keeps firing inside that loop. It first fills the chooser in, then
    // waits on later ticks until the chooser reports the file before it accepts.
    explicit ChooseFile(std::filesystem::path file) {
        timer_.Bind(wxEVT_TIMER, [this, file](wxTimerEvent&) {
            GtkWidget* w = test::shown_file_chooser();
            if (!w) return;
            auto* chooser = GTK_FILE_CHOOSER(w);
            // The file is given only once. Setting it again on each 50 ms tick would start the
            // chooser's folder listing over every time.
            if (!asked) {
                asked = true;
                if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
                    gchar* name = gtk_file_chooser_get_current_name(chooser);
                    // A save chooser with no proposed name is recorded as the empty string.
                    proposed = name ? name : "";
                    g_free(name);
                    // A save chooser takes the folder and the file name separately; an open
                    // chooser is given the whole path instead.
                    gtk_file_chooser_set_current_folder(chooser, file.parent_path().c_str());
                    gtk_file_chooser_set_current_name(chooser, file.filename().c_str());
                } else {
                    gtk_file_chooser_set_filename(chooser, file.c_str());
                }
                return;
            }
            // Once the chooser holds the file (it selects it when its folder is listed).
            gchar* held = gtk_file_chooser_get_filename(chooser);
            // The path is compared with GTK's filename by converting that name to a path, so both
            // must name the file the same way.
            const bool ready = held && file == held;
            g_free(held);
            if (!ready) return;
            // The timer stops before the response is sent, so no later tick can act on a chooser
            // that has already gone.
            timer_.Stop();
            // This flag tells the caller, once the press returns, that the chooser was actually
            // answered and did not just time out or close.
            typed = true;
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
        });
        timer_.Start(50);
    }
    // Both fields are meant to be read after the dialog that used the chooser has returned.
    bool asked = false, typed = false;
    std::string proposed;

private:
    // Owned here: when the object is destroyed, polling ends, even if no chooser ever appeared.
    wxTimer timer_;
};

// ---------------------------------------------------------------- the desk

struct Desk : test::SoundPeers {
    // A single running program is shared by every test in the suite, so each test starts from
    // whatever library and settings the earlier tests left behind.
    test::Program program;
    std::filesystem::path data;
    // Kept as fields so that tests can compare saved stations with these exact values, for example
    // the pasted Alpha Rock.
    Station amber, cedar, beat, alpha, bass, breaking, daily, town, smooth;

    ::testing::AssertionResult start() {
        // Each check returns its failure at once, so a partly started desk never reaches
        // program.start.
        if (auto r = test::own_runtime_dir(dir / "run"); !r) return r;
        // Two MP3 mounts on icecast and no plain tones; only the two stations that point at these
        // mounts can make any sound.
        if (auto r = start_peers({.tones = {},
                                  .mounts = {{test::Tone::Mp3, "/low.mp3", {.frequency = low_hz}},
                                             {test::Tone::Mp3, "/high.mp3", {.frequency = high_hz}}}});
            !r)
            return r;
        // Port 9 on localhost with a different path for each station. These stations never play,
        // and their URLs stay distinct, which the export and import check relies on when it
        // compares URLs.
        const auto nowhere = [](const std::string& n) { return "http://127.0.0.1:9/" + n + ".mp3"; };
        amber = station("custom:amber", "Amber", ice.url("/low.mp3"));
        cedar = station("custom:cedar", "Cedar", nowhere("cedar"));
        beat = station("rock:beat", "Beat", ice.url("/high.mp3"));
        alpha = station("rock:alpha", "Alpha Rock", nowhere("alpha"));
        bass = station("rock:bass", "bass FM", nowhere("bass"));
        breaking = station("rock:breaking", "Breaking", nowhere("breaking"));
        daily = station("rock:daily", "Daily", nowhere("daily"));
        town = station("rock:town", "Town Talk", nowhere("town"));
        smooth = station("jazz:smooth", "Smooth", nowhere("smooth"));

        data = dir / "data";
        std::filesystem::create_directories(data);
        // The default library's first collection is the one the tests later look up as "custom"
        // and find as Custom Stations.
        Library library;
        library.collections.front().stations = {amber, cedar};
        // Cedar is filed both at the top of Custom Stations and in Mine; the Move to Folder check
        // depends on both copies being there.
        library.collections.front().folders = {Folder{"Mine", {cedar}, {}}};
        library.collections.push_back(Collection{
            "col:rock", "Rock", {beat, alpha, bass},
            {Folder{"News", {breaking, daily}, {Folder{"Local", {breaking, town}, {}}}}}});
        library.collections.push_back(Collection{"col:jazz", "Jazz", {breaking, smooth}, {}});
        if (!library.save(data)) return ::testing::AssertionFailure() << "library.json not written";
        Settings s;
        // Moving the cursor does not play, and lists stay open while something plays. Tests that
        // change either setting set it back to these values. Because actions are announced, what
        // the program says can be checked through program.said.
        s.play_on_move = false;
        s.announce_actions = true;
        s.close_lists_when_playing = false;
        s.main_list = std::string(dial_tree::all_playlists);
        if (!s.save(data)) return ::testing::AssertionFailure() << "settings.json not written";

        // Speech is noted before the program starts, so program.said collects everything the
        // program says from the beginning.
        program.note_speech();
        AppPorts ports;
        ports.data_dir = data;
        if (auto r = program.start(std::move(ports)); !r) return r;
        // The suite's start fails unless the main window can also be given the keyboard focus.
        return program.focus();
    }

    // Each call borrows the application object. Keep the borrow only as long as needed, because
    // the program's own handlers take the same object.
    AppCell::Borrow app() { return program.app(); }
    // Read again from disk on every call, so this shows what was written rather than what the
    // program holds in memory.
    Library saved() const { return Library::load(data); }
    std::filesystem::path library_file() const { return data / "library.json"; }
    // The start point is clamped to the size of said, so a mark taken later than the last
    // utterance searches nothing and never goes past the end.
    bool heard(const std::string& text, std::size_t from = 0) const {
        return std::any_of(program.said.begin() + static_cast<std::ptrdiff_t>(std::min(from, program.said.size())),
                           program.said.end(), [&](const auto& s) { return s.text == text; });
    }
    // Runs the event loop for up to 10 s, so speech that comes after a key still has time to
    // arrive.
    bool hears(const std::string& text, std::size_t from) {
        return run_until([&] { return heard(text, from); }, 10s);
    }
    // The index of the next utterance. Pass it to hears or said_since to look only at what is said
    // after this point.
    std::size_t mark() const { return program.said.size(); }
    // What was said since the mark, for a failure's message.
    std::string said_since(std::size_t from) const {
        std::string out;
        for (std::size_t i = from; i < program.said.size(); ++i) out += "[" + program.said[i].text + "] ";
        return out;
    }
    // The name of the program's current station; nullopt when none is current, which is not the
    // same as nothing playing.
    std::optional<std::string> current() {
        auto a = app();
        return a->current_station.transform([](const Station& s) { return s.name; });
    }

    // Presses the chord in the main window and runs `steps` inside the dialog's modal loop;
    // Escape closes it afterwards. Steps that leave it a key that closes it (a dialog's loop
    // ends only from that loop, not from one nested in it) get Escape only should it still be
    // open long after: a failure, not a hang. False when the dialog did not end as it should.
    bool in_dialog(const std::function<void(wxDialog*)>& steps, bool closes_itself = false) {
        // The ran flag makes the steps run only once. The left_open flag records that the fallback
        // had to close the dialog, which the caller counts as a failure.
        bool ran = false, left_open = false;
        wxTimer fallback;
        fallback.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (wxDialog* d = test::modal_titled(title)) {
                left_open = true;
                test::escape(d);
            }
        });
        // Ctrl+L opens the dialog inside a nested modal loop, so these steps must run from a timer
        // that fires in that loop rather than after keys() returns.
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxDialog* d = test::modal_titled(title);
            if (!d || ran) return;
            ran = true;
            poll.Stop();
            // The steps start only after the tree holds the focus, since the keys they type go to
            // whatever widget has the focus.
            test::focus_frame(d);
            run_until([&] { return gtk_widget_is_focus(tree_view(d)); }, 5s);
            steps(d);
            // Escape is pressed from inside the same loop. Pressing it after in_dialog returns
            // would be too late, because only the dialog's own loop can end the dialog.
            if (closes_itself) fallback.StartOnce(30000);
            else if (test::modal_titled(title)) test::escape(d);
        });
        poll.Start(50);
        test::focus_frame(program.frame);
        keys("ctrl+l");
        // Waits until the steps have run and the dialog has gone; 120 s allows for the slow Python
        // readers called during the steps.
        const bool ended = run_until([&] { return ran && !test::modal_titled(title); }, 120s);
        EXPECT_TRUE(ended) << "the dialog ran";
        // Stopped so the fallback cannot press Escape on a dialog opened by the next test.
        fallback.Stop();
        // The main frame gets the focus back, so the next chord is sent to the main window.
        test::focus_frame(program.frame);
        return ended && !left_open;
    }

    // ------------------------------------------------------------ the dialog's tree

    static wxDataViewCtrl* ctrl(wxDialog* d) { return test::child_of<wxDataViewCtrl>(d); }
    // The GTK tree view inside the wx control, used to check which widget has the keyboard focus.
    static GtkWidget* tree_view(wxDialog* d) { return ctrl(d)->GtkGetTreeView(); }
    // A reference dynamic_cast, so it throws if the control's model is not the dialog's node tree.
    static const dialogs::collections::CollectionTree& shown(wxDialog* d) {
        return dynamic_cast<TreeModel&>(*ctrl(d)->GetModel()).tree();
    }
    // The row at "Rock/News/Local" (names from the top); none when there is none.
    static std::optional<std::size_t> row_at(wxDialog* d, const std::string& where) {
        // Walks the path one name at a time, looking each name up only among the children of the
        // row found so far. "Rock/News/Local" finds Rock at the top, News under Rock, then Local
        // under News. The first matching label wins, and an empty path returns nullopt.
        const auto& t = shown(d);
        std::vector<std::string> parts;
        std::istringstream in(where);
        for (std::string p; std::getline(in, p, '/');) parts.push_back(p);
        const std::vector<std::size_t>* list = &t.top;
        std::optional<std::size_t> found;
        for (const auto& p : parts) {
            found.reset();
            for (std::size_t r : *list)
                if (t.labels[r] == p) {
                    found = r;
                    break;
                }
            if (!found) return std::nullopt;
            list = &t.children[*found];
        }
        return found;
    }
    // Moves the keyboard's cursor to the row, as the arrow keys do.
    static void select(wxDialog* d, const std::string& where) {
        const auto row = row_at(d, where);
        ASSERT_TRUE(row) << where;
        // Opened from the top down, as Right opens them: GTK knows a row once its parent is open.
        std::vector<std::size_t> around;
        // The ancestors are collected upward and inserted at the front, so the list runs from the
        // top down. For Local that gives Rock, then News.
        for (auto p = shown(d).parents[*row]; p; p = shown(d).parents[*p]) around.insert(around.begin(), *p);
        // The rows are opened in that order, because GTK knows a child row only once its parent is
        // open.
        for (std::size_t p : around) ctrl(d)->Expand(TreeModel::item_of(p));
        ASSERT_TRUE(tree_cursor::select_row_gtk(*ctrl(d), TreeModel::item_of(*row)));
        // The selection handlers, and any announcement, get time to run before the next step.
        run_for(100ms);
    }

    // The tree as a screen reader reads it.
    Texts reader_rows(const std::vector<std::string>& wanted = {}) {
        // The title is passed twice, followed by the rows the script must find, each written with
        // its indent and its " +" and " *" markers.
        std::vector<std::string> argv{"/usr/bin/python3", SM_SOURCE_DIR "/tests/app/gui/tree_sees.py", title, title};
        argv.insert(argv.end(), wanted.begin(), wanted.end());
        std::string out;
        const bool ok = test::run_child(argv, 40s, &out).ok();
        // The lines are still returned after a failure, so the caller's comparison can show what
        // the reader did see.
        EXPECT_TRUE(ok) << "the reader does not find " << ::testing::PrintToString(wanted) << ":\n" << out;
        Texts lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l != "passed") lines.push_back(l);
        // Each remaining line is one row: two spaces of indent per level, a trailing " +" for an
        // open row and " *" for the selected row.
        return lines;
    }

    // What library.json holds, shown as the reader's rows show it: a row's contents only where
    // the reader finds it open; and the reader's selected row.
    ::testing::AssertionResult agrees(const Texts& wanted = {}) {
        // The wanted rows only make the reader wait for them and check them. The comparison below
        // covers every row the reader sees.
        const Texts seen = reader_rows(wanted);
        Texts plain;
        std::vector<bool> open;
        for (std::string l : seen) {
            // " *" is removed before " +" is checked, because a selected open row reads "Rock +
            // *".
            if (l.ends_with(" *")) l.resize(l.size() - 2);
            open.push_back(l.ends_with(" +"));
            if (open.back()) l.resize(l.size() - 2);
            plain.push_back(l);
        }
        Texts expected;
        // Rows are matched by position: a collection or folder is expanded only where the reader's
        // row at the same index is open. For example, with "Rock +" at index 1, Rock's stations
        // and folders follow it at depth 1.
        std::function<void(const std::vector<Station>&, const std::vector<Folder>&, int)> level =
            [&](const std::vector<Station>& stations, const std::vector<Folder>& folders, int depth) {
                const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
                for (const Station& s : stations) expected.push_back(indent + s.name);
                for (const Folder& f : folders) {
                    const std::size_t at = expected.size();
                    expected.push_back(indent + f.name);
                    if (at < open.size() && open[at]) level(f.stations, f.folders, depth + 1);
                }
            };
        const Library lib = saved();
        // The expected rows follow the same collection order the dialog uses, so a move that
        // reorders collections shows up in both lists in the same way.
        for (const Collection* c : dialogs::collections::ordered_collections(lib)) {
            const std::size_t at = expected.size();
            expected.push_back(c->name);
            if (at < open.size() && open[at]) level(c->stations, c->folders, 1);
        }
        // When the lists differ, the message shows the expected rows and the reader's raw lines,
        // markers included.
        if (plain == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "library.json: " << ::testing::PrintToString(expected)
                                             << "\nthe reader: " << ::testing::PrintToString(seen);
    }
};

struct CollectionsDialog : ::testing::Test {
    // Created once for the whole suite. The tests depend on running in file order, because each
    // one continues from the library the previous one left.
    static inline Desk* desk = nullptr;
    static void SetUpTestSuite() {
        desk = new Desk;
        const auto started = desk->start();
        // The desk is torn down at once, so every test's SetUp then fails with a clear reason
        // instead of using a program that only half started.
        if (!started) {
            ADD_FAILURE() << started.message();
            TearDownTestSuite();
        }
    }
    static void TearDownTestSuite() {
        if (!desk) return;
        desk->program.close();
        // The pointer is set to null before the delete, so a second teardown does nothing.
        delete std::exchange(desk, nullptr);
    }
    // Fails each test early when the program did not start.
    void SetUp() override { ASSERT_TRUE(desk) << "the program did not start"; }
};

// ---------------------------------------------------------------- opening

TEST_F(CollectionsDialog, CtrlLOpensOnCustomStationsClosedAndCtrlLInsideRefocusesTheTree) {
    Desk& d = *desk;
    d.in_dialog([&](wxDialog* dialog) {
        // On opening, Custom Stations is selected and closed, and nothing has been moved to,
        // current or played yet.
        EXPECT_TRUE(d.agrees({"Custom Stations *", "Rock", "Jazz"}));
        EXPECT_EQ(d.reader_rows().size(), 3u) << "every collection closed";
        EXPECT_FALSE(d.current()) << "nothing current";
        EXPECT_EQ(d.app()->current_place, LibraryLocation::in_collection("custom", {}));
        EXPECT_FALSE(d.app()->tuner->current()) << "nothing plays";
        // GTK's own interactive search is off; the type-ahead checked later is the program's own.
        EXPECT_FALSE(gtk_tree_view_get_enable_search(GTK_TREE_VIEW(Desk::tree_view(dialog))));

        std::string out;
        // The reader must find the dialog, a focused tree table named Collections, and each button
        // by its accessible role and name.
        EXPECT_TRUE(test::run_child({"/usr/bin/python3", SM_SOURCE_DIR "/tests/app/gui/dialog_sees.py", title,
                                     "dialog:Collections", "focus:tree table:Collections",
                                     "control:push button:New", "control:push button:New Folder\u2026",
                                     "control:push button:Rename", "control:push button:Delete",
                                     "control:push button:Remove Station", "control:push button:Close",
                                     "control:push button:Move Up", "control:push button:Move Down",
                                     "control:push button:Export\u2026"},
                                    40s, &out)
                        .ok())
            << out;
        out.clear();
        EXPECT_TRUE(test::run_child({"/usr/bin/python3", SM_SOURCE_DIR "/tests/app/gui/dialog_reader.py", title,
                                     g_get_prgname()},
                                    40s, &out)
                        .ok());
        // The dialog's reader line ends with an empty labelled-by, so the dialog is read by its
        // own title and not by some other label.
        EXPECT_NE(out.find("window dialog | labelled-by: \n"), std::string::npos) << "read by its own title:\n" << out;

        auto* close = test::child_of<wxButton>(dialog, "Close");
        close->SetFocus();
        // The Close button must really hold the focus before Ctrl+L; otherwise the check below
        // would pass only because the tree had the focus all along.
        ASSERT_TRUE(run_until([&] { return gtk_widget_is_focus(close->GetHandle()); }, 10s));
        keys("ctrl+l");
        EXPECT_TRUE(run_until([&] { return gtk_widget_is_focus(Desk::tree_view(dialog)); }, 5s));
        EXPECT_TRUE(test::modal_titled(title)) << "still open";
    });
}

// ---------------------------------------------------------------- Custom Stations

TEST_F(CollectionsDialog, CustomStationsIsRefusedOnEveryPathWithoutAQuestion) {
    Desk& d = *desk;
    // Taken before the dialog opens, so that any write made during the steps shows up as a change
    // in the bytes.
    const std::string before = file_text(d.library_file());
    // Any question that came up would be answered, and counted.
    auto renamed = Answer::name("Rename", "Never");
    auto deleted = Answer::yes_no(true);
    d.in_dialog([&](wxDialog* dialog) {
        struct Step {
            const char* on;
            std::function<void()> act;
        };
        // Returns a closure, so that each step can be described here and run later, after its row
        // has been selected.
        auto press = [&](const char* label) { return [=] { test::press(test::child_of<wxButton>(dialog, label)); }; };
        const std::vector<Step> steps = {
            {"Custom Stations", [] { keys("F2"); }},      {"Custom Stations", [] { keys("Delete"); }},
            {"Custom Stations", [] { keys("alt+Up"); }},  {"Custom Stations", [] { keys("alt+Down"); }},
            {"Custom Stations", press("Delete")},         {"Custom Stations", press("Rename")},
            {"Custom Stations", press("Move Down")},      {"Custom Stations/Amber", [] { keys("F2"); }},
            {"Custom Stations/Amber", press("Delete")},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.on);
            Desk::select(dialog, s.on);
            // Cleared before each action, so the check sees this step's refusal and not the
            // message left by the previous step.
            d.app()->message_text.clear();
            s.act();
            EXPECT_TRUE(run_until([&] { return d.app()->message_text == "Custom Stations cannot be changed"; }, 5s));
        }
        // The last step left the cursor on Amber, and selecting it opened Custom Stations.
        EXPECT_TRUE(d.agrees({"Custom Stations +", "  Amber *"}));
    });
    EXPECT_EQ(renamed->answered + deleted->answered, 0) << "no prompt nor question";
    EXPECT_EQ(file_text(d.library_file()), before) << "library.json keeps its bytes";
}

// ---------------------------------------------------------------- type-ahead and Enter

TEST_F(CollectionsDialog, TypeAheadStaysInItsListAndEnterOpensFoldersAndPlaysStations) {
    Desk& d = *desk;
    d.in_dialog([&](wxDialog* dialog) {
        // With play_on_move off, current() follows the cursor while nothing plays, so the moves
        // can be checked without starting any sound.
        Desk::select(dialog, "Rock");
        keys("Right");
        EXPECT_TRUE(d.agrees({"Rock + *"})) << "Right opens a closed row";
        keys("Right");
        EXPECT_EQ(d.current(), "Beat") << "then goes to its first row";
        // The first Left goes from Beat back up to Rock, and the second Left closes Rock.
        keys("Left Left");
        EXPECT_TRUE(d.agrees({"Custom Stations", "Rock *", "Jazz"})) << "Left goes to the folder, then closes it";
        keys("Return");
        EXPECT_TRUE(d.agrees({"Rock + *"})) << "Enter opens a collection";
        EXPECT_FALSE(d.app()->tuner->current());
        keys("Down");  // Beat
        // The expected rows show how type-ahead moves: case does not matter, the search starts
        // after the current row and wraps around, and it stays within Rock's own stations. "z"
        // matches nothing, so the cursor stays where it is.
        for (const auto& [typed, lands] : std::vector<std::pair<const char*, const char*>>{
                 {"b", "bass FM"}, {"B", "Beat"}, {"b", "bass FM"}, {"z", "bass FM"}}) {
            keys(typed);
            EXPECT_EQ(d.current(), lands) << "after " << typed << ": never Alpha Rock, nor Breaking in News";
        }
        EXPECT_TRUE(d.agrees({"  bass FM *"}));
        Desk::select(dialog, "Rock/News");
        keys("Return");
        // Opening News is confirmed only once Daily appears under it as a row.
        EXPECT_TRUE(d.agrees({"  News + *", "    Daily"})) << "Enter opens a folder";
        keys("Return");
        EXPECT_TRUE(d.agrees({"  News *"})) << "and closes it";
        Desk::select(dialog, "Rock/Beat");
        keys("Return");
        EXPECT_TRUE(d.wait_tone(high_hz)) << "Enter plays Beat";
        EXPECT_TRUE(test::modal_titled(title)) << "lists stay open while playing";
    });
    // Playback stops so that the next test starts with nothing playing.
    d.app()->stop(false);
}

// ---------------------------------------------------------------- export and import

TEST_F(CollectionsDialog, ExportOfRockImportsAsACollectionWithTheSameTree) {
    Desk& d = *desk;
    // The file's stem becomes the name of the collection made by the import below.
    const auto file = d.dir / "Rock2.m3u";
    std::size_t said = d.mark();
    std::string proposed;
    d.in_dialog([&](wxDialog* dialog) {
        Desk::select(dialog, "Rock/News/Daily");
        // Built before the press, because the press opens the chooser and returns only after the
        // chooser has been answered.
        ChooseFile chooser(file);
        test::press(test::child_of<wxButton>(dialog, "Export\u2026"));
        EXPECT_TRUE(chooser.typed);
        proposed = chooser.proposed;
    });
    EXPECT_EQ(proposed, "Rock.m3u") << "a station's export is its collection's";
    // Breaking is counted twice, once for News and once for News / Local, which makes 3 + 2 + 2
    // entries.
    EXPECT_TRUE(d.hears("Exported 7", said)) << "three at the top, two in News, two in News / Local";

    said = d.mark();
    // A second chooser answers the import's open dialog with the file that was just written.
    ChooseFile chooser(file);
    keys("ctrl+shift+i");
    // Of the 7 entries, the second Breaking repeats one already added, giving 6 added and 1
    // already there.
    EXPECT_TRUE(d.hears("Added 6. Had 1. Skipped 0.", said));
    const Library lib = d.saved();
    const Collection* rock = lib.collection("col:rock");
    const auto rock2 = std::find_if(lib.collections.begin(), lib.collections.end(),
                                    [](const Collection& c) { return c.name == "Rock2"; });
    ASSERT_TRUE(rock && rock2 != lib.collections.end());
    EXPECT_EQ(names(rock2->stations, rock2->folders), "Beat|Alpha Rock|bass FM|News[Breaking|Daily|Local[Town Talk]]")
        << "Breaking in its first folder only";
    Texts urls, wanted;
    // The imported URLs must match Rock's URLs in the same order, with each URL kept only at its
    // first appearance.
    for (const Station& s : rock2->all_stations()) urls.push_back(s.url);
    for (const Station& s : rock->all_stations())
        if (std::find(wanted.begin(), wanted.end(), s.url) == wanted.end()) wanted.push_back(s.url);
    EXPECT_EQ(urls, wanted);
}

// ---------------------------------------------------------------- new and rename

TEST_F(CollectionsDialog, NewCollectionsAndFoldersAndRenames) {
    Desk& d = *desk;
    d.in_dialog([&](wxDialog* dialog) {
        const std::size_t said = d.mark();
        // Answers the next "New Collection" prompt with this name and records the label the prompt
        // asked with.
        auto answer = Answer::name("New Collection", "Blues");
        test::press(test::child_of<wxButton>(dialog, "New"));
        EXPECT_EQ(answer->asked, "Collection name");
        // Rock2 is there from the import test, and the new collection is selected.
        EXPECT_TRUE(d.agrees({"Custom Stations", "Rock", "Jazz", "Rock2", "Blues *"}));
        EXPECT_TRUE(d.hears("Created collection Blues", said)) << "made with a word";

        // "rock" gives no second collection and moves the cursor to Rock, so the name is compared
        // without regard to case.
        answer = Answer::name("New Collection", "rock");
        test::press(test::child_of<wxButton>(dialog, "New"));
        EXPECT_TRUE(answer->wait());
        EXPECT_TRUE(d.agrees({"Rock *"}));
        EXPECT_EQ(d.saved().collections.size(), 5u) << "no second Rock";

        // The new folder goes into the collection that is selected, and Rock opens to show it.
        answer = Answer::name("New Folder", "Sport");
        test::press(test::child_of<wxButton>(dialog, "New Folder\u2026"));
        EXPECT_TRUE(d.agrees({"Rock +", "  Sport *"}));

        answer = Answer::name("Rename", "Sports");
        keys("F2");
        EXPECT_EQ(answer->asked, "Folder name");
        EXPECT_TRUE(d.agrees({"  Sports *"}));

        Desk::select(dialog, "Rock/Beat");
        // The prompt is answered with no name, so the tree stays as it was, with Beat selected.
        answer = Answer::name("Rename", std::nullopt);
        keys("F2");
        EXPECT_TRUE(answer->wait());
        EXPECT_EQ(answer->asked, "Collection name") << "a station's F2 renames its collection";
        EXPECT_TRUE(d.agrees({"  Beat *"}));
    });
}

// ---------------------------------------------------------------- moves

TEST_F(CollectionsDialog, MovesStayInTheirListAndAtAnEndWriteNothing) {
    Desk& d = *desk;
    d.in_dialog([&](wxDialog* dialog) {
        // The row is read again where the cursor lands; where it went, or why it stayed, is said.
        Desk::select(dialog, "Rock");
        std::size_t said = d.mark();
        keys("alt+Down");
        EXPECT_TRUE(d.agrees({"Custom Stations", "Jazz", "Rock *", "Rock2", "Blues"}));
        EXPECT_TRUE(d.hears("3 of 5", said)) << d.said_since(said);

        Desk::select(dialog, "Jazz");
        // Alt+Up cannot move Jazz above Custom Stations, so the file's bytes must stay the same
        // and the program says where Jazz stays.
        const std::string before = file_text(d.library_file());
        said = d.mark();
        keys("alt+Up");
        EXPECT_TRUE(d.agrees({"Custom Stations", "Jazz *", "Rock"})) << "nothing passes Custom Stations";
        EXPECT_EQ(file_text(d.library_file()), before);
        EXPECT_TRUE(d.hears("Stays 2 of 5", said)) << d.said_since(said);

        Desk::select(dialog, "Rock/News");
        said = d.mark();
        // Shift+Down moves News below Sports, which is why the saved folders start
        // "Sports[]|News[".
        keys("shift+Down");
        EXPECT_TRUE(d.agrees({"  News *"}));
        EXPECT_TRUE(names({}, d.saved().collection("col:rock")->folders).starts_with("Sports[]|News["))
            << "Shift moves a folder";
        EXPECT_TRUE(d.hears("2 of 2", said)) << d.said_since(said);

        Desk::select(dialog, "Rock/Alpha Rock");
        // A write time is compared instead of bytes, because neither of the next two keys should
        // write anything at all.
        const auto written = std::filesystem::last_write_time(d.library_file());
        keys("shift+Down");
        EXPECT_TRUE(d.agrees({"  Beat", "  Alpha Rock *", "  bass FM"})) << "Shift does not move a station";
        Desk::select(dialog, "Rock/Beat");
        said = d.mark();
        keys("alt+Up");
        EXPECT_TRUE(d.agrees({"  Beat *", "  Alpha Rock"}));
        EXPECT_TRUE(d.hears("Already first", said)) << d.said_since(said);
        EXPECT_EQ(std::filesystem::last_write_time(d.library_file()), written) << "nothing written";
        EXPECT_TRUE(test::modal_titled(title));
    });
}

// ---------------------------------------------------------------- the item menu

// Opens the selected row's menu with the key, reads it, and has `keys_in_menu` typed into it.
struct MenuRun {
    // Labels of the opened menu and of the chosen submenu, plus how many menus opened, for checks
    // made after the run.
    Texts top, sub;
    int opened = 0;
};
MenuRun run_menu(const std::string& open_key, const std::string& submenu, const std::string& keys_in_menu) {
    MenuRun run;
    // The watch runs when a menu opens. It reads the menu and the submenu named here, then types
    // the keys through xdotool 150 ms apart, while the menu is still open.
    test::MenuWatch watch([&](GtkMenuShell* shell) {
        run.top = test::menu_labels(shell);
        GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
        for (GList* l = items; l; l = l->next)
            if (test::item_label(GTK_WIDGET(l->data)) == submenu)
                if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data)))
                    run.sub = test::menu_labels(GTK_MENU_SHELL(sub));
        g_list_free(items);
        std::vector<std::string> args{"key", "--delay", "150"};
        std::istringstream in(keys_in_menu);
        // The keys are split on whitespace, so "f Down Down Return" becomes four key names.
        for (std::string k; in >> k;) args.push_back(k);
        test::xdotool(args);
    });
    keys(open_key);
    // Waits until at least one menu has opened and no menu is open any more, meaning a chosen item
    // has closed it.
    run_until([&] { return watch.opened > 0 && !test::open_menu(); }, 20s);
    run.opened = watch.opened;
    // The chosen item's handler and any announcement get time to finish before the caller checks
    // them.
    run_for(200ms);
    return run;
}

TEST_F(CollectionsDialog, AddAllAndMoveToFolderFromTheItemMenu) {
    Desk& d = *desk;
    d.in_dialog([&](wxDialog* dialog) {
        Desk::select(dialog, "Jazz");
        std::size_t said = d.mark();
        // "a" picks Add All by its mnemonic and opens the submenu, and Return chooses its first
        // entry, Rock.
        auto run = run_menu("shift+F10", "Add _All to Collection", "a Return");
        EXPECT_EQ(run.top, (Texts{"_Rename", "_Delete", "Add _All to Collection", "_Export\u2026"}));
        EXPECT_EQ(run.sub, (Texts{"Rock", "Rock2", "Blues"})) << "neither Custom Stations nor Jazz";
        EXPECT_TRUE(d.hears("Added 1 to Rock", said)) << "Smooth; Rock holds Breaking already";
        EXPECT_TRUE(d.agrees({"Jazz *"}));

        Desk::select(dialog, "Rock/Beat");
        // "f" opens Move to Folder, and two Downs reach its third entry, News / Local.
        run = run_menu("Menu", "Move to _Folder", "f Down Down Return");
        EXPECT_EQ(run.sub, (Texts{"Sports", "News", "News / Local"})) << "not Rock, where Beat is";
        EXPECT_TRUE(d.agrees({"Rock +", "  News +", "    Local +", "      Town Talk", "      Beat *"}))
            << "at the end of News / Local, the folders around it open";

        // Cedar sits at the top of Custom Stations and in Mine: only the old copy goes.
        Desk::select(dialog, "Custom Stations/Cedar");
        // Mine is the only folder offered in Custom Stations, so "f Return" picks it.
        run = run_menu("shift+F10", "Move to _Folder", "f Return");
        EXPECT_EQ(run.sub, (Texts{"Mine"}));
        EXPECT_TRUE(d.agrees({"Custom Stations +", "  Amber", "  Mine +", "    Cedar *"}));
        const Library lib = d.saved();
        const Collection* custom = lib.collection("custom");
        ASSERT_TRUE(custom);
        // The top-level Cedar has gone, and one Cedar remains in Mine.
        EXPECT_EQ(names(custom->stations, custom->folders), "Amber|Mine[Cedar]");
    });
}

// ---------------------------------------------------------------- Add to Collection

TEST_F(CollectionsDialog, CtrlShiftLTogglesTheSelectedStationInACollection) {
    Desk& d = *desk;
    // The program's selection handler takes the application object: it is free meanwhile.
    auto select_main = [&](const std::function<bool(const App&, const DialTree::State&, wxDataViewItem&)>& find) {
        wxDataViewItem item;
        wxDataViewCtrl* tree = nullptr;
        {
            auto a = d.app();
            tree = a->main_window.tree.tree;
            if (!find(*a, *a->main_window.tree.state, item)) return false;
        }
        return tree_cursor::select_row_gtk(*tree, item);
    };
    auto station_row = [](const std::string& id) {
        return [id](const App&, const DialTree::State& state, wxDataViewItem& item) {
            // Maps each main-tree item to an index into state.stations; an index out of range is
            // skipped rather than read.
            for (const auto& [at, index] : state.station_items)
                if (index < state.stations.size() && state.stations[index].id == id) {
                    item = at;
                    return true;
                }
            return false;
        };
    };
    // Opens the main window's Add to Collection menu, checks with the reader which entries are
    // checked, and activates the chosen entry by its label.
    auto menu_with = [&](const std::string& choose, bool rock_checked) {
        MenuRun run;
        test::MenuWatch watch([&](GtkMenuShell* shell) {
            run.top = test::menu_labels(shell);
            std::string out;
            EXPECT_TRUE(test::reader_sees(rock_checked ? "checked" : "unchecked", "Rock", out).ok()) << out;
            EXPECT_TRUE(test::reader_sees("unchecked", "Rock2", out).ok()) << out;
            EXPECT_TRUE(test::activate_item(shell, choose)) << choose;
        });
        test::focus_frame(d.program.frame);
        keys("ctrl+shift+l");
        // Up to 60 s, because the checks in the watch call the reader while the menu is open.
        run_until([&] { return watch.opened > 0 && !test::open_menu(); }, 60s);
        run.opened = watch.opened;
        run_for(200ms);
        return run;
    };

    ASSERT_TRUE(select_main(station_row("rock:daily")));
    run_for(100ms);
    EXPECT_EQ(d.current(), "Daily") << "the listener's own move";
    std::size_t said = d.mark();
    // Rock is checked because Daily sits in Rock's News, and choosing it takes Daily out of News.
    auto run = menu_with("Rock", true);
    EXPECT_EQ(run.top, (Texts{"Jazz", "Rock", "Rock2", "Blues", "_New Collection\u2026"}));
    EXPECT_TRUE(d.hears("Removed from Rock", said));
    EXPECT_FALSE(d.saved().collection("col:rock")->contains("rock:daily")) << "out of News";

    said = d.mark();
    // Jazz is unchecked for Daily, so choosing it adds Daily at the end of Jazz's stations.
    menu_with("Jazz", false);
    EXPECT_TRUE(d.hears("Added to Jazz", said));
    EXPECT_EQ(d.saved().collection("col:jazz")->stations.back().id, "rock:daily");

    auto answer = Answer::name("New Collection", "JAZZ");
    menu_with("_New Collection\u2026", false);
    EXPECT_TRUE(answer->wait());
    // Naming a new collection JAZZ adds no sixth collection, because it matches Jazz.
    EXPECT_EQ(d.saved().collections.size(), 5u) << "JAZZ is Jazz";

    // A folder row: Rock's News in the main tree.
    ASSERT_TRUE(select_main([](const App& app, const DialTree::State& state, wxDataViewItem& item) {
        const auto& folders = app.library.collection("col:rock")->folders;
        // The position of News among Rock's folders becomes a one-step folder path. If News were
        // missing, the index would equal the folder count and no item would match.
        const auto news = static_cast<std::size_t>(
            std::find_if(folders.begin(), folders.end(), [](const Folder& f) { return f.name == "News"; }) -
            folders.begin());
        for (const auto& f : state.folder_items)
            if (f.collection_id == "col:rock" && f.path == FolderPath{news}) {
                item = f.item;
                return true;
            }
        return false;
    }));
    said = d.mark();
    // Closes any menu that opens and counts it, so an unexpected menu would fail the test without
    // hanging it.
    test::MenuWatch none([](GtkMenuShell* shell) { gtk_menu_shell_deactivate(shell); });
    keys("ctrl+shift+l");
    EXPECT_TRUE(d.hears("No station here", said));
    // Waits long enough for a late menu to open and be counted.
    run_for(300ms);
    EXPECT_EQ(none.opened, 0) << "no menu";
}

// ---------------------------------------------------------------- deletions

TEST_F(CollectionsDialog, DeleteAsksForFoldersAndCollectionsButNotForAStation) {
    Desk& d = *desk;
    d.in_dialog([&](wxDialog* dialog) {
        // Breaking is in News and News / Local of Rock, and in Jazz.
        Desk::select(dialog, "Rock/News/Breaking");
        const std::size_t said = d.mark();
        keys("Delete");
        EXPECT_TRUE(d.agrees({"Rock + *"})) << "the collection selected";
        EXPECT_TRUE(d.hears("Removed Breaking from Rock", said)) << d.said_since(said);
        const Library lib = d.saved();
        EXPECT_FALSE(lib.collection("col:rock")->contains("rock:breaking")) << "every copy in Rock";
        EXPECT_TRUE(lib.collection("col:jazz")->contains("rock:breaking")) << "none elsewhere";

        Desk::select(dialog, "Rock/bass FM");
        // The Delete button on a station asks about Rock itself, unlike the Delete key on a
        // station row above, which removed the station without asking.
        auto answer = Answer::yes_no(false);
        test::press(test::child_of<wxButton>(dialog, "Delete"));
        EXPECT_TRUE(answer->wait());
        EXPECT_EQ(answer->asked, "Delete Rock?");

        Desk::select(dialog, "Rock/News");
        // The bytes are kept so that answering No can be shown to write nothing.
        const std::string before = file_text(d.library_file());
        answer = Answer::yes_no(false);
        keys("Delete");
        EXPECT_TRUE(answer->wait());
        EXPECT_EQ(answer->asked, "Delete News?");
        EXPECT_EQ(file_text(d.library_file()), before) << "No changes nothing";

        Desk::select(dialog, "Rock/News/Local");
        answer = Answer::yes_no(true);
        keys("Delete");
        EXPECT_TRUE(answer->wait());
        // Local's deletion moves the cursor to News, now empty: Breaking has been deleted and
        // Daily was removed through the main window's menu.
        EXPECT_TRUE(d.agrees({"  News *"})) << "a sub-folder selects its parent, empty now";

        answer = Answer::yes_no(true);
        keys("Delete");
        EXPECT_TRUE(answer->wait());
        // Deleting the selected News leaves no row marked as selected.
        const Texts rows = d.reader_rows();
        EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const auto& r) { return r.ends_with("*"); }))
            << "nothing selected: " << ::testing::PrintToString(rows);
        EXPECT_TRUE(d.agrees());
    });
}

// ---------------------------------------------------------------- a failed save

TEST_F(CollectionsDialog, AFailedSaveSaysNotSavedAndTheNextChangeWritesBoth) {
    Desk& d = *desk;
    // A non-empty directory placed at this name blocks the save that goes through it, while the
    // program keeps its change in memory.
    const auto tmp = d.data / "library.json.tmp";
    d.in_dialog([&](wxDialog* dialog) {
        std::filesystem::create_directories(tmp / "in the way");
        Desk::select(dialog, "Rock/Sports");
        const std::size_t said = d.mark();
        auto answer = Answer::name("Rename", "Games");
        keys("F2");
        EXPECT_TRUE(d.hears("Not saved", said));
        EXPECT_TRUE(d.reader_rows({"  Games *"}).size() > 0) << "the tree shows the new name";
        // On disk the folder is still Sports, although the tree already shows Games.
        EXPECT_EQ(names({}, d.saved().collection("col:rock")->folders), "Sports[]");

        // With the blocking directory removed, the next change saves everything in memory,
        // including the earlier rename.
        std::filesystem::remove_all(tmp);
        answer = Answer::name("New Collection", "Folk");
        test::press(test::child_of<wxButton>(dialog, "New"));
        EXPECT_TRUE(d.agrees({"Folk *"}));
        const Library lib = d.saved();
        EXPECT_EQ(names({}, lib.collection("col:rock")->folders), "Games[]");
    });
}

// ---------------------------------------------------------------- paste

// A menu of the selected row, opened with the key, and the entry chosen in it.
int choose_in_menu(const std::string& open_key, const std::string& entry) {
    // Returns the number of menus that opened, so the caller can check that exactly one did.
    test::MenuWatch watch([&](GtkMenuShell* shell) { EXPECT_TRUE(test::activate_item(shell, entry)) << entry; });
    keys(open_key);
    run_until([&] { return watch.opened > 0 && !test::open_menu(); }, 20s);
    run_for(200ms);
    return watch.opened;
}

TEST_F(CollectionsDialog, PasteByCtrlVAndByTheItemMenuKeepsTheRow) {
    Desk& d = *desk;
    d.in_dialog([&](wxDialog* dialog) {
        // Taken before the copy, so that afterwards Jazz can be compared with its earlier stations
        // plus Alpha Rock at the end.
        const Library before = d.saved();
        ASSERT_FALSE(before.collection("col:jazz")->contains("rock:alpha"));
        Desk::select(dialog, "Rock/Alpha Rock");
        std::size_t said = d.mark();
        keys("ctrl+c");
        EXPECT_TRUE(d.hears("Copied Alpha Rock", said)) << d.said_since(said);

        // Ctrl+V on a folder: into the folder; the folder stays selected.
        Desk::select(dialog, "Rock/Games");
        said = d.mark();
        keys("ctrl+v");
        EXPECT_TRUE(d.hears("Pasted Alpha Rock into Games", said)) << d.said_since(said);
        EXPECT_EQ(names({}, d.saved().collection("col:rock")->folders), "Games[Alpha Rock]");
        EXPECT_TRUE(d.agrees({"  Games *"}));

        // The menu's Paste Station on a station: into the list that holds it; the station stays.
        Desk::select(dialog, "Jazz/Smooth");
        said = d.mark();
        // On a station, the menu's Paste Station adds to the list that holds the station, here
        // Jazz's top list.
        EXPECT_EQ(choose_in_menu("shift+F10", "_Paste Station"), 1);
        EXPECT_TRUE(d.hears("Pasted Alpha Rock into Jazz", said)) << d.said_since(said);
        const Library after = d.saved();
        std::vector<Station> jazz = before.collection("col:jazz")->stations;
        jazz.push_back(d.alpha);
        EXPECT_EQ(names(after.collection("col:jazz")->stations, {}), names(jazz, {})) << "added at the end";
        // Rock's stations are unchanged, so pasting copies the station and does not move it.
        EXPECT_EQ(after.collection("col:rock")->stations, before.collection("col:rock")->stations) << "a copy";
        EXPECT_TRUE(d.agrees({"  Smooth *"}));
        EXPECT_TRUE(test::modal_titled(title));
    });
}

// ---------------------------------------------------------------- play on move, close on play

// "No" to the recording question on a move in a dialog: the recording and its station go on,
// and, with the cursor on another row, the station that still plays is said.
TEST_F(CollectionsDialog, NoToTheRecordingQuestionOnAMoveSaysWhatStillPlays) {
    Desk& d = *desk;
    // The name of what the tuner is playing, which is separate from the program's current station.
    auto playing = [&]() -> std::optional<std::string> {
        auto a = d.app();
        return a->tuner->current() ? std::optional(a->tuner->current()->name) : std::nullopt;
    };
    {
        auto a = d.app();
        // Recordings go into the test's own directory.
        a->settings.recording.dir = (d.dir / "rec").string();
        a->play_station(d.beat);
    }
    ASSERT_TRUE(d.wait_tone(high_hz));
    // Recording starts only after Beat's tone is heard, so Beat is playing when the recording
    // question comes up.
    d.app()->dispatch(Action(ActionKind::Record));
    ASSERT_TRUE(run_until([&] { return d.app()->tuner->is_recording(); }, 10s));
    d.app()->settings.play_on_move = true;
    // Back as the other tests expect it however this one ends.
    const std::unique_ptr<void, std::function<void(void*)>> restore(&d, [&](void*) {
        auto a = d.app();
        a->settings.play_on_move = false;
        a->stop(false);
    });

    int asked = 0;
    wxTimer answer;
    // Polls every 20 ms for the recording question and answers No once it is on screen, counting
    // how many times it was asked.
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* q = test::modal_titled("Recording in Progress");
        if (!q || !q->IsShownOnScreen()) return;
        ++asked;
        q->EndModal(wxID_NO);
    });
    answer.Start(20);
    d.in_dialog([&](wxDialog* dialog) {
        const std::size_t said = d.mark();
        // With play_on_move on, this selection would switch to Alpha Rock, which raises the
        // question about the recording.
        Desk::select(dialog, "Rock/Alpha Rock");  // the listener's move, onto another station
        EXPECT_TRUE(run_until([&] { return asked == 1; }, 10s)) << "the question came";
        EXPECT_TRUE(d.hears("Still playing Beat", said)) << d.said_since(said);
    });
    EXPECT_EQ(playing(), std::string("Beat"));
    EXPECT_TRUE(d.app()->tuner->is_recording()) << "answered No";
}

TEST_F(CollectionsDialog, WithPlayOnMoveAndCloseOnPlayAMovePlaysAndEnterPlaysAndCloses) {
    Desk& d = *desk;
    auto playing = [&]() -> std::optional<std::string> {
        auto a = d.app();
        return a->tuner->current() ? std::optional(a->tuner->current()->name) : std::nullopt;
    };
    auto settings = [&](bool on) {
        auto a = d.app();
        a->settings.play_on_move = on;
        a->settings.close_lists_when_playing = on;
    };
    // Stopped first, so the check that opening the dialog plays nothing starts from silence.
    d.app()->stop(false);
    settings(true);
    // Off again however the test ends.
    const std::unique_ptr<void, std::function<void(void*)>> restore(&d, [&](void*) { settings(false); });

    bool stayed_open = false;
    double tone_after_first = 0, tone_after_second = 0;
    std::optional<std::string> opening, first_move, second_move, before_enter;
    // The steps end with Enter, which closes the dialog itself, so in_dialog presses Escape only
    // if the dialog is still open 30 s later.
    const bool closed = d.in_dialog(
        [&](wxDialog* dialog) {
            opening = playing();
            // Custom Stations opens, then its first station is the listener's own move.
            keys("Right Right");
            run_until([&] { return playing() == "Amber"; }, 10s);
            first_move = playing();
            if (d.wait_tone(low_hz)) tone_after_first = d.tone();
            // The same dialog object must still be the open modal, showing that playing on a move
            // does not close the lists.
            stayed_open = test::modal_titled(title) == dialog;

            Desk::select(dialog, "Rock2");
            // Beat is Rock2's first station, imported from the export, and its URL is the high
            // mount.
            keys("Right Right");
            run_until([&] { return playing() == "Beat"; }, 10s);
            second_move = playing();
            if (d.wait_tone(high_hz)) tone_after_second = d.tone();

            // Stopped, so that Enter's own play shows. The key is handled once this returns.
            d.app()->stop(false);
            run_until([&] { return !playing(); }, 5s);
            before_enter = playing();
            // --clearmodifiers sends a plain Return even if a modifier is still held from earlier
            // keys.
            test::xdotool({"key", "--clearmodifiers", "Return"});
        },
        true);
    // Searches the top-level windows for one with the title, to tell a destroyed dialog from one
    // that was only hidden.
    const bool destroyed = std::none_of(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), [](wxWindow* w) {
        auto* top = dynamic_cast<wxTopLevelWindow*>(w);
        return top && top->GetTitle() == title;
    });
    EXPECT_TRUE(run_until([&] { return playing() == "Beat"; }, 10s)) << "Enter plays the row";
    EXPECT_TRUE(d.wait_tone(high_hz)) << "Beat's tone after Enter";

    EXPECT_EQ(opening, std::nullopt) << "opening plays nothing";
    EXPECT_EQ(first_move, std::string("Amber"));
    EXPECT_NEAR(tone_after_first, low_hz, 10) << "Amber's tone after the move";
    EXPECT_TRUE(stayed_open) << "a move plays without closing";
    EXPECT_EQ(second_move, std::string("Beat"));
    EXPECT_NEAR(tone_after_second, high_hz, 10) << "Beat's tone after the move";
    EXPECT_EQ(before_enter, std::nullopt);
    EXPECT_TRUE(closed) << "Enter closed the dialog";
    EXPECT_TRUE(destroyed) << "the dialog is gone, not hidden";
    // The program no longer counts a modal as open once the dialog has closed.
    EXPECT_FALSE(d.app()->modal_open);
    // No window manager gives the window back the keyboard here; given it, the tree has it.
    GtkWidget* main_tree = d.app()->main_window.tree.tree->GtkGetTreeView();
    EXPECT_TRUE(run_until([&] { return gtk_widget_is_focus(main_tree); }, 5s)) << "the main tree has the focus";
    // Beat is still what plays after the main window gets the focus back.
    EXPECT_EQ(playing(), std::string("Beat")) << "the main window coming back plays nothing else";
    d.app()->stop(false);
}

}  // namespace
}  // namespace sm
