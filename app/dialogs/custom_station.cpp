// The Add Custom Station and Edit Station dialogs and the checks of their fields.

#include "app/dialogs/custom_station.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <variant>

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/equalizer.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/dialogs/common/rows.hpp"
#include "app/main_window/dial_tree.hpp"
#include "app/shell/speech.hpp"
#include "brindle/dialogs.hpp"
#include "core/base/unicode.hpp"
#include "core/media/station_name.hpp"

namespace sm::dialogs::custom_station {
namespace {

// U+200B, U+200C, U+200D and U+FEFF in UTF-8.
constexpr std::array<std::string_view, 4> invisible{"\u200B", "\u200C", "\u200D", "\uFEFF"};

std::size_t invisible_at(std::string_view s) {
    for (std::string_view c : invisible)
        if (s.starts_with(c)) return c.size();
    return 0;
}

}  // namespace

std::string clean_text(std::string_view text) {
    std::string_view s = unicode::trim(text);
    while (std::size_t n = invisible_at(s)) s.remove_prefix(n);
    return std::string(unicode::trim(s));
}

// Checks the cleaned text, so an address pasted with a leading mark or space still passes; callers
// store clean_text of the same input, so what passes here is what gets saved.
bool is_http_url(std::string_view text) {
    std::string cleaned = clean_text(text);
    return unicode::starts_with_ascii_nocase(cleaned, "http://") ||
           unicode::starts_with_ascii_nocase(cleaned, "https://");
}

}  // namespace sm::dialogs::custom_station

// ---------------------------------------------------------------- the Edit dialog's fields

namespace sm::dialogs::custom_station {
namespace {

// A whole number of ASCII digits with an optional sign ("+" always, "-" when allowed), at most
// `limit` in size; none otherwise.
std::optional<std::int64_t> whole_number(std::string_view text, bool minus_allowed, std::int64_t limit) {
    // A leading '+' is always taken; '-' only when minus_allowed, so for buffer minutes "-5"
    // reaches the digit loop with its '-' and is refused there.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (minus_allowed && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Empty text, or a sign with nothing after it, is no number.
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    // The limit is checked after every digit, so value never exceeds limit*10+9 and cannot
    // overflow int64 for the limits used here (30 and UINT32_MAX). Leading zeros keep value at 0,
    // so "007" is 7. With limit 30, "31" is refused and "-30" gives -30.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return negative ? -value : value;
}

// The offset bound here and the -30 to 30 in offset_message must agree.
constexpr std::int64_t max_offset = 30;
constexpr std::uint32_t min_minutes = 1, max_minutes = 240;

}  // namespace

// Blank gives {valid, no seconds}, which is "Default"; a number outside -30..30 or any stray
// character gives {invalid}. Because of that bound, the narrowing to int8_t keeps the value.
OffsetField read_offset(std::string_view text) {
    text = unicode::trim(text);
    if (text.empty()) return {};
    auto n = whole_number(text, true, max_offset);
    if (!n) return {false, std::nullopt};
    return {true, static_cast<std::int8_t>(*n)};
}

// UINT32_MAX as the limit keeps the cast to uint32_t exact, and the clamp then brings the value
// into range: "0" becomes 1 and "500" becomes 240. A '-', other text or blank gives no override.
std::optional<std::uint32_t> read_minutes(std::string_view text) {
    auto n = whole_number(unicode::trim(text), false, UINT32_MAX);
    if (!n) return std::nullopt;
    // A longer buffer than a station may have would grow until the next start cut it back.
    return std::clamp(static_cast<std::uint32_t>(*n), min_minutes, max_minutes);
}

// The results are three_way's indices: none is use_global (0), true is choice_on (1), false is
// choice_off (2).
int three_way_index(const std::optional<bool>& value) {
    if (!value) return use_global;
    return *value ? choice_on : choice_off;
}

// Any other index, including use_global and the -1 of a choice with nothing selected, is no
// override.
std::optional<bool> three_way_value(int index) {
    if (index == choice_on) return true;
    if (index == choice_off) return false;
    return std::nullopt;
}

// Positions in this list are the ones eq_row gives and eq_of reads: built-ins first, then saved[i]
// at the built-ins' count plus i.
std::vector<std::string> preset_list(const std::vector<SavedEqPreset>& saved) {
    std::vector<std::string> names = equalizer::preset_names();
    for (const SavedEqPreset& p : saved) names.push_back(p.name);
    return names;
}

// No station equalizer shows Use Global. Off keeps default_preset in the disabled preset choice. A
// built-in missing from preset_order falls back to default_preset. A saved name maps past the
// built-ins: with 10 built-ins, saved[2] is position 12. A saved name that is no longer in the
// list falls through to {}.
EqRow eq_row(const std::optional<StationEq>& eq, const std::vector<SavedEqPreset>& saved) {
    if (!eq) return {};
    const auto& order = equalizer::preset_order();
    if (std::holds_alternative<StationEq::Off>(eq->choice)) return {choice_off, default_preset};
    if (const auto* preset = std::get_if<EqPreset>(&eq->choice)) {
        const auto at = std::find(order.begin(), order.end(), *preset);
        return {choice_on, at == order.end() ? default_preset : static_cast<int>(at - order.begin())};
    }
    const auto& name = std::get<StationEq::Saved>(eq->choice).name;
    for (std::size_t i = 0; i < saved.size(); ++i)
        if (saved[i].name == name) return {choice_on, static_cast<int>(order.size() + i)};
    return {};
}

// Off is stored as an explicit Off; Use Global, or any other mode, is no override. A negative
// preset (no selection) takes position 0. With 10 built-ins and 2 saved presets, 11 gives saved[1]
// and 12 gives none.
std::optional<StationEq> eq_of(int mode, int preset, const std::vector<SavedEqPreset>& saved) {
    if (mode == choice_off) return StationEq{StationEq::Off{}};
    if (mode != choice_on) return std::nullopt;
    const auto& order = equalizer::preset_order();
    const std::size_t at = preset < 0 ? 0 : static_cast<std::size_t>(preset);
    if (at < order.size()) return StationEq{order[at]};
    // at is at least order.size() here, so the subtraction cannot wrap.
    if (at - order.size() < saved.size()) return StationEq{StationEq::Saved{saved[at - order.size()].name}};
    return std::nullopt;
}

// Only the offset can refuse the whole form; minutes that fail to read become no override. The
// dialog has no volume field, so the old volume is copied over and saving does not clear it.
std::optional<StationSettings> edited_settings(const OverrideFields& fields, const std::optional<StationSettings>& old,
                                               const std::vector<SavedEqPreset>& saved) {
    const OffsetField offset = read_offset(fields.offset);
    if (!offset.valid) return std::nullopt;
    StationSettings s;
    s.metadata_offset_seconds = offset.seconds;
    s.timeshift_minutes = read_minutes(fields.minutes);
    s.recognition = three_way_value(fields.recognition);
    s.scrobble = three_way_value(fields.scrobble);
    s.eq = eq_of(fields.eq, fields.preset, saved);
    if (old) s.volume = old->volume;
    return s;
}

// When this holds, show_edit erases the station's entry rather than storing one with nothing in
// it.
bool is_unset(const StationSettings& settings) { return settings == StationSettings{}; }

}  // namespace sm::dialogs::custom_station

// ---------------------------------------------------------------- the dialogs

namespace sm::dialogs::custom_station {
namespace {

// OK's own id: it ends the dialog only once the fields pass their checks.
constexpr int ok_id = 13000;

// What both dialogs share with their handlers and the name lookup's reply.
struct Form {
    // Weak, so the form never keeps the application object alive. run_modal clears alive after the
    // loop, which drops a name lookup that answers late.
    std::weak_ptr<AppCell> cell;
    wxDialog* dialog = nullptr;
    wxTextCtrl* name = nullptr;
    wxTextCtrl* url = nullptr;
    AliveFlag alive = AliveFlag::make();

    // Runs step only while the cell still exists and take() yields the app; otherwise it does
    // nothing.
    template <class Step>
    void with_app(Step&& step) {
        auto c = cell.lock();
        if (!c) return;
        if (auto a = c->take()) step(**a);
    }
};

std::string form_text(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

// Asks the stream for its name; the answer replaces whatever Name holds.
void name_automatically(const std::shared_ptr<Form>& form) {
    // The address is read before borrowing the app. The reply gets the app as its own argument and
    // reaches Name through a weak reference, which is null once the dialog has been destroyed.
    const std::string typed = form_text(form->url);
    form->with_app([&](App& app) {
        if (!is_http_url(typed)) {
            app.announce("Not a stream URL");
            return;
        }
        app.announce("Looking up the name");
        wxWeakRef<wxTextCtrl> name(form->name);
        app.bridge.request<std::optional<std::string>>(
            form->alive,
            [name](App& a, std::optional<std::string> found) {
                if (!found) {
                    a.announce("No name found");
                    return;
                }
                if (name) name->SetValue(wxString::FromUTF8(*found));
                a.announce(*found);
            },
            net::station_name(app.engine->context().client, clean_text(typed)));
    });
}

// Name, the address field, and "Name Automatically" after it (the Edit dialog puts Info
// between the two fields).
wxButton* name_button(const std::shared_ptr<Form>& form, wxSizer* sizer) {
    // The handler keeps only a weak_ptr, so the button does not keep the Form alive.
    auto* button = new wxButton(form->dialog, wxID_ANY, "Name Automatically");
    sizer->Add(button, 0, wxALL, 5);
    std::weak_ptr<Form> weak = form;
    button->Bind(wxEVT_BUTTON, [weak](wxCommandEvent&) {
        if (auto f = weak.lock()) name_automatically(f);
    });
    return button;
}

wxButton* ok_cancel(wxDialog* dialog, wxSizer* sizer) {
    // Escape maps to Cancel through SetEscapeId; OK is the default button, so Enter also goes
    // through on_ok's checks.
    auto* ok = new wxButton(dialog, ok_id, "OK");
    auto* cancel = new wxButton(dialog, wxID_CANCEL, "Cancel");
    dialog->SetAffirmativeId(ok_id);
    dialog->SetEscapeId(wxID_CANCEL);
    ok->SetDefault();
    brindle::add_ok_cancel_buttons(sizer, ok, cancel);
    return ok;
}

// The address and name both dialogs store; none (and "Not a stream URL" said) when the address
// is no stream's.
struct Typed {
    std::string name;
    std::string url;
};
std::optional<Typed> typed_station(App& app, const Form& form) {
    const std::string url = form_text(form.url);
    if (!is_http_url(url)) {
        app.announce("Not a stream URL");
        return std::nullopt;
    }
    Typed t{std::string(unicode::trim(form_text(form.name))), clean_text(url)};
    if (t.name.empty()) t.name = t.url;
    return t;
}

// OK: once the address passes, `save` stores the station and gives what to say, or nothing to
// keep the dialog open; then the dialog ends, its confirmation said after the hold.
void on_ok(const std::shared_ptr<Form>& form, wxButton* ok,
           std::function<std::optional<std::string>(App&, const Typed&)> save) {
    // When save returns nothing the dialog stays open; the Edit dialog uses this for a refused
    // offset.
    std::weak_ptr<Form> weak = form;
    ok->Bind(wxEVT_BUTTON, [weak, save = std::move(save)](wxCommandEvent&) {
        auto f = weak.lock();
        if (!f) return;
        f->with_app([&](App& app) {
            auto typed = typed_station(app, *f);
            if (!typed) return;
            auto said = save(app, *typed);
            if (!said) return;
            // Held before the confirmation is said and before EndModal gives the focus back to the
            // main window.
            speech::hold();
            app.announce(*said);
            f->dialog->EndModal(wxID_OK);
        });
    });
}

// Lays the built form out and focuses Name, which is also the control the dialog's own chord
// returns to. host lives on this frame, which outlasts run_modal and the dialog it deletes.
std::optional<Action> run(const std::shared_ptr<AppCell>& cell, const std::shared_ptr<Form>& form, Action own) {
    form->dialog->SetSizerAndFit(form->dialog->GetSizer());
    form->name->SetFocus();
    AppDialogHost host(cell);
    return run_modal<Action>(host, form->dialog, std::move(own), form->name, form->alive);
}

}  // namespace

// The borrow of the app is scoped to the block below so it is released before run_modal, whose
// loop needs the app.
std::optional<Action> show_add(const std::shared_ptr<AppCell>& cell) {
    auto form = std::make_shared<Form>();
    form->cell = cell;
    wxWindow* parent = nullptr;
    std::vector<StationTarget> targets;
    {
        auto a = cell->take();
        if (!a) return std::nullopt;
        parent = (*a)->main_window.frame;
        targets = (*a)->library.custom_station_targets();
    }
    form->dialog = new wxDialog(parent, wxID_ANY, "Add Custom Station");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    form->dialog->SetSizer(sizer);
    form->name = text_row(form->dialog, sizer, "Name", "");
    form->url = text_row(form->dialog, sizer, "Stream &URL", "");
    name_button(form, sizer);
    std::vector<std::string> labels;
    for (const StationTarget& t : targets) labels.push_back(t.label);
    wxChoice* add_to = choice_row(form->dialog, sizer, "Add to", labels, 0);
    wxButton* ok = ok_cancel(form->dialog, sizer);

    // Shared by the OK handler and the code after the dialog, so the station that was added is
    // known once the loop ends.
    auto added = std::make_shared<std::optional<Station>>();
    on_ok(form, ok, [add_to, targets, added](App& app, const Typed& typed) -> std::optional<std::string> {
        // No selection, or an index past the targets, falls back to the custom collection.
        const int chosen = add_to->GetSelection();
        const LibraryLocation at = chosen >= 0 && static_cast<std::size_t>(chosen) < targets.size()
                                       ? targets[static_cast<std::size_t>(chosen)].location
                                       : LibraryLocation::in_collection(std::string(custom_collection_id));
        *added = app.library.add_custom_station(typed.name, typed.url, at);
        app.save_library();
        app.rebuild_tree();
        return "Added " + (*added)->name;
    });
    // The new station becomes current only when one was added, no dialog is still open, the tree
    // exists and select_station finds its row.
    auto follow_up = run(cell, form, Action(ActionKind::NewCustomStation));
    // Back in the main window, its cursor on the new station when the tree shows it; nothing plays.
    if (*added)
        if (auto a = cell->take(); a && !(*a)->modal_open && (*a)->main_window.tree.tree &&
                                   dial_tree::select_station((*a)->main_window.tree, (*added)->id))
            (*a)->current_station = **added;
    return follow_up;
}

// The override and the saved presets are copied under a scoped borrow; the dialog and its handlers
// use these copies, not the live settings.
std::optional<Action> show_edit(const std::shared_ptr<AppCell>& cell, const Station& station) {
    auto form = std::make_shared<Form>();
    form->cell = cell;
    wxWindow* parent = nullptr;
    std::optional<StationSettings> old;
    std::vector<SavedEqPreset> saved;
    {
        auto a = cell->take();
        if (!a) return std::nullopt;
        parent = (*a)->main_window.frame;
        const auto& overrides = (*a)->settings.station_overrides;
        if (auto it = overrides.find(station.id); it != overrides.end()) old = it->second;
        // The preset positions stand for this list while the dialog runs.
        saved = (*a)->settings.eq.saved;
    }
    // With no override every field starts blank or on Use Global.
    const StationSettings shown = old.value_or(StationSettings{});
    // Blank for no override, otherwise the value as a decimal number.
    auto number = [](const auto& value) { return value ? std::to_string(static_cast<int64_t>(*value)) : std::string(); };
    const std::vector<std::string> choices(three_way.begin(), three_way.end());
    const EqRow eq = eq_row(shown.eq, saved);

    form->dialog = new wxDialog(parent, wxID_ANY, "Edit Station");
    wxDialog* dialog = form->dialog;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    dialog->SetSizer(sizer);
    form->name = text_row(dialog, sizer, "Name", station.name);
    wxTextCtrl* info = text_row(dialog, sizer, "Info", station.info.value_or(""));
    form->url = text_row(dialog, sizer, "Stream &URL", station.url);
    name_button(form, sizer);
    wxTextCtrl* minutes = text_row(dialog, sizer, "Buffer &Minutes (blank is global)", number(shown.timeshift_minutes));
    wxTextCtrl* offset = text_row(dialog, sizer,
                                  "Metadata offset, seconds (blank = Default; positive = early, negative = late)",
                                  number(shown.metadata_offset_seconds));
    wxChoice* recognition =
        choice_row(dialog, sizer, "Song &Recognition", choices, three_way_index(shown.recognition));
    wxChoice* scrobble = choice_row(dialog, sizer, "Scro&bbling", choices, three_way_index(shown.scrobble));
    wxChoice* eq_mode = choice_row(dialog, sizer, "&Equalizer", choices, eq.mode);
    wxChoice* preset = choice_row(dialog, sizer, "Equalizer Pre&set", preset_list(saved), eq.preset);
    // The preset choice is usable only while the equalizer mode is On; preview keeps this in step.
    preset->Enable(eq.mode == choice_on);
    wxButton* ok = ok_cancel(dialog, sizer);

    // The equalizer the two choices describe is heard at once while this station plays; the
    // stored settings stay until OK.
    std::weak_ptr<Form> weak = form;
    // Uses the same copy of saved as the choices, so a position means the same preset in both.
    auto preview = [weak, eq_mode, preset, saved, id = station.id](wxCommandEvent&) {
        auto f = weak.lock();
        if (!f) return;
        preset->Enable(eq_mode->GetSelection() == choice_on);
        const auto chosen = eq_of(eq_mode->GetSelection(), preset->GetSelection(), saved);
        f->with_app([&](App& app) { app.set_station_eq(id, chosen); });
    };
    eq_mode->Bind(wxEVT_CHOICE, preview);
    preset->Bind(wxEVT_CHOICE, preview);

    // A refused offset says offset_message and keeps the dialog open. The library is saved and the
    // tree rebuilt only when update_station reports true; the settings are saved every time, and
    // an unset result removes the station's entry.
    on_ok(form, ok, [=, id = station.id](App& app, const Typed& typed) -> std::optional<std::string> {
        const OverrideFields fields{form_text(minutes),          form_text(offset),
                                    recognition->GetSelection(), scrobble->GetSelection(),
                                    eq_mode->GetSelection(),     preset->GetSelection()};
        const auto edited = edited_settings(fields, old, saved);
        if (!edited) {
            app.announce(offset_message);
            return std::nullopt;
        }
        const std::string described(unicode::trim(form_text(info)));
        const std::optional<std::string> new_info =
            described.empty() ? std::nullopt : std::optional<std::string>(described);
        if (app.update_station(id, typed.name, typed.url, new_info)) {
            app.save_library();
            app.rebuild_tree();
        }
        if (is_unset(*edited)) app.settings.station_overrides.erase(id);
        else app.settings.station_overrides[id] = *edited;
        app.save_settings();
        app.reapply_station_eq();
        return "Saved " + typed.name;
    });

    // Runs after OK, Cancel and Close alike, so a preview that was never confirmed does not stay
    // audible.
    auto next = run(cell, form, Action(ActionKind::EditStation));
    // However it ended, what plays follows the stored settings again: a preview is undone.
    if (auto a = cell->take()) (*a)->reapply_station_eq();
    return next;
}

}  // namespace sm::dialogs::custom_station
