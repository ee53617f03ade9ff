// The main window's station tree: its data model, the rows a fill makes, and the control that keeps
// the user's place.

#include "app/main_window/dial_tree.hpp"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cassert>
#include <functional>

#include "app/controls/tree_cursor.hpp"
#include "app/controls/tree_keys.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/model/settings.hpp"

namespace sm {

// ---------------------------------------------------------------- the model

void DialTreeModel::GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int) const {
    // Looks up the row behind the item; an item with no row gets an empty string, and row texts
    // are stored as UTF-8 and converted here.
    const Row* r = row(item);
    value = r ? wxString::FromUTF8(r->text) : wxString();
}

wxDataViewItem DialTreeModel::GetParent(const wxDataViewItem& item) const {
    // Top-level rows have no parent row, so they report the empty item, which the control treats
    // as its invisible root.
    const Row* r = row(item);
    return r && r->parent ? DialTreeModel::item(r->parent) : wxDataViewItem();
}

bool DialTreeModel::IsContainer(const wxDataViewItem& item) const {
    // The empty item (no row) is the invisible root and must count as a container so that its
    // children are asked for; collections are made as folder rows, so only station rows are
    // leaves.
    const Row* r = row(item);
    return !r || std::holds_alternative<NodeKey::Folder>(r->key.key);
}

// Appends to whatever the array already holds. The empty item lists `roots_`. `children_listed`
// counts every child handed out and is reset to zero by each rebuild.
unsigned int DialTreeModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const {
    const Row* r = row(item);
    const auto& list = r ? r->children : roots_;
    children.reserve(children.size() + list.size());
    for (const Row& child : list) children.push_back(DialTreeModel::item(&child));
    children_listed += list.size();
    return static_cast<unsigned int>(list.size());
}

// Used by the cursor helper set up in create. It relies on `index` being the row's position in its
// parent's vector, which RowMaker::add sets. Gives null after the last sibling.
const DialTreeModel::Row* DialTreeModel::next_sibling(const Row* r) const {
    ++siblings_walked;
    const auto& list = r->parent ? r->parent->children : roots_;
    return r->index + 1 < list.size() ? &list[r->index + 1] : nullptr;
}

namespace {

using Row = DialTreeModel::Row;

// Null for a null row or for a row of the other kind, so callers can test the kind and get the
// payload in one step.
const NodeKey::Station* station_key(const Row* r) { return r ? std::get_if<NodeKey::Station>(&r->key.key) : nullptr; }
const NodeKey::Folder* folder_key(const Row* r) { return r ? std::get_if<NodeKey::Folder>(&r->key.key) : nullptr; }

std::string lower(std::string_view s) { return text::lower(s); }

// Example: name "Radio X" with info "Jazz" under the label "Music/Jazz" gives "Radio X", because
// the info repeats the last part of the label. With info "Rock" it gives "Radio X - Rock". Info
// that matches the name, ignoring ASCII case, is also dropped.
std::string station_text(const Station& station, const std::string& parent_label) {
    if (!station.info || station.info->empty()) return station.name;
    const std::string& info = *station.info;
    if (unicode::equals_ascii_nocase(info, station.name)) return station.name;
    if (!parent_label.empty()) {
        // Labels join folder names with "/" (see folder), so only the last name is compared.
        auto slash = parent_label.rfind('/');
        std::string_view last = slash == std::string::npos ? std::string_view(parent_label)
                                                           : std::string_view(parent_label).substr(slash + 1);
        if (unicode::equals_ascii_nocase(info, last)) return station.name;
    }
    return station.name + " - " + info;
}

bool opens(const DialTree::State& s, const std::string& label) {
    // The default flipped by membership: with `expand_default` true, labels in `toggled` stay
    // closed; with it false, only labels in `toggled` open.
    return s.expand_default != s.toggled.contains(label);
}

// Makes a fill's rows straight from the library, in the order the main list flattens it: a
// list's stations, then its folders, each with its own the same way. Nothing of the library is
// copied but the rows' texts.
struct RowMaker {
    // `widest` collects the texts that fit_column sizes the column by, with their depth.
    // `next_index` counts stations in the order each_listed walks them.
    TreeFill& fill;
    tree_cursor::WidestTexts widest;
    std::size_t next_index = 0;  // the display index of the next station

    // `out` has room for the row already: the rows made before it stay where they are.
    Row* add(std::vector<Row>& out, Row* parent, std::string text, int depth) {
        // Rows hold pointers to their parent, and the fill keeps items made from row addresses. A
        // reallocation would leave both dangling, so each caller reserves the exact count first.
        assert(out.size() < out.capacity());
        Row* r = &out.emplace_back();
        r->text = std::move(text);
        r->parent = parent;
        // The row's position among its siblings, read by next_sibling.
        r->index = out.size() - 1;
        // Folder rows start out empty and are offered once their text is known (see folder).
        if (!r->text.empty()) widest.offer(r->text, depth);
        return r;
    }

    void station(std::vector<Row>& out, Row* parent, const Station& st, std::size_t index,
                 const std::string& parent_label, int depth) {
        Row* r = add(out, parent, station_text(st, parent_label), depth);
        r->key.key = NodeKey::Station{index};
        // Pairs the tree item with the station's display index; selection and rebuild look
        // stations up through this list.
        fill.station_items.emplace_back(DialTreeModel::item(r), index);
    }

    // A folder's (or, with the empty path, a collection's) row and everything under it.
    void folder(std::vector<Row>& out, Row* parent, const std::string& name,
                const std::string& collection_id, FolderPath path, const std::string& parent_label,
                const std::vector<Station>& stations, const std::vector<Folder>& folders, int depth) {
        // The slash-joined path of names is the folder's `path_label`, which is the key for its
        // open or closed state.
        std::string label = parent_label.empty() ? name : parent_label + "/" + name;
        // The row is made before its children so that they can point to it. Its text needs their
        // count, so it is filled in afterwards.
        Row* r = add(out, parent, {}, depth);
        // Registered before the children, so every folder comes ahead of its sub-folders in
        // `folder_items`.
        fill.folder_items.push_back({DialTreeModel::item(r), collection_id, path});
        const std::size_t first = next_index;
        level(r->children, r, collection_id, path, label, stations, folders, depth + 1);
        // The count is every station below the folder, at any depth. Example: 2 stations of its
        // own plus a sub-folder with 3 give "Jazz 5".
        r->text = name + " " + std::to_string(next_index - first);
        widest.offer(r->text, depth);
        r->key.key = NodeKey::Folder{std::move(label), collection_id, std::move(path)};
    }

    // Stations come before folders, as in each_listed. A sub-folder's path is the parent path plus
    // its position: the third folder under {2} gets {2, 2}.
    void level(std::vector<Row>& out, Row* parent, const std::string& collection_id,
               const FolderPath& path, const std::string& label, const std::vector<Station>& stations,
               const std::vector<Folder>& folders, int depth) {
        // Needed for the assertion in add: the whole level is sized before any row of it is made.
        out.reserve(stations.size() + folders.size());
        for (const Station& st : stations) station(out, parent, st, next_index++, label, depth);
        for (std::size_t j = 0; j < folders.size(); ++j) {
            FolderPath sub = path;
            sub.push_back(j);
            const Folder& f = folders[j];
            folder(out, parent, f.name, collection_id, std::move(sub), label, f.stations, f.folders, depth);
        }
    }
};

// Every station of the main list with its display index, in that order.
template <class Visit>
void each_listed(const Library& library, const std::optional<std::string>& main_list, Visit visit) {
    // Walks in the same order RowMaker numbers stations, so the indices agree with the unfiltered
    // tree. Without a main collection, every collection is walked in library order, one after
    // another.
    std::size_t index = 0;
    auto walk = [&](auto& self, const std::vector<Station>& stations, const std::vector<Folder>& folders) -> void {
        for (const Station& st : stations) visit(st, index++);
        for (const Folder& f : folders) self(self, f.stations, f.folders);
    };
    if (const Collection* c = dial_tree::main_collection(library.collections, main_list))
        return walk(walk, c->stations, c->folders);
    for (const Collection& c : library.collections) walk(walk, c.stations, c.folders);
}

// Opens, parents first, every folder row that should be open and whose parent is open, and
// closes the others (the control may keep a row's open state across a reset). A folder under a
// closed parent is opened when its parent opens (the expansion handler).
void expand_open_rows(const DialTree& tree, const std::vector<Row>& rows) {
    // Rows whose state already matches are left alone. Children of a row that stays closed are not
    // visited.
    for (const Row& r : rows) {
        const auto* fk = folder_key(&r);
        if (!fk) continue;
        wxDataViewItem item = DialTreeModel::item(&r);
        if (opens(*tree.state, fk->path_label)) {
            if (!tree.tree->IsExpanded(item)) tree.tree->Expand(item);
            expand_open_rows(tree, r.children);
        } else if (tree.tree->IsExpanded(item)) {
            tree.tree->Collapse(item);
        }
    }
}

// Places the selection after the list changes. If the selected station's id occurs k times before
// it, the k-th occurrence in the new list is chosen, then the first occurrence, then the same
// index. Example: old [a,b,a] with 2 selected gives k=1, and new [b,a,c,a] gives 3. The result is
// clamped to the new list, and an empty list gives 0. With no selection the result is 0.
std::optional<std::size_t> new_index(const std::vector<Station>& old_list, std::optional<std::size_t> selected,
                                     const std::vector<Station>& new_list) {
    std::size_t index = 0;
    if (selected && *selected < old_list.size()) {
        std::size_t i = *selected;
        const std::string& id = old_list[i].id;
        std::size_t k = 0;
        for (std::size_t j = 0; j < i; ++j)
            if (old_list[j].id == id) ++k;
        std::optional<std::size_t> first, kth;
        std::size_t seen = 0;
        for (std::size_t j = 0; j < new_list.size() && !kth; ++j) {
            if (new_list[j].id != id) continue;
            if (!first) first = j;
            if (seen++ == k) kth = j;
        }
        index = kth ? *kth : first ? *first : i;
    }
    if (new_list.empty()) return 0;
    return std::min(index, new_list.size() - 1);
}

}  // namespace

// ---------------------------------------------------------------- the control

DialTree DialTree::create(wxWindow* parent, const std::string& label_text) {
    DialTree t;
    // Shared so that the copies of DialTree captured by the event handlers see and change the same
    // state.
    t.state = std::make_shared<State>();
    t.label = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(label_text));
    t.tree = new wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_NO_HEADER);
    t.model = new DialTreeModel;
    t.tree->AssociateModel(t.model);
    // AssociateModel takes its own reference, so dropping ours leaves the control owning the model
    // and keeping it alive.
    t.model->DecRef();  // the control holds the model
    // The cursor helper works with raw item ids; they are turned back into rows here.
    tree_cursor::set_next_sibling(*t.tree, [model = t.model](void* id) -> void* {
        const auto* next = model->next_sibling(DialTreeModel::row(wxDataViewItem(id)));
        return next ? DialTreeModel::item(next).GetID() : nullptr;
    });
    t.tree->AppendTextColumn(wxString::FromUTF8(label_text), 0, wxDATAVIEW_CELL_INERT);
    tree_cursor::use_fixed_rows(*t.tree);
    // The accessible name is the label without its "&" mnemonic markers. The first rebuild applies
    // it and then empties it.
    for (char c : label_text)
        if (c != '&') t.state->accessible_name += c;
    return t;
}

void DialTree::bind(Handlers handlers) const {
    // The lambdas capture copies of the handles and one shared set of handlers, so they keep
    // working after the caller's DialTree goes away.
    auto s = state;
    wxDataViewCtrl* ctrl = tree;
    DialTree self = *this;
    auto h = std::make_shared<Handlers>(std::move(handlers));
    ctrl->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [s, self, h](wxDataViewEvent&) {
        // Counted even while events are suppressed, so that the cache of folder_selected_now goes
        // stale on every move.
        ++s->selection_moves;
        if (s->suppress_events) return;
        if (auto i = dial_tree::selected_index(self); i && h->on_select) h->on_select(*i);
    });
    ctrl->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [s, self, h](wxDataViewEvent& e) {
        auto i = dial_tree::selected_index(self);
        // Only station rows whose index lies within the current list reach on_activate.
        if (i && *i < s->stations.size() && h->on_activate) h->on_activate(*i);
        // A folder opens and closes on Enter, as in every other tree of the program.
        if (const wxDataViewItem item = e.GetItem(); item.IsOk() && folder_key(DialTreeModel::row(item))) {
            if (self.tree->IsExpanded(item))
                self.tree->Collapse(item);
            else
                self.tree->Expand(item);
        }
    });
    // A folder's open state is kept by its `path_label`, so it carries over to the rows of later
    // fills.
    ctrl->Bind(wxEVT_DATAVIEW_ITEM_EXPANDED, [self](wxDataViewEvent& e) {
        const Row* r = DialTreeModel::row(e.GetItem());
        const auto* fk = folder_key(r);
        if (!fk) return;
        DialTree t = self;
        dial_tree::remember_expansion(t, fk->path_label, true);
        // GTK forgets what was open under a closed row: open again what should be.
        expand_open_rows(self, r->children);
    });
    ctrl->Bind(wxEVT_DATAVIEW_ITEM_COLLAPSED, [self](wxDataViewEvent& e) {
        if (const auto* fk = folder_key(DialTreeModel::row(e.GetItem()))) {
            DialTree t = self;
            dial_tree::remember_expansion(t, fk->path_label, false);
        }
    });
    ctrl->Bind(wxEVT_KEY_DOWN, [ctrl, h](wxKeyEvent& e) {
        // Keys the shared tree handling takes are consumed. The rest go to on_key when it is set,
        // or else on to the control's default handling.
        if (tree_keys::handle(*ctrl, e)) return;
        if (h->on_key)
            h->on_key(e);
        else
            e.Skip();
    });
    ctrl->Bind(wxEVT_CHAR, [ctrl](wxKeyEvent& e) {
        if (!tree_keys::handle(*ctrl, e)) e.Skip();
    });
    // A right click selects its row but leaves the cursor, which the keys and a screen reader
    // follow, on the row before: the cursor goes to the row the menu is for. The click already
    // told the selection handler of the move.
    if (h->on_context_menu)
        ctrl->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [self, h](wxDataViewEvent& e) {
            // Only when the clicked row is the selection: set_cursor moves the cursor there
            // without a second selection event.
            if (e.GetItem().IsOk() && self.tree->GetSelection() == e.GetItem()) {
                DialTree t = self;
                dial_tree::set_cursor(t, e.GetItem());
            }
            h->on_context_menu(e);
        });
}

namespace dial_tree {

const Collection* main_collection(const std::vector<Collection>& collections,
                                  const std::optional<std::string>& main_list) {
    // The all-playlists setting means no single collection. Otherwise the named collection is
    // used; failing that, the collection with this fixed name, ignoring ASCII case; failing that,
    // null, which means all collections.
    if (main_list && *main_list == all_playlists) return nullptr;
    if (main_list)
        for (const Collection& c : collections)
            if (c.id == *main_list) return &c;
    for (const Collection& c : collections)
        if (unicode::equals_ascii_nocase(c.name, "Fenwarble")) return &c;
    return nullptr;
}

std::vector<Station> list_stations(const Library& library, const std::optional<std::string>& main_list) {
    // Without a main collection, all collections' stations are joined in library order.
    if (const Collection* c = main_collection(library.collections, main_list)) return c->all_stations();
    std::vector<Station> out;
    for (const Collection& c : library.collections) {
        auto part = c.all_stations();
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return out;
}

std::optional<NodeKey> selected_key(const DialTree& tree) {
    wxDataViewItem item = tree.tree->GetSelection();
    if (!item.IsOk()) return std::nullopt;
    // A valid selected item always comes from a row of the current fill, so the row is not null
    // here.
    return DialTreeModel::row(item)->key;
}

std::optional<std::size_t> selected_index(const DialTree& tree) {
    wxDataViewItem item = tree.tree->GetSelection();
    if (const auto* sk = station_key(item.IsOk() ? DialTreeModel::row(item) : nullptr)) return sk->index;
    return std::nullopt;
}

bool folder_selected(const DialTree& tree) {
    wxDataViewItem item = tree.tree->GetSelection();
    return item.IsOk() && folder_key(DialTreeModel::row(item)) != nullptr;
}

// Caches the answer per value of `selection_moves`. Repeated calls with no move in between do not
// query the control again.
bool folder_selected_now(const DialTree& tree) {
    DialTree::State& s = *tree.state;
    if (s.folder_seen && s.folder_seen->first == s.selection_moves) return s.folder_seen->second;
    const bool folder = folder_selected(tree);
    s.folder_seen.emplace(s.selection_moves, folder);
    return folder;
}

namespace {

// Sets the suppression flag and leaves it set; callers decide what it goes back to. Ancestors are
// opened root first, so the row is visible before it is selected.
void move_cursor(DialTree& tree, const wxDataViewItem& item, bool suppress) {
    tree.state->suppress_events = suppress;
    std::vector<wxDataViewItem> parents;
    for (const Row* p = DialTreeModel::row(item)->parent; p; p = p->parent) parents.push_back(DialTreeModel::item(p));
    for (auto it = parents.rbegin(); it != parents.rend(); ++it)
        if (!tree.tree->IsExpanded(*it)) tree.tree->Expand(*it);

    // The cursor, not wx's selection, is what the screen reader follows; it scrolls too.
    if (!tree_cursor::select_row_gtk(*tree.tree, item)) tree.tree->Select(item);
    ++tree.state->selection_moves;  // wx's own Select sends no event
}

}  // namespace

// Restores the previous flag, so a call made inside rebuild, where events are already suppressed,
// stays silent.
void set_cursor(DialTree& tree, const wxDataViewItem& item) {
    bool was = tree.state->suppress_events;
    move_cursor(tree, item, true);
    tree.state->suppress_events = was;
}

void select_row(DialTree& tree, std::size_t index, bool notify) {
    // Finds the row by display index with a linear search. Unlike set_cursor, it leaves the flag
    // cleared afterwards instead of restoring it. An index with no row changes nothing.
    for (const auto& [item, i] : tree.state->station_items)
        if (i == index) {
            move_cursor(tree, item, !notify);
            break;
        }
    tree.state->suppress_events = false;
}

// Selects the first row showing the id. Gives false when no row shows it, for example when the
// filter hides it.
bool select_station(DialTree& tree, const std::string& station_id) {
    const DialTree::State& s = *tree.state;
    for (const auto& [item, i] : s.station_items)
        if (i < s.stations.size() && s.stations[i].id == station_id) {
            select_row(tree, i, false);
            return true;
        }
    return false;
}

std::optional<Station> selected_station(const DialTree& tree, bool modal_open,
                                        const std::optional<Station>& current_station) {
    // While a modal is open, the tree is not consulted and the given current station is returned.
    if (modal_open) return current_station;
    auto i = selected_index(tree);
    if (!i || *i >= tree.state->stations.size()) return std::nullopt;
    return tree.state->stations[*i];
}

std::optional<LibraryLocation> selection_location(const DialTree& tree, const Library& library,
                                                  const std::optional<std::string>& main_list) {
    wxDataViewItem item = tree.tree->GetSelection();
    if (!item.IsOk()) return std::nullopt;
    const Row* r = DialTreeModel::row(item);
    // A station's location is its parent folder. A top-level station has no parent, so it falls
    // back to the main collection's root.
    if (station_key(r)) r = r->parent;
    if (const auto* fk = folder_key(r)) return LibraryLocation::in_collection(fk->collection_id, fk->path);
    const Collection* c = main_collection(library.collections, main_list);
    // Without a main collection and with no folder involved, there is no single place to name.
    if (!c) return std::nullopt;
    return LibraryLocation::in_collection(c->id);
}

void select_folder_later(DialTree& tree, const std::string& collection_id, const FolderPath& path) {
    // The label is left empty because rebuild matches folders only by collection id and path.
    tree.state->pending_selection = NodeKey{NodeKey::Folder{"", collection_id, path}};
}

void remember_expansion(DialTree& tree, const std::string& path_label, bool open) {
    // `toggled` holds only labels that differ from the default, so a row returned to the default
    // is erased.
    if (open == tree.state->expand_default)
        tree.state->toggled.erase(path_label);
    else
        tree.state->toggled.insert(path_label);
}

TreeFill make_fill(const Library& library, const std::optional<std::string>& main_list, const std::string& filter_text) {
    TreeFill fill = make_rows(library, main_list, filter_text);
    fill.stations = list_stations(library, main_list);
    return fill;
}

// Unfiltered, each collection becomes a top-level folder with the empty path, unless a main
// collection is shown; then its contents sit at the top level. Filtered, the matching stations
// form a flat list at depth 0 that keeps their full-list indices. Matching is a lower-cased
// substring test on the name alone.
TreeFill make_rows(const Library& library, const std::optional<std::string>& main_list, const std::string& filter_text) {
    TreeFill fill;
    RowMaker rows{fill, {}};
    if (filter_text.empty()) {
        if (const Collection* c = main_collection(library.collections, main_list)) {
            rows.level(fill.rows, nullptr, c->id, {}, "", c->stations, c->folders, 0);
        } else {
            // Sized for the assertion in RowMaker::add.
            fill.rows.reserve(library.collections.size());
            for (const Collection& c : library.collections)
                rows.folder(fill.rows, nullptr, c.name, c.id, {}, "", c.stations, c.folders, 0);
        }
    } else {
        const std::string needle = lower(filter_text);
        std::vector<std::pair<const Station*, std::size_t>> found;
        each_listed(library, main_list, [&](const Station& st, std::size_t index) {
            if (lower(st.name).find(needle) != std::string::npos) found.emplace_back(&st, index);
            rows.next_index = index + 1;
        });
        // Sized for the assertion in RowMaker::add.
        fill.rows.reserve(found.size());
        for (const auto& [st, index] : found) rows.station(fill.rows, nullptr, *st, index, "", 0);
    }
    fill.widest = rows.widest.texts();
    return fill;
}

void rebuild(DialTree& tree, const TreeSource& source) {
    rebuild(tree, source.settings, make_fill(source.library, source.settings.main_list, source.filter_text));
}

void rebuild(DialTree& tree, const Settings& settings, TreeFill fill) {
    DialTree::State& s = *tree.state;
    // Computed from the old list and selection before the fill replaces them.
    std::optional<std::size_t> keep = new_index(s.stations, selected_index(tree), fill.stations);
    // The labels in `toggled` only mean something against the old default, so they are dropped
    // when the default changes.
    if (s.expand_default != settings.expand_dial_folders) {
        s.expand_default = settings.expand_dial_folders;
        s.toggled.clear();
    }

    // Fill: one model reset, then open the folders and select, all without selection events.
    std::optional<NodeKey> reselect = std::move(s.pending_selection);
    // Moving from an optional leaves it engaged, so it is cleared explicitly.
    s.pending_selection.reset();
    // A folder selection is carried across by its collection id and path; a station selection is
    // carried by `keep`.
    if (!reselect && folder_selected(tree)) reselect = selected_key(tree);

    s.suppress_events = true;
    // Item ids are row addresses, and replace frees the old rows, so the selection is cleared
    // before that happens.
    tree.tree->UnselectAll();
    s.station_items = std::move(fill.station_items);
    s.folder_items = std::move(fill.folder_items);
    s.stations = std::move(fill.stations);  // the list as the fill made it, not a copy
    tree.model->children_listed = 0;
    tree.model->replace(std::move(fill.rows));
    tree_cursor::fit_column(*tree.tree, fill.widest);
    // Tells the control to read the whole model again.
    tree.model->Cleared();
    ++s.resets;
    // Makes the cached answer of folder_selected_now stale.
    ++s.selection_moves;
    expand_open_rows(tree, tree.model->roots());

    std::optional<wxDataViewItem> target;
    // A pending or kept folder key takes priority; the station index from new_index is used only
    // when no row matches it.
    if (reselect) {
        if (const auto* sk = std::get_if<NodeKey::Station>(&reselect->key)) {
            for (const auto& [item, i] : s.station_items)
                if (i == sk->index) {
                    target = item;
                    break;
                }
        } else {
            const auto& fk = std::get<NodeKey::Folder>(reselect->key);
            for (const auto& f : s.folder_items)
                if (f.collection_id == fk.collection_id && f.path == fk.path) {
                    target = f.item;
                    break;
                }
        }
    }
    if (!target && keep)
        for (const auto& [item, i] : s.station_items)
            if (i == *keep) {
                target = item;
                break;
            }
    // Events are still suppressed here, and set_cursor keeps them so.
    if (target) set_cursor(tree, *target);
    s.suppress_events = false;
    // Nothing reads the tree before the first fill: the program fills it before its loop runs.
    if (!s.accessible_name.empty()) tree_cursor::set_accessible_name(*tree.tree, std::exchange(s.accessible_name, {}));
}

// With a modal open, sets `reveal_pending` and gives false. Otherwise it first makes the station
// listable: it switches to the first collection holding the station and saves the settings, then
// clears a filter that would hide the station. It rebuilds at most once and gives false only when
// no collection holds the station.
bool reveal_station(DialTree& tree, RevealContext& context, const Station& station) {
    if (context.modal_open) {
        context.reveal_pending = true;
        return false;
    }
    DialTree::State& s = *tree.state;
    auto shown = [&] {
        for (const Station& st : s.stations)
            if (st.id == station.id) return true;
        return false;
    };
    bool list_changed = false;
    if (!shown()) {
        auto ids = context.library.collection_stations(station.id);
        if (ids.empty()) return false;
        context.settings.main_list = ids.front();
        if (context.save_settings) context.save_settings();
        list_changed = true;
    }
    bool rebuilt = false;
    // Clearing the filter text, its box and the message line keeps them in step with the
    // unfiltered rebuild.
    if (!context.filter_text.empty() &&
        lower(station.name).find(lower(context.filter_text)) == std::string::npos) {
        context.filter_text.clear();
        if (context.filter_box) context.filter_box->ChangeValue(wxString());
        if (context.message_line) context.message_line->SetLabel(wxString());
        rebuild(tree, {context.library, context.settings, context.filter_text});
        rebuilt = true;
    }
    if (list_changed && !rebuilt) rebuild(tree, {context.library, context.settings, context.filter_text});

    // An already selected row is left as it is, so no move or event happens.
    if (auto i = selected_index(tree); i && *i < s.stations.size() && s.stations[*i].id == station.id) return true;
    for (std::size_t i = 0; i < s.stations.size(); ++i)
        if (s.stations[i].id == station.id) {
            select_row(tree, i, false);
            break;
        }
    return true;
}

}  // namespace dial_tree
}  // namespace sm
