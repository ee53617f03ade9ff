// The Station Info dialog: what the program knows of one station, one fact a line, and a TuneIn
// station's fresher description.

#include "app/dialogs/station_info.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/controls/accessible.hpp"
#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/main_window/station_list.hpp"
#include "core/sources/tunein.hpp"

namespace sm::dialogs::station_info {

namespace {

// Stands in the Sample rate and Channels lines when no running stream's facts are at hand.
constexpr const char* while_playing = "Known while the station plays";
// Only ids starting with this are described by TuneIn; the rest of the id after it is what
// tunein::describe receives.
constexpr std::string_view tunein_prefix = "tunein:";

}  // namespace

std::string details_text(const Station& station, const std::optional<StreamInfo>& stream) {
    // The station must carry details: they are dereferenced without a check.
    const Details& d = *station.details;
    std::vector<std::string> lines;
    // A fact with no value yields no line at all, so the text never holds an empty label.
    auto line = [&](const char* label, const std::optional<std::string>& value) {
        if (value) lines.push_back(std::string(label) + ": " + *value);
    };
    line("Name", station.name);
    line("Info", station.info);
    line("Slogan", d.slogan);
    line("Call sign", d.call_sign);
    line("Genre", d.genre);
    line("Country", d.country);
    line("Location", d.location);
    line("Language", d.language);
    // The stream's codec wins only when it is non-empty; otherwise the stored codec is shown.
    line("Codec", stream && !stream->codec.empty() ? std::optional(stream->codec) : d.codec);
    // A non-zero stream bitrate wins: a stream reporting 128 shows "Bitrate: 128 kbps" even when
    // the record says 64.
    const auto bitrate = stream && stream->bitrate_kbps ? stream->bitrate_kbps : d.bitrate_kbps;
    line("Bitrate", bitrate ? std::optional(std::to_string(*bitrate) + " kbps") : std::nullopt);
    if (stream) {
        // A sample rate of 0 counts as unknown and drops the line; Channels drops out when
        // channels_text gives no value.
        line("Sample rate", stream->sample_rate != 0 ? std::optional(stream->rate_text()) : std::nullopt);
        line("Channels", stream->channels_text());
    } else {
        line("Sample rate", while_playing);
        line("Channels", while_playing);
    }
    line("Directory", source_display_name(station.source));
    line("Homepage", d.homepage);
    line("Stream URL", station.url);
    std::string text;
    // Lines are joined with no trailing feed: "a", "b", "c" become "a\nb\nc".
    for (const std::string& l : lines) {
        if (!text.empty()) text += '\n';
        text += l;
    }
    return text;
}

namespace {

// The facts the station's running stream reported, when it is the tuner's station.
std::optional<StreamInfo> stream_facts(const App& app, const Station& station) {
    const auto& current = app.tuner->current();
    // Facts belong to the station only while it is the tuner's current one, matched by id.
    if (!current || current->id != station.id) return std::nullopt;
    for (const StreamSlot& slot : app.tuner->slots())
        if (slot.station.id == station.id) return slot.info;
    return std::nullopt;
}

// Replaces the text and puts the caret back where the user left it, or at the new end.
void replace_keeping_caret(wxTextCtrl* text, const std::string& value) {
    // The old caret is clamped to the new length: a caret at 300 in a new text 250 long lands at
    // 250.
    const long caret = text->GetInsertionPoint();
    // ChangeValue replaces the text without raising a text-changed event.
    text->ChangeValue(wxString::FromUTF8(value));
    text->SetInsertionPoint(std::min(caret, text->GetLastPosition()));
}

}  // namespace

std::optional<Action> show(const std::shared_ptr<AppCell>& cell, const Station& station) {
    wxWindow* parent = nullptr;
    std::optional<StreamInfo> stream;
    SourcesHandle sources;
    {
        auto a = cell->take();
        if (!a) return std::nullopt;
        parent = (*a)->main_window.frame;
        stream = stream_facts(**a, station);
        sources = (*a)->sources;
    }

    auto* dialog = new wxDialog(parent, wxID_ANY, "Station Info");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, "&Details"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    auto* text = new wxTextCtrl(dialog, wxID_ANY, wxString::FromUTF8(details_text(station, stream)),
                                wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
    accessible::set_name(text, "&Details");
    sizer->Add(text, 1, wxEXPAND | wxALL, 5);
    sizer->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 5);
    dialog->SetSizer(sizer);
    dialog->SetSize(560, 400);
    // The caret starts at the first line so reading begins with the Name line.
    text->SetInsertionPoint(0);

    // The same flag goes with the TuneIn request and to run_modal, so the reply is tied to this
    // opening of the dialog.
    AliveFlag alive = AliveFlag::make();
    if (station.id.starts_with(tunein_prefix)) {
        // The weak reference goes null once the text control is destroyed, which the reply checks
        // before touching it.
        wxWeakRef<wxTextCtrl> shown(text);
        // The lambda works on its own copy of the station and the stream facts; mutable lets it
        // replace that copy's details.
        auto done = [shown, refined = station, stream](App&, Result<Details> described) mutable {
            // A failed fetch, an empty description or a control that is gone leaves the shown text
            // as it is.
            if (!described || described->is_empty() || !shown) return;
            // Fields the description lacks go: it replaces the stored details whole.
            refined.details = std::move(*described);
            replace_keeping_caret(shown.get(), details_text(refined, stream));
        };
        // The object is taken again just for the request and released when the if ends, before the
        // dialog runs.
        if (auto a = cell->take())
            (*a)->bridge.request<Result<Details>>(alive, std::move(done),
                                                  tunein::describe(sources, station.id.substr(tunein_prefix.size())));
    }

    text->SetFocus();

    AppDialogHost host(cell);
    return run_modal<Action>(host, dialog, Action(ActionKind::StationInfo), text, alive);
}

}  // namespace sm::dialogs::station_info
