// The Song History dialog: the songs chosen from the service or the heard titles, how long ago, and
// copying a title.

#include "app/dialogs/history.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "app/app.hpp"
#include "app/controls/clipboard.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/controls/tree_cursor.hpp"
#include "core/sources/context.hpp"
#include "core/sources/song_history.hpp"

namespace sm::dialogs::history {

// Nothing breaks out to the shared return after the switch, which also serves any value outside
// the three enumerators.
const char* source_label(SongSource source) {
    switch (source) {
        case SongSource::Station: return "Station history";
        case SongSource::Heard: return "Heard since you tuned in";
        case SongSource::Nothing: break;
    }
    return "No song information";
}

// An answer from the service that holds no songs counts as no answer. Example: service {} and
// heard [A, B], where A was heard first, give Heard with [B, A].
ChosenSongs choose_songs(const std::optional<std::vector<PlayedSong>>& service, const std::vector<PlayedSong>& heard) {
    if (service && !service->empty()) return {SongSource::Station, *service};
    // Heard in order, oldest first: shown newest first, as a service's history is.
    if (!heard.empty()) return {SongSource::Heard, {heard.rbegin(), heard.rend()}};
    return {SongSource::Nothing, {}};
}

// Example: before [X, Y, Z] with row 2 (Z) selected and after [W, X, Y, Z] finds Z at row 3. If Z
// is gone and after holds two rows, the result is min(2, 1) = 1.
std::size_t row_after_refill(const std::vector<PlayedSong>& before, std::optional<std::size_t> selected,
                             const std::vector<PlayedSong>& after) {
    // Row 0 stays row 0, so a listener who has not moved keeps the newest song, even when new
    // songs push the old first one down.
    if (!selected || *selected == 0 || after.empty()) return 0;
    // A selection beyond the old list skips the search. When titles repeat, the first match wins.
    if (*selected < before.size())
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i].title == before[*selected].title) return i;
    // after.size() - 1 cannot wrap: an empty after has already returned 0.
    return std::min(*selected, after.size() - 1);
}

// Worked numbers: 11100 s gives minutes 185 and "3 h 5 min". 95400 s gives 1 day, minutes 1590,
// rest 1590 % 1440 = 150, and "1 d 2 h". Leftover seconds are dropped.
std::string ago_text(played::Time song, played::Time now) {
    // This check also keeps the subtraction below from going negative.
    if (song >= now) return "Just now";
    // A service's time may lie anywhere a 64-bit count reaches: so long ago counts as the
    // longest span rather than overflowing.
    std::int64_t ms = 0;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), song.time_since_epoch().count(), &ms))
        ms = INT64_MAX;
    const std::int64_t elapsed = ms / 1000;
    if (elapsed < 60) return "Just now";
    const std::int64_t minutes = elapsed / 60;
    if (elapsed < 3600) return std::to_string(minutes) + " min";
    if (elapsed < 86400) {
        const std::string hours = std::to_string(elapsed / 3600) + " h";
        return minutes % 60 == 0 ? hours : hours + " " + std::to_string(minutes % 60) + " min";
    }
    const std::string days = std::to_string(elapsed / 86400) + " d";
    const std::int64_t rest = minutes % 1440;
    return rest < 60 ? days : days + " " + std::to_string(rest / 60) + " h";
}

// A function-local static built once. Callers get a reference, so assigning to it changes the time
// every later call reads.
std::function<played::Time()>& clock() {
    static std::function<played::Time()> now = [] {
        return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    };
    return now;
}

namespace {

// The dialog's controls and what its handlers and the history reply share.
struct View {
    wxStaticText* source = nullptr;
    wxDataViewListCtrl* list = nullptr;
    // Row indices map straight into this vector, for copying and for the refill's search.
    std::vector<PlayedSong> shown;  // in row order
    // The "Played" column is added once and never removed. A heard list shown after a station list
    // leaves its cells empty.
    bool played_column = false;
};

// The selection is read before DeleteAllItems clears it, and view.shown is replaced only after the
// rows are built, because row_after_refill needs the old list.
void fill_list(View& view, SongSource source, std::vector<PlayedSong> songs) {
    std::optional<std::size_t> selected;
    if (const int row = view.list->GetSelectedRow(); row != wxNOT_FOUND && row >= 0)
        selected = static_cast<std::size_t>(row);
    const std::size_t place = row_after_refill(view.shown, selected, songs);
    view.source->SetLabel(source_label(source));
    view.list->DeleteAllItems();
    // The list holds no row now, which a new column needs.
    if (source == SongSource::Station && !view.played_column) {
        view.played_column = true;
        view.list->AppendTextColumn("Played", wxDATAVIEW_CELL_INERT, 120, wxALIGN_LEFT);
        tree_cursor::headers_out_of_tab_order(*view.list);
    }
    // Read once, so every row is measured against the same instant.
    const played::Time now = clock()();
    view.list->Freeze();
    for (const PlayedSong& song : songs) {
        wxVector<wxVariant> row;
        row.push_back(wxVariant(wxString::FromUTF8(song.title)));
        if (view.played_column) {
            // Heard songs carry a time too, but only the service's list shows one.
            const bool timed = source == SongSource::Station && song.played_at;
            // While the column exists, each row needs one value per column, so rows without a time
            // get an empty string.
            row.push_back(wxVariant(timed ? wxString::FromUTF8(ago_text(*song.played_at, now)) : wxString()));
        }
        view.list->AppendItem(row);
    }
    view.list->Thaw();
    view.shown = std::move(songs);
    // The cursor on a song, so that the list reads one when it has the focus and Enter copies
    // it: the first, or the one the listener had moved to.
    if (!view.shown.empty()) tree_cursor::select_row_gtk(*view.list, view.list->RowToItem(static_cast<int>(place)));
}

void copy_song(App& app, const View& view) {
    const int row = view.list->GetSelectedRow();
    // The bounds check covers a selected row with no entry in shown.
    if (row == wxNOT_FOUND || row < 0 || static_cast<std::size_t>(row) >= view.shown.size()) return;
    app.announce(clipboard::copy_text(view.shown[static_cast<std::size_t>(row)].title) ? "Copied" : "Copy failed");
}

}  // namespace

// The block's borrow of the application ends before any window is built. The station, heard songs
// and sources handle are copied out for later use.
std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    wxWindow* parent = nullptr;
    Station playing;
    std::vector<PlayedSong> heard;
    SourcesHandle sources;
    {
        auto a = cell->take();
        if (!a) return std::nullopt;
        if (!(*a)->tuner->current()) {
            (*a)->announce("Nothing playing");
            return std::nullopt;
        }
        playing = *(*a)->tuner->current();
        parent = (*a)->main_window.frame;
        heard = (*a)->heard.songs();
        sources = (*a)->sources;
    }

    // The controls are created with the dialog as parent, and the sizer lays them out.
    auto* dialog = new wxDialog(parent, wxID_ANY, "Song History");
    auto view = std::make_shared<View>();
    view->source = new wxStaticText(dialog, wxID_ANY, wxString());
    auto* songs_label = new wxStaticText(dialog, wxID_ANY, "Songs");
    view->list = new wxDataViewListCtrl(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE);
    view->list->AppendTextColumn("Song", wxDATAVIEW_CELL_INERT, 360, wxALIGN_LEFT);
    tree_cursor::headers_out_of_tab_order(*view->list);
    tree_cursor::set_accessible_name(*view->list, "Songs");
    auto* copy = new wxButton(dialog, wxID_ANY, "&Copy");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(copy, 0, wxALL, 5);
    buttons->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 5);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view->source, 0, wxEXPAND | wxALL, 5);
    sizer->Add(songs_label, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    sizer->Add(view->list, 1, wxEXPAND | wxALL, 5);
    sizer->Add(buttons, 0, wxALL, 0);
    dialog->SetSizer(sizer);
    dialog->SetSize(560, 480);

    // The heard songs at once; the service's list replaces them when it comes.
    {
        // With no service list yet, this shows Heard or Nothing.
        ChosenSongs first = choose_songs(std::nullopt, heard);
        fill_list(*view, first.source, std::move(first.songs));
    }

    AliveFlag alive = AliveFlag::make();
    std::weak_ptr<View> weak = view;
    using History = std::optional<std::vector<PlayedSong>>;
    // When the cell cannot be taken, no request is sent and the heard list stays.
    if (auto a = cell->take()) {
        (*a)->bridge.request<History>(
            alive,
            [weak](App& app, History service) {
                // The reply holds the view weakly, so an answer after the dialog closes does
                // nothing.
                auto v = weak.lock();
                if (!v) return;
                // The heard list is read again at reply time, so songs heard since the dialog
                // opened are included.
                ChosenSongs chosen = choose_songs(service, app.heard.songs());
                fill_list(*v, chosen.source, std::move(chosen.songs));
            },
            sources::song_history(sources, playing));
    }

    std::weak_ptr<AppCell> weak_cell = cell;
    // Both the view and the cell are locked at click time. The handler returns if either is gone,
    // and the application is borrowed only for the copy.
    auto copy_selected = [weak, weak_cell] {
        auto v = weak.lock();
        auto c = weak_cell.lock();
        if (!v || !c) return;
        if (auto a = c->take()) copy_song(**a, *v);
    };
    copy->Bind(wxEVT_BUTTON, [copy_selected](wxCommandEvent&) { copy_selected(); });
    // Activating a row copies it, as the Copy button does.
    view->list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [copy_selected](wxDataViewEvent&) { copy_selected(); });

    view->list->SetFocus();

    AppDialogHost host(cell);
    return run_modal<Action>(host, dialog, Action(ActionKind::SongHistory), view->list, alive);
}

}  // namespace sm::dialogs::history
