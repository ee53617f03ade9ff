#pragma once
// Moving a tree's selection from code so that a screen reader follows it. wx's own selection
// calls leave the GTK cursor where it was, and the reader says nothing; the cursor itself has
// to move. This leans on how wx keeps an item in a GTK iterator, so it lives here alone.

#include <wx/dataview.h>

#include <string>

namespace sm::tree_cursor {

// Opens the item's parent rows, then puts the cursor (and with it the selection and the
// reader's focus, when the tree has the keyboard) on the item and scrolls it into view. False
// when the tree does not know the item.
bool select_row_gtk(wxDataViewCtrl& tree, const wxDataViewItem& item);

// The name a screen reader gives the tree (set on the GTK tree view, which takes the focus).
void set_accessible_name(wxDataViewCtrl& tree, const std::string& name);

}  // namespace sm::tree_cursor
