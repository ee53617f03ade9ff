#pragma once
// Moving a tree's selection from code so that a screen reader follows it. wx's own selection
// calls leave the GTK cursor where it was, and the reader says nothing; the cursor itself has
// to move. This leans on how wx keeps an item in a GTK iterator, so it lives here alone.

#include <wx/dataview.h>

#include <cstddef>
class wxListBox;

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sm::tree_cursor {

// True while a cursor moved under a window that is not active waits for it to be active again.
bool cursor_owed(wxDataViewCtrl& tree);

// Opens the item's parent rows, then puts the cursor (and with it the selection and the
// reader's focus, when the tree has the keyboard) on the item and scrolls it into view. False
// when the tree does not know the item. While the tree's window waits to be active again (it
// was active before), the item is selected alone and the cursor follows once the window is
// active: a reader would speak the row before the window, and again with it.
//
// This is the one way to bring a row into view: wx's EnsureVisible keeps the item and scrolls
// to it again when the loop is next idle, after a refill may have dropped the row (a filter
// typed on to no match): wx then reads a row that is gone and GTK is asked to scroll an empty
// tree. GTK's own scroll, used here, forgets a row that goes.
bool select_row_gtk(wxDataViewCtrl& tree, const wxDataViewItem& item);

// wx tells GTK of an added row but not whether it has rows of its own, and GTK asks only when
// it lists a level as it opens: a folder added to an open level would show no expander and never
// open. Tells GTK to ask again whether these items have rows.
void children_changed(wxDataViewCtrl& tree, const std::vector<wxDataViewItem>& items);

// The same for a list box's row (a GTK tree view too): its selection alone, from wx, is not
// where a reader lands.
bool select_list_row(wxListBox& list, int row);

// The name a screen reader gives the tree (set on the GTK tree view, which takes the focus).
void set_accessible_name(wxDataViewCtrl& tree, const std::string& name);

// Takes the column headers out of the Tab order: GTK makes each clickable header a stop of its
// own (reached with Shift+Tab from the list, and read by the column's name), and no list of the
// program sorts by its headers. Call once the columns are made.
void headers_out_of_tab_order(wxDataViewCtrl& tree);

// wx's GTK model finds a row's next sibling by searching its parent's children, so GTK's walk
// over a level's rows when the model is set is quadratic: 20,000 stations in one list took
// most of a second. A model that knows each row's next sibling gives it here, for this tree
// alone; other trees keep wx's way. `next` takes an item id and gives the next sibling's id, or
// null after the last.
void set_next_sibling(wxDataViewCtrl& tree, std::function<void*(void*)> next);

// A column that sizes itself makes GTK measure every row, all before the first drawing: 20,000
// stations held the window back by a tenth of a second and more. Here the tree's one column
// gets a set width and every row the height of the first, so GTK measures only what it draws.
// The width comes from fit_column.
void use_fixed_rows(wxDataViewCtrl& tree);

// The texts likely to be widest on screen, each with its depth: the longest ones, a level's
// indent counted as a few characters. Measuring every row is what the fixed column saves; this
// keeps the few best of the texts offered so far, without a list of every row. The texts must
// outlive it and what it gives.
class WidestTexts {
public:
    WidestTexts() { best_.reserve(kept + 1); }
    void offer(std::string_view text, int depth);
    std::vector<std::pair<std::string_view, int>> texts() const;

private:
    static constexpr std::size_t kept = 24;
    struct Candidate {
        std::size_t score;
        std::string_view text;
        int depth;
        bool operator>(const Candidate& o) const { return score > o.score; }
    };
    std::vector<Candidate> best_;  // a heap, the lowest score on top
};

// Makes the fixed column wide enough for the given texts, each at its depth in the tree (0 for
// a top-level row), with room for the expanders that indent them.
void fit_column(wxDataViewCtrl& tree, std::span<const std::pair<std::string_view, int>> texts);

}  // namespace sm::tree_cursor
