#pragma once
// Accessible names for controls: what a screen reader reads for them. wx's own names never
// reach ATK, so the name is set on the GTK widget that takes the focus. GUI thread only.

#include <string>
#include <string_view>

class wxWindow;

namespace sm::accessible {

// A label as a reader should say it: the access-key "&" marks go ("&&" reads as "&"), and so
// does an accelerator after a tab.
std::string without_mnemonics(std::string_view label);

// Names the control (its focus widget) for AT-SPI, without the label's mnemonics.
void set_name(wxWindow* control, std::string_view label);

}  // namespace sm::accessible
