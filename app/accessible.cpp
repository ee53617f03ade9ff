#include "app/accessible.hpp"

#include "brindle/accessible.hpp"

namespace sm::accessible {

std::string without_mnemonics(std::string_view label) { return brindle::without_mnemonics(label); }

void set_name(wxWindow* control, std::string_view label) { brindle::set_accessible_name(control, label); }

}  // namespace sm::accessible
