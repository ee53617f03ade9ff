#pragma once
// Finding the program's windows from a test: a modal dialog by its title while it runs, a
// dialog's controls by their type (and label); and using them as the user does, from the
// dialog's own loop. Header only: the test support library does not link wxWidgets.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/wx_env.hpp"

namespace sm::test {

// The modal dialog of that title while its loop runs.
inline wxDialog* modal_titled(const std::string& title) {
    for (wxWindow* w : wxTopLevelWindows) {
        auto* d = dynamic_cast<wxDialog*>(w);
        if (d && d->GetTitle() == title && d->IsModal()) return d;
    }
    return nullptr;
}

// The first direct child of that type, and of that label when one is given.
template <class T>
T* child_of(wxWindow* parent, const std::string& label = "") {
    if (!parent) return nullptr;
    for (wxWindow* w : parent->GetChildren()) {
        auto* c = dynamic_cast<T*>(w);
        if (c && (label.empty() || c->GetLabelText().utf8_string() == label)) return c;
    }
    return nullptr;
}

// Every direct child of that type, in order.
template <class T>
std::vector<T*> children_of(wxWindow* parent) {
    std::vector<T*> out;
    if (!parent) return out;
    for (wxWindow* w : parent->GetChildren())
        if (auto* c = dynamic_cast<T*>(w)) out.push_back(c);
    return out;
}

// The text of every row in one column.
inline std::vector<std::string> column_texts(wxDataViewListCtrl* list, unsigned col) {
    std::vector<std::string> out;
    for (int r = 0; r < list->GetItemCount(); ++r) out.push_back(list->GetTextValue(r, col).utf8_string());
    return out;
}

// The focus is on the window or on one of its own children (a data view's tree view).
inline bool has_focus(const wxWindow* w) {
    for (wxWindow* f = wxWindow::FindFocus(); f; f = f->GetParent())
        if (f == w) return true;
    return false;
}

// A click as the button's handlers see it.
inline void press(wxButton* b) {
    if (!b) return;
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->ProcessWindowEvent(e);
}

// A choice made as the user makes it: the control tells its handlers.
inline void choose(wxChoice* c, int index) {
    c->SetSelection(index);
    wxCommandEvent e(wxEVT_CHOICE, c->GetId());
    e.SetEventObject(c);
    e.SetInt(index);
    c->ProcessWindowEvent(e);
}

// Escape as the dialog's key handler sees it. A dialog's loop ends only while it is the loop
// running: call this from that loop, not from one nested inside it.
inline void escape(wxDialog* d) {
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = WXK_ESCAPE;
    e.SetEventObject(wxWindow::FindFocus());
    d->ProcessWindowEvent(e);
}

// Answers the next modal question of that title from inside its own loop, once it shows: a
// name typed into a prompt (none: cancelled), or Yes or No.
class Answer {
public:
    Answer(std::string title, std::function<void(wxDialog*)> act) : title_(std::move(title)), act_(std::move(act)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            wxDialog* d = modal_titled(title_);
            if (!d || !d->IsShownOnScreen()) return;
            timer_.Stop();
            ++answered;
            if (auto* text = child_of<wxStaticText>(d)) asked = text->GetLabelText().utf8_string();
            act_(d);
        });
        timer_.Start(20);
    }
    static std::unique_ptr<Answer> name(const std::string& title, std::optional<std::string> typed) {
        return std::make_unique<Answer>(title, [typed](wxDialog* d) {
            if (!typed) return d->EndModal(wxID_CANCEL);
            dynamic_cast<wxTextEntryDialog&>(*d).SetValue(wxString::FromUTF8(*typed));
            d->EndModal(wxID_OK);
        });
    }
    static std::unique_ptr<Answer> yes_no(bool yes) {
        return std::make_unique<Answer>("Delete", [yes](wxDialog* d) { d->EndModal(yes ? wxID_YES : wxID_NO); });
    }
    // Whether the question came and was answered within a while.
    bool wait() { return run_until([&] { return answered > 0; }, std::chrono::seconds(10)); }

    int answered = 0;
    std::string asked;  // the question's text (its first static text)

private:
    std::string title_;
    std::function<void(wxDialog*)> act_;
    wxTimer timer_;
};

}  // namespace sm::test
