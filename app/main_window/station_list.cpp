// The flat station list of the station-finding dialogs: rows, selection, type-ahead and its
// handlers.

#include "app/main_window/station_list.hpp"


#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

#include "app/controls/tree_cursor.hpp"

namespace sm {

// Shared through a shared_ptr between the handle and every bound handler. `updating` is set while
// the code itself changes the selection, so the selection handler neither plays nor reports that
// move. `bound` keeps the events from being bound twice.
struct StationList::State {
    std::vector<Station> stations;
    bool updating = false;
    ListShell shell;
    ListHandlers handlers;
    bool bound = false;
};

namespace {

std::optional<std::size_t> selected_in(const wxDataViewListCtrl* list) {
    const int row = list->GetSelectedRow();
    // GetSelectedRow gives wxNOT_FOUND when nothing is selected; that case and any negative row
    // become none.
    if (row == wxNOT_FOUND || row < 0) return std::nullopt;
    return static_cast<std::size_t>(row);
}

// Selects and focuses the row through GTK's cursor, so that a screen reader follows.
void select_row(wxDataViewListCtrl* list, std::size_t row) {
    tree_cursor::select_row_gtk(*list, list->RowToItem(static_cast<int>(row)));
}

// A row's move as the user's: play it with play_on_move, else make it the current station.
void apply_row(StationList::State& state, std::size_t row);

}  // namespace

// Every tag has its own name. Network stations show their slug, so that column text comes from the
// station rather than a fixed string.
std::string source_display_name(const SourceKind& source) {
    using T = SourceKind::Tag;
    switch (source.tag) {
        case T::RadioBrowser: return "Radio Browser";
        case T::TuneIn: return "TuneIn";
        case T::IHeart: return "iHeartRadio";
        case T::Icecast: return "Icecast";
        case T::Shoutcast: return "SHOUTcast";
        case T::InternetRadio: return "Internet-Radio";
        case T::LautFm: return "laut.fm";
        case T::Iprd: return "IPRD";
        case T::RadioNet: return "radio.net";
        case T::Live365: return "Live365";
        case T::OnlineRadioBox: return "Online Radio Box";
        case T::Directory: return "Sundermere Directory";
        case T::Recommended: return "Recommended Radio Streams";
        case T::Network: return source.slug;
        case T::Custom: return "Custom";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

namespace {

void apply_row(StationList::State& state, std::size_t row) {
    const ListShell& shell = state.shell;
    // With play_on_move the whole list and the row go to play_station_at. Otherwise the row is
    // bounds-checked before it becomes the current station.
    if (shell.settings && shell.settings().play_on_move) {
        if (shell.play_station_at) shell.play_station_at(state.stations, row);
    } else if (row < state.stations.size() && shell.set_current_station) {
        shell.set_current_station(state.stations[row]);
    }
}

}  // namespace

// The state is made in the initializer, before any handler exists, so bind can hand the same
// object to every lambda.
StationList::StationList(wxWindow* parent, const std::string& label) : state_(std::make_shared<State>()) {
    label_ = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(label));
    list_ = new wxDataViewListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE);
    list_->AppendTextColumn("Name", wxDATAVIEW_CELL_INERT, 260, wxALIGN_LEFT);
    list_->AppendTextColumn("Info", wxDATAVIEW_CELL_INERT, 200, wxALIGN_LEFT);
    list_->AppendTextColumn("Directory", wxDATAVIEW_CELL_INERT, 120, wxALIGN_LEFT);
    // GTK's own search would take every typed letter; the list's type-ahead is ours.
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(list_->GtkGetTreeView()), FALSE);
    tree_cursor::headers_out_of_tab_order(*list_);
    // The reader's name is the label without its access-key mark ("&&" shows one "&").
    std::string name;
    // Drops each "&" and keeps the character after it. For example, "&Results" reads "Results" and
    // "A && B" reads "A & B". A "&" at the very end is kept.
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size()) ++i;
        name += label[i];
    }
    tree_cursor::set_accessible_name(*list_, name);
}

void StationList::set_stations(std::vector<Station> stations, std::size_t select) {
    State& s = *state_;
    // Raised so that selection changes from clearing and refilling the rows do not count as the
    // user's moves.
    s.updating = true;
    list_->DeleteAllItems();
    for (const Station& st : stations) {
        wxVector<wxVariant> row;
        row.push_back(wxVariant(wxString::FromUTF8(st.name)));
        row.push_back(wxVariant(wxString::FromUTF8(st.info.value_or(""))));
        row.push_back(wxVariant(wxString::FromUTF8(source_display_name(st.source))));
        list_->AppendItem(row);
    }
    // The rows are built from the parameter first, and only then is it moved into the state.
    s.stations = std::move(stations);
    s.updating = false;
    // An empty list ends with no selection.
    if (s.stations.empty()) return;
    s.updating = true;
    // The index is clamped to the last row. For example, with 5 stations and select 9, row 4 is
    // selected.
    select_row(list_, std::min(select, s.stations.size() - 1));
    s.updating = false;
}

std::optional<std::size_t> StationList::selected_row() const { return selected_in(list_); }

const std::vector<Station>& StationList::stations() const { return state_->stations; }

std::string StationList::favorite_label(const Library& library) const {
    auto row = selected_row();
    if (row && *row < state_->stations.size() && library.is_favorite(state_->stations[*row].id))
        return "Re&move from Favorites";
    return "&Add to Favorites";
}

void StationList::on_selection() {
    if (auto row = selected_row()) apply_row(*state_, *row);
}

// Unlike on_selection, this never plays, whatever play_on_move says.
void StationList::adopt_selection() {
    const ListShell& shell = state_->shell;
    if (auto row = selected_row(); row && *row < state_->stations.size() && shell.set_current_station)
        shell.set_current_station(state_->stations[*row]);
}

void StationList::bind(ListShell shell, ListHandlers handlers) {
    state_->shell = std::move(shell);
    state_->handlers = std::move(handlers);
    // A later bind only swaps the shell and handlers. The handlers read them from the state at
    // each event, so they use the new ones.
    if (state_->bound) return;
    state_->bound = true;
    // The handlers hold the state, not the list object, which the caller may let go.
    std::shared_ptr<State> state = state_;
    wxDataViewListCtrl* list = list_;

    list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [state, list](wxDataViewEvent&) {
        // Skips moves that set_stations and the context-menu re-selection make. Only user moves
        // are applied and then reported to on_select.
        if (state->updating) return;
        auto row = selected_in(list);
        if (!row) return;
        apply_row(*state, *row);
        if (state->handlers.on_select) state->handlers.on_select(*row);
    });

    list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [state, list](wxDataViewEvent& event) {
        const int row = list->ItemToRow(event.GetItem());
        if (row < 0 || static_cast<std::size_t>(row) >= state->stations.size()) return;
        // A copy, so it stays valid if run_action replaces the list's stations.
        const Station station = state->stations[static_cast<std::size_t>(row)];
        const ListShell& shell = state->shell;
        if (shell.commands.run_action) shell.commands.run_action(MenuChoice::Kind::Play, station);
        // The dialog closes only when the setting is on and a dialog was handed in.
        if (shell.settings && shell.settings().close_lists_when_playing && state->handlers.dialog)
            state->handlers.dialog->EndModal(wxID_OK);
    });

    list->Bind(wxEVT_CHAR, [state, list](wxKeyEvent& event) {
        const wxChar c = event.GetUnicodeKey();
        const auto code = static_cast<std::uint32_t>(c);
        // Space, control characters (below 33, and 127 to 159) and Ctrl or Alt chords go on to the
        // default handling. Only printable letters start the type-ahead.
        if (c == WXK_NONE || code < 33 || (code >= 127 && code <= 159) || event.ControlDown() || event.AltDown()) {
            event.Skip();
            return;
        }
        std::vector<std::string> names;
        names.reserve(state->stations.size());
        for (const Station& s : state->stations) names.push_back(s.name);
        const auto current = selected_in(list);
        const auto found = find_next_by_initial(names, current, static_cast<char32_t>(code));
        // No match, or a match on the row already selected, swallows the key and leaves the
        // selection where it is.
        if (!found || found == current) return;
        // The move is the user's: the selection handler plays it as such.
        state->updating = false;
        select_row(list, *found);
        state->updating = false;
    });

    auto context = [state, list](wxEvent&) {
        const ListShell& shell = state->shell;
        const auto row = selected_in(list);
        MenuNode node = row && *row < state->stations.size() ? MenuNode::of_station(state->stations[*row])
                                                               : MenuNode::other();
        // Without a library accessor no menu is shown at all.
        if (!shell.library) return;
        // An unset clipboard_full counts as an empty clipboard.
        auto entries = context_menu::entries(node, shell.library(), shell.clipboard_full && shell.clipboard_full());
        if (!entries) {
            if (shell.announce) shell.announce(entries.error());
            return;
        }
        // A dismissed menu gives none and runs nothing.
        if (auto choice = context_menu::popup(list, *entries))
            context_menu::run_entry(shell.commands, node.station, *choice);
    };
    list->Bind(wxEVT_CONTEXT_MENU, [context](wxContextMenuEvent& event) { context(event); });
    // A right click selects its row but leaves the cursor, which the keys and a screen reader
    // follow, on the row before: the cursor goes to the row the menu is for. The click already
    // told the selection handler of the move.
    list->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [state, list, context](wxDataViewEvent& event) {
        const int row = list->ItemToRow(event.GetItem());
        // Only when the clicked row is the selected one is it re-selected through the cursor. The
        // flag keeps that second selection from playing again.
        if (row >= 0 && selected_in(list) == static_cast<std::size_t>(row)) {
            state->updating = true;
            select_row(list, static_cast<std::size_t>(row));
            state->updating = false;
        }
        context(event);
    });

    list->Bind(wxEVT_KEY_DOWN, [state, list, context](wxKeyEvent& event) {
        if (context_menu::is_menu_key(event)) {
            context(event);
            return;
        }
        const auto row = selected_in(list);
        const int key = event.GetKeyCode();
        const bool ctrl = event.ControlDown(), alt = event.AltDown(), shift = event.ShiftDown();
        // Delete acts only on a selected row with no modifier held, and only when the dialog gave
        // on_delete.
        if (row && (key == WXK_DELETE || key == WXK_NUMPAD_DELETE) && !ctrl && !alt && !shift &&
            state->handlers.on_delete) {
            state->handlers.on_delete(*row);
            return;
        }
        // Alt alone with Up or Down moves the row; `up` is true for Up.
        if (row && (key == WXK_UP || key == WXK_DOWN) && alt && !ctrl && !shift && state->handlers.on_move) {
            state->handlers.on_move(*row, key == WXK_UP);
            return;
        }
        // Every other key, plain arrows included, keeps the control's own handling.
        event.Skip();
    });
}

}  // namespace sm
