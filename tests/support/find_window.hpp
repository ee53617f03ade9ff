#pragma once
// Finding the program's windows from a test: a modal dialog by its title while it runs, and a
// dialog's control by its type (and label). Header only: the test support library does not
// link wxWidgets.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dialog.h>
#include <wx/window.h>

#include <string>
#include <vector>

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

}  // namespace sm::test
