// The Detect Audio Stream on Page dialog: the streams found, listed to play or handle.

#include "app/dialogs/page_streams.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "app/controls/accessible.hpp"
#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/app_access.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/main_window/station_list.hpp"
#include "core/base/unicode.hpp"
#include "core/net/page.hpp"

namespace sm::dialogs::page_streams {

// Only a count of exactly 1 takes the singular. 0 gives "0 streams found".
std::string found_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " stream found" : " streams found");
}

namespace {

using Found = Result<std::vector<Station>>;

// The dialog's controls and what its handlers and the detection replies share.
struct View {
    // Shared with the list's shell, so the station menu and the replies reach the application the
    // same way.
    std::shared_ptr<AppAccess> access;
    wxTextCtrl* address = nullptr;
    std::unique_ptr<StationList> streams;
    // Given to run_modal and to each request, tying the replies to the dialog's run.
    AliveFlag alive = AliveFlag::make();
    // Each accepted press makes a new one; only the newest detection's answer shows.
    std::uint64_t generation = 0;
};

// The count is taken before the stations are moved into the list. The first row is selected, and
// on_selection acts on it as if the listener had moved there.
void show_found(View& view, Found found) {
    if (found && !found->empty()) {
        const std::size_t count = found->size();
        view.streams->set_stations(std::move(*found), 0);
        view.streams->list()->SetFocus();
        view.streams->on_selection();
        view.access->with_app([&](App& app) { app.announce(found_text(count)); });
        return;
    }
    // An empty result and a failure both clear the list. Only the spoken text differs.
    view.streams->set_stations({}, 0);
    const std::string text = found ? "No audio streams found on this page" : found.error().fmt();
    view.access->with_app([&](App& app) { app.announce(text); });
}

// A blank or all-space address sends nothing and leaves the generation unchanged, so a detection
// already running can still show its answer.
void detect(const std::shared_ptr<View>& view) {
    // Sent as typed: the engine trims it itself.
    const std::string text = view->address->GetValue().utf8_string();
    if (unicode::trim(text).empty()) {
        view->address->SetFocus();
        return;
    }
    // Example: two presses make generations 1 and 2. When the reply for 1 arrives after 2 was
    // sent, 1 differs from 2 and the reply is dropped.
    const std::uint64_t generation = ++view->generation;
    std::weak_ptr<View> weak = view;
    view->access->with_app([&](App& app) {
        app.announce("Looking for streams");
        app.bridge.request<Found>(
            view->alive,
            [weak, generation](App& a, Found found) {
                auto v = weak.lock();
                // The weak lock fails once the dialog is gone, so a late reply touches no
                // destroyed control.
                if (!v || v->generation != generation) return;
                v->access->in_reply(a, [&] { show_found(*v, std::move(found)); });
            },
            page::find_streams(app.engine->context().client, text));
    });
}

}  // namespace

std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    const auto frame = main_frame(cell);
    // Without a main window, no dialog opens.
    if (!frame) return std::nullopt;
    wxWindow* parent = *frame;
    auto view = std::make_shared<View>();
    view->access = std::make_shared<AppAccess>(cell);

    auto* dialog = new wxDialog(parent, wxID_ANY, "Detect Audio Stream on Page");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, "Page &URL"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    view->address = new wxTextCtrl(dialog, wxID_ANY);
    accessible::set_name(view->address, "Page &URL");
    sizer->Add(view->address, 0, wxEXPAND | wxALL, 5);
    auto* detect_button = new wxButton(dialog, wxID_ANY, "&Detect");
    // The Detect button is made the dialog's default button.
    detect_button->SetDefault();
    sizer->Add(detect_button, 0, wxALL, 5);
    view->streams = std::make_unique<StationList>(dialog, "&Streams");
    sizer->Add(view->streams->label(), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    sizer->Add(view->streams->list(), 1, wxEXPAND | wxALL, 5);
    sizer->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 5);
    dialog->SetSizer(sizer);
    dialog->SetSize(640, 480);

    std::weak_ptr<View> weak = view;
    // The handler holds the view weakly, so the button does not keep it alive.
    detect_button->Bind(wxEVT_BUTTON, [weak](wxCommandEvent&) {
        if (auto v = weak.lock()) detect(v);
    });
    ListHandlers handlers;
    handlers.dialog = dialog;
    view->streams->bind(list_shell(view->access), std::move(handlers));

    // Focus starts in the address field, ready for a URL.
    view->address->SetFocus();

    AppDialogHost host(cell);
    return run_modal<Action>(host, dialog, Action(ActionKind::DetectStreams), view->address, view->alive);
}

}  // namespace sm::dialogs::page_streams
