// The modal runner and the dialog-wide key handling: entering and leaving a dialog, which keys stay
// with a control.

#include "app/dialogs/common/runner.hpp"

#include <wx/dataview.h>
#include <wx/event.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <cstdint>

namespace sm::dialogs {

bool stays_with_control(const KeyPress& key) {
    bool clipboard = key.code == 'C' || key.code == 'V' || key.code == 'X';
    if (key.in_text_box && key.ctrl && !key.alt && !key.shift && clipboard) return true;
    bool space = key.code == WXK_SPACE || key.code == WXK_NUMPAD_SPACE;
    return space && !key.ctrl && !key.alt && !key.shift && !key.in_list;
}

bool control_kind(const wxWindow* window) {
    if (!window) return false;
    // dynamic_cast, not wxDynamicCast: UBSan checks the latter's downcast on other types.
    if (dynamic_cast<const wxSlider*>(window)) return true;
    // On GTK the focus may sit on the data view's own child window.
    for (const wxWindow* w = window; w; w = w->GetParent()) {
        if (dynamic_cast<const wxDataViewCtrl*>(w)) return true;
        if (w->IsTopLevel()) break;
    }
    return false;
}

bool control_kind(const wxEvent& event) {
    if (!dynamic_cast<const wxKeyEvent*>(&event)) return false;
    return control_kind(dynamic_cast<const wxWindow*>(event.GetEventObject()));
}

bool is_text_box(const wxWindow* window) { return dynamic_cast<const wxTextCtrl*>(window) != nullptr; }

KeyPress key_press_of(const wxKeyEvent& event) {
    // A char hook reaches the dialog from the window that has the focus.
    const wxWindow* focused = dynamic_cast<const wxWindow*>(event.GetEventObject());
    if (!focused) focused = wxWindow::FindFocus();
    KeyPress key;
    key.code = event.GetKeyCode();
    key.ctrl = event.ControlDown();
    key.alt = event.AltDown();
    key.shift = event.ShiftDown();
    key.in_text_box = is_text_box(focused);
    key.in_list = control_kind(focused);
    return key;
}

std::optional<char32_t> typed_initial(const wxKeyEvent& event) {
    const auto code = static_cast<std::uint32_t>(event.GetUnicodeKey());
    if (event.GetUnicodeKey() == WXK_NONE || code < 33 || (code >= 127 && code <= 159) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF) || event.ControlDown() || event.AltDown())
        return std::nullopt;
    return static_cast<char32_t>(code);
}

std::optional<DialogSelection> enter_modal(ModalHost& host) {
    std::optional<DialogSelection> outer;
    if (host.modal_open()) outer = host.dialog_selection();
    host.set_modal_open(true);
    return outer;
}

namespace {

// The reveal asked for while a dialog was open; the station revealed, if any.
std::optional<Station> pending_reveal(ModalHost& host) {
    if (!host.take_reveal_pending()) return std::nullopt;
    auto playing = host.playing_station();
    if (playing) host.reveal_station(*playing);
    return playing;
}

}  // namespace

void leave_modal(ModalHost& host, std::optional<DialogSelection> outer) {
    if (outer) {
        host.set_dialog_selection(std::move(*outer));
        return;
    }
    host.set_modal_open(false);
    DialogSelection after{host.main_tree_station(), std::nullopt};
    if (auto revealed = pending_reveal(host)) after.current_station = std::move(revealed);
    host.set_dialog_selection(std::move(after));
    host.release_neighbours();
    host.hold_speech();
}

void leave_editor(ModalHost& host, std::optional<DialogSelection> outer) {
    if (outer) {
        host.set_dialog_selection(std::move(*outer));
        return;
    }
    host.set_modal_open(false);
    if (auto revealed = pending_reveal(host)) {
        DialogSelection after = host.dialog_selection();
        after.current_station = std::move(revealed);
        host.set_dialog_selection(std::move(after));
    }
    host.hold_speech();
}

}  // namespace sm::dialogs
