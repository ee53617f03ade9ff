// The Keyboard Shortcuts editor in the real program under Xvfb, on its buttons as the user presses
// them: Clear Shortcut leaves a row without a chord, Reset to Default brings its default back,
// and a chord taken from a row on another tab shows there at once; OK stores all of it.

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/main_window/main_window.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

// Last: X11 defines names that the headers above use.
#include "tests/support/program.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

constexpr const char* editor_title = "Customize Keyboard Shortcuts";

// The tab's panel, and its list.
wxWindow* tab(wxDialog* editor, std::size_t n) { return test::child_of<wxNotebook>(editor)->GetPage(n); }
wxListBox* list_on(wxWindow* panel) { return test::child_of<wxListBox>(panel); }

Lines lines_of(wxListBox* list) {
    Lines out;
    for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i).utf8_string());
    return out;
}

wxButton* button_starting(wxWindow* panel, const std::string& start) {
    for (wxButton* b : test::children_of<wxButton>(panel))
        if (b->GetLabelText().utf8_string().starts_with(start)) return b;
    return nullptr;
}

int line_starting(wxListBox* list, const std::string& start) {
    for (unsigned i = 0; i < list->GetCount(); ++i)
        if (list->GetString(i).utf8_string().starts_with(start)) return static_cast<int>(i);
    return wxNOT_FOUND;
}

struct KeysDialog : ::testing::Test, test::Program {
    test::TempDir dir;
    std::unique_ptr<test::pulse::Server> pulse;

    void SetUp() override {
        pulse = test::pulse::Server::start();
        ASSERT_TRUE(pulse);
        ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
        const auto data = dir / "data";
        std::filesystem::create_directories(data);
        Library lib;
        lib.collections.front().stations = {test::st("one", "One", "http://127.0.0.1:9/one")};
        ASSERT_TRUE(lib.save(data));
        Settings s;
        s.play_on_move = false;
        ASSERT_TRUE(s.save(data));
        AppPorts ports;
        ports.data_dir = data;
        ASSERT_TRUE(start(ports));
        ASSERT_TRUE(focus());
    }
    void TearDown() override { close(); }
};

// The steps inside the editor's loop; a failed assertion ends them, and the caller the editor.
void clear_reset_and_take(wxDialog* editor) {
    wxWindow* playback = tab(editor, 0);
    wxWindow* stations = tab(editor, 1);
    wxListBox* list = list_on(playback);
    auto line = [](wxListBox* l, int i) { return l->GetString(static_cast<unsigned>(i)).utf8_string(); };
    const int play = line_starting(list, "Play/Pause: ");
    ASSERT_NE(play, wxNOT_FOUND) << testing::PrintToString(lines_of(list));
    ASSERT_EQ(line(list, play), "Play/Pause: Ctrl+P");
    list->SetSelection(play);

    test::press(test::child_of<wxButton>(playback, "Clear Shortcut"));
    EXPECT_EQ(line(list, play), "Play/Pause: None");
    test::press(test::child_of<wxButton>(playback, "Reset to Default"));
    EXPECT_EQ(line(list, play), "Play/Pause: Ctrl+P");

    // Ctrl+F, Search's chord on the Stations tab, given to Play/Pause.
    const int search = line_starting(list_on(stations), "Search");
    ASSERT_NE(search, wxNOT_FOUND);
    ASSERT_EQ(line(list_on(stations), search), "Search\u2026: Ctrl+F");
    test::Answer capture("Set Shortcut for Play/Pause", [](wxDialog* d) {
        auto* key = test::children_of<wxTextCtrl>(test::children_of<wxPanel>(d).at(0)).at(0);
        key->ChangeValue("F");  // Ctrl stays ticked from Ctrl+P
        d->EndModal(wxID_OK);
    });
    test::Answer conflict("Shortcut Conflict", [](wxDialog* d) { d->EndModal(wxID_YES); });
    wxButton* set = button_starting(playback, "Set Shortcut");
    ASSERT_TRUE(set);
    test::press(set);
    EXPECT_EQ(capture.answered, 1);
    EXPECT_EQ(conflict.answered, 1);
    EXPECT_EQ(line(list, play), "Play/Pause: Ctrl+F");
    EXPECT_EQ(line(list_on(stations), search), "Search\u2026: None") << "shown on the other tab at once";
    editor->EndModal(wxID_OK);
}

TEST_F(KeysDialog, ClearResetAndAChordTakenFromAnotherTab) {
    bool ran = false;
    wxTheApp->CallAfter([&] {
        wxDialog* editor = test::modal_titled(editor_title);
        ASSERT_TRUE(editor);
        ran = true;
        clear_reset_and_take(editor);
        if (editor->IsModal()) editor->EndModal(wxID_CANCEL);
    });
    MainWindow::run_action(cell, Action(ActionKind::KeyboardShortcuts));
    ASSERT_TRUE(ran);
    const auto keys = Settings::load(dir / "data").keys;
    EXPECT_EQ(keys, (std::map<std::string, std::string>{{"open_search", ""}, {"play_pause", "Ctrl+F"}}));
}

}  // namespace
}  // namespace sm
