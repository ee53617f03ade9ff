// Accessible names set on the GTK widget that takes the focus, and labels that name no control.

#include "app/controls/accessible.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/stattext.h>
#include <wx/window.h>

#include "brindle/accessible.hpp"

namespace sm::accessible {
namespace {

class UnlinkedLabel final : public wxStaticText {
public:
    explicit UnlinkedLabel(wxWindow* parent) : wxStaticText(parent, wxID_ANY, wxString()) {}

protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};

}  // namespace

std::string without_mnemonics(std::string_view label) { return brindle::without_mnemonics(label); }

void set_name(wxWindow* control, std::string_view label) { brindle::set_accessible_name(control, label); }

wxStaticText* unlinked_label(wxWindow* parent) { return new UnlinkedLabel(parent); }

}  // namespace sm::accessible
