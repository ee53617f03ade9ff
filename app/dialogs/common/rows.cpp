// The labelled rows of the settings and station dialogs: text, choice and number fields and slider
// keys.

#include "app/dialogs/common/rows.hpp"

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <limits>

#include "app/controls/accessible.hpp"
#include "core/base/unicode.hpp"

namespace sm::dialogs {

namespace {

// The label is a plain static text. The field is named for screen readers separately, by set_name.
void add_label(wxWindow* parent, wxSizer* sizer, const std::string& label) {
    sizer->Add(new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(label)), 0, wxLEFT | wxRIGHT | wxTOP, 5);
}

}  // namespace

wxTextCtrl* text_row(wxWindow* parent, wxSizer* sizer, const std::string& label, const std::string& initial,
                     long style) {
    // The label is added before the field, so it sits above it in the vertical sizer.
    add_label(parent, sizer, label);
    auto* text = new wxTextCtrl(parent, wxID_ANY, wxString::FromUTF8(initial), wxDefaultPosition, wxDefaultSize, style);
    sizer->Add(text, 0, wxEXPAND | wxALL, 5);
    accessible::set_name(text, label);
    return text;
}

wxChoice* choice_row(wxWindow* parent, wxSizer* sizer, const std::string& label,
                     const std::vector<std::string>& choices, int selected) {
    add_label(parent, sizer, label);
    auto* choice = new wxChoice(parent, wxID_ANY);
    for (const auto& c : choices) choice->Append(wxString::FromUTF8(c));
    // A negative or too-large index leaves nothing chosen. For example, 3 with three choices
    // selects none.
    if (selected >= 0 && selected < static_cast<int>(choices.size())) choice->SetSelection(selected);
    sizer->Add(choice, 0, wxEXPAND | wxALL, 5);
    accessible::set_name(choice, label);
    return choice;
}

std::string slider_name(std::string_view label) {
    while (!label.empty() && label.back() == ':') label.remove_suffix(1);
    return std::string(label);
}

std::string slider_label(std::string_view label) { return slider_name(label) + " slider"; }

std::optional<std::int32_t> parse_signed_whole(std::string_view text) {
    text = unicode::trim(text);
    bool negative = false;
    // One leading sign is taken; a second sign then fails as a non-digit.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign or blank text is no number.
    if (text.empty()) return std::nullopt;
    // The magnitude of the most negative value is one more than the largest positive one.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    // Checking against the limit after each digit keeps v far inside int64. "2147483648" fails at
    // its last digit, while "-2147483648" reaches the limit exactly and is accepted.
    std::int64_t v = 0;
    for (char c : text) {
        // Inner spaces fail too: "1 2" gives none.
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -v : v);
}

std::optional<int> slider_key_value(int code, bool ctrl, bool alt, bool shift, int value, int min, int max,
                                    int step) {
    // With any modifier the key is not taken, so it goes on to the slider itself.
    if (ctrl || alt || shift) return std::nullopt;
    // The step is held in long long so that ten steps and value + by cannot overflow int before
    // the clamp. For example, value 95, step 1, range 0–100: Page Up gives 105, clamped to 100.
    long long by = 0;
    switch (code) {
    case WXK_LEFT:
    case WXK_DOWN: by = -step; break;
    case WXK_UP:
    case WXK_RIGHT: by = step; break;
    case WXK_PAGEUP: by = 10LL * step; break;
    case WXK_PAGEDOWN: by = -10LL * step; break;
    default: return std::nullopt;
    }
    return static_cast<int>(std::clamp<long long>(value + by, min, max));
}

wxTextCtrl* number_row(wxWindow* parent, wxSizer* sizer, const std::string& label, int min, int max, int step,
                       int value) {
    // The text shows `value` even outside the range, while the slider is clamped. Value 150 with
    // max 100 shows 150 beside a slider at 100.
    wxTextCtrl* text = text_row(parent, sizer, label, std::to_string(value));
    // The second label names no control: a reader says the role after the name, and
    // "... slider slider" is one slider too many.
    sizer->Add(accessible::unlinked_text(parent, slider_label(label)), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    auto* slider = new wxSlider(parent, wxID_ANY, std::clamp(value, min, max), min, max, wxDefaultPosition,
                                wxDefaultSize, wxSL_HORIZONTAL);
    slider->SetLineSize(step);
    // The page size matches the ten steps that slider_key_value uses for Page Up and Page Down.
    slider->SetPageSize(10 * step);
    sizer->Add(slider, 0, wxEXPAND | wxALL, 5);
    // A GtkScale has no name of its own.
    accessible::set_name(slider, slider_name(label));

    // ChangeValue raises no text event, so a slider move does not come back through the text
    // handler.
    slider->Bind(wxEVT_SLIDER, [text](wxCommandEvent& e) { text->ChangeValue(std::to_string(e.GetInt())); });
    // Text that does not parse leaves the slider where it was.
    text->Bind(wxEVT_TEXT, [slider, min, max](wxCommandEvent& e) {
        // Skip lets the text event reach the form's own handlers too.
        e.Skip();
        // wxSlider::SetValue raises no slider event, so the text stays as typed.
        if (auto n = parse_signed_whole(e.GetString().utf8_string())) slider->SetValue(std::clamp(*n, min, max));
    });
    // Keys that slider_key_value refuses are skipped on to the scale's default handling.
    slider->Bind(wxEVT_KEY_DOWN, [slider, text, min, max, step](wxKeyEvent& e) {
        const auto to = slider_key_value(e.GetKeyCode(), e.ControlDown(), e.AltDown(), e.ShiftDown(),
                                          slider->GetValue(), min, max, step);
        if (!to) {
            e.Skip();
            return;
        }
        // Taken here, the key never reaches the scale's own bindings as well.
        slider->SetValue(*to);
        // SetValue raised no slider event, so the text is set here by hand.
        text->ChangeValue(std::to_string(*to));
    });
    return text;
}

}  // namespace sm::dialogs
