// The shortcut editor: the questions it asks, a captured chord applied to the working copy
// (conflicts and global chords checked), and the dialog with one list per category.

#include "brindle/shortcut_editor.hpp"

#include "brindle/accessible.hpp"
#include "brindle/dialogs.hpp"
#include "quenby/quenby.hpp"
#include "text.hpp"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <memory>
#include <vector>

namespace brindle {
namespace {

using text::from_utf8;
using tollomer::KeyCombo;

// The rows are in the same order as the list's lines, so a selection index picks its row. The weak
// reference becomes null once the list is destroyed.
struct Tab {
    ShortcutCategory category = 0;
    std::vector<ShortcutRow> rows;
    wxWeakRef<wxListBox> list;
};

// Shared by the dialog and every handler while the dialog runs.
struct Editor {
    // This points to the caller's set, which handlers use for as long as the dialog runs.
    const ShortcutSet* set = nullptr;
    // The edited copy of the bindings, handed back only when the dialog ends with OK.
    Bindings working;
    std::vector<Tab> tabs;
    // This becomes null if the dialog is destroyed while a nested dialog is open. Handlers
    // therefore check it after each one.
    wxWeakRef<wxDialog> dialog;

    // Only lines whose text changed are rewritten, and indices are bounded by both the rows and
    // the list's count.
    void refresh_all() {
        for (const Tab& tab : tabs) {
            wxListBox* list = tab.list.get();
            if (!list) continue;
            for (std::size_t i = 0; i < tab.rows.size() && i < list->GetCount(); ++i) {
                const wxString line = from_utf8(set->row_text(working, tab.category, tab.rows[i]));
                if (list->GetString(static_cast<unsigned>(i)) != line) list->SetString(static_cast<unsigned>(i), line);
            }
        }
    }

    // The row under the tab's selection; none without one.
    std::optional<ShortcutRow> selected(const Tab& tab) const {
        wxListBox* list = tab.list.get();
        if (!list) return std::nullopt;
        const int i = list->GetSelection();
        if (i == wxNOT_FOUND || static_cast<std::size_t>(i) >= tab.rows.size()) return std::nullopt;
        return tab.rows[static_cast<std::size_t>(i)];
    }

    void on_set(std::size_t tab_index) {
        const Tab& tab = tabs[tab_index];
        auto row = selected(tab);
        if (!row) return;
        const std::string name = set->row_label(*row);
        auto result = capture_shortcut(dialog.get(), name, set->effective_key(working, tab.category, *row),
                                       set->is_global());
        if (!dialog) return;
        // Once the dialog is gone, every question counts as answered "no", so nothing is
        // reassigned.
        auto ask = [this](const std::string& question) {
            return dialog && confirm(dialog.get(), question, quenby::tr("Shortcut Conflict"));
        };
        auto refuse = [this] {
            if (!dialog) return;
            // Without an icon: GTK names a box with one after its kind ("Warning"), and a screen
            // reader reads that instead of the caption.
            wxMessageDialog box(dialog.get(),
                                from_utf8(quenby::tr("A system-wide shortcut needs Ctrl, Alt, or Win, or it would "
                                                     "take that key from every other program.")),
                                from_utf8(quenby::tr("Shortcut Not Allowed")), wxOK | wxICON_NONE);
            box.ShowModal();
        };
        // The lists are refreshed only when the working copy changed and the dialog still exists.
        if (apply_capture(*set, working, tab.category, *row, result, ask, refuse) && dialog) refresh_all();
    }

    void on_clear(std::size_t tab_index) {
        const Tab& tab = tabs[tab_index];
        auto row = selected(tab);
        if (!row) return;
        // An explicit empty binding is stored, so the row shows no key rather than falling back to
        // its default.
        set->set_binding(working, tab.category, *row, std::nullopt);
        refresh_all();
    }

    void on_reset(std::size_t tab_index) {
        auto row = selected(tabs[tab_index]);
        if (!row) return;
        // Erasing the entry, unlike Clear, lets the row fall back to its default.
        working.erase(set->binding_id(*row));
        refresh_all();
    }

    void on_reset_all() {
        // The confirmation is a nested modal, so the dialog is checked again afterwards.
        if (!confirm(dialog.get(), reset_all_question(set->categories().size()), quenby::tr("Reset Shortcuts")))
            return;
        if (!dialog) return;
        working.clear();  // every tab's entries, whichever tab the button is on
        refresh_all();
    }
};

}  // namespace

std::string reset_all_question(std::size_t category_count) {
    // With a single category, its one tab holds every shortcut, so the question names the tab.
    return category_count == 1 ? quenby::tr("Reset all shortcuts in this tab to their default values?")
                               : quenby::tr("Reset all shortcuts to their default values?");
}

std::string conflict_question(const KeyCombo& chord, const std::string& other_row, const std::string& this_row) {
    return text::fill(quenby::tr("'{}' is already assigned to '{}'. Reassign it to '{}'?"),
                      {chord.to_text(), other_row, this_row});
}

// A chord with only Shift, or with no modifier at all, is refused for a global set.
bool global_chord_allowed(const KeyCombo& chord) { return chord.ctrl || chord.raw_ctrl || chord.alt || chord.win; }

bool apply_capture(const ShortcutSet& set, Bindings& working, ShortcutCategory category, ShortcutRow row,
                   const CaptureResult& result, const std::function<bool(const std::string&)>& ask,
                   const std::function<void()>& refuse) {
    // Returns true only when the working copy changed. A cancelled capture, or a chord kind
    // without a chord, changes nothing.
    switch (result.kind) {
    case CaptureResult::Kind::Cancelled: return false;
    case CaptureResult::Kind::Cleared: set.set_binding(working, category, row, std::nullopt); return true;
    case CaptureResult::Kind::Chord: break;
    }
    if (!result.chord) return false;
    const KeyCombo& chord = *result.chord;
    // The global check comes before the conflict check, so a refused chord never asks about a
    // conflict.
    if (set.is_global() && !global_chord_allowed(chord)) {
        refuse();
        return false;
    }
    // The conflict gives the other row's category and row. Declining leaves both bindings
    // untouched.
    if (auto other = set.find_conflict(working, category, row, chord)) {
        if (!ask(conflict_question(chord, set.row_label(other->second), set.row_label(row)))) return false;
        // Explicitly unassigned: the other row does not fall back to its default.
        set.set_binding(working, other->first, other->second, std::nullopt);
    }
    set.set_binding(working, category, row, chord);
    return true;
}

std::optional<Bindings> shortcuts_dialog(wxWindow* parent, const ShortcutSet& set, const Bindings& bindings) {
    auto editor = std::make_shared<Editor>();
    editor->set = &set;
    editor->working = bindings;

    // The size is scaled for the parent's display when there is a parent.
    const wxSize size = parent ? parent->FromDIP(wxSize(600, 560)) : wxSize(600, 560);
    auto* dialog = new wxDialog(parent, wxID_ANY, from_utf8(quenby::tr("Customize Keyboard Shortcuts")),
                                wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE);
    report_as_dialog(*dialog);
    set_accessible_description(dialog, set.description());
    editor->dialog = dialog;
    const int b = border(dialog);
    auto* notebook = new wxNotebook(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    detach_notebook_on_close(dialog, notebook);

    const std::vector<std::string> categories = set.categories();
    wxListBox* first_list = nullptr;
    for (std::size_t c = 0; c < categories.size(); ++c) {
        // Tab c shows category c, in the order categories() returns.
        const auto category = static_cast<ShortcutCategory>(c);
        auto* panel = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        const int p = border(panel);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        const std::string list_label = quenby::tr("&Shortcuts:");
        sizer->Add(new wxStaticText(panel, wxID_ANY, from_utf8(list_label)), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP,
                   p);

        Tab tab;
        tab.category = category;
        tab.rows = set.rows(category);
        wxArrayString lines;
        for (ShortcutRow row : tab.rows) lines.Add(from_utf8(set.row_text(editor->working, category, row)));
        auto* list = new wxListBox(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, lines, wxLB_SINGLE);
        // The first row is selected so that the buttons act at once without a pick.
        if (!tab.rows.empty()) list->SetSelection(0);
        text::set_accessible_name(list, list_label);
        sizer->Add(list, 1, wxEXPAND | wxALL, p);
        tab.list = list;
        if (!first_list) first_list = list;

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto button = [&](const char* label) {
            auto* made = new wxButton(panel, wxID_ANY, from_utf8(quenby::tr(label)));
            buttons->Add(made, 0, wxRIGHT, p);
            return made;
        };
        wxButton* set_button = button("&Set Shortcut\u2026");
        wxButton* clear_button = button("&Clear Shortcut");
        wxButton* reset_button = button("&Reset to Default");
        wxButton* reset_all_button = button("Reset &All to Defaults");
        sizer->Add(buttons, 0, wxEXPAND | wxALL, p);
        panel->SetSizer(sizer);

        // The handlers capture the tab's index rather than a reference, because later push_backs
        // may move the vector's elements.
        const std::size_t t = editor->tabs.size();
        editor->tabs.push_back(std::move(tab));
        // Each handler holds the shared editor, which keeps it alive for as long as any control
        // can call it.
        set_button->Bind(wxEVT_BUTTON, [editor, t](wxCommandEvent&) { editor->on_set(t); });
        list->Bind(wxEVT_LISTBOX_DCLICK, [editor, t](wxCommandEvent&) { editor->on_set(t); });
        clear_button->Bind(wxEVT_BUTTON, [editor, t](wxCommandEvent&) { editor->on_clear(t); });
        reset_button->Bind(wxEVT_BUTTON, [editor, t](wxCommandEvent&) { editor->on_reset(t); });
        // Each tab's own Reset All button calls the same editor-wide reset.
        reset_all_button->Bind(wxEVT_BUTTON, [editor](wxCommandEvent&) { editor->on_reset_all(); });
        notebook->AddPage(panel, from_utf8(categories[c]), c == 0);
    }

    auto [ok, cancel] = ok_cancel_buttons(dialog, quenby::tr("OK"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(notebook, 1, wxEXPAND | wxALL, b);
    add_ok_cancel_buttons(sizer, ok, cancel);
    dialog->SetSizer(sizer);
    dialog->Layout();
    dialog->Centre(wxBOTH);
    // Focus starts in the first tab's list.
    if (first_list) first_list->SetFocus();

    // A signal to end the program can end the loop and destroy the parent with the dialog.
    const int code = dialog->ShowModal();
    std::optional<Bindings> result;
    // Any other code, including a dialog ended by a signal, returns nothing.
    if (code == wxID_OK) result = editor->working;
    // Gone before the parent is active again (Destroy would wait for idle time), or a screen
    // reader speaks the parent twice.
    if (wxDialog* d = editor->dialog.get()) delete d;
    return result;
}

}  // namespace brindle
