// The Scheduled Recordings dialogs in the real program under Xvfb, as a screen reader meets
// them through AT-SPI: the list read by its title with its placeholder row where the reader lands,
// Add… opening the editor on "Station" with every field named by its label, a refused duration
// and start that leave the editor open, a new schedule listed, selected, saved and said, Delete,
// and Add with an empty library.

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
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
#include "tests/support/desktop.hpp"
#include "tests/support/program.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_until;
using Lines = std::vector<std::string>;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

constexpr const char* title = "Scheduled Recordings";

// The list dialog, and the editor over it (same title, the list as parent).
wxDialog* list_dialog() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->GetTitle() == title && d->IsModal() &&
                                                  !dynamic_cast<wxDialog*>(d->GetParent()))
            return d;
    return nullptr;
}
wxDialog* editor() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->GetTitle() == title && d->IsModal() &&
                                                  d->GetParent() == list_dialog())
            return d;
    return nullptr;
}

wxButton* button(wxDialog* d, const std::string& label) {
    for (wxWindow* w : d->GetChildren())
        if (auto* b = dynamic_cast<wxButton*>(w); b && b->GetLabelText().utf8_string() == label) return b;
    return nullptr;
}

void click(wxButton* b) {
    ASSERT_TRUE(b);
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->ProcessWindowEvent(e);
}

Lines rows_of(wxListBox* list) {
    Lines out;
    for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i).utf8_string());
    return out;
}

// What a reader finds of the showing windows titled so (tests/app/gui/dialog_reader.py).
Lines reader_sees() {
    std::string out;
    const auto status = test::run_child(
        {"/usr/bin/python3", SM_SOURCE_DIR "/tests/app/gui/dialog_reader.py", title, g_get_prgname()}, 30s, &out);
    EXPECT_TRUE(status.ok()) << out;
    Lines lines;
    std::string line;
    for (char c : out) {
        if (c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

bool has(const Lines& lines, const std::string& line) { return std::ranges::find(lines, line) != lines.end(); }

// Runs `act` once, inside the loop of the next editor that opens; the editor ends after it.
class InEditor {
public:
    explicit InEditor(std::function<void(wxDialog*)> act) : act_(std::move(act)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            wxDialog* d = editor();
            if (!d) return;
            timer_.Stop();
            ran = true;
            act_(d);
            if (d->IsModal()) d->EndModal(wxID_CANCEL);  // also after a failed assertion
        });
        timer_.Start(20);
    }
    bool ran = false;

private:
    std::function<void(wxDialog*)> act_;
    wxTimer timer_;
};

struct SchedulesDialog : ::testing::Test, test::Program {
    test::TempDir dir;
    std::unique_ptr<test::pulse::Server> pulse;

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        pulse = test::pulse::Server::start();
        ASSERT_TRUE(pulse);
        ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
        const auto data = dir / "data";
        std::filesystem::create_directories(data);
        Library lib;
        lib.collections.front().stations = {test::st("cobalt", "Cobalt Radio", "http://127.0.0.1:9/c"),
                                            test::st("amber", "Amber FM", "http://127.0.0.1:9/a")};
        ASSERT_TRUE(lib.save(data));
        Settings s;
        s.play_on_move = false;
        s.play_last_at_startup = false;
        ASSERT_TRUE(s.save(data));
        note_speech();
        AppPorts ports;
        ports.data_dir = data;
        ASSERT_TRUE(start(ports));
        ASSERT_TRUE(focus());
    }
    void TearDown() override { close(); }

    bool said_text(const std::string& text) {
        return std::ranges::any_of(said, [&](const speech::Said& s) { return s.text == text; });
    }
    std::vector<ScheduledRecording> stored() { return Settings::load(dir / "data").schedules; }
};

TEST_F(SchedulesDialog, ListAndEditorAsAReaderMeetsThem) {
    bool ran = false;
    // Runs inside the list's loop; a failed assertion ends the steps, and the dialog after them.
    auto steps = [&] {
        wxDialog* list = list_dialog();
        ASSERT_TRUE(list);
        auto* rows = test::child_of<wxListBox>(list);
        ASSERT_TRUE(rows);
        test::focus_frame(list);

        const Lines first = reader_sees();
        EXPECT_TRUE(has(first, "window dialog | labelled-by: ")) << testing::PrintToString(first);
        EXPECT_TRUE(has(first, "focus table: Scheduled recordings")) << testing::PrintToString(first);
        // The list's one row is where the reader lands, so it is read on opening.
        EXPECT_TRUE(has(first, "focus table cell: No scheduled recordings")) << testing::PrintToString(first);
        for (const char* b : {"Add…", "Edit…", "Delete", "Close"})
            EXPECT_TRUE(has(first, std::string("control push button: ") + b)) << b;

        // Add…: a duration of 0 refused, then 60 taken.
        InEditor add([&](wxDialog* e) {
            test::focus_frame(e);
            const Lines seen = reader_sees();
            EXPECT_EQ(std::ranges::count(seen, "window dialog | labelled-by: "), 2) << testing::PrintToString(seen);
            EXPECT_TRUE(has(seen, "focus table: Station")) << testing::PrintToString(seen);
            for (const char* c : {"combo box: Kind", "text: Start (YYYY-MM-DD HH:MM, local)",
                                  "text: Duration (minutes)", "combo box: Repeat", "check box: Enabled"})
                EXPECT_TRUE(has(seen, std::string("control ") + c)) << c << "\n" << testing::PrintToString(seen);
            EXPECT_TRUE(has(seen, "row Amber FM")) << "the choices are sorted by name";

            auto texts = test::children_of<wxTextCtrl>(e);
            ASSERT_EQ(texts.size(), 2u);
            texts[0]->SetValue("2025-1-5 7:5");
            texts[1]->SetValue("0");
            click(button(e, "OK"));
            EXPECT_TRUE(said_text("Duration must be 1 to 1440 minutes"));
            EXPECT_TRUE(e->IsModal()) << "still open";
            texts[1]->SetValue("60");
            click(button(e, "OK"));
        });
        said.clear();
        click(button(list, "Add…"));
        EXPECT_TRUE(add.ran);
        EXPECT_FALSE(editor());
        EXPECT_EQ(rows_of(rows), Lines{"Amber FM - 2025-01-05 07:05 - 60 min - Once - on"});
        EXPECT_EQ(rows->GetSelection(), 0) << "the new schedule selected";
        // Confirmed once, after the hold that lets the reader speak of the list first.
        EXPECT_TRUE(test::run_until([&] { return said_text("Added Amber FM - 2025-01-05 07:05 - 60 min - Once - on"); },
                                    5s));
        EXPECT_EQ(std::ranges::count_if(said, [](const speech::Said& s) { return s.text.starts_with("Added "); }), 1);
        auto saved = stored();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].station.id, "amber");
        EXPECT_EQ(saved[0].start_unix, 1736060700u);
        EXPECT_EQ(saved[0].duration_minutes, 60u);
        EXPECT_TRUE(saved[0].id.starts_with("sched:"));

        // Edit…: a start with a "T" refused; Cancel changes nothing.
        rows->SetSelection(0);
        InEditor edit([&](wxDialog* e) {
            auto texts = test::children_of<wxTextCtrl>(e);
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_EQ(texts[0]->GetValue(), "2025-01-05 07:05");
            texts[0]->SetValue("2025-01-05T07:05");
            click(button(e, "OK"));
            EXPECT_TRUE(said_text("Use YYYY-MM-DD HH:MM for the start"));
            EXPECT_TRUE(e->IsModal()) << "still open";
            e->EndModal(wxID_CANCEL);
        });
        click(button(list, "Edit…"));
        EXPECT_TRUE(edit.ran);
        EXPECT_EQ(stored(), saved);

        // Delete: gone at once, and saved; the placeholder selected again.
        rows->SetSelection(0);
        click(button(list, "Delete"));
        EXPECT_EQ(rows_of(rows), Lines{"No scheduled recordings"});
        EXPECT_EQ(rows->GetSelection(), 0);
        EXPECT_TRUE(stored().empty());

        // Nothing in the library to schedule: Add… only says so.
        app()->library.collections.front().stations.clear();
        click(button(list, "Add…"));
        EXPECT_TRUE(said_text("Nothing to play"));
        EXPECT_FALSE(editor());
    };
    wxTheApp->CallAfter([&] {
        ran = true;
        steps();
        if (wxDialog* e = editor()) e->EndModal(wxID_CANCEL);
        if (wxDialog* list = list_dialog()) list->EndModal(wxID_CANCEL);
    });
    MainWindow::run_action(cell, Action(ActionKind::ScheduledRecordings));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(app()->modal_open);
}

}  // namespace
}  // namespace sm
