// The capture dialog: what its controls describe and what a key press captures (decisions the
// tests reach without a display), then the dialog itself with its key field and announcements.

#include "brindle/capture.hpp"

#include "brindle/accessible.hpp"
#include "brindle/dialogs.hpp"
#include "osmund/osmund.hpp"
#include "quenby/quenby.hpp"
#include "text.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <memory>

namespace brindle {
namespace {

using text::from_utf8;
using tollomer::KeyCombo;

// Keys that keep their usual work in the key field: Tab moves on, Escape cancels, the arrows
// and these keypad keys move the caret.
bool keeps_its_work(std::int32_t code) {
    // Only the keys listed here keep their work; every other key, including the other keypad keys,
    // is captured into the field.
    switch (code) {
    case WXK_TAB:
    case WXK_ESCAPE:
    case WXK_LEFT:
    case WXK_UP:
    case WXK_RIGHT:
    case WXK_DOWN:
    case WXK_NUMPAD_RIGHT:
    case WXK_NUMPAD_PAGEUP:
    case WXK_NUMPAD_END:
    case WXK_NUMPAD_BEGIN: return true;
    default: return false;
    }
}

// Everything the dialog's handlers share.
struct Capture {
    // True while the starting chord used raw_ctrl. A captured key or a click on Ctrl clears it;
    // while it stays true, capture_result turns a checked Ctrl back into raw_ctrl.
    bool keep_raw_ctrl = false;
    wxCheckBox* ctrl = nullptr;
    wxCheckBox* alt = nullptr;
    wxCheckBox* shift = nullptr;
    wxCheckBox* win = nullptr;
    wxTextCtrl* key = nullptr;
    wxStaticText* line = nullptr;
    // Weak, so it reads null once the speaking window is destroyed, rather than dangling.
    wxWeakRef<wxWindow> announcer;

    // Win counts only while its box is shown: with a hidden box (Win not allowed), a checked value
    // never reaches the chord.
    CaptureControls controls() const {
        return {text::to_utf8(key->GetValue()), ctrl->GetValue(), alt->GetValue(), shift->GetValue(),
                win->IsShown() && win->GetValue()};
    }

    // SetLabelText shows "&" literally, so a chord such as Ctrl+& is not turned into an access-key
    // mark.
    void refresh_line() { line->SetLabelText(from_utf8(detection_line(described_chord(controls())))); }

    void announce() { say(detection_announcement(described_chord(controls()))); }
    void say(const std::string& text) { osmund::announce_urgent(announcer, text); }
};

// The window the dialog's announcements are raised on: the outermost window under it. Raised
// from inside the dialog, a reader would read each one with the dialog's title and texts.
wxWindow* speaker_for(wxWindow* parent) {
    // A null parent gives null, and the caller then makes a hidden text of its own.
    wxWindow* root = parent;
    while (root && root->GetParent()) root = root->GetParent();
    return root;
}

}  // namespace

// raw_ctrl shows as a checked Ctrl. For example, a current chord {key "S", raw_ctrl} gives key "S"
// with Ctrl checked, and the dialog also keeps keep_raw_ctrl true so that OK restores raw_ctrl.
CaptureControls initial_controls(const std::optional<KeyCombo>& current, bool win_allowed) {
    if (!current) return {};
    return {current->key, current->ctrl || current->raw_ctrl, current->alt, current->shift,
            win_allowed && current->win};
}

// A key of only white space trims to empty and describes no chord, whatever boxes are checked.
std::optional<KeyCombo> described_chord(const CaptureControls& controls) {
    const std::string key = text::trim_white_space(controls.key);
    if (key.empty()) return std::nullopt;
    KeyCombo chord;
    chord.key = tollomer::normalize_key(key);
    chord.ctrl = controls.ctrl;
    chord.alt = controls.alt;
    chord.shift = controls.shift;
    chord.win = controls.win;
    return chord;
}

std::string detection_line(const std::optional<KeyCombo>& chord) {
    // The line shows "(none)" where the announcement says "No key detected".
    return chord ? text::fill_all(quenby::tr("Detected: {}"), chord->to_text()) : quenby::tr("Detected: (none)");
}

std::string detection_announcement(const std::optional<KeyCombo>& chord) {
    return chord ? text::fill_all(quenby::tr("Detected: {}"), chord->to_text()) : quenby::tr("No key detected");
}

// Nothing means the key event is left to its default handling; code 0 covers events without a key
// code.
std::optional<KeyCombo> captured_key(std::int32_t code, bool ctrl, bool alt, bool shift) {
    if (code == 0 || keeps_its_work(code)) return std::nullopt;
    return KeyCombo::from_key_event(code, ctrl, alt, shift);
}

std::optional<std::string> refusal_announcement(std::int32_t code, bool ctrl, bool alt, bool shift) {
    // Tab and Escape move on or cancel without a word. Only arrows and the listed keypad keys are
    // announced, and keys that are captured give nothing here.
    if (code == WXK_TAB || code == WXK_ESCAPE || !keeps_its_work(code)) return std::nullopt;
    const auto chord = KeyCombo::from_key_event(code, ctrl, alt, shift);
    if (!chord) return quenby::tr("This key is not captured; it moves in the key field.");
    return text::fill_all(quenby::tr("{} is not captured; it moves in the key field."), chord->to_text());
}

CaptureResult capture_result(int modal_result, const CaptureControls& controls, bool keep_raw_ctrl,
                             bool win_allowed) {
    // Clear is checked first. Any other result but OK (Cancel, Escape, closing) cancels, and OK
    // with an empty key also clears.
    if (modal_result == capture_clear_id) return CaptureResult::cleared();
    if (modal_result != wxID_OK) return CaptureResult::cancelled();
    auto chord = described_chord(controls);
    if (!chord) return CaptureResult::cleared();
    // For example, opening on raw_ctrl+S and pressing OK unchanged gives ctrl true and
    // keep_raw_ctrl true, so the chord is stored as raw_ctrl again.
    if (chord->ctrl && keep_raw_ctrl) {
        chord->ctrl = false;
        chord->raw_ctrl = true;
    }
    // Win is checked against win_allowed again, not taken from the box alone.
    chord->win = win_allowed && controls.win;
    return {CaptureResult::Kind::Chord, std::move(chord)};
}

CaptureResult capture_shortcut(wxWindow* parent, const std::string& row_name, const std::optional<KeyCombo>& current,
                               bool win_allowed) {
    // Scaled for the parent's DPI; without a parent, the size is in plain pixels.
    const wxSize size = parent ? parent->FromDIP(wxSize(400, 260)) : wxSize(400, 260);
    auto* dialog = new wxDialog(parent, wxID_ANY, from_utf8(text::fill_all(quenby::tr("Set Shortcut for {}"), row_name)),
                                wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE);
    report_as_dialog(*dialog);
    const int b = border(dialog);
    // Shared with the event handlers below, which keep it alive as long as they are bound.
    auto state = std::make_shared<Capture>();
    state->keep_raw_ctrl = current && current->raw_ctrl;
    const CaptureControls start = initial_controls(current, win_allowed);

    auto* panel = new wxPanel(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    wxWindow* speaker = speaker_for(parent);
    if (!speaker) {
        // Hidden and in no sizer: with no window under the dialog, it speaks from inside.
        speaker = unlinked_text(panel, {});
        speaker->Hide();
    }
    osmund::attach(speaker);
    state->announcer = speaker;

    // The prompt and the tip are read with the title; placed before the check boxes and the
    // buttons, plain texts would be read as the names of Ctrl and OK instead.
    sizer->Add(window_text(dialog, panel, text::fill_all(quenby::tr("Configure shortcut for {}:"), row_name)), 0,
               wxEXPAND | wxALL, b);

    auto box = [&](const char* label, bool checked) {
        auto* c = new wxCheckBox(panel, wxID_ANY, from_utf8(quenby::tr(label)), wxDefaultPosition, wxDefaultSize,
                                 wxCHK_2STATE);
        c->SetValue(checked);
        return c;
    };
    state->ctrl = box("&Ctrl", start.ctrl);
    state->alt = box("&Alt", start.alt);
    state->shift = box("&Shift", start.shift);
    state->win = box("&Win", start.win);
    auto* modifiers = new wxBoxSizer(wxHORIZONTAL);
    for (wxCheckBox* c : {state->ctrl, state->alt, state->shift, state->win})
        modifiers->Add(c, 0, wxRIGHT, panel->FromDIP(12));
    // Hidden after being added to the sizer; controls() then treats Win as unchecked.
    if (!win_allowed) state->win->Hide();
    sizer->Add(modifiers, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, b);

    const std::string key_label = quenby::tr("&Key:");
    auto* key_row = new wxBoxSizer(wxHORIZONTAL);
    key_row->Add(new wxStaticText(panel, wxID_ANY, from_utf8(key_label)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, b);
    state->key = new wxTextCtrl(panel, wxID_ANY, from_utf8(start.key), wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    text::set_accessible_name(state->key, key_label);
    key_row->Add(state->key, 1, wxEXPAND, 0);
    sizer->Add(key_row, 0, wxEXPAND | wxALL, b);

    sizer->Add(window_text(dialog, panel,
                           quenby::tr("Tip: click in the key field and press the key combination you want.")),
               0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, b);
    state->line = unlinked_text(panel, quenby::tr("Detected: (none)"));
    sizer->Add(state->line, 0, wxEXPAND | wxALL, b);
    state->refresh_line();  // nothing is said on opening

    // A plain pointer only for reading the boxes while binding; the handlers themselves capture
    // the shared state.
    Capture* s = state.get();
    state->key->Bind(wxEVT_KEY_DOWN, [state](wxKeyEvent& e) {
        auto chord = captured_key(e.GetKeyCode(), e.ControlDown(), e.AltDown(), e.ShiftDown());
        if (!chord) {
            if (auto refused = refusal_announcement(e.GetKeyCode(), e.ControlDown(), e.AltDown(), e.ShiftDown()))
                state->say(*refused);
            // Skipped so that Tab moves the focus, Escape cancels and the arrows move the caret.
            e.Skip();
            return;
        }
        // Consumed: Enter and Space land in the field instead of pressing a button.
        state->keep_raw_ctrl = false;
        state->ctrl->SetValue(chord->ctrl);
        state->alt->SetValue(chord->alt);
        state->shift->SetValue(chord->shift);
        // ChangeValue sends no text event, so the line is refreshed and announced just once,
        // below.
        state->key->ChangeValue(from_utf8(chord->key));
        state->refresh_line();
        state->announce();
    });
    for (wxCheckBox* c : {s->ctrl, s->alt, s->shift, s->win}) {
        // Only a click on Ctrl drops the raw Ctrl; toggling Alt, Shift or Win keeps it.
        const bool is_ctrl = c == s->ctrl;
        c->Bind(wxEVT_CHECKBOX, [state, is_ctrl](wxCommandEvent&) {
            if (is_ctrl) state->keep_raw_ctrl = false;
            state->refresh_line();
            state->announce();
        });
    }

    auto [ok, cancel] = ok_cancel_buttons(panel, dialog, quenby::tr("OK"));
    auto* clear = new wxButton(panel, capture_clear_id, from_utf8(quenby::tr("&Clear")));
    // capture_result maps this id to a cleared result before it looks at OK.
    clear->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { dialog->EndModal(capture_clear_id); });
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(clear, 0, wxALIGN_CENTER_VERTICAL, 0);
    buttons->AddStretchSpacer(1);
    // The standard sizer places OK and Cancel in the platform's order, with Clear kept apart on
    // the left.
    auto* standard = new wxStdDialogButtonSizer();
    standard->AddButton(ok);
    standard->AddButton(cancel);
    standard->Realize();
    buttons->Add(standard, 0, wxEXPAND, 0);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, b);

    panel->SetSizer(sizer);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND, 0);
    dialog->SetSizer(outer);
    dialog->Layout();
    dialog->Centre(wxBOTH);
    // The field starts focused, so the first key press is captured.
    state->key->SetFocus();

    // A signal to end the program can end the loop and destroy the parent with the dialog.
    wxWeakRef<wxDialog> still_here(dialog);
    const int code = dialog->ShowModal();
    // The state is not read from a destroyed dialog; the caller sees a cancel.
    if (!still_here) return CaptureResult::cancelled();
    // The controls are read before Destroy, while the check boxes and the field still exist.
    CaptureResult result = capture_result(code, state->controls(), state->keep_raw_ctrl, win_allowed);
    // Destroy, not delete: the dialog was made with new and is removed once pending events are
    // handled.
    dialog->Destroy();
    return result;
}

}  // namespace brindle
