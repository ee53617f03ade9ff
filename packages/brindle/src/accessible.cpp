// A label without its access-key marks, names and descriptions set through ATK on the GTK
// widget a reader reads, and static texts that label no control.

#include "brindle/accessible.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/bookctrl.h>
#include <wx/stattext.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

namespace brindle {
namespace {

// wx makes a static text the mnemonic label of the next focusable sibling when it lays out the
// tab order; this one opts out.
class UnlinkedText final : public wxStaticText {
public:
    explicit UnlinkedText(wxWindow* parent) : wxStaticText(parent, wxID_ANY, wxString()) {}

protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};

AtkObject* accessible_of(wxWindow* window) {
    if (!window) return nullptr;
    // A frame's or dialog's connect widget is its client area; the reader reads the window.
    GtkWidget* widget = window->IsTopLevel() ? window->GetHandle() : window->GetConnectWidget();
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

}  // namespace

std::string without_mnemonics(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        char c = label[i];
        if (c == '\t') break;
        if (c == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += c;
    }
    return out;
}

void set_accessible_name(wxWindow* control, std::string_view label) {
    if (AtkObject* acc = accessible_of(control)) atk_object_set_name(acc, without_mnemonics(label).c_str());
}

void set_accessible_description(wxWindow* window, std::string_view text) {
    if (AtkObject* acc = accessible_of(window)) atk_object_set_description(acc, std::string(text).c_str());
}

wxStaticText* unlinked_text(wxWindow* parent, std::string_view text) {
    auto* label = new UnlinkedText(parent);
    label->SetLabelText(wxString::FromUTF8(text.data(), text.size()));
    return label;
}

wxStaticText* window_text(wxWindow* window, wxWindow* parent, std::string_view text) {
    wxStaticText* label = unlinked_text(parent, text);
    AtkObject* described = accessible_of(window);
    AtkObject* shown = accessible_of(label);
    if (!described || !shown) return label;
    std::string description;
    if (const char* before = atk_object_get_description(described); before && *before) {
        description = before;
        description += ' ';
    }
    description += text;
    atk_object_set_description(described, description.c_str());
    atk_object_add_relationship(described, ATK_RELATION_DESCRIBED_BY, shown);
    atk_object_add_relationship(shown, ATK_RELATION_DESCRIPTION_FOR, described);
    return label;
}

void detach_notebook_on_close(wxWindow* window, wxBookCtrlBase* notebook) {
    if (!window || !notebook) return;
    window->Bind(wxEVT_SHOW, [window, book = wxWeakRef<wxBookCtrlBase>(notebook)](wxShowEvent& e) {
        e.Skip();
        if (e.IsShown() || e.GetEventObject() != window || !book || !book->GetHandle()) return;
        // GTK tells the reader of each page it removes, and answers the reader's questions about
        // the page by looking for it in the notebook it has just left: a Gtk-CRITICAL warning
        // each. An accessible without its widget answers those questions with nothing.
        AtkObject* acc = gtk_widget_get_accessible(book->GetHandle());
        if (GTK_IS_ACCESSIBLE(acc)) gtk_accessible_set_widget(GTK_ACCESSIBLE(acc), nullptr);
    });
}

}  // namespace brindle
