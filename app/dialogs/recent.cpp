// The Recently Played dialog.

#include "app/dialogs/recent.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/main_window/library_commands.hpp"
#include "app/main_window/main_window.hpp"
#include "app/main_window/station_list.hpp"

namespace sm::dialogs::recent {

std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    wxWindow* parent = nullptr;
    std::vector<Station> rows;
    {
        auto a = cell->take();
        if (!a) return std::nullopt;
        parent = (*a)->main_window.frame;
        // Taken once: what plays while the dialog is open joins the library's list only.
        rows = (*a)->library.recent;
    }

    auto* dialog = new wxDialog(parent, wxID_ANY, "Recently Played");
    auto list = std::make_shared<StationList>(dialog, "Recently played");
    auto* favorite = new wxButton(dialog, wxID_ANY, "&Add to Favorites");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(favorite, 0, wxALL, 5);
    buttons->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 5);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list->label(), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    sizer->Add(list->list(), 1, wxEXPAND | wxALL, 5);
    sizer->Add(buttons, 0, wxALL, 0);
    dialog->SetSizer(sizer);
    dialog->SetSize(640, 560);

    AliveFlag alive = AliveFlag::make();
    list->set_stations(std::move(rows), 0);

    // The handlers hold the list and the application weakly: they can outlive this call while
    // the dialog is being destroyed.
    std::weak_ptr<AppCell> weak = cell;
    std::weak_ptr<StationList> weak_list = list;
    auto refresh_label = [weak, weak_list, favorite, dialog] {
        auto c = weak.lock();
        auto l = weak_list.lock();
        if (!c || !l) return;
        auto a = c->take();
        if (!a) return;
        const wxString label = wxString::FromUTF8(l->favorite_label((*a)->library));
        if (favorite->GetLabel() == label) return;
        favorite->SetLabel(label);
        dialog->Layout();
    };
    refresh_label();
    favorite->Bind(wxEVT_BUTTON, [weak, refresh_label](wxCommandEvent&) {
        auto c = weak.lock();
        if (!c) return;
        MainWindow::run_action(c, Action(ActionKind::ToggleFavorite));
        refresh_label();
    });
    ListHandlers handlers;
    handlers.dialog = dialog;
    handlers.on_select = [refresh_label](std::size_t) { refresh_label(); };
    list->bind(list_shell(cell), std::move(handlers));

    list->list()->SetFocus();
    // With play_on_move the newest station plays at once; otherwise it is what the station
    // commands act on.
    list->on_selection();

    AppDialogHost host(cell);
    return run_modal<Action>(host, dialog, Action(ActionKind::OpenRecent), list->list(), alive);
}

}  // namespace sm::dialogs::recent
