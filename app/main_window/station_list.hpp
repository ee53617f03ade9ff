#pragma once
// The flat list of stations the station-finding dialogs show: columns "Name", "Info" and
// "Directory". Moving to a row can play it, Enter plays it, a typed letter jumps to the next
// station with that initial, and the context menu offers the shared station commands.
// A wxDataViewListCtrl, so that screen readers see its rows. GUI thread only.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window/context_menu.hpp"
#include "core/model/library.hpp"
#include "core/model/settings.hpp"
#include "core/model/station.hpp"

namespace sm {

// The "Directory" column's name of a station's source.
std::string source_display_name(const SourceKind& source);

// What a dialog hands the list.
struct ListHandlers {
    wxDialog* dialog = nullptr;                               // closed with wxID_OK after Enter plays
    std::function<void(std::size_t row)> on_delete;            // the Delete key
    std::function<void(std::size_t row, bool up)> on_move;     // Alt+Up, Alt+Down
    std::function<void(std::size_t row)> on_select;            // after every handled selection change
};

// What the list asks of the shell (the application object's members and operations).
struct ListShell {
    std::function<const Library&()> library;
    std::function<const Settings&()> settings;
    std::function<bool()> clipboard_full;
    std::function<void(const std::vector<Station>&, std::size_t)> play_station_at;
    std::function<void(const Station&)> set_current_station;
    std::function<void(const std::string&)> announce;
    // The station commands of the context menu; Enter runs its Play.
    context_menu::StationCommands commands;
};

class StationList {
public:
    // Creates the label, then the list with its three columns.
    StationList(wxWindow* parent, const std::string& label);

    // Replaces every row and selects the row min(select, count - 1) without playing it.
    void set_stations(std::vector<Station> stations, std::size_t select);
    void bind(ListShell shell, ListHandlers handlers);
    // Applies the selected row as a user's move would (plays it with play_on_move).
    void on_selection();
    // The selected row becomes the current station without playing: the list selected it, not
    // the listener (a list just filled).
    void adopt_selection();
    std::optional<std::size_t> selected_row() const;
    const std::vector<Station>& stations() const;
    // "Re&move from Favorites" for a selected favourite, else "&Add to Favorites".
    std::string favorite_label(const Library& library) const;

    wxStaticText* label() const { return label_; }
    wxDataViewListCtrl* list() const { return list_; }

    // The stations and handlers the event handlers share; they outlive this handle.
    struct State;

private:
    wxStaticText* label_ = nullptr;
    wxDataViewListCtrl* list_ = nullptr;
    std::shared_ptr<State> state_;
};

}  // namespace sm
