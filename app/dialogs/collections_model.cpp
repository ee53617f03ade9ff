// The Collections dialog without its window: the tree of rows, its fills, the type-ahead and the
// edits of the library.

#include "app/dialogs/collections_model.hpp"

#include <algorithm>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/model/list_place.hpp"

namespace sm::dialogs::collections {

namespace {

// The folder at a non-empty path; null for the empty path or one that is gone.
const Folder* folder_at(const Collection& c, const FolderPath& path) {
    // Walks the path one index per level: each index picks a folder from the current list, then
    // the walk descends into that folder's sub-folders. For example, {1, 0} gives
    // c.folders[1].folders[0]. An index past its list's end gives null, and so does the empty
    // path, because f starts null and the loop never runs.
    const std::vector<Folder>* list = &c.folders;
    const Folder* f = nullptr;
    for (std::size_t i : path) {
        if (i >= list->size()) return nullptr;
        f = &(*list)[i];
        list = &f->folders;
    }
    return f;
}

// The folders a folder at `path` sits among.
const std::vector<Folder>* sibling_folders(const Collection& c, const FolderPath& path) {
    // A top-level folder's siblings are the collection's own folders. A deeper folder's siblings
    // are its parent's sub-folders, found from the path without its last index. When that parent
    // is gone, there are none.
    if (path.empty()) return nullptr;
    if (path.size() == 1) return &c.folders;
    const Folder* parent = folder_at(c, FolderPath(path.begin(), path.end() - 1));
    return parent ? &parent->folders : nullptr;
}

// One fill: the tree so far and the key it looks for.
struct Filler {
    // Both members are references, so a Filler must not outlive the tree and key it fills from.
    // build_tree keeps it local to a single call.
    CollectionTree& tree;
    const std::optional<TreeItemKey>& key;

    // Appends one row to every per-row vector, so rows, labels, parents and children keep the same
    // length. The new row's number is rows.size() before the push. The row is listed under its
    // parent's children, or in top for a collection row, so the first collection becomes row 0 and
    // top[0].
    std::size_t add(RowRef ref, const std::string& label, std::optional<std::size_t> parent) {
        const std::size_t row = tree.rows.size();
        tree.rows.push_back(ref);
        tree.labels.push_back(label);
        tree.parents.push_back(parent);
        tree.children.emplace_back();
        (parent ? tree.children[*parent] : tree.top).push_back(row);
        return row;
    }

    // A node's number is its index in nodes. node_rows grows in step with nodes, so node_rows[n]
    // is always node n's row, which is what row_of and find_by_initial rely on. The row kind comes
    // from whether the node has a station index.
    std::size_t add_node(CollectionNode node, const std::string& label, std::size_t parent) {
        const std::size_t number = tree.nodes.size();
        tree.nodes.push_back(std::move(node));
        const std::size_t row = add({tree.nodes.back().is_folder() ? NodeKind::Folder : NodeKind::Station, number},
                                    label, parent);
        tree.node_rows.push_back(row);
        return row;
    }

    // A StationId key matches every copy with that station id in the collection, wherever it is
    // filed. A Station key matches only one place: the same list path and index. Collection and
    // Folder keys never match a station.
    bool matches_station(const std::string& id, const FolderPath& path, std::size_t index,
                         const Station& station) const {
        if (!key) return false;
        if (const auto* by_id = std::get_if<TreeItemKey::StationId>(&key->key))
            return by_id->id == id && by_id->station_id == station.id;
        if (const auto* at = std::get_if<TreeItemKey::Station>(&key->key))
            return at->id == id && at->index == index && at->path == path;
        return false;
    }

    bool matches_folder(const std::string& id, const FolderPath& path) const {
        const auto* folder = key ? std::get_if<TreeItemKey::Folder>(&key->key) : nullptr;
        return folder && folder->id == id && folder->path == path;
    }

    // Adds one level depth first: the level's stations, then each folder followed at once by
    // everything inside it. This keeps rows in tree order, with each row after its parent.
    // `position` is the collection's display position, and every node below it carries that value.
    void level(std::size_t parent, std::size_t position, const std::string& id, const FolderPath& path,
               const std::vector<Station>& stations, const std::vector<Folder>& folders) {
        for (std::size_t i = 0; i < stations.size(); ++i) {
            // The node stores the station's index in its list, the list's path and the
            // collection's position.
            const std::size_t row = add_node({i, path, position}, stations[i].name, parent);
            // A later match replaces an earlier one.
            if (matches_station(id, path, i, stations[i])) {
                tree.found = row;
                tree.found_station = stations[i];
            }
        }
        // Each folder's own path is the level's path with one more index, reused across the loop.
        // For example, at path {2} the folders get {2, 0}, {2, 1}, and so on.
        FolderPath own = path;
        own.push_back(0);
        for (std::size_t j = 0; j < folders.size(); ++j) {
            own.back() = j;
            const std::size_t row = add_node({std::nullopt, own, position}, folders[j].name, parent);
            // A folder match found later replaces any earlier station match, so the stale station
            // copy is dropped along with it.
            if (matches_folder(id, own)) {
                tree.found = row;
                tree.found_station.reset();
            }
            // Recurses with the folder's row as parent, so its stations and sub-folders sit under
            // it.
            level(row, position, id, own, folders[j].stations, folders[j].folders);
        }
    }
};

// Trims the name through the unicode helper. A name that trims to nothing gives none, and every
// edit treats none as "change nothing".
std::optional<std::string> trimmed(std::string_view name) {
    const std::string_view t = unicode::trim(name);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Every outcome built here asks for a fill. The edits return a default Outcome, which has fill
// false, when nothing should be redrawn.
Outcome fill_with(std::optional<TreeItemKey> key, bool rebuild_main = false) {
    return Outcome{true, std::move(key), rebuild_main};
}

}  // namespace

// After a move, the station at the given index is checked against the remembered station id. If
// the ids still match, the row is keyed by place, so a station filed twice keeps the copy the user
// was on. If not, the key falls back to the station id, and the last copy in tree order is
// selected.
TreeItemKey station_key(const Library& library, const CollectionNodeInfo& info, std::size_t index) {
    const Collection* c = library.collection(info.collection_id);
    const std::vector<Station>* list = c ? c->stations_at(info.path) : nullptr;
    if (list && index < list->size() && (*list)[index].id == info.station_id)
        return TreeItemKey::station(info.collection_id, info.path, index);
    return TreeItemKey::station_id(info.collection_id, info.station_id.value_or(""));
}

std::string expansion_key(std::string_view collection_id, const FolderPath& path) {
    // The bare collection id names the collection row itself. Folder keys add a separator and the
    // path's own key, so each folder of each collection has its own key.
    std::string out(collection_id);
    if (path.empty()) return out;
    out += '|';
    out += favorites::path_key(path);
    return out;
}

std::vector<const Collection*> ordered_collections(const Library& library) {
    std::vector<const Collection*> out;
    out.reserve(library.collections.size());
    // The custom collection goes first when it exists. The loop then skips it, so it is never
    // listed twice.
    if (const Collection* custom = library.collection(custom_collection_id)) out.push_back(custom);
    for (const Collection& c : library.collections)
        if (c.id != custom_collection_id) out.push_back(&c);
    return out;
}

std::optional<std::string> CollectionTree::expansion_key(std::size_t row) const {
    if (row >= rows.size()) return std::nullopt;
    const RowRef ref = rows[row];
    // Collection rows are keyed by their id and folder rows by collection id plus path. Station
    // rows are never opened, so they have no key.
    if (ref.kind == NodeKind::Collection) return collection_ids[ref.number];
    if (ref.kind == NodeKind::Station) return std::nullopt;
    const CollectionNode& node = nodes[ref.number];
    return collections::expansion_key(collection_ids[node.collection], node.path);
}

std::optional<std::size_t> CollectionTree::row_of(RowRef ref) const {
    // For a collection, ref.number is its display position, which indexes top because each
    // collection adds exactly one top row. For a node, ref.number indexes node_rows.
    if (ref.kind == NodeKind::Collection) {
        if (ref.number >= top.size()) return std::nullopt;
        return top[ref.number];
    }
    if (ref.number >= node_rows.size()) return std::nullopt;
    return node_rows[ref.number];
}

CollectionTree build_tree(const Library& library, const std::optional<TreeItemKey>& key,
                          std::set<std::string>& expanded) {
    CollectionTree tree;
    Filler fill{tree, key};
    const auto* by_collection = key ? std::get_if<TreeItemKey::Collection>(&key->key) : nullptr;
    for (const Collection* c : ordered_collections(library)) {
        // The display position is the index in collection_ids, and also in top, since the two grow
        // together.
        const std::size_t position = tree.collection_ids.size();
        tree.collection_ids.push_back(c->id);
        const std::size_t row = fill.add({NodeKind::Collection, position}, c->name, std::nullopt);
        // Only a Collection key is checked here. Folder and station keys are matched inside level,
        // where a later match can still replace this one.
        if (by_collection && by_collection->id == c->id) {
            tree.found = row;
            tree.found_station.reset();
        }
        fill.level(row, position, c->id, {}, c->stations, c->folders);
    }

    // Every collection and folder around the found row is opened (when a station is filed twice,
    // around the copy that was found last).
    std::vector<bool> around(tree.rows.size(), false);
    // Marks every ancestor of the found row by climbing parents until a collection row, whose
    // parent is none. For example, a station found in folder {0} of the first collection marks
    // that folder's row and row 0.
    if (tree.found)
        for (auto p = tree.parents[*tree.found]; p; p = tree.parents[*p]) around[*p] = true;
    // Rows are in tree order, so a row's parent has been judged before it: a remembered open
    // row shows open only when the rows around it are open as well.
    std::vector<bool> is_open(tree.rows.size(), false);
    for (std::size_t row = 0; row < tree.rows.size(); ++row) {
        if (!tree.is_container(row)) continue;
        const auto parent = tree.parents[row];
        // A row under a closed parent stays closed. Its key, if remembered, is left in `expanded`,
        // so the row reopens once its parent does.
        if (parent && !is_open[*parent]) continue;
        // A container row always has an expansion key, so the optional is never empty here.
        const std::string open_key = *tree.expansion_key(row);
        if (around[row]) expanded.insert(open_key);
        if (around[row] || expanded.contains(open_key)) {
            is_open[row] = true;
            tree.open.push_back(row);
        }
    }
    return tree;
}

std::optional<TreeItemKey> opening_key(const Library& library) {
    const auto ordered = ordered_collections(library);
    // With no collections there is nothing to select.
    if (ordered.empty()) return std::nullopt;
    return TreeItemKey::collection(ordered.front()->id);
}

std::optional<CollectionNodeInfo> describe(const Library& library, const CollectionTree& tree, std::size_t row) {
    if (row >= tree.rows.size()) return std::nullopt;
    const RowRef ref = tree.rows[row];
    // A collection row's number is already its display position. A node row takes its collection's
    // position from the node.
    const std::size_t position = ref.kind == NodeKind::Collection ? ref.number : tree.nodes[ref.number].collection;
    if (position >= tree.collection_ids.size()) return std::nullopt;
    const Collection* c = library.collection(tree.collection_ids[position]);
    if (!c) return std::nullopt;
    // Starts as a collection's info, with its own name as both label and collection_name. A folder
    // or station row then overwrites the label and path.
    CollectionNodeInfo info{c->id, c->name, c->name, {}, std::nullopt};
    if (ref.kind == NodeKind::Collection) return info;
    const CollectionNode& node = tree.nodes[ref.number];
    info.path = node.path;
    if (node.is_folder()) {
        const Folder* f = folder_at(*c, node.path);
        if (!f) return std::nullopt;
        info.label = f->name;
        return info;
    }
    const std::vector<Station>* list = c->stations_at(node.path);
    // The station's index is checked against the list as the library has it now, since the list
    // may have shrunk since the fill.
    if (!list || *node.station >= list->size()) return std::nullopt;
    info.label = (*list)[*node.station].name;
    info.station_id = (*list)[*node.station].id;
    return info;
}

std::optional<StationContext> station_context(const Library& library, const CollectionTree& tree, std::size_t row) {
    // Only station rows qualify. The result holds a copy of the whole list, and the index is not
    // checked here; station_at does that.
    if (row >= tree.rows.size() || tree.rows[row].kind != NodeKind::Station) return std::nullopt;
    const CollectionNode& node = tree.nodes[tree.rows[row].number];
    const Collection* c = library.collection(tree.collection_ids[node.collection]);
    const std::vector<Station>* list = c ? c->stations_at(node.path) : nullptr;
    if (!list) return std::nullopt;
    return StationContext{*list, *node.station};
}

std::optional<Station> station_at(const Library& library, const CollectionTree& tree, std::size_t row) {
    auto at = station_context(library, tree, row);
    if (!at || at->index >= at->stations.size()) return std::nullopt;
    // Moves the station out of the local copy of the list.
    return std::move(at->stations[at->index]);
}

LibraryLocation paste_target(const CollectionNodeInfo& info) {
    return LibraryLocation::in_collection(info.collection_id, info.path);
}

// Station rows are keyed by place, not by id, so a fill with this key selects exactly this copy.
std::optional<TreeItemKey> key_of(const CollectionTree& tree, std::size_t row) {
    if (row >= tree.rows.size()) return std::nullopt;
    const RowRef ref = tree.rows[row];
    if (ref.kind == NodeKind::Collection) return TreeItemKey::collection(tree.collection_ids[ref.number]);
    const CollectionNode& node = tree.nodes[ref.number];
    const std::string& id = tree.collection_ids[node.collection];
    if (node.is_folder()) return TreeItemKey::folder(id, node.path);
    return TreeItemKey::station(id, node.path, *node.station);
}

std::optional<std::size_t> find_by_initial(const Library& library, const CollectionTree& tree, std::size_t row,
                                           char32_t typed) {
    if (row >= tree.rows.size()) return std::nullopt;
    const RowRef ref = tree.rows[row];
    std::vector<std::string> labels;
    if (ref.kind == NodeKind::Collection) {
        // The labels come from ordered_collections, the same order build_tree used, so an index
        // into them is also an index into top.
        for (const Collection* c : ordered_collections(library)) labels.push_back(c->name);
        const auto found = find_next_by_initial(labels, ref.number, typed);
        if (!found || *found >= tree.top.size()) return std::nullopt;
        return tree.top[*found];
    }
    const CollectionNode& node = tree.nodes[ref.number];
    const Collection* c = library.collection(tree.collection_ids[node.collection]);
    if (!c) return std::nullopt;
    // `wanted` is this node with one index changed: the last index of a folder's path, or a
    // station's index in its list. For example, folder {1, 2} typed 'L' looks among the
    // sub-folders of {1}. If the match is index 0, the wanted path is {1, 0}.
    CollectionNode wanted = node;
    if (node.is_folder()) {
        const std::vector<Folder>* siblings = sibling_folders(*c, node.path);
        if (!siblings) return std::nullopt;
        for (const Folder& f : *siblings) labels.push_back(f.name);
        const auto found = find_next_by_initial(labels, node.path.back(), typed);
        if (!found) return std::nullopt;
        wanted.path.back() = *found;
    } else {
        const std::vector<Station>* list = c->stations_at(node.path);
        if (!list) return std::nullopt;
        for (const Station& s : *list) labels.push_back(s.name);
        const auto found = find_next_by_initial(labels, *node.station, typed);
        if (!found) return std::nullopt;
        wanted.station = *found;
    }
    // A linear scan for a node equal in collection, path and station index. If the library changed
    // after the fill, there may be no such node, and the result is none.
    for (std::size_t n = 0; n < tree.nodes.size(); ++n)
        if (tree.nodes[n] == wanted) return tree.node_rows[n];
    return std::nullopt;
}

std::optional<std::vector<favorites::MoveTarget>> move_targets(const Library& library,
                                                               const CollectionNodeInfo& station) {
    const Collection* c = library.collection(station.collection_id);
    if (!c || c->folders.empty()) return std::nullopt;
    // The first target is the collection's top level, with an empty path and labelled with the
    // collection's name.
    std::vector<favorites::MoveTarget> targets{{{}, c->name}};
    for (auto& [path, label] : library::folder_labels(c->folders, {}, std::nullopt))
        targets.push_back({std::move(path), std::move(label)});
    // Drops the target whose path is the station's own list, since moving there would not move it.
    favorites::remove_targets_at_path(targets, station.path);
    return targets;
}

std::vector<MenuEntry> menu_entries(const Library& library, NodeKind kind, const CollectionNodeInfo& info,
                                    const std::optional<Station>& station, bool clipboard_full) {
    using K = MenuEntry::Kind;
    std::vector<MenuEntry> out;
    switch (kind) {
        case NodeKind::Collection: {
            // The custom collection offers no Rename or Delete. Add All lists every other
            // collection except the custom one and this one, and it appears only when that list is
            // not empty.
            if (info.collection_id != custom_collection_id) out.insert(out.end(), {{K::Rename}, {K::Delete}});
            MenuEntry all{K::AddAllMenu};
            for (const Collection& c : library.collections)
                if (c.id != custom_collection_id && c.id != info.collection_id) all.collections.push_back({c.id, c.name});
            if (!all.collections.empty()) out.push_back(std::move(all));
            out.push_back({K::Export});
            break;
        }
        case NodeKind::Folder: out.insert(out.end(), {{K::Rename}, {K::Delete}, {K::Export}}); break;
        case NodeKind::Station: {
            // Without a copy of the station there is nothing to build a menu from, so the menu
            // stays empty.
            if (!station) return out;
            // A station menu is never refused: it always has Play.
            out = context_menu::entries(MenuNode::of_station(*station), library, clipboard_full).value_or(out);
            if (auto targets = move_targets(library, info)) {
                MenuEntry m{K::MoveMenu};
                for (auto& t : *targets) m.folders.push_back({std::move(t.path), std::move(t.label)});
                out.push_back(std::move(m));
            }
            return out;
        }
    }
    if (clipboard_full) out.push_back({K::PasteStation});
    return out;
}

// ---------------------------------------------------------------- edits

bool is_fixed(NodeKind kind, const CollectionNodeInfo& info) {
    // Folders are never fixed. A station row of the custom collection counts as fixed, because
    // Rename and Delete on a station row act on its collection.
    return kind != NodeKind::Folder && info.collection_id == custom_collection_id;
}

Outcome new_collection(Library& library, const Ports& ports, std::string_view name) {
    const auto given = trimmed(name);
    if (!given) return {};
    const std::size_t before = library.collections.size();
    // Returns the id of an existing collection with that name or of a new one. Whether a
    // collection was made is read from the change in size, not from the id.
    std::string id = library.ensure_collection(*given);
    ports.save();
    const bool made = library.collections.size() != before;
    // An empty collection's row reads as one that was there: the making is said.
    if (made) ports.announce("Created collection " + *given);
    return fill_with(TreeItemKey::collection(std::move(id)), made);
}

Outcome new_folder(Library& library, const Ports& ports, const CollectionNodeInfo& info, std::string_view name) {
    const auto given = trimmed(name);
    Collection* c = library.collection(info.collection_id);
    if (!given || !c) return {};
    // None for a list that is gone, or at the deepest level a folder may sit.
    auto made = c->add_folder(info.path, *given);
    // Nothing is saved or filled when the folder could not be added.
    if (!made) return {};
    ports.save();
    return fill_with(TreeItemKey::folder(info.collection_id, std::move(*made)), true);
}

Outcome rename(Library& library, const Ports& ports, NodeKind kind, const CollectionNodeInfo& info,
               std::string_view name) {
    if (is_fixed(kind, info)) {
        ports.announce(custom_fixed);
        return {};
    }
    const auto given = trimmed(name);
    if (!given) return {};
    if (kind == NodeKind::Folder) {
        Collection* c = library.collection(info.collection_id);
        const bool renamed = c && c->rename_folder(info.path, *given);
        if (renamed) ports.save();
        // The fill happens even when the rename fails, so the same row stays selected; only
        // rebuild_main depends on success.
        return fill_with(TreeItemKey::folder(info.collection_id, info.path), renamed);
    }
    const bool renamed = library.rename_collection(info.collection_id, *given) == CollectionResult::Done;
    if (renamed) ports.save();
    return fill_with(TreeItemKey::collection(info.collection_id), renamed);
}

Outcome delete_node(Library& library, const Ports& ports, NodeKind kind, const CollectionNodeInfo& info) {
    if (is_fixed(kind, info)) {
        ports.announce(custom_fixed);
        return {};
    }
    if (kind == NodeKind::Folder) {
        // An empty path names no folder, so there is nothing to delete.
        if (info.path.empty()) return {};
        Collection* c = library.collection(info.collection_id);
        const bool deleted = c && c->delete_folder(info.path);
        if (deleted) ports.save();
        // A top-level folder's parent path names no folder: nothing is selected.
        return fill_with(TreeItemKey::folder(info.collection_id, FolderPath(info.path.begin(), info.path.end() - 1)),
                         deleted);
    }
    const bool deleted = library.delete_collection(info.collection_id) == CollectionResult::Done;
    if (deleted) ports.save();
    // The collection is gone, so no key selects anything.
    return fill_with(std::nullopt, deleted);
}

Outcome remove_station(Library& library, const Ports& ports, const CollectionNodeInfo& info) {
    if (!info.station_id || !library.collection(info.collection_id)) return {};
    library.remove_from_collection(info.collection_id, *info.station_id);
    ports.save();
    // The collection's row is read next: what went, and from where, is said.
    ports.announce("Removed " + info.label + " from " + info.collection_name);
    return fill_with(TreeItemKey::collection(info.collection_id), true);
}

Outcome move(Library& library, const Ports& ports, NodeKind kind, const CollectionNodeInfo& info,
             std::optional<std::size_t> index, bool up) {
    // A station of the custom stations moves like any other; only the collection keeps its place.
    if (kind == NodeKind::Collection && is_fixed(kind, info)) {
        ports.announce(custom_fixed);
        return {};
    }
    // Where the row went, or why it stayed, among its own kind in its own list.
    auto say = [&](std::size_t position, std::size_t count, bool moved) {
        // Nothing is said when the position is not below the count. For example, a collection
        // missing from the display order gives a position equal to the count and stays silent.
        if (position < count) ports.announce(move_words(ListPlace{position, count, moved}, up));
    };
    if (kind == NodeKind::Collection) {
        const bool moved = library.move_collection(info.collection_id, up);
        // Written also when nothing moved: the user asked for a change of order.
        ports.save();
        // The spoken position is counted in display order, where the custom collection comes
        // first, not in library order.
        const auto shown = ordered_collections(library);
        const auto at = std::find_if(shown.begin(), shown.end(),
                                     [&](const Collection* k) { return k->id == info.collection_id; });
        say(static_cast<std::size_t>(at - shown.begin()), shown.size(), moved);
        return fill_with(TreeItemKey::collection(info.collection_id), moved);
    }
    Collection* c = library.collection(info.collection_id);
    if (!c) return {};
    if (kind == NodeKind::Folder) {
        if (info.path.empty()) return {};
        const std::vector<Folder>* siblings = sibling_folders(*c, info.path);
        // The count is taken before the swap, which leaves the number of siblings unchanged.
        const std::size_t count = siblings ? siblings->size() : 0;
        FolderPath at = info.path;
        if (auto moved = library::move_folder_at(c->folders, info.path, up)) {
            ports.save();
            // The moved path's last index is the folder's new place among its siblings. For
            // example, moving {0, 2} up gives {0, 1} and "2 of N".
            say(moved->back(), count, true);
            return fill_with(TreeItemKey::folder(info.collection_id, std::move(*moved)), true);
        }
        say(at.back(), count, false);
        return fill_with(TreeItemKey::folder(info.collection_id, std::move(at)));
    }
    // A station row must give its index; without one, nothing happens.
    if (!index) return {};
    const std::vector<Station>* list = c->stations_at(info.path);
    const std::size_t count = list ? list->size() : 0;
    if (auto moved = c->move_station(info.path, *index, up)) {
        ports.save();
        say(*moved, count, true);
        // Re-keys by the new index only if that place still holds the same station; otherwise it
        // falls back to the station id.
        return fill_with(station_key(library, info, *moved), true);
    }
    say(*index, count, false);
    return fill_with(station_key(library, info, *index));
}

Outcome move_to_folder(Library& library, const Ports& ports, const CollectionNodeInfo& info, std::size_t index,
                       const FolderPath& target) {
    Collection* c = library.collection(info.collection_id);
    if (!c || !info.station_id) return {};
    const std::string& id = *info.station_id;
    std::vector<Station>* from = c->stations_mut(info.path);
    std::vector<Station>* to = c->stations_mut(target);
    // Taking the station out first would lose it when the target is gone.
    if (!from || !to || from == to) return fill_with(station_key(library, info, index));
    // The first copy with the station's id is taken, which is not necessarily the one at `index`.
    const auto first = std::find_if(from->begin(), from->end(), [&](const Station& s) { return s.id == id; });
    if (first == from->end()) return fill_with(TreeItemKey::station_id(info.collection_id, id));
    Station moved = std::move(*first);
    from->erase(first);
    auto held = std::find_if(to->begin(), to->end(), [&](const Station& s) { return s.id == id; });
    // If the target already holds a copy, the source's copy is dropped and the target's stays
    // where it is. For example, moving B from [A, B, C] into [D] leaves [A, C] and [D, B], and B
    // is selected at index 1.
    if (held == to->end()) {
        to->push_back(std::move(moved));
        held = to->end() - 1;
    }
    const auto at = static_cast<std::size_t>(held - to->begin());
    ports.save();
    return fill_with(TreeItemKey::station(info.collection_id, target, at), true);
}

std::optional<ExportList> export_list(const Library& library, NodeKind kind, const CollectionNodeInfo& info) {
    const Collection* c = library.collection(info.collection_id);
    if (!c) return std::nullopt;
    // A folder path that is empty or gone gives none. Collection and station rows export the whole
    // collection.
    if (kind == NodeKind::Folder) {
        const Folder* f = folder_at(*c, info.path);
        if (!f) return std::nullopt;
        return ExportList{f->name, f->stations, f->folders};
    }
    return ExportList{c->name, c->stations, c->folders};
}

}  // namespace sm::dialogs::collections
