// Accessible names set on the GTK widget that takes the focus, and labels that name no control.

#include "app/controls/accessible.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/stattext.h>
#include <wx/window.h>

#include "brindle/accessible.hpp"

namespace sm::accessible {

std::string without_mnemonics(std::string_view label) { return brindle::without_mnemonics(label); }

void set_name(wxWindow* control, std::string_view label) { brindle::set_accessible_name(control, label); }

wxStaticText* unlinked_label(wxWindow* parent) { return brindle::unlinked_text(parent, {}); }

wxStaticText* unlinked_text(wxWindow* parent, std::string_view text) { return brindle::unlinked_text(parent, text); }

wxStaticText* window_text(wxWindow* window, wxWindow* parent, std::string_view text) {
    return brindle::window_text(window, parent, text);
}

void set_description(wxWindow* window, std::string_view text) { brindle::set_accessible_description(window, text); }

}  // namespace sm::accessible
