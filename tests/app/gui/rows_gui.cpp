// The dialogs' labelled rows: each field is named by its label for screen readers, holds its
// initial value, and lands in the sizer after its label.

#include "app/dialogs/common/rows.hpp"

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

#include "tests/support/wx_env.hpp"

namespace sm {
namespace {

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

std::string atk_name(wxWindow* w) {
    AtkObject* acc = gtk_widget_get_accessible(w->GetConnectWidget());
    const char* name = acc ? atk_object_get_name(acc) : nullptr;
    return name ? name : "<none>";
}

TEST(DialogRows, FieldsAreNamedByTheirLabels) {
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Rows");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    wxTextCtrl* text = dialogs::text_row(dialog, sizer, "Buffer &Minutes", "30");
    wxTextCtrl* masked = dialogs::text_row(dialog, sizer, "AudD token", "secret", wxTE_PASSWORD);
    wxChoice* choice = dialogs::choice_row(dialog, sizer, "&Equalizer", {"Default", "Off", "Rock"}, 2);
    wxChoice* none = dialogs::choice_row(dialog, sizer, "Startup List", {"A", "B"}, 5);
    dialog->SetSizer(sizer);

    EXPECT_EQ(atk_name(text), "Buffer Minutes");
    EXPECT_EQ(text->GetValue(), "30");
    EXPECT_EQ(atk_name(masked), "AudD token");
    EXPECT_EQ(masked->GetValue(), "secret");
    EXPECT_TRUE(masked->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(atk_name(choice), "Equalizer");
    EXPECT_EQ(choice->GetCount(), 3u);
    EXPECT_EQ(choice->GetSelection(), 2);
    EXPECT_EQ(none->GetSelection(), wxNOT_FOUND);

    // Label, field, label, field...: a label stands just before what it names.
    const auto& items = sizer->GetChildren();
    ASSERT_EQ(items.size(), 8u);
    auto it = items.begin();
    for (wxWindow* field : {static_cast<wxWindow*>(text), static_cast<wxWindow*>(masked),
                            static_cast<wxWindow*>(choice), static_cast<wxWindow*>(none)}) {
        EXPECT_NE(dynamic_cast<wxStaticText*>((*it++)->GetWindow()), nullptr);
        EXPECT_EQ((*it++)->GetWindow(), field);
    }
    dialog->Destroy();
}

}  // namespace
}  // namespace sm
