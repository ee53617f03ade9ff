// A label without its access-key marks, and the name set through ATK on the GTK widget that
// takes the focus.

#include "brindle/accessible.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/window.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

namespace brindle {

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
    if (!control) return;
    // A frame's or dialog's connect widget is its client area; the reader reads the window.
    GtkWidget* widget = control->IsTopLevel() ? control->GetHandle() : control->GetConnectWidget();
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_name(acc, without_mnemonics(label).c_str());
}

}  // namespace brindle
