// The library's operations: folder trees walked by path, favorites, recent, collections, custom stations.

#include "core/model/library.hpp"

#include <algorithm>
#include <span>

#include "core/model/dial_tree.hpp"
#include "core/base/text.hpp"

namespace sm {

namespace {

// add_recent trims the recent list to this many, dropping the oldest at the end.
constexpr std::size_t max_recent = 50;

// Ids are compared exactly, case-sensitive; only this list is searched, not any folders.
bool has_id(const std::vector<Station>& list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const Station& s) { return s.id == id; });
}

// True when at least one station with the id was erased.
bool erase_id(std::vector<Station>& list, std::string_view id) {
    return std::erase_if(list, [&](const Station& s) { return s.id == id; }) > 0;
}

// Removes matching stations from a root list and every folder of a tree.
bool erase_everywhere(std::vector<Station>& root, std::vector<Folder>& folders, std::string_view id) {
    bool removed = erase_id(root, id);
    // remove_station is called first so the short-circuit of || never skips a folder once
    // something has been removed.
    for (Folder& f : folders) removed = f.remove_station(id) || removed;
    return removed;
}

// Searches the root list, then each folder's whole sub-tree.
bool tree_contains(const std::vector<Station>& root, const std::vector<Folder>& folders, std::string_view id) {
    if (has_id(root, id)) return true;
    return std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.contains(id); });
}

// Counts the root list plus every folder's stations at every depth, copies included.
std::size_t count_tree(const std::vector<Station>& root, const std::vector<Folder>& folders) {
    std::size_t n = root.size();
    for (const Folder& f : folders) n += count_tree(f.stations, f.folders);
    return n;
}

// Pre-order: the root list first, then each folder's own stations followed by its sub-folders, in
// list order.
void append_tree(std::vector<Station>& out, const std::vector<Station>& root, const std::vector<Folder>& folders) {
    out.insert(out.end(), root.begin(), root.end());
    for (const Folder& f : folders) append_tree(out, f.stations, f.folders);
}

// Each station copied once into a list sized first: the start-up tree of a large library lists
// them all.
std::vector<Station> tree_stations(const std::vector<Station>& root, const std::vector<Folder>& folders) {
    std::vector<Station> out;
    out.reserve(count_tree(root, folders));
    append_tree(out, root, folders);
    return out;
}

// The folder at a non-empty path; null for the empty or an invalid path.
Folder* resolve(std::vector<Folder>& roots, const FolderPath& path) {
    // An empty path is the caller's root, which has no Folder, so it gives null; e.g. {1, 0} is
    // roots[1]'s first sub-folder.
    if (path.empty()) return nullptr;
    std::vector<Folder>* list = &roots;
    Folder* f = nullptr;
    for (std::size_t i : path) {
        if (i >= list->size()) return nullptr;
        f = &(*list)[i];
        list = &f->folders;
    }
    return f;
}

std::vector<Folder>* folder_list_at(std::vector<Folder>& roots, const FolderPath& path) {
    // Unlike resolve, an empty path here means the root list itself.
    if (path.empty()) return &roots;
    Folder* f = resolve(roots, path);
    return f ? &f->folders : nullptr;
}

std::vector<Station>* station_list_at(std::vector<Station>& root, std::vector<Folder>& roots, const FolderPath& path) {
    // The empty path gives the root station list; otherwise the stations of the folder at the
    // path.
    if (path.empty()) return &root;
    Folder* f = resolve(roots, path);
    return f ? &f->stations : nullptr;
}

// The parent list and index of the folder at a non-empty path.
std::optional<std::pair<std::vector<Folder>*, std::size_t>> parent_of(std::vector<Folder>& roots, const FolderPath& path) {
    // The path without its last index names the parent list; e.g. {2, 1} gives folder 2's
    // sub-folders and index 1.
    if (path.empty()) return std::nullopt;
    FolderPath head(path.begin(), path.end() - 1);
    std::vector<Folder>* parent = folder_list_at(roots, head);
    if (!parent || path.back() >= parent->size()) return std::nullopt;
    return std::make_pair(parent, path.back());
}

bool delete_folder_in(std::vector<Folder>& roots, const FolderPath& path) {
    auto at = parent_of(roots, path);
    if (!at) return false;
    // Erasing shifts the later siblings down one index, so paths taken before this past that index
    // are off by one.
    at->first->erase(at->first->begin() + static_cast<std::ptrdiff_t>(at->second));
    return true;
}

bool rename_folder_in(std::vector<Folder>& roots, const FolderPath& path, std::string name) {
    Folder* f = resolve(roots, path);
    if (!f) return false;
    f->name = std::move(name);
    return true;
}

// Names match without regard to case, so "rock" finds an existing "Rock"; otherwise a new empty
// folder is appended and its index returned.
std::size_t find_or_append(std::vector<Folder>& list, std::string_view name) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (library::names_match(list[i].name, name)) return i;
    list.push_back(Folder{std::string(name), {}, {}});
    return list.size() - 1;
}

// Walks or makes the named chain below `base` (whose list is `list`), not
// passing max_folder_depth.
FolderPath ensure_chain(std::vector<Folder>& list, FolderPath base, std::span<const std::string> names) {
    // The returned path can be shorter than base plus names: once it reaches max_folder_depth the
    // remaining names are dropped. The next list is taken only after find_or_append, since its
    // push_back may move the list's elements.
    std::vector<Folder>* cur = &list;
    for (const std::string& name : names) {
        if (base.size() >= max_folder_depth) break;
        std::size_t i = find_or_append(*cur, name);
        base.push_back(i);
        cur = &(*cur)[i].folders;
    }
    return base;
}

void update_in(std::vector<Station>& list, std::string_view id, const std::string& name, const std::string& url,
               const std::optional<std::string>& info, bool& hit) {
    // Every matching station is updated, not only the first; hit is only ever set, never cleared,
    // so it collects across many calls.
    for (Station& s : list) {
        if (s.id != id) continue;
        s.name = name;
        s.url = url;
        s.info = info;
        hit = true;
    }
}

void update_tree(std::vector<Folder>& folders, std::string_view id, const std::string& name, const std::string& url,
                 const std::optional<std::string>& info, bool& hit) {
    for (Folder& f : folders) {
        update_in(f.stations, id, name, url, info, hit);
        update_tree(f.folders, id, name, url, info, hit);
    }
}

// Depth first, each folder's own stations before its sub-folders.
std::optional<FolderPath> find_in_tree(const std::vector<Folder>& folders, std::string_view id, FolderPath& path) {
    // path is used as a stack: each index is pushed on the way down and popped when that folder's
    // sub-tree has no match, so a hit returns the path to the first folder that holds the id.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        path.push_back(i);
        if (has_id(folders[i].stations, id)) return path;
        if (auto hit = find_in_tree(folders[i].folders, id, path)) return hit;
        path.pop_back();
    }
    return std::nullopt;
}

std::optional<FolderPath> locate_in(const std::vector<Station>& root, const std::vector<Folder>& folders,
                                    std::string_view id) {
    // An empty path means the station sits in the root list.
    if (has_id(root, id)) return FolderPath{};
    FolderPath path;
    return find_in_tree(folders, id, path);
}

void clamp_at(Folder& f, std::size_t depth, bool& changed) {
    // At the depth limit, every sub-folder's stations at all depths move into this folder, whose
    // sub-folders are then dropped; changed is set only when there was something to flatten.
    if (depth >= max_folder_depth) {
        if (f.folders.empty()) return;
        for (const Folder& sub : f.folders) {
            auto more = sub.all_stations();
            f.stations.insert(f.stations.end(), std::make_move_iterator(more.begin()),
                              std::make_move_iterator(more.end()));
        }
        f.folders.clear();
        changed = true;
        return;
    }
    // Below the limit only the depth counter grows; stations stay where they are.
    for (Folder& sub : f.folders) clamp_at(sub, depth + 1, changed);
}

}  // namespace

// ---------------------------------------------------------------- Folder

bool Folder::contains(std::string_view station_id) const {
    if (has_id(stations, station_id)) return true;
    return std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.contains(station_id); });
}

std::vector<Station> Folder::all_stations() const { return tree_stations(stations, folders); }

bool Folder::remove_station(std::string_view station_id) {
    // The id may live in one of the stations being erased.
    const std::string id(station_id);
    // Matches are removed from this folder's stations and from every sub-folder at any depth.
    return erase_everywhere(stations, folders, id);
}

Folder* Folder::ensure_child(std::string_view name, std::size_t own_depth) {
    // An existing folder of the same name is reused at any depth; only a new one is refused once
    // own_depth has reached the limit.
    for (Folder& f : folders)
        if (library::names_match(f.name, name)) return &f;
    if (own_depth >= max_folder_depth) return nullptr;
    folders.push_back(Folder{std::string(name), {}, {}});
    return &folders.back();
}

// A station joins only if its id is absent from this folder's own list; copies in sub-folders are
// not checked. Sub-folders are merged into same-named children, or made. The result counts the
// stations added, so 0 is possible.
std::size_t Folder::merge(Folder source, std::size_t own_depth) {
    std::size_t added = 0;
    for (Station& s : source.stations) {
        if (has_id(stations, s.id)) continue;
        stations.push_back(std::move(s));
        ++added;
    }
    for (Folder& sub : source.folders) {
        if (Folder* child = ensure_child(sub.name, own_depth)) {
            added += child->merge(std::move(sub), own_depth + 1);
        } else {
            // Too deep to make: the sub-tree's stations join this folder.
            added += merge(Folder{{}, sub.all_stations(), {}}, own_depth);
        }
    }
    return added;
}

// ---------------------------------------------------------------- Collection

bool Collection::contains(std::string_view station_id) const { return tree_contains(stations, folders, station_id); }

std::vector<Station> Collection::all_stations() const { return tree_stations(stations, folders); }

const std::vector<Station>* Collection::stations_at(const FolderPath& path) const {
    // The const_cast only reuses the lookup; the list is not changed through it.
    return const_cast<Collection*>(this)->stations_mut(path);
}

std::vector<Station>* Collection::stations_mut(const FolderPath& path) { return station_list_at(stations, folders, path); }

std::vector<Folder>* Collection::folders_mut(const FolderPath& path) { return folder_list_at(folders, path); }

Folder* Collection::folder_mut(const FolderPath& path) { return resolve(folders, path); }

std::optional<FolderPath> Collection::add_folder(const FolderPath& path, std::string name) {
    return library::add_folder_at(folders, path, std::move(name));
}

bool Collection::rename_folder(const FolderPath& path, std::string name) {
    return rename_folder_in(folders, path, std::move(name));
}

bool Collection::delete_folder(const FolderPath& path) { return delete_folder_in(folders, path); }

// Swaps the station with its neighbour and returns its new index; moving the first one up or the
// last one down is refused, e.g. index 2 of 3 moving down.
std::optional<std::size_t> Collection::move_station(const FolderPath& path, std::size_t index, bool up) {
    std::vector<Station>* list = stations_mut(path);
    if (!list || index >= list->size()) return std::nullopt;
    if (up ? index == 0 : index + 1 >= list->size()) return std::nullopt;
    std::size_t to = up ? index - 1 : index + 1;
    std::swap((*list)[index], (*list)[to]);
    return to;
}

// The reference points into folders, so a later append to that list can leave it dangling.
Folder& Collection::ensure_folder(std::string_view name) { return folders[find_or_append(folders, name)]; }

FolderPath Collection::ensure_folder_path(std::span<const std::string> names) { return ensure_chain(folders, {}, names); }

// ---------------------------------------------------------------- LibraryError

std::string_view LibraryError::fmt() const {
    switch (kind) {
        case Kind::CustomFixed: return "Custom Stations is fixed";
        case Kind::NoSuchCollection: return "No such collection";
    }
    return {};
}

// ---------------------------------------------------------------- Library: the custom collection and recent

Collection Library::new_custom_collection() {
    return Collection{std::string(custom_collection_id), std::string(custom_collection_name), {}, {}};
}


// Keeps the custom collection first: made at the front when missing, else rotated there, keeping
// the others' order; e.g. [A, B, Custom, C] becomes [Custom, A, B, C].
void Library::ensure_custom_collection() {
    auto it = std::find_if(collections.begin(), collections.end(),
                           [](const Collection& c) { return c.id == custom_collection_id; });
    // Missing is tested first: in an empty list the end is also the beginning.
    if (it == collections.end()) {
        collections.insert(collections.begin(), new_custom_collection());
        return;
    }
    if (it != collections.begin()) std::rotate(collections.begin(), it, it + 1);
}

// A station already in recent moves to the front instead of appearing twice; the 51st entry, if
// any, is dropped.
void Library::add_recent(const Station& station) {
    Station copy = station;  // the station may be an element of recent itself
    dial_tree::remove_station(recent, copy);
    recent.insert(recent.begin(), std::move(copy));
    if (recent.size() > max_recent) recent.resize(max_recent);
}

// ---------------------------------------------------------------- Library: favorites

bool Library::is_favorite(std::string_view station_id) const {
    return tree_contains(favorites, fav_folders, station_id);
}

// The result is the new state. Removing clears every copy in the favorite folders too; adding goes
// to the root list only.
bool Library::toggle_favorite(const Station& station) {
    if (is_favorite(station.id)) {
        // A copy, since the station may live in the favorites being erased.
        const std::string id = station.id;
        erase_everywhere(favorites, fav_folders, id);
        return false;
    }
    favorites.push_back(station);
    return true;
}

bool Library::add_favorite_at(const FolderPath& path, const Station& station) {
    // A station already a favorite in any folder is refused, not added twice.
    if (is_favorite(station.id)) return false;
    std::vector<Station>* list = favorite_stations_mut(path);
    if (!list) return false;
    list->push_back(station);
    return true;
}

void Library::remove_favorite(std::string_view station_id) {
    const std::string id(station_id);
    erase_everywhere(favorites, fav_folders, id);
}

std::vector<Station> Library::all_favorites() const { return tree_stations(favorites, fav_folders); }

const std::vector<Station>* Library::favorite_stations_at(const FolderPath& path) const {
    return const_cast<Library*>(this)->favorite_stations_mut(path);
}

std::vector<Station>* Library::favorite_stations_mut(const FolderPath& path) {
    return station_list_at(favorites, fav_folders, path);
}

std::vector<Folder>* Library::favorite_folders_mut(const FolderPath& path) { return folder_list_at(fav_folders, path); }

Folder* Library::favorite_folder_mut(const FolderPath& path) { return resolve(fav_folders, path); }

std::optional<FolderPath> Library::add_favorite_folder(const FolderPath& path, std::string name) {
    return library::add_folder_at(fav_folders, path, std::move(name));
}

bool Library::delete_favorite_folder(const FolderPath& path) { return delete_folder_in(fav_folders, path); }

bool Library::rename_favorite_folder(const FolderPath& path, std::string name) {
    return rename_folder_in(fav_folders, path, std::move(name));
}

// ---------------------------------------------------------------- Library: across the library

bool Library::update_station(std::string_view station_id, const std::string& name, const std::string& url,
                             const std::optional<std::string>& info) {
    // Copies first: the arguments may point into a station that is being changed.
    const std::string id(station_id), new_name = name, new_url = url;
    // Favorites, favorite folders, recent and every collection's tree are updated, so hit is true
    // when any copy anywhere matched.
    const std::optional<std::string> new_info = info;
    bool hit = false;
    update_in(favorites, id, new_name, new_url, new_info, hit);
    update_tree(fav_folders, id, new_name, new_url, new_info, hit);
    update_in(recent, id, new_name, new_url, new_info, hit);
    for (Collection& c : collections) {
        update_in(c.stations, id, new_name, new_url, new_info, hit);
        update_tree(c.folders, id, new_name, new_url, new_info, hit);
    }
    return hit;
}

// Collections are searched in order before favorites, and the first match wins, so a station held
// in several places reports only one of them.
std::optional<LibraryLocation> Library::locate_station(std::string_view station_id) const {
    for (const Collection& c : collections)
        if (auto path = locate_in(c.stations, c.folders, station_id)) return LibraryLocation::in_collection(c.id, *path);
    if (auto path = locate_in(favorites, fav_folders, station_id)) return LibraryLocation::favorites(*path);
    return std::nullopt;
}

std::vector<Station>* Library::stations_mut(const LibraryLocation& at) {
    // A location that is not favorites names a collection; an unknown one, or a path that does not
    // resolve, gives null.
    if (at.is_favorites()) return favorite_stations_mut(at.path);
    Collection* c = collection(*at.collection);
    return c ? c->stations_mut(at.path) : nullptr;
}

std::vector<Folder>* Library::folders_mut(const LibraryLocation& at) {
    if (at.is_favorites()) return favorite_folders_mut(at.path);
    Collection* c = collection(*at.collection);
    return c ? c->folders_mut(at.path) : nullptr;
}

std::optional<std::size_t> Library::merge_folder_at(const LibraryLocation& at, Folder folder) {
    std::vector<Folder>* list = folders_mut(at);
    if (!list) return std::nullopt;
    // Refuses a folder whose deepest level would pass the limit; e.g. at a path of length 1, a
    // folder with one level of sub-folders has height 2 and would reach depth 3.
    if (at.path.size() + library::folder_height(folder) > max_folder_depth) return std::nullopt;
    std::size_t i = find_or_append(*list, folder.name);
    // The folder lands one level below the location, so its own depth is the location's path
    // length plus one; a same-named folder there takes the merge.
    return (*list)[i].merge(std::move(folder), at.path.size() + 1);
}

std::optional<LibraryLocation> Library::ensure_folder_path(const LibraryLocation& at, std::span<const std::string> names) {
    std::vector<Folder>* list = folders_mut(at);
    if (!list) return std::nullopt;
    LibraryLocation out = at;
    // The location's path is extended by the names walked or made, capped at the depth limit.
    out.path = ensure_chain(*list, at.path, names);
    return out;
}

// ---------------------------------------------------------------- Library: collections

const Collection* Library::collection(std::string_view id) const {
    // Linear search; the first collection with the id wins.
    for (const Collection& c : collections)
        if (c.id == id) return &c;
    return nullptr;
}

Collection* Library::collection(std::string_view id) {
    return const_cast<Collection*>(static_cast<const Library*>(this)->collection(id));
}

std::string Library::ensure_collection(std::string_view name) {
    // Names are compared in lower case, so "Jazz" finds an existing "jazz"; a new collection gets
    // a "col:" id from a fresh UUID and goes last.
    const std::string wanted = text::lower(name);
    for (const Collection& c : collections)
        if (text::lower(c.name) == wanted) return c.id;
    collections.push_back(Collection{"col:" + new_uuid_v4(), std::string(name), {}, {}});
    return collections.back().id;
}

CollectionResult Library::rename_collection(std::string_view id, std::string name) {
    // The custom collection's name is fixed; a refusal is told apart from a missing id.
    if (id == custom_collection_id) return CollectionResult::Refused;
    Collection* c = collection(id);
    if (!c) return CollectionResult::NotFound;
    c->name = std::move(name);
    return CollectionResult::Done;
}

CollectionResult Library::delete_collection(std::string_view id) {
    if (id == custom_collection_id) return CollectionResult::Refused;
    const std::string key(id);
    // Erasing by id removes every collection holding it; none erased means the id was unknown.
    bool removed = std::erase_if(collections, [&](const Collection& c) { return c.id == key; }) > 0;
    return removed ? CollectionResult::Done : CollectionResult::NotFound;
}

bool Library::move_collection(std::string_view id, bool up) {
    if (id == custom_collection_id) return false;
    auto it = std::find_if(collections.begin(), collections.end(), [&](const Collection& c) { return c.id == id; });
    if (it == collections.end()) return false;
    auto k = static_cast<std::size_t>(it - collections.begin());
    // Position 0 is never moved, and k == 1 cannot move up into it, which keeps the first slot for
    // the custom collection.
    if (k == 0) return false;
    if (up) {
        if (k == 1) return false;
        std::swap(collections[k], collections[k - 1]);
    } else {
        if (k + 1 >= collections.size()) return false;
        std::swap(collections[k], collections[k + 1]);
    }
    return true;
}

std::optional<FolderPath> Library::move_collection_item(std::string_view id, const FolderPath& path, bool up) {
    // An empty path moves the collection itself; success comes back as an empty path.
    if (path.empty()) return move_collection(id, up) ? std::optional<FolderPath>(FolderPath{}) : std::nullopt;
    Collection* c = collection(id);
    if (!c) return std::nullopt;
    return library::move_folder_at(c->folders, path, up);
}

bool Library::rename_collection_item(std::string_view id, const FolderPath& path, std::string name) {
    if (path.empty()) return rename_collection(id, std::move(name)) == CollectionResult::Done;
    Collection* c = collection(id);
    return c && c->rename_folder(path, std::move(name));
}

bool Library::delete_collection_item(std::string_view id, const FolderPath& path) {
    if (path.empty()) return delete_collection(id) == CollectionResult::Done;
    Collection* c = collection(id);
    return c && c->delete_folder(path);
}

// The result is the new state: false after removing every copy in the collection's tree, true
// after adding to its root list.
bool Library::toggle_in_collection(std::string_view id, const Station& station) {
    if (id == custom_collection_id) return false;
    Collection* c = collection(id);
    if (!c) return false;
    const std::string sid = station.id;
    if (erase_everywhere(c->stations, c->folders, sid)) return false;
    c->stations.push_back(station);
    return true;
}

bool Library::add_to_collection_folder(std::string_view id, const FolderPath& path, const Station& station) {
    Collection* c = collection(id);
    // Refused when the station is already anywhere in the collection, or when the path does not
    // resolve.
    if (!c || c->contains(station.id)) return false;
    std::vector<Station>* list = c->stations_mut(path);
    if (!list) return false;
    list->push_back(station);
    return true;
}

void Library::remove_from_collection(std::string_view id, std::string_view station_id) {
    Collection* c = collection(id);
    if (!c) return;
    const std::string sid(station_id);
    erase_everywhere(c->stations, c->folders, sid);
}

std::size_t Library::add_collection_to_collection(std::string_view source_id, std::string_view target_id) {
    const Collection* source = collection(source_id);
    if (!source) return 0;
    // A copy of every station in the source's tree, taken before the target is looked up, since
    // both point into collections.
    std::vector<Station> incoming = source->all_stations();
    if (target_id == custom_collection_id) return 0;
    Collection* target = collection(target_id);
    if (!target) return 0;
    std::size_t added = 0;
    // Each station is checked against the target as it grows, so a station twice in the source is
    // added once; merging a collection into itself adds 0.
    for (Station& s : incoming) {
        if (target->contains(s.id)) continue;
        target->stations.push_back(std::move(s));
        ++added;
    }
    return added;
}

bool Library::contains_station(std::string_view station_id) const {
    if (is_favorite(station_id)) return true;
    return std::any_of(collections.begin(), collections.end(),
                       [&](const Collection& c) { return c.contains(station_id); });
}

// The ids of every collection that holds the station anywhere in its tree, in collection order.
std::vector<std::string> Library::collection_stations(std::string_view station_id) const {
    std::vector<std::string> ids;
    for (const Collection& c : collections)
        if (c.contains(station_id)) ids.push_back(c.id);
    return ids;
}

// ---------------------------------------------------------------- Library: custom stations and targets

std::vector<StationTarget> Library::custom_station_targets() const {
    std::vector<StationTarget> out;
    // The custom collection comes first under its fixed name even when missing; in the loop it is
    // skipped so it is not listed twice, but its folders still are.
    out.push_back({std::string(custom_collection_name), LibraryLocation::in_collection(std::string(custom_collection_id))});
    for (const Collection& c : collections) {
        if (c.id != custom_collection_id) out.push_back({c.name, LibraryLocation::in_collection(c.id)});
        // Folder labels come parent first, e.g. "Rock / Live" follows "Rock", each prefixed with
        // the collection's name.
        for (auto& [path, label] : library::folder_labels(c.folders, {}, std::nullopt))
            out.push_back({c.name + " / " + label, LibraryLocation::in_collection(c.id, path)});
    }
    out.push_back({"Favorites", LibraryLocation::favorites()});
    for (auto& [path, label] : library::folder_labels(fav_folders, {}, std::nullopt))
        out.push_back({"Favorites / " + label, LibraryLocation::favorites(path)});
    return out;
}

std::vector<CollectionFolderTarget> Library::collection_folder_targets() const {
    std::vector<CollectionFolderTarget> out;
    for (const Collection& c : collections)
        for (auto& [path, label] : library::folder_labels(c.folders, {}, std::nullopt))
            out.push_back({c.id, path, c.name + " / " + label});
    return out;
}

Station Library::add_custom_station(std::string name, std::string url, const LibraryLocation& at) {
    Station s;
    s.id = new_custom_id();
    s.name = std::move(name);
    s.url = std::move(url);
    s.source = SourceKind(SourceKind::Tag::Custom);
    // Aiming at the custom collection makes sure it exists first, so the lookup below can find it.
    if (!at.is_favorites() && *at.collection == custom_collection_id) ensure_custom_collection();
    std::vector<Station>* list = stations_mut(at);
    if (!list) {
        // The place went away meanwhile; a new station is never lost.
        ensure_custom_collection();
        // ensure_custom_collection puts the custom collection first, so the front is always it.
        list = &collections.front().stations;
    }
    list->push_back(s);
    // The returned value is a copy; later edits to the stored station do not show in it.
    return s;
}

void Library::remove_custom_station(std::string_view station_id) { remove_from_collection(custom_collection_id, station_id); }

// ---------------------------------------------------------------- library::

namespace library {

bool names_match(std::string_view a, std::string_view b) { return text::same_lower(a, b); }

// A folder with no sub-folders has height 1; one holding only such folders has height 2.
std::size_t folder_height(const Folder& folder) {
    std::size_t below = 0;
    for (const Folder& f : folder.folders) below = std::max(below, folder_height(f));
    return below + 1;
}

std::optional<FolderPath> add_folder_at(std::vector<Folder>& roots, const FolderPath& path, std::string name) {
    // The new folder's path is one longer than path, and that length may not pass the limit.
    if (path.size() + 1 > max_folder_depth) return std::nullopt;
    std::vector<Folder>* list = folder_list_at(roots, path);
    if (!list) return std::nullopt;
    list->push_back(Folder{std::move(name), {}, {}});
    FolderPath out = path;
    // New folders go last, so the new index is the list's last one.
    out.push_back(list->size() - 1);
    return out;
}

std::optional<FolderPath> move_folder_at(std::vector<Folder>& roots, const FolderPath& path, bool up) {
    auto at = parent_of(roots, path);
    if (!at) return std::nullopt;
    auto& [list, i] = *at;
    // Moving the first up or the last down is refused; otherwise the folder swaps with its
    // neighbour and its path's last index changes.
    if (up ? i == 0 : i + 1 >= list->size()) return std::nullopt;
    std::size_t to = up ? i - 1 : i + 1;
    std::swap((*list)[i], (*list)[to]);
    FolderPath out = path;
    out.back() = to;
    return out;
}

std::vector<std::pair<FolderPath, std::string>> folder_labels(const std::vector<Folder>& folders,
                                                              const FolderPath& parent_path,
                                                              std::optional<std::string_view> parent_label) {
    std::vector<std::pair<FolderPath, std::string>> out;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        FolderPath path = parent_path;
        path.push_back(i);
        // Labels join names with " / ", e.g. a "Live" folder inside "Rock" gives "Rock / Live".
        std::string label = parent_label ? std::string(*parent_label) + " / " + folders[i].name : folders[i].name;
        auto below = folder_labels(folders[i].folders, path, label);
        // Each folder is listed before its sub-folders, so the order is pre-order.
        out.emplace_back(std::move(path), std::move(label));
        out.insert(out.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
    }
    return out;
}

bool clamp_depth(std::vector<Folder>& roots) {
    bool changed = false;
    // The root folders count as depth 1, so their sub-folders are flattened at the depth
    // max_folder_depth.
    for (Folder& f : roots) clamp_at(f, 1, changed);
    return changed;
}

}  // namespace library

}  // namespace sm
