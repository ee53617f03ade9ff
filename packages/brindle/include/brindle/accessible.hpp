#pragma once
// What a screen reader reads for a control. wx's own names never reach ATK on GTK, so the name
// is set on the GTK widget that takes the focus (a window's own widget for a window), and it
// never carries the label's access-key marks. GUI thread only.

#include <string>
#include <string_view>

class wxWindow;

namespace brindle {

// A label as a reader should say it: the access-key "&" marks go ("&&" reads as "&"), and so
// does an accelerator after a tab.
std::string without_mnemonics(std::string_view label);

// Names the control for screen readers, without the label's mnemonics.
void set_accessible_name(wxWindow* control, std::string_view label);

}  // namespace brindle
