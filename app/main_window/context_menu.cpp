// The context menu of stations and library folders: its entries, the menu built from them, the
// pop-up, and the station type-ahead.

#include "app/main_window/context_menu.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/menu.h>
#include <wx/window.h>

#include <gtk/gtk.h>

#include <memory>

#include "app/shell/speech.hpp"
#include "app/controls/text.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace sm {

namespace {

// The bytes of the first character of a UTF-8 text (one byte when it is not valid UTF-8).
std::string_view first_char(std::string_view s) {
    // An empty text returns itself, so callers get an empty view rather than a byte.
    if (s.empty()) return s;
    const auto lead = static_cast<unsigned char>(s[0]);
    // The lead byte gives the sequence length: below 0x80 one byte, from 0xF0 four, from 0xE0
    // three, from 0xC0 two; a continuation byte (0x80 to 0xBF) counts as one. For "é", stored as
    // 0xC3 0xA9, n is 2.
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut short by the end of the text, or one failing the UTF-8 check, falls back to
    // its first byte, so the view never runs past the text.
    if (n > s.size() || !unicode::is_valid_utf8(s.substr(0, n))) n = 1;
    return s.substr(0, n);
}

using Kind = MenuEntry::Kind;
using Choice = MenuChoice::Kind;

// Every other field keeps its default; callers fill the kind-specific ones afterwards.
MenuEntry entry(Kind kind) { return MenuEntry{.kind = kind}; }

// Builds the items of one entry list into `items`, numbering the choices as it goes.
class Planner {
public:
    // Items go into whatever vector add is given, but choices always go into the one plan, so
    // items in submenus share a single numbering with the top level.
    explicit Planner(MenuPlan& plan) : plan_(plan) {}

    // Every kind but CollectionList appends exactly one item, either plain or a submenu.
    // CollectionList adds one check item per collection plus a separator straight into `items`,
    // and nothing when the list is empty.
    void add(const MenuEntry& e, std::vector<MenuItemPlan>& items) {
        switch (e.kind) {
            case Kind::Play: return item(items, "&Play", {Choice::Play});
            case Kind::Favorite:
                return item(items, e.is_favorite ? "Re&move from Favorites" : "&Add to Favorites",
                            {Choice::ToggleFavorite});
            case Kind::CopyUrl: return item(items, "Copy Stream &URL", {Choice::CopyUrl});
            case Kind::CopyStation: return item(items, "&Copy Station", {Choice::CopyStation});
            case Kind::CutStation: return item(items, "Cu&t Station", {Choice::CutStation});
            case Kind::PasteStation: return item(items, "&Paste Station", {Choice::PasteStation});
            case Kind::EditStation: return item(items, "&Edit Station\u2026", {Choice::EditStation});
            case Kind::StationInfo: return item(items, "Station &Info\u2026", {Choice::StationInfo});
            case Kind::Export: return item(items, "&Export\u2026", {Choice::Export});
            case Kind::CollectionMenu: {
                std::vector<MenuItemPlan> sub;
                checks(e.collections, sub);
                // The separator goes in only when check items precede it, so an empty list starts
                // directly with New Collection.
                if (!e.collections.empty()) separator(sub);
                item(sub, "&New Collection\u2026", {Choice::NewCollection});
                return submenu(items, "Add to &Collection", std::move(sub));
            }
            case Kind::CollectionList:
                checks(e.collections, items);
                if (!e.collections.empty()) separator(items);
                return;
            case Kind::NewCollection: return item(items, "&New Collection\u2026", {Choice::NewCollection});
            case Kind::AddAllMenu: {
                std::vector<MenuItemPlan> sub;
                // Names are escaped so an '&' in a collection name shows as itself instead of
                // marking an access key.
                for (const CollectionItem& c : e.collections)
                    item(sub, escape_ampersands(c.name), {Choice::AddAllToCollection, c.id});
                return submenu(items, "Add &All to Collection", std::move(sub));
            }
            // Like AddAllMenu, but with a New Collection item after a separator.
            case Kind::AddAllCollectionMenu: {
                std::vector<MenuItemPlan> sub;
                for (const CollectionItem& c : e.collections)
                    item(sub, escape_ampersands(c.name), {Choice::AddAllToCollection, c.id});
                if (!e.collections.empty()) separator(sub);
                item(sub, "&New Collection\u2026", {Choice::NewCollection});
                return submenu(items, "Add to &Collection", std::move(sub));
            }
            case Kind::FavoritesFolderMenu: {
                std::vector<MenuItemPlan> sub;
                for (const FolderItem& f : e.folders)
                    item(sub, escape_ampersands(f.label), {Choice::AddToFavoritesFolder, {}, f.path});
                return submenu(items, "Add to Favorites &Folder", std::move(sub));
            }
            case Kind::CollectionFolderMenu: {
                std::vector<MenuItemPlan> sub;
                for (const CollectionFolderTarget& t : e.targets)
                    item(sub, escape_ampersands(t.label),
                         {Choice::AddToCollectionFolder, t.collection_id, t.path});
                return submenu(items, "Add to Collection F&older", std::move(sub));
            }
            case Kind::MoveMenu: {
                std::vector<MenuItemPlan> sub;
                for (const FolderItem& f : e.folders)
                    item(sub, escape_ampersands(f.label), {Choice::MoveToFolder, {}, f.path});
                return submenu(items, "Move to &Folder", std::move(sub));
            }
            case Kind::DeleteCustomStation:
                return item(items, "&Delete Custom Station", {Choice::DeleteCustomStation});
            case Kind::Rename: return item(items, "&Rename", {Choice::Rename});
            case Kind::Delete: return item(items, "&Delete", {Choice::Delete});
            case Kind::NewFolder: return item(items, "New &Folder\u2026", {Choice::NewFolder});
        }
    }

private:
    int next(MenuChoice choice) {
        plan_.choices.push_back(std::move(choice));
        // The id is first_menu_id plus the choice's index: the third choice gets first_menu_id +
        // 2, and choice_for maps it back.
        return context_menu::first_menu_id + static_cast<int>(plan_.choices.size() - 1);
    }
    void item(std::vector<MenuItemPlan>& items, std::string label, MenuChoice choice) {
        items.push_back({MenuItemPlan::Type::Normal, std::move(label), next(std::move(choice)), false, {}});
    }
    void checks(const std::vector<CollectionItem>& collections, std::vector<MenuItemPlan>& items) {
        for (const CollectionItem& c : collections)
            items.push_back({MenuItemPlan::Type::Check, escape_ampersands(c.name),
                             next({Choice::AddToCollection, c.id}), c.holds, {}});
    }
    static void separator(std::vector<MenuItemPlan>& items) { items.push_back({MenuItemPlan::Type::Separator}); }
    static void submenu(std::vector<MenuItemPlan>& items, std::string label, std::vector<MenuItemPlan> sub) {
        // A submenu takes id 0 and no choice; only its leaves are numbered.
        items.push_back({MenuItemPlan::Type::Submenu, std::move(label), 0, false, std::move(sub)});
    }

    MenuPlan& plan_;
};

// Recursive: each submenu is built the same way and handed to its parent by AppendSubMenu, so the
// caller owns only the returned top menu.
wxMenu* build(const std::vector<MenuItemPlan>& items) {
    auto* menu = new wxMenu;
    for (const MenuItemPlan& it : items) {
        const wxString label = wxString::FromUTF8(it.label);
        switch (it.type) {
            case MenuItemPlan::Type::Normal: menu->Append(it.id, label, wxString(), wxITEM_NORMAL); break;
            case MenuItemPlan::Type::Check:
                menu->Append(it.id, label, wxString(), wxITEM_CHECK);
                // A check item starts checked when the station is already in that collection.
                if (it.checked) menu->Check(it.id, true);
                break;
            case MenuItemPlan::Type::Separator: menu->AppendSeparator(); break;
            case MenuItemPlan::Type::Submenu: menu->AppendSubMenu(build(it.items), label); break;
        }
    }
    return menu;
}

// Runs once from the idle loop. It selects the first item, drops the reference on_menu_shown took
// to keep the widget alive until then, and returns G_SOURCE_REMOVE so it is not called again.
gboolean select_first(gpointer shell) {
    gtk_menu_shell_select_first(GTK_MENU_SHELL(shell), TRUE);
    g_object_unref(shell);
    return G_SOURCE_REMOVE;
}

// GTK shows a pop-up menu with nothing selected; Orca then reads only "menu". Selecting the
// first item once the menu is on screen makes the reader say it at once.
void on_menu_shown(GtkWidget* widget, gpointer) { g_idle_add(select_first, g_object_ref(widget)); }

}  // namespace

// Cycles from the row after `current` and wraps, so the current row is checked last and a repeated
// key steps through the matches. With labels Alpha, beta, Apex, current 0 and 'a' typed, the
// search starts at 1, skips beta and returns 2. Comparison is case-blind on the first character;
// an absent or out-of-range current starts at row 0.
std::optional<std::size_t> find_next_by_initial(const std::vector<std::string>& labels,
                                                std::optional<std::size_t> current, char32_t typed) {
    if (labels.empty()) return std::nullopt;
    std::string typed_text;
    unicode::append(typed_text, typed);
    const std::string wanted = text::lower(typed_text);
    const std::size_t n = labels.size();
    const std::size_t start = current && *current < n ? *current + 1 : 0;
    for (std::size_t step = 0; step < n; ++step) {
        const std::size_t row = (start + step) % n;
        // Empty labels have no first character and are never matched.
        if (labels[row].empty()) continue;
        if (text::lower(first_char(labels[row])) == wanted) return row;
    }
    return std::nullopt;
}

void folder_paths(const std::vector<Folder>& folders, const FolderPath& parent_path, std::string_view parent_label,
                  std::vector<FolderItem>& out) {
    // An empty parent label is passed on as no label at all.
    const auto parent = parent_label.empty() ? std::nullopt : std::optional<std::string_view>(parent_label);
    // Results are appended to `out`, keeping what is already there.
    for (auto& [path, label] : library::folder_labels(folders, parent_path, parent))
        out.push_back({std::move(path), std::move(label)});
}

namespace context_menu {

std::vector<CollectionItem> collection_items(const std::vector<Collection>& collections,
                                             std::string_view station_id) {
    std::vector<CollectionItem> out;
    // The custom collection is left out; `holds` records whether the station is already in each
    // collection.
    for (const Collection& c : collections)
        if (c.id != custom_collection_id) out.push_back({c.id, c.name, c.contains(station_id)});
    return out;
}

void folder_entries(const Library& library, std::vector<MenuEntry>& out) {
    // Each folder submenu is added only when it would have entries, so no empty submenu appears.
    if (!library.fav_folders.empty()) {
        MenuEntry e = entry(Kind::FavoritesFolderMenu);
        folder_paths(library.fav_folders, {}, {}, e.folders);
        out.push_back(std::move(e));
    }
    std::vector<CollectionFolderTarget> targets = library.collection_folder_targets();
    if (!targets.empty()) {
        MenuEntry e = entry(Kind::CollectionFolderMenu);
        e.targets = std::move(targets);
        out.push_back(std::move(e));
    }
}

std::expected<std::vector<MenuEntry>, std::string> entries(const MenuNode& node, const Library& library,
                                                           bool clipboard_full) {
    std::vector<MenuEntry> out;
    switch (node.kind) {
        // Nodes that are neither a folder nor a station give no menu, only the nothing_here
        // message.
        case MenuNode::Kind::Other: return std::unexpected(std::string(nothing_here));
        case MenuNode::Kind::Folder:
            out.push_back(entry(Kind::NewFolder));
            if (clipboard_full) out.push_back(entry(Kind::PasteStation));
            // The root folder gets no Rename or Delete entries.
            if (!node.is_root) {
                out.push_back(entry(Kind::Rename));
                out.push_back(entry(Kind::Delete));
            }
            out.push_back(entry(Kind::Export));
            return out;
        case MenuNode::Kind::Station: break;
    }
    const std::string& id = node.station.id;
    // Edit, Cut and Paste below need the station to be held in the library; Paste also needs
    // something on the clipboard.
    const bool held = library.contains_station(id);
    out.push_back(entry(Kind::Play));
    MenuEntry fav = entry(Kind::Favorite);
    fav.is_favorite = library.is_favorite(id);
    out.push_back(fav);
    out.push_back(entry(Kind::CopyUrl));
    if (held) out.push_back(entry(Kind::EditStation));
    out.push_back(entry(Kind::StationInfo));
    out.push_back(entry(Kind::CopyStation));
    if (held) out.push_back(entry(Kind::CutStation));
    if (held && clipboard_full) out.push_back(entry(Kind::PasteStation));
    out.push_back(entry(Kind::Export));
    MenuEntry collections = entry(Kind::CollectionMenu);
    collections.collections = collection_items(library.collections, id);
    out.push_back(std::move(collections));
    folder_entries(library, out);
    const Collection* custom = library.collection(custom_collection_id);
    // Delete Custom Station appears only when the custom collection exists and holds this station.
    if (custom && custom->contains(id)) out.push_back(entry(Kind::DeleteCustomStation));
    return out;
}

MenuPlan plan(const std::vector<MenuEntry>& entries) {
    MenuPlan out;
    // One planner for all entries keeps the choice ids running on across entries and submenus.
    Planner planner(out);
    for (const MenuEntry& e : entries) planner.add(e, out.items);
    return out;
}

std::optional<MenuChoice> choice_for(const MenuPlan& plan, int id) {
    // Ids below the first or past the last choice give no choice; the subtraction runs only after
    // the lower check, so it is never negative.
    if (id < first_menu_id) return std::nullopt;
    const auto n = static_cast<std::size_t>(id - first_menu_id);
    if (n >= plan.choices.size()) return std::nullopt;
    return plan.choices[n];
}

// True for the Menu key with no modifiers, or for Shift+F10, the usual keys for a context menu.
bool is_menu_key(const wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    const int mods = event.GetModifiers();
    return (code == WXK_MENU && mods == wxMOD_NONE) || (code == WXK_F10 && mods == wxMOD_SHIFT);
}

std::optional<MenuChoice> popup(wxWindow* owner, const std::vector<MenuEntry>& entries) {
    const MenuPlan menu_plan = plan(entries);
    // The unique_ptr owns the whole menu tree, submenus included, and frees it after the pop-up
    // returns.
    std::unique_ptr<wxMenu> menu(build(menu_plan.items));
    // The event handler fills a shared holder, which is read once PopupMenu returns; it stays
    // empty when the menu is dismissed.
    auto chosen = std::make_shared<std::optional<int>>();
    menu->Bind(wxEVT_MENU, [chosen](wxCommandEvent& event) { *chosen = event.GetId(); });
    // The GTK menu's show signal is hooked only for this pop-up and unhooked right after, so the
    // first-item selection happens once per pop-up.
    const gulong shown = g_signal_connect(menu->m_menu, "show", G_CALLBACK(on_menu_shown), nullptr);
    // PopupMenu runs until the menu closes, so the chosen id is known by the following lines.
    owner->PopupMenu(menu.get());
    g_signal_handler_disconnect(menu->m_menu, shown);
    // The reader speaks the returning focus first; texts of the next half second wait for it.
    speech::hold();
    if (!*chosen) return std::nullopt;
    // The id is mapped back through the same plan the menu was built from.
    return choice_for(menu_plan, **chosen);
}

void run_entry(const StationCommands& commands, const Station& station, const MenuChoice& choice) {
    switch (choice.kind) {
        case Choice::Play:
        case Choice::ToggleFavorite:
        case Choice::CopyUrl:
        case Choice::EditStation:
        // These five choices share one command that takes the choice kind.
        case Choice::StationInfo: commands.run_action(choice.kind, station); return;
        case Choice::CopyStation: commands.copy_station(station, false); return;
        case Choice::CutStation: commands.copy_station(station, true); return;
        case Choice::PasteStation: commands.paste_here(station); return;
        case Choice::Export: commands.export_and_report(station.name, {station}, {}); return;
        case Choice::AddToCollection: commands.toggle_collection(choice.collection_id, station); return;
        case Choice::NewCollection:
            // A cancelled prompt creates nothing.
            if (auto name = commands.prompt_text("Collection name", "New Collection"))
                commands.new_collection_with_station(*name, station);
            return;
        case Choice::AddToFavoritesFolder: commands.add_to_favorites_folder(choice.path, station); return;
        case Choice::AddToCollectionFolder:
            commands.add_to_collection_folder(choice.collection_id, choice.path, station);
            return;
        case Choice::DeleteCustomStation: commands.delete_custom_station(station.id); return;
        case Choice::AddAllToCollection:
        case Choice::MoveToFolder:
        case Choice::Rename:
        case Choice::Delete:
        case Choice::NewFolder: return;
    }
}

}  // namespace context_menu

}  // namespace sm
