#pragma once
// The labelled rows that the settings and station dialogs are built from: a label above its
// field in a vertical sizer, the label naming the field for screen readers. GUI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class wxChoice;
class wxSizer;
class wxTextCtrl;
class wxWindow;

namespace sm::dialogs {

// A label and a single-line text box holding `initial`; gives the text box. `style` adds to the
// text box's style (wxTE_PASSWORD for a masked token).
wxTextCtrl* text_row(wxWindow* parent, wxSizer* sizer, const std::string& label, const std::string& initial,
                     long style = 0);

// A label and a choice filled with `choices` in order, `selected` chosen (none when out of range).
wxChoice* choice_row(wxWindow* parent, wxSizer* sizer, const std::string& label,
                     const std::vector<std::string>& choices, int selected);

// A label and a whole number in a text box, with a slider from `min` to `max` under a second
// label (the first without its trailing colons, then " slider"; it names no control); gives the
// text box, which is what the form reads. The slider sets the text; a number typed moves the
// slider, limited to its range, and leaves the text as typed. Arrows move the slider by `step`, Page Up and Page
// Down by ten steps.
wxTextCtrl* number_row(wxWindow* parent, wxSizer* sizer, const std::string& label, int min, int max, int step,
                       int value);

// The second label of a number row: "Start buffer, in milliseconds:" gives "Start buffer, in
// milliseconds slider". The slider itself is named without " slider" ("Start buffer, in
// milliseconds"), since a reader says its role after its name.
std::string slider_label(std::string_view label);
std::string slider_name(std::string_view label);

// A number row's text as a number: trimmed, an optional sign, then only digits, within the
// signed 32-bit range.
std::optional<std::int32_t> parse_signed_whole(std::string_view text);

// Where a key moves a slider of the program's scheme: Left and Down one step down, Up and Right
// one step up, Page Down and Page Up ten steps, limited to [min, max]. None for any other key
// and whenever Ctrl, Alt or Shift is held: those reach the slider itself.
std::optional<int> slider_key_value(int code, bool ctrl, bool alt, bool shift, int value, int min, int max,
                                    int step);

}  // namespace sm::dialogs
