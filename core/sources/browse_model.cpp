// The BrowseModel's rows: opening and restoring a path, expanding and paging folders, which
// reply a row waits for, library folders beside the directories, and saved folder order.

#include "core/sources/browse_model.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/sources/node_id.hpp"

namespace sm {
namespace {

// The bytes of the first UTF-8 character of the text (a stray byte counts as one).
std::string_view first_char(std::string_view s) {
    // Lead bytes 110xxxxx, 1110xxxx and 11110xxx give 2, 3 and 4 bytes, and a continuation byte
    // alone gives 1. The min clips a sequence cut off at the end, e.g. "\xE2\x82" yields both
    // bytes.
    if (s.empty()) return s;
    auto lead = static_cast<unsigned char>(s[0]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    return s.substr(0, std::min(n, s.size()));
}

// Folder ids follow positions: sub_folder_id("c", 2) is "c/f2", and list_id("c", {1,0}) chains to
// "c/f1/f0".
std::string sub_folder_id(const std::string& base, std::size_t index) {
    return base + "/f" + std::to_string(index);
}

std::string list_id(const std::string& collection, const FolderPath& path) {
    std::string id = collection;
    for (auto i : path) id = sub_folder_id(id, i);
    return id;
}

// Loading placeholders have no key, so they never match a path step or a saved id.
std::optional<std::string> kind_key(const RowKind& kind) {
    if (auto* f = kind.folder()) return f->id;
    if (auto* s = kind.station()) return s->id;
    if (auto* m = kind.more()) return m->id;
    return std::nullopt;
}

RowKind folder_kind(std::string id, std::string name) {
    return RowKind{RowKind::Folder{std::move(id), std::move(name), {}, false}};
}

}  // namespace

// ---------------------------------------------------------------- opening and closing

BrowseModel BrowseModel::build(const Rows& root_folders, const Library& library, PageCache pages) {
    // Rows are laid out as the given root folders in order, then Collections, then the custom
    // collection, whose name is empty when the library lacks it.
    BrowseModel m;
    for (const auto& item : root_folders) {
        if (auto* f = item.as_folder()) m.roots.push_back(m.append(std::nullopt, folder_kind(f->id, f->name)));
    }
    m.collections_row = m.append(std::nullopt, folder_kind(std::string(collections_root_id), "Collections"));
    const Collection* custom = library.collection(custom_collection_id);
    m.custom_row = m.append(std::nullopt, folder_kind(std::string(custom_collection_id), custom ? custom->name : ""));
    m.roots.push_back(m.collections_row);
    m.roots.push_back(m.custom_row);
    m.pages = std::move(pages);
    // At this point nothing is selected, so the refresh only fills the library rows and does not
    // move the selection.
    m.refresh_library_roots(library.collections);
    return m;
}

BrowseModel BrowseModel::open(const Rows& root_folders, const Library& library, BrowseMemory& memory,
                              const SavedFolderOrder& saved) {
    // The memory's pages and path are taken out, leaving it empty. The restore walk expands only
    // folders already loaded or cached, so it never starts a fetch.
    BrowseModel m = build(root_folders, library, std::exchange(memory.pages, {}));
    m.restore(std::exchange(memory.path, {}));
    // Listings added by the walk keep the cache's order: the saved order is not read yet.
    m.load_folder_order(saved);
    return m;
}

// The pages are moved out, and the model's map is then cleared so that it holds none afterwards.
void BrowseModel::close_into(BrowseMemory& memory) {
    memory.path = selected_path();
    memory.pages = std::move(pages);
    pages.clear();
}

// The walk matches each key among the current level. For {"dir","rb"} it selects "dir", expands it
// from cache and then selects "rb". It stops at the first key not found, keeping the deepest match
// selected, and falls back to the first root.
void BrowseModel::restore(const std::vector<std::string>& path) {
    std::vector<RowIndex> level = roots;
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto found = std::find_if(level.begin(), level.end(), [&](RowIndex r) { return key(r) == path[i]; });
        if (found == level.end()) break;
        RowIndex r = *found;
        selected = r;
        // The last row of the path is selected but not expanded.
        if (i + 1 == path.size()) break;
        auto* f = rows[r].kind.folder();
        if (!f || f->children.loading()) break;
        // An unloaded folder without a cached page would need a fetch, so the walk stops there.
        if (f->children.not_loaded() && !pages.contains(f->id)) break;
        expand(r);
        level = children_of(r);
    }
    if (!selected && !roots.empty()) selected = roots.front();
}

void BrowseModel::load_folder_order(const SavedFolderOrder& saved) {
    folder_order = FolderOrder(saved.begin(), saved.end());
    apply_folder_order(std::nullopt, roots);
}

// Rows without a key (placeholders) are skipped. The keys are gathered from the selection upwards
// and then reversed to read from the top.
std::vector<std::string> BrowseModel::selected_path() const {
    std::vector<std::string> path;
    for (auto r = selected; r; r = rows[*r].parent) {
        if (auto k = key(*r)) path.push_back(std::move(*k));
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// ---------------------------------------------------------------- rows

std::optional<std::string> BrowseModel::key(RowIndex r) const { return kind_key(rows.at(r).kind); }

std::string BrowseModel::label(RowIndex r) const {
    const auto& kind = rows.at(r).kind;
    if (auto* f = kind.folder()) return f->name;
    if (auto* s = kind.station()) return s->name;
    // A paging row reads "Loading" while its page is awaited; a placeholder also reads "Loading".
    if (auto* m = kind.more()) return m->loading ? "Loading" : "Load More";
    return "Loading";
}

// Library folders, except the Collections row, show the number of stations in their whole subtree,
// e.g. "Rock 3".
std::string BrowseModel::display_text(RowIndex r) const {
    if (!rows.at(r).kind.folder() || r == collections_row || !in_library(r)) return label(r);
    return label(r) + " " + std::to_string(subtree_stations(r).size());
}

// Unloaded and loading folders show an expander; a loaded folder shows one only when its listing
// has rows.
bool BrowseModel::has_expander(RowIndex r) const {
    auto* f = rows.at(r).kind.folder();
    if (!f) return false;
    auto* listed = f->children.loaded();
    return !listed || !listed->rows.empty();
}

// A loading folder's only child is its placeholder row.
std::vector<RowIndex> BrowseModel::children_of(RowIndex r) const {
    auto* f = rows.at(r).kind.folder();
    if (!f) return {};
    if (auto* l = f->children.loading()) return {l->placeholder};
    if (auto* l = f->children.loaded()) return l->rows;
    return {};
}

std::vector<RowIndex> BrowseModel::siblings_of(RowIndex r) const {
    auto parent = rows.at(r).parent;
    return parent ? children_of(*parent) : roots;
}

// Returns the ancestor just below a root, or a root itself. For root→A→B, top_row(B) is A.
// announced_roots is keyed by this row, so each such branch reports at most one failure.
RowIndex BrowseModel::top_row(RowIndex r) const {
    auto is_root = [&](RowIndex x) { return std::find(roots.begin(), roots.end(), x) != roots.end(); };
    while (rows[r].parent && !is_root(*rows[r].parent)) r = *rows[r].parent;
    return r;
}

RowIndex BrowseModel::root_of(RowIndex r) const {
    while (rows.at(r).parent) r = *rows[r].parent;
    return r;
}

bool BrowseModel::in_library(RowIndex r) const {
    RowIndex root = root_of(r);
    return root == custom_row || root == collections_row;
}

// A row is detached when its own or any ancestor's listing no longer holds it. Rows are only
// appended in this file, so detached rows stay in `rows`, unreachable.
bool BrowseModel::attached(RowIndex r) const {
    for (;;) {
        auto list = siblings_of(r);
        if (std::find(list.begin(), list.end(), r) == list.end()) return false;
        if (!rows[r].parent) return true;
        r = *rows[r].parent;
    }
}

// On a non-folder row this does nothing.
void BrowseModel::set_children(RowIndex r, std::vector<RowIndex> list) {
    if (auto* f = rows.at(r).kind.folder()) f->children.value = ChildState::Loaded{std::move(list)};
}

// The index stays valid for the model's life because `rows` is only appended to here.
RowIndex BrowseModel::append(std::optional<RowIndex> parent, RowKind kind) {
    rows.push_back(BrowseRow{parent, std::move(kind)});
    return rows.size() - 1;
}

// ---------------------------------------------------------------- listing and loading

std::optional<std::string> BrowseModel::expand(RowIndex r) {
    // Returns the id to fetch only when the folder has neither a listing nor a cached page. A
    // cached page is laid out at once and nothing is returned.
    auto* f = rows.at(r).kind.folder();
    if (!f) return std::nullopt;
    f->expanded = true;
    // A folder already loading or loaded is only marked expanded.
    if (!f->children.not_loaded()) return std::nullopt;
    std::string id = f->id;
    if (auto cached = pages.find(id); cached != pages.end()) {
        Rows items = cached->second;  // add_listing may add to the cache's map
        set_children(r, add_listing(r, items));
        return std::nullopt;
    }
    // The placeholder's row index also serves as the wait token that ticket and waits_for compare.
    RowIndex placeholder = append(r, RowKind{RowKind::Loading{}});
    rows[r].kind.folder()->children.value = ChildState::Loading{placeholder};
    // Clearing the mark lets a failure under this branch be announced again.
    announced_roots.erase(top_row(r));
    return id;
}

std::optional<std::string> BrowseModel::load_more(RowIndex r) {
    auto* m = rows.at(r).kind.more();
    if (!m || m->loading) return std::nullopt;
    m->loading = true;
    // A new number per load, so a late reply for an earlier load of the same row no longer
    // matches.
    m->wait = ++next_wait_;
    std::string id = m->id;
    announced_roots.erase(top_row(r));
    return id;
}

// A ticket exists only while the row waits: a folder in loading state or a paging row marked
// loading.
std::optional<BrowseTicket> BrowseModel::ticket(RowIndex r, StationOrder order, bool reverse) const {
    const auto& kind = rows.at(r).kind;
    if (auto* f = kind.folder()) {
        if (auto* l = f->children.loading()) return BrowseTicket{r, f->id, order, reverse, l->placeholder};
    } else if (auto* m = kind.more()) {
        if (m->loading) return BrowseTicket{r, m->id, order, reverse, m->wait};
    }
    return std::nullopt;
}

// A reopened folder gets a new placeholder index, so the reply for an earlier opening is not
// taken. Indices past the end are refused.
bool BrowseModel::waits_for(const BrowseTicket& t) const {
    if (t.row >= rows.size()) return false;
    const auto& kind = rows[t.row].kind;
    if (auto* f = kind.folder()) {
        auto* l = f->children.loading();
        return l && l->placeholder == t.wait;
    }
    if (auto* m = kind.more()) return m->loading && m->wait == t.wait;
    return false;
}

void BrowseModel::reset_wait(RowIndex r) {
    auto& kind = rows.at(r).kind;
    if (auto* f = kind.folder()) {
        auto* l = f->children.loading();
        if (!l) return;
        // The placeholder leaves the listing, so a selection on it moves up to the folder.
        if (selected == l->placeholder) selected = r;
        f->children.value = ChildState::NotLoaded{};
        f->expanded = false;
    } else if (auto* m = kind.more()) {
        m->loading = false;
    }
}

ReplyOutcome BrowseModel::on_reply(const BrowseTicket& t, StationOrder order, bool reverse, Result<Rows> result) {
    ReplyOutcome out;
    // A reply fetched under another sort order is dropped, and its row is freed from waiting.
    if (t.order != order || t.reverse != reverse) {
        // Nothing may stay on "Loading" for good: the user opens it again in the new order.
        if (waits_for(t)) reset_wait(t.row);
        out.kind = ReplyOutcome::Kind::Discarded;
        return out;
    }
    std::string reason;
    if (!result) {
        reason = result.error().fmt();
        // The error is logged even when no row waits for it any more.
        out.log = "browse " + t.node + ": " + reason;
    }
    if (!waits_for(t)) return out;
    // Paging is known from the waiting row before apply_page changes its kind.
    out.paging = rows[t.row].kind.more() != nullptr;
    out.kind = ReplyOutcome::Kind::Applied;
    std::optional<Rows> items;
    if (result) items = std::move(*result);
    out.message = apply_page(t.row, std::move(items), reason);
    return out;
}

std::optional<std::string> BrowseModel::apply_page(RowIndex r, std::optional<Rows> items, std::string_view reason) {
    auto& kind = rows.at(r).kind;
    std::optional<RowIndex> placeholder;
    if (auto* f = kind.folder()) {
        if (auto* l = f->children.loading()) placeholder = l->placeholder;
    }
    bool paging = kind.more() && kind.more()->loading;
    // Nothing happens unless the row still waits.
    if (!placeholder && !paging) return std::nullopt;

    if (!items) {
        reset_wait(r);
        // A second failure under the same top row stays silent until expand or load_more clears
        // the mark. An expand of "rb" → "Pop" that fails twice says "Pop failed: …" once.
        if (!announced_roots.insert(top_row(r)).second) return std::nullopt;
        // Said with its reason, as a failed search is.
        return label(r) + " failed: " + std::string(reason);
    }

    std::string node = *key(r);
    // The page is cached under the row's own id, folder or paging, so add_items can later inline
    // cached paging pages.
    pages[node] = *items;
    if (placeholder) {
        auto fresh = add_listing(r, *items);
        auto* f = rows[r].kind.folder();
        // An empty listing leaves the folder loaded, empty and collapsed, so has_expander turns
        // false.
        if (fresh.empty()) {
            f->children.value = ChildState::Loaded{};
            f->expanded = false;
            if (selected == *placeholder) selected = r;
            return std::nullopt;
        }
        // The placeholder's row takes the first new row's content, so a selection on it stays.
        rows[*placeholder].kind = std::move(rows[fresh.front()].kind);
        // The row whose content was taken is left as an unlisted Loading row.
        rows[fresh.front()].kind = RowKind{RowKind::Loading{}};
        fresh.front() = *placeholder;
        set_children(r, std::move(fresh));
        return std::nullopt;
    }

    // A page's rows join the paging row's parent. add_listing skips stations whose id is already
    // there, so a station repeated across pages is shown once.
    RowIndex parent = *rows[r].parent;
    auto fresh = add_listing(parent, *items);
    std::vector<RowIndex> siblings = children_of(parent);
    auto at = std::find(siblings.begin(), siblings.end(), r);
    if (fresh.empty()) {
        if (at == siblings.end()) return std::nullopt;
        // An empty page removes the paging row, and the selection moves to the previous sibling,
        // or the parent when it was first.
        if (selected == r) selected = at == siblings.begin() ? parent : *(at - 1);
        siblings.erase(at);
        set_children(parent, std::move(siblings));
        return std::nullopt;
    }
    // The paging row takes the first new row's content in place, so a selection on it stays on the
    // first new item.
    rows[r].kind = std::move(rows[fresh.front()].kind);
    rows[fresh.front()].kind = RowKind{RowKind::Loading{}};
    fresh.front() = r;
    if (at == siblings.end()) return std::nullopt;
    auto pos = siblings.erase(at);
    // The new rows are spliced in where the paging row stood.
    siblings.insert(pos, fresh.begin(), fresh.end());
    set_children(parent, std::move(siblings));
    return std::nullopt;
}

std::vector<RowIndex> BrowseModel::add_listing(RowIndex parent, const Rows& items) {
    // Only station ids are collected; folders are never deduplicated.
    std::set<std::string> seen;
    for (RowIndex c : children_of(parent)) {
        if (auto* s = rows[c].kind.station()) seen.insert(s->id);
    }
    return add_items(parent, items, seen);
}

// A cached paging entry is expanded recursively, its rows placed after this page's own rows. For
// [F, S, More(p2)] with p2 cached as [S2], the result is F, S, S2, with no paging row.
std::vector<RowIndex> BrowseModel::add_items(RowIndex parent, const Rows& items, std::set<std::string>& seen) {
    std::vector<RowIndex> own;
    std::vector<RowIndex> later;  // pages inlined from the cache, each ordered by itself
    for (const auto& item : items) {
        if (auto* f = item.as_folder()) {
            own.push_back(append(parent, folder_kind(f->id, f->name)));
        } else if (auto* s = item.as_station()) {
            if (!seen.insert(s->id).second) continue;
            own.push_back(append(parent, RowKind{RowKind::Station{*s}}));
        } else if (auto* m = item.as_more()) {
            if (auto cached = pages.find(m->id); cached != pages.end()) {
                Rows next = cached->second;
                auto inlined = add_items(parent, next, seen);
                later.insert(later.end(), inlined.begin(), inlined.end());
            } else {
                own.push_back(append(parent, RowKind{RowKind::More{m->id, false, 0}}));
            }
        }
    }
    // Saved folder order applies to this page's own rows; each inlined page was ordered in its own
    // call.
    apply_folder_order(parent, own);
    own.insert(own.end(), later.begin(), later.end());
    return own;
}

// Only folder slots are permuted; stations and paging rows keep their places. With saved [F2, F1],
// the list [F1, S, F2] becomes [F2, S, F1]. Top-level rows use the empty key.
void BrowseModel::apply_folder_order(std::optional<RowIndex> parent, std::vector<RowIndex>& list) const {
    std::string parent_key = parent ? key(*parent).value_or("") : "";
    auto saved = folder_order.find(parent_key);
    if (saved == folder_order.end() || saved->second.empty()) return;
    const auto& ids = saved->second;
    auto rank = [&](RowIndex r) {
        auto at = std::find(ids.begin(), ids.end(), rows[r].kind.folder()->id);
        return static_cast<std::size_t>(at - ids.begin());  // unlisted: ids.size(), after every listed one
    };
    std::vector<std::size_t> slots;
    std::vector<RowIndex> folders;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (rows[list[i]].kind.folder()) {
            slots.push_back(i);
            folders.push_back(list[i]);
        }
    }
    // The stable sort keeps unlisted folders in their listed order after all saved ones.
    std::stable_sort(folders.begin(), folders.end(), [&](RowIndex a, RowIndex b) { return rank(a) < rank(b); });
    for (std::size_t i = 0; i < slots.size(); ++i) list[slots[i]] = folders[i];
}

// The row must be a folder. Children are reset first, then the folder is left unloaded and
// collapsed.
void BrowseModel::reset_subtree(RowIndex r) {
    for (RowIndex c : children_of(r)) {
        if (rows[c].kind.folder()) reset_subtree(c);
    }
    auto* f = rows[r].kind.folder();
    f->children.value = ChildState::NotLoaded{};
    f->expanded = false;
}

std::optional<RowIndex> BrowseModel::reset_radio_browser() {
    // Every cached page whose id starts with the Radio Browser root id is dropped.
    std::erase_if(pages, [](const auto& entry) { return entry.first.starts_with(radio_browser_root_id); });
    // The "rb" row reachable from the top level (an older one may linger, unreachable).
    std::optional<RowIndex> rb;
    // A depth-first search in display order from the roots, over reachable rows only.
    std::vector<RowIndex> todo(roots.rbegin(), roots.rend());
    while (!todo.empty() && !rb) {
        RowIndex r = todo.back();
        todo.pop_back();
        auto* f = rows[r].kind.folder();
        if (!f) continue;
        if (f->id == radio_browser_root_id) {
            rb = r;
            break;
        }
        auto kids = children_of(r);
        todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    if (!rb) return std::nullopt;
    bool below = false;
    // The selection is "below" only when it lies strictly under the row; such a selection moves to
    // the row, whose subtree is then collapsed.
    for (auto r = selected; r; r = rows[*r].parent) {
        if (*r == *rb && r != selected) below = true;
    }
    reset_subtree(*rb);
    if (below) selected = rb;
    return rb;
}

// ---------------------------------------------------------------- the library rows

void BrowseModel::refresh_library_roots(const std::vector<Collection>& collections) {
    // The selection's way up: each row with its position among its siblings.
    std::vector<std::pair<RowIndex, std::size_t>> trail;
    // Each entry is a row and its index among its siblings, from the selection up to its root.
    for (auto r = selected; r; r = rows[*r].parent) {
        auto list = siblings_of(*r);
        auto at = std::find(list.begin(), list.end(), *r);
        trail.emplace_back(*r, at == list.end() ? 0 : static_cast<std::size_t>(at - list.begin()));
    }

    // Existing rows are reused through upsert_child, so unchanged collections keep their row
    // indices, expansion and selection.
    std::vector<RowIndex> existing = children_of(collections_row);
    std::vector<RowIndex> nodes;
    std::set<RowIndex> used;
    const Collection* custom = nullptr;
    for (const auto& c : collections) {
        if (c.id == custom_collection_id) {
            // The custom collection is kept out of the Collections list; only its first occurrence
            // fills the custom row.
            if (!custom) custom = &c;
            continue;
        }
        RowIndex r = upsert_child(collections_row, existing, folder_kind(c.id, c.name), used);
        fill_library_folder(r, c.stations, c.folders, c.id);
        nodes.push_back(r);
    }
    set_children(collections_row, std::move(nodes));
    static const std::vector<Station> no_stations;
    static const std::vector<Folder> no_folders;
    // Without a custom collection the custom row is emptied.
    fill_library_folder(custom_row, custom ? custom->stations : no_stations, custom ? custom->folders : no_folders,
                        std::string(custom_collection_id));

    // The first attached row on the trail decides. If a lower row was lost, the selection takes
    // the child now at the lost row's old index, clamped to the last. For example, when the third
    // of three stations is removed, lost_at 2 clamps to index 1. It takes the row itself when it
    // has no children.
    for (std::size_t i = 0; i < trail.size(); ++i) {
        RowIndex r = trail[i].first;
        if (!attached(r)) continue;
        if (i == 0) return;  // the selected row itself survived
        auto kids = children_of(r);
        std::size_t lost_at = trail[i - 1].second;
        if (kids.empty()) selected = r;
        else selected = kids[std::min(lost_at, kids.size() - 1)];
        return;
    }
}

void BrowseModel::fill_library_folder(RowIndex r, const std::vector<Station>& stations,
                                      const std::vector<Folder>& folders, const std::string& base_id) {
    std::vector<RowIndex> existing = children_of(r);
    std::vector<RowIndex> list;
    std::set<RowIndex> used;
    // Stations come first and folders after, each folder's id built from its index, so moving a
    // folder changes its id.
    for (const auto& s : stations) list.push_back(upsert_child(r, existing, RowKind{RowKind::Station{s}}, used));
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::string id = sub_folder_id(base_id, i);
        RowIndex f = upsert_child(r, existing, folder_kind(id, folders[i].name), used);
        fill_library_folder(f, folders[i].stations, folders[i].folders, id);
        list.push_back(f);
    }
    set_children(r, std::move(list));
}

// Rows are matched by key among those not yet used in this pass. A folder keeps its children and
// expansion, and only its name is updated; any other match is replaced outright.
RowIndex BrowseModel::upsert_child(RowIndex parent, const std::vector<RowIndex>& existing, RowKind kind,
                                   std::set<RowIndex>& used) {
    auto id = kind_key(kind);
    // A station twice in one list gets a row each: a row is shown once.
    auto found = std::find_if(existing.begin(), existing.end(),
                              [&](RowIndex r) { return !used.contains(r) && key(r) == id; });
    if (found == existing.end()) {
        RowIndex r = append(parent, std::move(kind));
        used.insert(r);
        return r;
    }
    RowIndex r = *found;
    used.insert(r);
    auto* old_folder = rows[r].kind.folder();
    if (old_folder && kind.folder()) old_folder->name = kind.folder()->name;
    else rows[r].kind = std::move(kind);
    return r;
}

// ---------------------------------------------------------------- queries

std::vector<Station> BrowseModel::subtree_stations(RowIndex r) const {
    // Depth-first in display order over loaded listings. Placeholders add nothing, and unloaded
    // folders are not counted.
    std::vector<Station> out;
    std::vector<RowIndex> todo{r};
    while (!todo.empty()) {
        RowIndex x = todo.back();
        todo.pop_back();
        if (auto* s = rows[x].kind.station()) out.push_back(*s);
        auto kids = children_of(x);
        todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return out;
}

// The position counts stations only: among [F, S1, S2], S2 is at 1.
std::optional<std::pair<std::vector<Station>, std::size_t>> BrowseModel::station_list_at(RowIndex r) const {
    if (!rows.at(r).kind.station()) return std::nullopt;
    std::vector<Station> list;
    std::size_t position = 0;
    for (RowIndex s : siblings_of(r)) {
        auto* station = rows[s].kind.station();
        if (!station) continue;
        if (s == r) position = list.size();
        list.push_back(*station);
    }
    return std::pair{std::move(list), position};
}

// The search starts after the selection and wraps, comparing lowercased first characters. With
// siblings Apple, Bee, avocado and Apple selected, typing "A" finds avocado.
std::optional<RowIndex> BrowseModel::find_by_initial(std::string_view typed) const {
    if (!selected) return std::nullopt;
    std::string wanted = text::lower(first_char(typed));
    if (wanted.empty()) return std::nullopt;
    auto list = siblings_of(*selected);
    auto at = std::find(list.begin(), list.end(), *selected);
    std::size_t start = at == list.end() ? 0 : static_cast<std::size_t>(at - list.begin()) + 1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        RowIndex r = list[(start + i) % list.size()];
        if (r == *selected) continue;
        if (text::lower(first_char(label(r))) == wanted) return r;
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> BrowseModel::collection_node(RowIndex r) const {
    // Only direct children of the Collections row are collection nodes.
    if (rows.at(r).parent != collections_row) return std::nullopt;
    return std::pair{key(r).value_or(""), label(r)};
}

// "c/f1/f0" gives collection "c" and path {1, 0}. An id without a slash, or any segment that is
// not "f" and a decimal, gives none.
std::optional<CollectionFolder> BrowseModel::folder_location(RowIndex r) const {
    auto* f = rows.at(r).kind.folder();
    if (!f || !in_library(r)) return std::nullopt;
    auto slash = f->id.find('/');
    if (slash == std::string::npos) return std::nullopt;
    CollectionFolder out{f->id.substr(0, slash), {}};
    for (auto segment : sources::split_path(std::string_view(f->id).substr(slash + 1))) {
        if (segment.size() < 2 || segment[0] != 'f') return std::nullopt;
        auto n = sources::read_decimal(segment.substr(1));
        static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "a path index is a machine word");
        if (!n) return std::nullopt;
        out.path.push_back(static_cast<std::size_t>(*n));
    }
    return out;
}

std::optional<StationPlace> BrowseModel::station_location(RowIndex r) const {
    const auto& row = rows.at(r);
    // Only library stations whose parent folder has a loaded listing have a place.
    if (!row.kind.station() || !row.parent || !in_library(r)) return std::nullopt;
    RowIndex parent = *row.parent;
    auto* list = rows[parent].kind.folder() ? rows[parent].kind.folder()->children.loaded() : nullptr;
    if (!list) return std::nullopt;
    std::size_t position = 0;
    for (RowIndex s : list->rows) {
        if (s == r) break;
        if (rows[s].kind.station()) ++position;
    }
    // A station directly in a collection, or in the custom collection, has an empty path.
    if (parent == custom_row || rows[parent].parent == collections_row) {
        return StationPlace{key(parent).value_or(""), {}, position};
    }
    auto folder = folder_location(parent);
    if (!folder) return std::nullopt;
    return StationPlace{std::move(folder->collection), std::move(folder->path), position};
}

// Stations paste into their own list, folders into themselves, and collection rows into their top
// level. The Collections row and directory rows give none.
std::optional<LibraryLocation> BrowseModel::paste_target(RowIndex r) const {
    if (auto place = station_location(r)) return LibraryLocation::in_collection(place->collection, place->path);
    if (auto folder = folder_location(r)) return LibraryLocation::in_collection(folder->collection, folder->path);
    if (r == collections_row || !in_library(r)) return std::nullopt;
    auto k = key(r);
    if (!k) return std::nullopt;
    return LibraryLocation::in_collection(*k);
}

std::optional<LibraryItem> BrowseModel::library_item(RowIndex r) const {
    if (auto folder = folder_location(r)) return LibraryItem{LibraryItem::Folder{folder->collection, folder->path}};
    if (auto node = collection_node(r)) return LibraryItem{LibraryItem::Folder{node->first, {}}};
    auto* station = rows.at(r).kind.station();
    if (!station || !rows[r].parent) return std::nullopt;
    // The walk climbs to the collection row, which is the custom row or a child of Collections. A
    // station outside the library reaches a root and gives none.
    for (RowIndex up = *rows[r].parent;; up = *rows[up].parent) {
        if (up == custom_row || rows[up].parent == collections_row) {
            return LibraryItem{LibraryItem::Station{key(up).value_or(""), station->id}};
        }
        if (!rows[up].parent) return std::nullopt;
    }
}

std::optional<std::vector<BrowseEntry>> BrowseModel::own_menu(RowIndex r, const Library& library,
                                                              bool clipboard) const {
    using E = BrowseEntry;
    const auto& kind = rows.at(r).kind;
    if (kind.station() || r == custom_row || collection_node(r)) return std::nullopt;
    std::vector<E> out;
    // Only loaded rows count, so an unopened directory folder is not exportable.
    bool exportable = !subtree_stations(r).empty();
    if (r == collections_row) {
        // It would export "collections", which no directory serves: an empty playlist
        // announced as done. It offers nothing.
        return out;
    }
    // Library folders get folder editing. Paste appears only with something on the clipboard.
    if (folder_location(r)) {
        out = {E::NewFolder};
        if (clipboard) out.push_back(E::Paste);
        out.insert(out.end(), {E::Rename, E::Delete, E::Export});
        return out;
    }
    if (!kind.folder() || in_library(r)) return out;  // paging rows
    // Top-level directory roots get no add entries, only Export when something is loaded below.
    if (rows[r].parent) {
        out = {E::AddToFavorites, E::AddToCollection};
        if (!library.fav_folders.empty()) out.push_back(E::AddToFavoritesFolder);
        if (!library.collection_folder_targets().empty()) out.push_back(E::AddToCollectionFolder);
    }
    if (exportable) out.push_back(E::Export);
    return out;
}

// ---------------------------------------------------------------- moves

std::optional<RowIndex> BrowseModel::library_list_row(const std::string& collection, const FolderPath& path) const {
    std::string id = list_id(collection, path);
    // Only folder rows below the custom and Collections rows are searched. The Collections row
    // itself is skipped, since it is no list.
    std::vector<RowIndex> todo{custom_row, collections_row};
    while (!todo.empty()) {
        RowIndex r = todo.back();
        todo.pop_back();
        if (r != collections_row && key(r) == id) return r;
        for (RowIndex c : children_of(r)) {
            if (rows[c].kind.folder()) todo.push_back(c);
        }
    }
    return std::nullopt;
}

MoveOutcome BrowseModel::move_folder(Library& library, SavedFolderOrder& saved, bool up) {
    // Only a selected folder can move.
    if (!selected || !rows[*selected].kind.folder()) return {};
    RowIndex r = *selected;
    auto parent = rows[r].parent;
    if (in_library(r)) {
        if (r == custom_row || r == collections_row || !parent) return {};
        auto list = paste_target(r);
        if (!list || !list->collection) return {};
        auto kids = children_of(*parent);
        auto at = std::find(kids.begin(), kids.end(), r);
        if (at == kids.end()) return {};
        auto p = static_cast<std::size_t>(at - kids.begin());
        // Folders move among folders only: its place is among them.
        std::size_t folders = 0, mine = 0;
        for (RowIndex k : kids) {
            if (k == r) mine = folders;
            if (rows[k].kind.folder()) ++folders;
        }
        // When the library refuses (already at an end), the outcome is None with the place still
        // reported.
        if (!library.move_collection_item(*list->collection, list->path, up))
            return {MoveOutcome::Kind::None, parent, list_place(mine, folders, up, false)};
        refresh_library_roots(library.collections);
        kids = children_of(*parent);
        // After the rebuild the selection follows the moved folder to the neighbouring index among
        // all of the parent's rows.
        if (up ? p > 0 : p + 1 < kids.size()) selected = kids[up ? p - 1 : p + 1];
        return {MoveOutcome::Kind::Library, parent, list_place(mine, folders, up, true)};
    }

    std::vector<RowIndex> level = siblings_of(r);
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (rows[level[i]].kind.folder()) slots.push_back(i);
    }
    auto me = std::find_if(slots.begin(), slots.end(), [&](std::size_t i) { return level[i] == r; });
    if (me == slots.end()) return {};
    const auto mine = static_cast<std::size_t>(me - slots.begin());
    if (up ? me == slots.begin() : me + 1 == slots.end())
        return {MoveOutcome::Kind::None, parent, list_place(mine, slots.size(), up, false)};
    // The folder swaps with the nearest folder slot, passing other rows: moving F2 up in [F1, S,
    // F2] gives [F2, S, F1].
    std::swap(level[*me], level[up ? *(me - 1) : *(me + 1)]);
    std::vector<std::string> ids;
    for (auto i : slots) ids.push_back(rows[level[i]].kind.folder()->id);
    std::string parent_key = parent ? key(*parent).value_or("") : "";
    // The parent's full folder order is saved both in the model and in `saved`, so later listings
    // of this parent follow it.
    folder_order[parent_key] = ids;
    saved[parent_key] = std::move(ids);
    if (parent) set_children(*parent, std::move(level));
    else roots = std::move(level);
    return {MoveOutcome::Kind::Directory, parent, list_place(mine, slots.size(), up, true)};
}

MoveOutcome BrowseModel::move_station(Library& library, bool up) {
    if (!selected) return {};
    auto place = station_location(*selected);
    if (!place) return {};
    Collection* collection = library.collection(place->collection);
    if (!collection) return {};
    const std::vector<Station>* stations = collection->stations_at(place->path);
    const std::size_t count = stations ? stations->size() : 0;
    // The move is made in the library, and the rows are rebuilt from it afterwards.
    auto index = collection->move_station(place->path, place->position, up);
    if (!index) {
        // A position past the list's end gives an empty outcome; at an end the outcome is None.
        if (place->position >= count) return {};
        return {MoveOutcome::Kind::None, std::nullopt, list_place(place->position, count, up, false)};
    }
    refresh_library_roots(library.collections);
    auto list = library_list_row(place->collection, place->path);
    if (list) {
        std::size_t n = 0;
        for (RowIndex c : children_of(*list)) {
            if (!rows[c].kind.station()) continue;
            // The selection goes to the station row at the new index, counting stations only.
            if (n++ == *index) {
                selected = c;
                break;
            }
        }
    }
    return {MoveOutcome::Kind::Library, list, list_place(place->position, count, up, true)};
}

}  // namespace sm
