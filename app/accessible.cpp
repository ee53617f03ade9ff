/*
 * Turns menu-style labels into the text a screen reader should say, and sets that text as the ATK
 * name of a control's GTK connect widget. It also makes a static text whose override returns
 * false, so wxGTK does not treat it as a mnemonic label for another widget.
 */
#include "app/accessible.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/stattext.h>
#include <wx/window.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

namespace sm::accessible {
namespace {

class UnlinkedLabel final : public wxStaticText {
public:
    explicit UnlinkedLabel(wxWindow* parent) : wxStaticText(parent, wxID_ANY, wxString()) {}

protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};

}  // namespace

std::string without_mnemonics(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    // The tab ends the copy, so "&Play\tCtrl+P" gives "Play"; "A && B" gives "A & B", and a lone
    // "&" at the end is dropped.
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

void set_name(wxWindow* control, std::string_view label) {
    if (!control) return;
    if (GtkWidget* widget = control->GetConnectWidget())
        if (AtkObject* acc = gtk_widget_get_accessible(widget))
            atk_object_set_name(acc, without_mnemonics(label).c_str());
}

wxStaticText* unlinked_label(wxWindow* parent) { return new UnlinkedLabel(parent); }

}  // namespace sm::accessible
