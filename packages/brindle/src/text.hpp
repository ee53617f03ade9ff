#pragma once
// Brindle's own small text helpers: UTF-8 in and out of wx, trimming, filling "{}" and naming a
// control for screen readers.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/string.h>

#include <initializer_list>
#include <string>
#include <string_view>

class wxWindow;

namespace brindle::text {

inline wxString from_utf8(std::string_view s) { return wxString::FromUTF8(s.data(), s.size()); }
std::string to_utf8(const wxString& s);

// Without the characters of Unicode's White_Space property at both ends.
std::string trim_white_space(std::string_view utf8);

// Each "{}" of the pattern, in order, replaced by the next value; a "{}" past the last value is
// left as it is. Values are never searched again, so a value holding "{}" stays whole.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);
// Every "{}" of the pattern replaced by the one value.
std::string fill_all(std::string_view pattern, std::string_view value);

// Names the control's focus widget for AT-SPI with the label as read: "&" marks dropped ("&&"
// reads as "&"). wx's own names never reach the reader.
void set_accessible_name(wxWindow* control, std::string_view label);

}  // namespace brindle::text
