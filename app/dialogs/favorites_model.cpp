// The Favorites dialog without its window: the tree of nodes, its fills and the edits of the
// library.

#include "app/dialogs/favorites_model.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/model/list_place.hpp"
#include "core/net/playlist.hpp"

namespace sm::dialogs::favorites {

namespace {

// One fill: the tree so far and the key it looks for.
struct Filler {
    // The tree being filled. add pushes onto its node, label, parent and children vectors
    // together, so all four always have one entry per node.
    FavoriteTree& tree;
    // A reference to the key passed to build_tree. The Filler is a temporary made there, so the
    // key outlives it.
    const std::optional<FavoriteKey>& key;

    // Appends a node and returns its number, which is the node count before the push. With nodes 0
    // to 2 present, the new node gets 3 and is listed under its parent's children, or under top
    // when there is no parent.
    std::size_t add(FavoriteNode node, const std::string& label, std::optional<std::size_t> parent) {
        const std::size_t number = tree.nodes.size();
        tree.nodes.push_back(std::move(node));
        tree.labels.push_back(label);
        tree.parents.push_back(parent);
        // Every node gets a children entry, stations included, so children can be indexed by any
        // node number. A station's list stays empty.
        tree.children.emplace_back();
        (parent ? tree.children[*parent] : tree.top).push_back(number);
        return number;
    }

    // A StationId key matches on id alone, so every copy of the station in any folder matches. A
    // Station key needs the same folder path and index. A Folder key, or no key at all, never
    // matches here.
    bool matches_station(const FolderPath& path, std::size_t index, const Station& station) const {
        if (!key) return false;
        if (const auto* by_id = std::get_if<FavoriteKey::StationId>(&key->key)) return by_id->id == station.id;
        if (const auto* at = std::get_if<FavoriteKey::Station>(&key->key))
            return at->path == path && at->index == index;
        return false;
    }

    // Only a Folder key with exactly this path matches. A station key or no key gives false.
    bool matches_folder(const FolderPath& path) const {
        const auto* folder = key ? std::get_if<FavoriteKey::Folder>(&key->key) : nullptr;
        return folder && folder->path == path;
    }

    // Adds one level depth first: its stations, then each folder followed at once by everything
    // inside it. Top stations A and B plus a folder F holding C give A=0, B=1, F=2, C=3.
    void level(std::optional<std::size_t> parent, const FolderPath& path, const std::vector<Station>& stations,
               const std::vector<Folder>& folders) {
        for (std::size_t i = 0; i < stations.size(); ++i) {
            const std::size_t number = add({NodeKind::Station, i, path}, stations[i].name, parent);
            // A later match replaces an earlier one.
            if (matches_station(path, i, stations[i])) {
                tree.found = number;
                tree.found_station = stations[i];
            }
        }
        for (std::size_t j = 0; j < folders.size(); ++j) {
            // A folder's path is its parent's path plus its index among its sibling folders. The
            // second folder inside top folder 0 gets {0,1}.
            FolderPath own = path;
            own.push_back(j);
            // The index is 0 for every folder node; folders are told apart by their path alone.
            const std::size_t number = add({NodeKind::Folder, 0, own}, folders[j].name, parent);
            if (matches_folder(own)) {
                tree.found = number;
                // A folder match drops any station copied by an earlier station match, so
                // found_station always belongs to the found node.
                tree.found_station.reset();
            }
            // Recursing before the next sibling keeps each folder's contents directly after it in
            // node order.
            level(number, own, folders[j].stations, folders[j].folders);
        }
    }
};

}  // namespace

// Joins the indices with '/': {0,2} gives "0/2". The empty top-level path gives an empty string.
std::string path_key(const FolderPath& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += '/';
        out += std::to_string(path[i]);
    }
    return out;
}

// A linear scan in node order, so a station at the top level comes before any station inside a
// folder.
std::optional<std::size_t> FavoriteTree::first_station() const {
    for (std::size_t n = 0; n < nodes.size(); ++n)
        if (!nodes[n].is_folder()) return n;
    return std::nullopt;
}

// A number past the end gives none, as a station node does, rather than failing.
std::optional<std::string> FavoriteTree::expansion_key(std::size_t node) const {
    if (node >= nodes.size() || !nodes[node].is_folder()) return std::nullopt;
    return path_key(nodes[node].path);
}

FavoriteTree build_tree(const Library& library, const std::optional<FavoriteKey>& key,
                        const std::set<std::string>& expanded) {
    FavoriteTree tree;
    // The top level has no parent node and an empty path.
    Filler{tree, key}.level(std::nullopt, {}, library.favorites, library.fav_folders);

    // Every folder around the found node is opened; a remembered open folder shows only when
    // the folders around it are open as well.
    std::vector<bool> around(tree.nodes.size(), false);
    // Marks every folder above the found node. The found node is not marked itself, so a found
    // folder is opened only when it is also remembered open.
    if (tree.found)
        for (auto p = tree.parents[*tree.found]; p; p = tree.parents[*p]) around[*p] = true;
    std::vector<bool> is_open(tree.nodes.size(), false);
    for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
        if (!tree.nodes[n].is_folder()) continue;
        const auto parent = tree.parents[n];
        // Node order puts each parent before its contents, so is_open[*parent] is already final
        // when a child is checked. A remembered folder inside a closed one therefore stays closed,
        // and open lists each folder after its parent.
        if (parent && !is_open[*parent]) continue;
        if (around[n] || expanded.contains(path_key(tree.nodes[n].path))) {
            is_open[n] = true;
            tree.open.push_back(n);
        }
    }
    return tree;
}

// all_favorites puts the top level first, so its front is the first favourite. Keying by id means
// the fill selects the last copy of that station in tree order.
std::optional<FavoriteKey> opening_key(const Library& library) {
    const std::vector<Station> all = library.all_favorites();
    if (all.empty()) return std::nullopt;
    return FavoriteKey::station_id(all.front().id);
}

// Positional keys, not ids, so another copy of the same station cannot take the selection.
FavoriteKey key_of(const FavoriteNode& node) {
    return node.is_folder() ? FavoriteKey::folder(node.path) : FavoriteKey::station(node.path, node.index);
}

LibraryLocation paste_target(const FavoriteNode& node) { return LibraryLocation::favorites(node.path); }

// Returns a copy. It is none when the folder has gone or the index is past the list, as after an
// edit elsewhere.
std::optional<Station> station_at(const Library& library, const FavoriteNode& node) {
    if (node.is_folder()) return std::nullopt;
    const std::vector<Station>* list = library.favorite_stations_at(node.path);
    if (!list || node.index >= list->size()) return std::nullopt;
    return (*list)[node.index];
}

// The whole list is copied. The index is not checked against its size here.
std::optional<StationContext> station_context(const Library& library, const FavoriteNode& node) {
    if (node.is_folder()) return std::nullopt;
    const std::vector<Station>* list = library.favorite_stations_at(node.path);
    if (!list) return std::nullopt;
    return StationContext{*list, node.index};
}

void remove_targets_at_path(std::vector<MoveTarget>& targets, const FolderPath& path) {
    std::erase_if(targets, [&](const MoveTarget& t) { return t.path == path; });
}

// The top level comes first with an empty path. The station's own folder is then dropped, so a
// top-level station loses "Favorites" and a station in folder {1} loses that folder.
std::optional<std::vector<MoveTarget>> move_targets(const Library& library, const FavoriteNode& station) {
    if (library.fav_folders.empty()) return std::nullopt;
    std::vector<MoveTarget> targets{{{}, "Favorites"}};
    for (auto& [path, label] : library::folder_labels(library.fav_folders, {}, std::nullopt))
        targets.push_back({std::move(path), std::move(label)});
    remove_targets_at_path(targets, station.path);
    return targets;
}

// ---------------------------------------------------------------- edits

namespace {

// The name typed, trimmed; none when cancelled or blank.
std::optional<std::string> ask_name(const Ports& ports, std::string_view caption) {
    // None when the prompt is cancelled. An answer that is only spaces trims to empty and also
    // gives none, so a folder is never made or renamed to a blank name.
    const std::optional<std::string> typed = ports.prompt_name(caption);
    if (!typed) return std::nullopt;
    const std::string_view name = unicode::trim(*typed);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// An edit that changed, or may have changed, the library asks for a fill. An empty Outcome asks
// the window for nothing.
Outcome fill_with(std::optional<FavoriteKey> key) { return Outcome{true, std::move(key), std::nullopt}; }

}  // namespace

// A station node's path is its folder's path, so the new folder goes beside the selected station.
// A folder node's path puts it inside that folder.
Outcome new_folder(Library& library, const Ports& ports, const std::optional<FavoriteNode>& selected) {
    const FolderPath parent = selected ? selected->path : FolderPath{};
    std::optional<std::string> name = ask_name(ports, "New Folder");
    if (!name) return {};
    // None for a parent that is gone, or one at the deepest level a folder may sit.
    const std::optional<FolderPath> made = library.add_favorite_folder(parent, std::move(*name));
    if (!made) return {};
    // Saved only once the folder was actually added. A cancelled prompt or a refused parent writes
    // nothing.
    ports.save();
    return fill_with(FavoriteKey::folder(*made));
}

Outcome rename_folder(Library& library, const Ports& ports, const FavoriteNode& folder) {
    if (!folder.is_folder()) return {};
    std::optional<std::string> name = ask_name(ports, "Rename");
    if (!name) return {};
    if (library.rename_favorite_folder(folder.path, std::move(*name))) ports.save();
    // The fill happens even when the rename reported no change, and it keeps the folder selected.
    return fill_with(FavoriteKey::folder(folder.path));
}

Outcome move_item(Library& library, const Ports& ports, const FavoriteNode& node, bool up) {
    if (node.is_folder()) {
        FolderPath at = node.path;
        // The empty path names no folder, so there is nothing to move.
        if (at.empty()) return {};
        const FolderPath parent(at.begin(), at.end() - 1);
        const Folder* holder = parent.empty() ? nullptr : library.favorite_folder_mut(parent);
        // Counted before the move, so the announced place refers to the same list. A parent that
        // is gone counts 0, and the test below then announces nothing.
        const std::size_t siblings = parent.empty() ? library.fav_folders.size() : holder ? holder->folders.size() : 0;
        const auto moved = library::move_folder_at(library.fav_folders, node.path, up);
        if (moved) {
            ports.save();
            at = *moved;
        }
        // If the third of three folders moves down, moved is empty and the path keeps index 2.
        // list_place is told nothing moved, which lets it say the folder is already last.
        if (node.path.back() < siblings)
            ports.announce(move_words(list_place(node.path.back(), siblings, up, moved.has_value()), up));
        return fill_with(FavoriteKey::folder(std::move(at)));
    }
    // Read before the swap, so that the key below can still name the station by id once its index
    // has changed.
    const std::optional<Station> station = station_at(library, node);
    if (std::vector<Station>* list = library.favorite_stations_mut(node.path)) {
        const std::size_t i = node.index;
        // Moving up from 0 stays at 0, and moving down from the last index points past the end.
        // Both leave moved false, so nothing is swapped or saved. For example, index 2 of 3 moving
        // down gives 3, which is not below 3.
        const std::size_t to = up ? (i == 0 ? 0 : i - 1) : i + 1;
        const bool moved = to != i && i < list->size() && to < list->size();
        if (moved) {
            std::swap((*list)[i], (*list)[to]);
            ports.save();
        }
        if (i < list->size()) ports.announce(move_words(list_place(i, list->size(), up, moved), up));
    }
    // The station is keyed by id, so the fill finds it at its new index. A node that named no
    // station fills with no key.
    if (!station) return fill_with(std::nullopt);
    return fill_with(FavoriteKey::station_id(station->id));
}

Outcome move_to_folder(Library& library, const Ports& ports, const Station& station, const FolderPath& target) {
    // Removing the station first would lose it when the target is gone.
    if (!library.favorite_stations_mut(target)) return {};
    // The station may be one of the copies about to go.
    const Station moved = station;
    // Removes the station from the favourites before adding it to the target. The target list is
    // looked up again afterwards because the removal changes the lists.
    library.remove_favorite(moved.id);
    std::vector<Station>* list = library.favorite_stations_mut(target);
    // Added only when the target holds no station with that id, so the target never ends up with
    // two copies.
    if (std::none_of(list->begin(), list->end(), [&](const Station& s) { return s.id == moved.id; }))
        list->push_back(moved);
    ports.save();
    return fill_with(FavoriteKey::station_id(moved.id));
}

Outcome remove(Library& library, const Ports& ports, const FavoriteNode& node) {
    if (node.is_folder()) {
        const Folder* folder = library.favorite_folder_mut(node.path);
        if (!folder) return {};
        // A refused confirmation leaves the library and the tree as they were.
        if (!ports.confirm("Delete " + folder->name + "?")) return {};
        if (library.delete_favorite_folder(node.path)) ports.save();
        // A top-level folder has a one-element path and there is no parent to select, so the fill
        // uses no key. A deeper folder selects its parent, the path less its last index: {0,2}
        // selects {0}.
        if (node.path.size() < 2) return fill_with(std::nullopt);
        return fill_with(FavoriteKey::folder(FolderPath(node.path.begin(), node.path.end() - 1)));
    }
    const std::optional<Station> station = station_at(library, node);
    if (!station) return {};
    std::optional<StationContext> context = station_context(library, node);
    // The folder's list is copied before the removal so that the next selection can be picked from
    // what will remain. Every entry with the removed id is dropped from the copy too.
    std::vector<Station> remaining = context ? std::move(context->stations) : std::vector<Station>{};
    std::erase_if(remaining, [&](const Station& s) { return s.id == station->id; });
    library.remove_favorite(station->id);
    ports.save();
    // After the save, so that it replaces a "Not saved" in the status line.
    // The row read next is another station's: the one that went is named.
    ports.announce("Removed " + station->name + " from favorites");
    if (remaining.empty()) return fill_with(std::nullopt);
    // Keeps the same index while it exists, otherwise takes the new last one. Removing index 4
    // from a five-station list leaves four stations, so index 3 is selected.
    const std::size_t next = std::min(node.index, remaining.size() - 1);
    Outcome out = fill_with(FavoriteKey::station_id(remaining[next].id));
    // The window makes this station current after the fill, so it can be played when play_on_move
    // is on.
    out.select = StationContext{std::move(remaining), next};
    return out;
}

void export_favorites(const Library& library, const Ports& ports, const std::filesystem::path& path) {
    // Counted before the write from every folder's stations. A failed write announces "Not saved"
    // instead of the count.
    const std::size_t count = library.all_favorites().size();
    if (const Status written = playlist::export_m3u(library.favorites, library.fav_folders, path); !written) {
        std::cerr << "export: " << written.error().fmt() << '\n';
        ports.announce("Not saved");
        return;
    }
    ports.announce("Exported " + std::to_string(count));
}

}  // namespace sm::dialogs::favorites
