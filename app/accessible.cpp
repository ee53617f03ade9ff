#include "app/accessible.hpp"

#include <wx/window.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

namespace sm::accessible {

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

void set_name(wxWindow* control, std::string_view label) {
    if (!control) return;
    if (GtkWidget* widget = control->GetConnectWidget())
        if (AtkObject* acc = gtk_widget_get_accessible(widget))
            atk_object_set_name(acc, without_mnemonics(label).c_str());
}

}  // namespace sm::accessible
