#pragma once
// Accessible names for controls: what a screen reader reads for them. wx's own names never
// reach ATK, so the name is set on the GTK widget that takes the focus. GUI thread only.

#include <string>
#include <string_view>

class wxStaticText;
class wxWindow;

namespace sm::accessible {

// A label as a reader should say it: the access-key "&" marks go ("&&" reads as "&"), and so
// does an accelerator after a tab.
std::string without_mnemonics(std::string_view label);

// Names the control (its focus widget) for AT-SPI, without the label's mnemonics.
void set_name(wxWindow* control, std::string_view label);

// An empty static text that never becomes the label of a window after it: wx on GTK makes a
// static text the label of the next focusable sibling, and a dialog opened over the frame is
// one (it would be read by that label instead of its own title).
wxStaticText* unlinked_label(wxWindow* parent);

// A text that names no control, shown as it stands.
wxStaticText* unlinked_text(wxWindow* parent, std::string_view text);

// What a window is about, on `parent` inside `window`: shown, and read with the window's name as
// its description (a text before a button would be read as that button's name instead).
wxStaticText* window_text(wxWindow* window, wxWindow* parent, std::string_view text);

// The description a reader speaks after a window's name when it opens.
void set_description(wxWindow* window, std::string_view text);

}  // namespace sm::accessible
