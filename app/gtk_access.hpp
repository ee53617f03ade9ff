#pragma once
// What a screen reader needs of a wxDataViewCtrl on GTK that wx does not give: an accessible
// name on the widget that takes the focus, and selections made by code that move the GTK
// cursor (wx's Select moves only its own selection, and Orca then says nothing).
// Both lean on wx's GTK internals; keep such calls here.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dataview.h>

#include <string>

namespace sm::gtk_access {

// The name a screen reader gives the control; "&" access-key marks are dropped.
void set_name(wxDataViewCtrl* control, const std::string& label);

// Moves the cursor (focus and selection) to the item, expanding its parents, and scrolls it
// into view. GTK reports the change as a selection change.
void set_cursor(wxDataViewCtrl* control, const wxDataViewItem& item);

}  // namespace sm::gtk_access
