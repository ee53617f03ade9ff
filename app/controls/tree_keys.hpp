#pragma once
// Left and Right in every tree of the program, as listeners expect them. A GTK tree view opens
// and closes rows only with Shift and the arrows, + and -, which many listeners never learn.
// Here Right on a closed folder opens it and on an open one moves to its first row; Left on an
// open folder closes it and on a row inside a folder moves to that folder. Opening and closing
// are GTK's own, as a click on the expander, so the tree's expand and collapse handlers run as
// for Shift and the arrows; moves go through the cursor, so they count as the listener's own.
// Shift with Right or Left, and "+" and "-", open or close the one row (GTK's Shift and the
// arrows would open every row below it as well, and a tree's type-ahead would take "+" and "-").
// Every tree calls it first from its key-down and character handlers.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dataview.h>
#include <wx/event.h>

namespace sm::tree_keys {

// Does what Left or Right (a key-down event), plain or with Shift, or "+" or "-" (a character
// event) means at the tree's cursor row; false (the key not taken) for any other key or
// modifier, for a plain arrow with nothing to open, close or move to, and for "+" or "-" on a
// row that is no folder.
bool handle(wxDataViewCtrl& tree, const wxKeyEvent& event);

}  // namespace sm::tree_keys
