// Every modal loop, whoever opens it, with real widgets: a message box that GTK runs itself
// inside a dialog ends from the innermost out; no dialog shows while new ones are refused; and
// a static text of the window under a dialog never becomes the dialog's label.

#include "app/shell/modal_loops.hpp"

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/wx_env.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// Runs `step` once from the event loop that runs when it fires (a modal loop started after it).
class Later {
public:
    explicit Later(std::function<void()> step, std::chrono::milliseconds after = 100ms) : step_(std::move(step)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { step_(); });
        timer_.StartOnce(static_cast<int>(after.count()));
    }

private:
    std::function<void()> step_;
    wxTimer timer_;
};

struct ModalLoops : ::testing::Test {
    void SetUp() override {
        modal_loops::watch();
        frame = new wxFrame(nullptr, wxID_ANY, "Under");
        frame->Show();
    }
    void TearDown() override {
        modal_loops::refuse_new(false);
        frame->Destroy();
        test::run_for(50ms);
    }
    wxFrame* frame = nullptr;
};

TEST_F(ModalLoops, EachLoopEndsFromTheInnermostOut) {
    std::vector<std::string> returned;
    auto* dialog = new wxDialog(frame, wxID_ANY, "Outer");
    // Inside the dialog's loop a message box, run by GTK's own loop; inside that, the ending:
    // one loop a step, as the session's end does it, until none runs.
    Later open_box([&] {
        wxMessageDialog box(dialog, "Inner", "Box", wxOK | wxICON_NONE);
        Later end_all([&] {
            EXPECT_TRUE(modal_loops::any_open());
            modal_loops::end_innermost();
        });
        Later stuck(
            [&] {
                ADD_FAILURE() << "the box did not end";
                gtk_dialog_response(GTK_DIALOG(box.GetHandle()), GTK_RESPONSE_DELETE_EVENT);
            },
            10s);
        box.ShowModal();
        returned.emplace_back("box");
        EXPECT_TRUE(modal_loops::any_open()) << "the dialog still runs";
        modal_loops::end_innermost();
    });
    const int result = dialog->ShowModal();
    returned.emplace_back("dialog");
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(returned, (std::vector<std::string>{"box", "dialog"}));
    EXPECT_FALSE(modal_loops::any_open());
    dialog->Destroy();
}

TEST_F(ModalLoops, RefusedDialogsNeverShow) {
    auto* dialog = new wxDialog(frame, wxID_ANY, "Refused");
    bool shown = false;
    dialog->Bind(wxEVT_SHOW, [&](wxShowEvent& e) { shown = shown || e.IsShown(); });
    modal_loops::refuse_new(true);
    EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(modal_loops::any_open());
    modal_loops::refuse_new(false);
    dialog->Destroy();
}

// wx gives a static text the next focusable sibling as its access key's target when it orders the
// tab chain, a new dialog included: the reader then read the dialog by that text.
TEST_F(ModalLoops, ALabelOfTheWindowUnderneathNeverLabelsADialog) {
    auto* label = new wxStaticText(frame, wxID_ANY, "Said last");
    auto* dialog = new wxDialog(frame, wxID_ANY, "Own Title");
    GtkWidget* target = nullptr;
    bool labelled_by = true;
    Later look([&] {
        test::run_for(300ms);  // idle passes: the frame orders its tab chain
        target = gtk_label_get_mnemonic_widget(GTK_LABEL(label->GetHandle()));
        AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(dialog->GetHandle()));
        labelled_by = atk_relation_set_contains(relations, ATK_RELATION_LABELLED_BY);
        g_object_unref(relations);
        dialog->EndModal(wxID_CANCEL);
    });
    dialog->ShowModal();
    EXPECT_EQ(target, nullptr);
    EXPECT_FALSE(labelled_by);
    dialog->Destroy();
}

}  // namespace
}  // namespace sm
