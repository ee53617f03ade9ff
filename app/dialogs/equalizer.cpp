// The Equalizer dialog and the preset list the station dialogs share.

#include "app/dialogs/equalizer.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "app/controls/accessible.hpp"
#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/runner.hpp"
#include "core/base/unicode.hpp"
#include "core/model/eq_presets.hpp"

namespace sm::dialogs::equalizer {

namespace {

constexpr int builtin_count = 26;
// Band gains run from -16 to 16 dB. set_band clamps to this range, and the band sliders and their
// keys use it as their ends.
constexpr int band_limit = 16;
// The preamp runs from -12 to 12 dB. set_preamp and the preamp slider's keys both use this range.
constexpr int preamp_limit = 12;

// There is one label per slider, and index i matches eq.bands[i]. show lays out bands 0 to 4 in
// the left column and 5 to 9 in the right one.
constexpr std::array<const char*, 10> band_labels = {"60 Hz (dB)", "170 Hz (dB)", "310 Hz (dB)", "600 Hz (dB)",
                                                     "1 kHz (dB)", "3 kHz (dB)",  "6 kHz (dB)",  "12 kHz (dB)",
                                                     "14 kHz (dB)", "16 kHz (dB)"};

// Clamping before the narrowing cast keeps the value inside int8 range. For example, a gain of 20
// with limit 16 stores 16, and -30 with limit 12 stores -12.
std::int8_t limited(int gain, int limit) { return static_cast<std::int8_t>(std::clamp(gain, -limit, limit)); }

// The curve in force becomes the user's own.
void keep_as_custom(EqSettings& eq) {
    // Copying the curve into the custom slots means picking Custom later brings back exactly what
    // the user made. Dropping saved_name makes preset_position stop pointing at a saved entry, so
    // the list falls back to Custom.
    eq.preset = EqPreset::Custom;
    eq.saved_name.reset();
    eq.custom_bands = eq.bands;
    eq.custom_preamp_db = eq.preamp_db;
    eq.custom_preamp_enabled = eq.preamp_enabled;
}

// The dialog's controls and guard flags, shared by its handlers. Each handler takes the
// application object for its own step; the settings are read afresh every time.
struct EqDialog : std::enable_shared_from_this<EqDialog> {
    // The cell is held weakly, so an open dialog does not keep the application alive. Each step
    // locks it and does nothing once it is gone.
    std::weak_ptr<AppCell> cell;
    wxDialog* dialog = nullptr;
    wxChoice* presets = nullptr;
    wxCheckBox* enabled = nullptr;
    wxTextCtrl* name = nullptr;
    std::array<wxSlider*, 10> bands{};
    wxCheckBox* preamp_on = nullptr;
    wxSlider* preamp = nullptr;
    // This flag is handed to run_modal together with the dialog.
    AliveFlag alive = AliveFlag::make();
    bool updating = false;   // the preset handler is moving the sliders
    bool refilling = false;  // the preset list is being filled again

    // Runs one change on a copy of the global equalizer settings; the change gives false when
    // there is nothing to store.
    template <class Change>
    void with_eq(Change&& change) {
        // The application may be gone, or its borrow may be unavailable. Either way the step is
        // dropped and nothing is stored.
        auto c = cell.lock();
        if (!c) return;
        auto a = c->take();
        if (!a) return;
        App& app = **a;
        // The change edits a copy. The global settings only move when the change passes that copy
        // to set_global_eq, so a change that returns early stores nothing.
        EqSettings eq = app.settings.eq;
        change(app, eq);
    }

    void show_curve(const EqSettings& eq) {
        // While this is set, the wxEVT_SLIDER handlers in bind skip on_band and on_preamp. Without
        // it, showing a preset's curve could turn it straight into Custom.
        updating = true;
        for (std::size_t i = 0; i < bands.size(); ++i) bands[i]->SetValue(eq.bands[i]);
        preamp->SetValue(eq.preamp_db);
        preamp_on->SetValue(eq.preamp_enabled);
        updating = false;
    }

    void refill(const EqSettings& eq) {
        // While this is set, on_preset returns at once. Any choice event raised by Clear, Append
        // or SetSelection in fill_presets therefore never applies a preset.
        refilling = true;
        fill_presets(presets, eq);
        refilling = false;
    }

    void on_preset() {
        if (refilling) return;
        // wxChoice gives -1 when nothing is selected. choose rejects that, and also a saved
        // position whose preset is gone, so nothing is stored in either case.
        const int position = presets->GetSelection();
        with_eq([&](App& app, EqSettings& eq) {
            if (!choose(eq, position)) return;
            show_curve(eq);
            enabled->SetValue(eq.enabled);
            // ChangeValue sets the text without raising a text event. A built-in preset empties
            // the name field; a saved one shows its own name.
            name->ChangeValue(wxString::FromUTF8(eq.saved_name.value_or("")));
            // The list itself says the preset's name as it changes: the rest is said.
            const std::string said = eq.describe_preamp();
            app.set_global_eq(std::move(eq));
            app.announce(said);
        });
    }

    void on_band(std::size_t band, int value) {
        with_eq([&](App& app, EqSettings& eq) {
            // Any band move goes through set_band, which clamps the value and makes the curve the
            // custom preset.
            set_band(eq, static_cast<int>(band), value);
            app.set_global_eq(std::move(eq));
        });
    }

    void on_preamp(int value) {
        with_eq([&](App& app, EqSettings& eq) {
            set_preamp(eq, value);
            app.set_global_eq(std::move(eq));
        });
    }

    void on_save() {
        // The typed text is read before the application is borrowed. save_preset trims it and
        // refuses a blank name.
        const std::string typed = name->GetValue().utf8_string();
        with_eq([&](App& app, EqSettings& eq) {
            if (!save_preset(eq, typed)) {
                app.announce("Type a name for the preset first.");
                return;
            }
            // Named by its own name, not by the preset its curve came from.
            const std::string said = "Saved preset " + *eq.saved_name + ". " + eq.describe_preamp();
            // The list is refilled from the updated copy, so a new name appears at its end.
            // preset_position then selects it, because saved_name now holds it.
            refill(eq);
            app.set_global_eq(std::move(eq));
            app.announce(said);
        });
    }

    void on_delete() {
        with_eq([&](App& app, EqSettings& eq) {
            if (!eq.saved_name) {
                app.announce("The selected preset is not one of your saved presets.");
                return;
            }
            // The name is copied first, because saved_name is reset just below.
            const std::string gone = *eq.saved_name;
            const std::size_t before = eq.saved.size();
            remove_saved_presets_named(eq.saved, gone);
            // With no saved name, the list selects the built-in preset in eq.preset when it is
            // refilled.
            eq.saved_name.reset();
            // When nothing was removed, the step returns before anything is stored.
            if (eq.saved.size() == before) return;
            refill(eq);
            name->ChangeValue(wxString());
            app.set_global_eq(std::move(eq));
            app.announce("Deleted preset " + gone + ".");
        });
    }

    // The keys of a slider: the dialog moves it itself, one dB a step, so the scale's own
    // bindings never move it as well.
    void bind_slider_keys(wxSlider* slider, int limit, std::function<void(int)> moved) {
        // band_key_value gives no value for unhandled keys, and those are skipped on to the
        // default handling, such as Tab. A handled key is consumed, so the native scale never
        // moves a second time. moved is called directly with the new value rather than through
        // wxEVT_SLIDER.
        slider->Bind(wxEVT_KEY_DOWN, [slider, limit, moved = std::move(moved)](wxKeyEvent& e) {
            const auto to = band_key_value(e.GetKeyCode(), e.ControlDown(), e.AltDown(), e.ShiftDown(),
                                              slider->GetValue(), -limit, limit);
            if (!to) {
                e.Skip();
                return;
            }
            slider->SetValue(*to);
            moved(*to);
        });
    }

    void bind(wxButton* save, wxButton* remove) {
        // Every handler holds only a weak pointer. Once show returns and drops its shared pointer,
        // the view is destroyed and later events do nothing.
        std::weak_ptr<EqDialog> weak = weak_from_this();
        presets->Bind(wxEVT_CHOICE, [weak](wxCommandEvent&) {
            if (auto v = weak.lock()) v->on_preset();
        });
        for (std::size_t i = 0; i < bands.size(); ++i) {
            bands[i]->Bind(wxEVT_SLIDER, [weak, i](wxCommandEvent& e) {
                // The guard means a slider moved by show_curve is not stored as a user edit.
                if (auto v = weak.lock(); v && !v->updating) v->on_band(i, e.GetInt());
            });
            bind_slider_keys(bands[i], band_limit, [weak, i](int value) {
                if (auto v = weak.lock()) v->on_band(i, value);
            });
        }
        preamp->Bind(wxEVT_SLIDER, [weak](wxCommandEvent& e) {
            if (auto v = weak.lock(); v && !v->updating) v->on_preamp(e.GetInt());
        });
        bind_slider_keys(preamp, preamp_limit, [weak](int value) {
            if (auto v = weak.lock()) v->on_preamp(value);
        });
        enabled->Bind(wxEVT_CHECKBOX, [weak](wxCommandEvent& e) {
            if (auto v = weak.lock())
                v->with_eq([&](App& app, EqSettings& eq) {
                    // Only the on/off switch changes here. The curve and the preset stay as they
                    // are, and keep_as_custom is not called.
                    eq.enabled = e.IsChecked();
                    app.set_global_eq(std::move(eq));
                });
        });
        preamp_on->Bind(wxEVT_CHECKBOX, [weak](wxCommandEvent& e) {
            if (auto v = weak.lock())
                v->with_eq([&](App& app, EqSettings& eq) {
                    // The switch is written to both the live and the custom slot, so the custom
                    // preset keeps it. The preset in force is left unchanged.
                    eq.preamp_enabled = eq.custom_preamp_enabled = e.IsChecked();
                    app.set_global_eq(std::move(eq));
                });
        });
        save->Bind(wxEVT_BUTTON, [weak](wxCommandEvent&) {
            if (auto v = weak.lock()) v->on_save();
        });
        remove->Bind(wxEVT_BUTTON, [weak](wxCommandEvent&) {
            if (auto v = weak.lock()) v->on_delete();
        });
    }
};

void add_label(wxWindow* parent, wxSizer* sizer, const char* text) {
    sizer->Add(new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text)), 0, wxLEFT | wxRIGHT | wxTOP, 5);
}

wxSlider* add_slider(wxWindow* parent, wxSizer* sizer, const char* label, int limit, int value) {
    add_label(parent, sizer, label);
    // The range is symmetric around zero, and the slider starts at the stored gain.
    auto* slider = new wxSlider(parent, wxID_ANY, value, -limit, limit, wxDefaultPosition, wxDefaultSize,
                                wxSL_HORIZONTAL);
    sizer->Add(slider, 0, wxEXPAND | wxALL, 5);
    // A GtkScale has no accessible name unless it is given one.
    accessible::set_name(slider, label);
    return slider;
}

}  // namespace

// The array is built once on the first call. Its length must equal builtin_count, because saved
// entries are numbered from there.
const std::array<EqPreset, 26>& preset_order() {
    using P = EqPreset;
    static const std::array<EqPreset, 26> order{
        P::Techno,   P::SoftRock,       P::Soft,       P::Ska,          P::Rock,       P::Reggae,
        P::Pop,      P::Party,          P::Loudness,   P::Live,         P::LargeHall,  P::LaptopSpeakers,
        P::FullTreble, P::FullBassTreble, P::FullBass, P::Dance,        P::Club,       P::Classical,
        P::Flat,     P::BassBoost,      P::TrebleBoost, P::BassAndTreble, P::Voice,    P::Warm,
        P::Clarity,  P::Custom,
    };
    return order;
}

std::vector<std::string> preset_names() {
    std::vector<std::string> names;
    for (EqPreset p : preset_order()) names.emplace_back(eq_presets::display_name(p));
    return names;
}

std::vector<std::string> preset_entries(const EqSettings& eq) {
    std::vector<std::string> entries = preset_names();
    // Saved presets follow the built-ins in their stored order. For example, with two saved
    // presets the list has 28 entries, and saved[1] sits at position 27.
    for (const SavedEqPreset& p : eq.saved) entries.push_back(p.name);
    return entries;
}

int preset_position(const EqSettings& eq) {
    // The first saved preset whose name equals saved_name wins, at 26 + i. When saved_name matches
    // nothing, the built-in preset is used instead.
    if (eq.saved_name) {
        for (std::size_t i = 0; i < eq.saved.size(); ++i)
            if (eq.saved[i].name == *eq.saved_name) return builtin_count + static_cast<int>(i);
    }
    const auto& order = preset_order();
    // This is the index of eq.preset in preset_order. For example, Flat gives 18 and Custom gives
    // 25.
    return static_cast<int>(std::find(order.begin(), order.end(), eq.preset) - order.begin());
}

void fill_presets(wxChoice* list, const EqSettings& eq) {
    // The list is cleared first, so entries are never duplicated. The selection is set only after
    // every entry has been appended, so the computed position exists.
    list->Clear();
    for (const std::string& entry : preset_entries(eq)) list->Append(wxString::FromUTF8(entry));
    list->SetSelection(preset_position(eq));
}

bool choose(EqSettings& eq, int position) {
    // Negative positions, including wxChoice's -1 for no selection, are refused.
    if (position < 0) return false;
    if (position < builtin_count) {
        // Per the header, a built-in preset keeps the current preamp switch; apply_preset sets the
        // gains.
        eq.apply_preset(preset_order()[static_cast<std::size_t>(position)]);
        return true;
    }
    // Positions from 26 up index the saved list. For example, position 27 selects saved[1].
    const auto index = static_cast<std::size_t>(position - builtin_count);
    if (index >= eq.saved.size()) return false;
    // A copy is taken, so the assignments below read one consistent entry.
    const SavedEqPreset p = eq.saved[index];
    // The saved curve becomes both the curve in force and the custom one, so editing it afterwards
    // starts from the same values.
    eq.bands = eq.custom_bands = p.bands;
    eq.preamp_db = eq.custom_preamp_db = p.preamp_db;
    eq.preamp_enabled = eq.custom_preamp_enabled = p.preamp_enabled;
    eq.preset = EqPreset::Custom;
    eq.saved_name = p.name;
    return true;
}

void set_band(EqSettings& eq, int band, int gain) {
    // An out-of-range band changes nothing at all, and the preset is not turned into Custom.
    if (band < 0 || band >= static_cast<int>(eq.bands.size())) return;
    eq.bands[static_cast<std::size_t>(band)] = limited(gain, band_limit);
    keep_as_custom(eq);
}

void set_preamp(EqSettings& eq, int gain) {
    eq.preamp_db = limited(gain, preamp_limit);
    keep_as_custom(eq);
}

bool save_preset(EqSettings& eq, std::string_view typed) {
    // Leading and trailing space is trimmed. A name that is empty after trimming returns false and
    // leaves eq untouched.
    const std::string name(unicode::trim(typed));
    if (name.empty()) return false;
    // The entry records the curve in force, meaning the bands, the preamp gain and the preamp
    // switch.
    SavedEqPreset entry{name, eq.bands, eq.preamp_db, eq.preamp_enabled, 0, 0, 0};
    // An existing preset with exactly the same name is overwritten in place and keeps its
    // position. Any other name is appended, so names stay unique through this path.
    auto same = std::find_if(eq.saved.begin(), eq.saved.end(), [&](const SavedEqPreset& p) { return p.name == name; });
    if (same != eq.saved.end())
        *same = std::move(entry);
    else
        eq.saved.push_back(std::move(entry));
    // The trimmed name becomes saved_name, which makes preset_position select the entry.
    eq.saved_name = name;
    return true;
}

void remove_saved_presets_named(std::vector<SavedEqPreset>& saved, std::string_view name) {
    // Every entry with an exactly equal name is removed, and erase_if keeps the rest in order.
    std::erase_if(saved, [&](const SavedEqPreset& p) { return p.name == name; });
}

std::optional<int> band_key_value(int code, bool ctrl, bool alt, bool shift, int value, int min, int max) {
    // With any modifier held, no value is given, so the caller skips the key on to its default
    // handling.
    if (ctrl || alt || shift) return std::nullopt;
    switch (code) {
    case WXK_UP:
    case WXK_RIGHT:
    // Up, Right and Page Up all move one step. For example, 3 becomes 4, and at 16 with max 16 the
    // value stays at 16.
    case WXK_PAGEUP: return std::min(value + 1, max);
    case WXK_DOWN:
    case WXK_LEFT:
    // Down, Left and Page Down move one step the other way and stop at min.
    case WXK_PAGEDOWN: return std::max(value - 1, min);
    case WXK_HOME: return min;
    case WXK_END: return max;
    default: return std::nullopt;
    }
}

std::string title(const Settings& settings, const std::optional<std::string>& playing_id) {
    if (playing_id) {
        auto it = settings.station_overrides.find(*playing_id);
        // The longer title is used only when the playing station has an override entry that
        // carries its own equalizer.
        if (it != settings.station_overrides.end() && it->second.eq) return "Equalizer, global. This station has its own";
    }
    return "Equalizer";
}

std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    // The view is shared so that bind can hand out weak pointers to it. show's own pointer keeps
    // it alive until run_modal returns.
    auto view = std::make_shared<EqDialog>();
    view->cell = cell;
    wxWindow* parent = nullptr;
    EqSettings eq;
    std::string caption;
    {
        // The borrow lives only inside this block. The dialog is then built and run without it, so
        // handlers can take the application themselves.
        auto a = cell->take();
        if (!a) return std::nullopt;
        App& app = **a;
        parent = app.main_window.frame;
        eq = app.settings.eq;
        std::optional<std::string> playing;
        // A station id is passed to title only when the tuner has a current station.
        if (const auto& current = app.tuner->current()) playing = current->id;
        caption = title(app.settings, playing);
    }

    auto* dialog = new wxDialog(parent, wxID_ANY, wxString::FromUTF8(caption));
    view->dialog = dialog;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    add_label(dialog, sizer, "&Preset");
    view->presets = new wxChoice(dialog, wxID_ANY);
    // The list is filled and its selection set before any handler is bound, so no choice event
    // reaches on_preset here.
    fill_presets(view->presets, eq);
    sizer->Add(view->presets, 0, wxEXPAND | wxALL, 5);
    accessible::set_name(view->presets, "&Preset");
    view->enabled = new wxCheckBox(dialog, wxID_ANY, "&Enabled", wxDefaultPosition, wxDefaultSize, wxCHK_2STATE);
    view->enabled->SetValue(eq.enabled);
    sizer->Add(view->enabled, 0, wxALL, 5);
    add_label(dialog, sizer, "&Name for a saved preset");
    view->name = new wxTextCtrl(dialog, wxID_ANY, wxString::FromUTF8(eq.saved_name.value_or("")));
    sizer->Add(view->name, 0, wxEXPAND | wxALL, 5);
    accessible::set_name(view->name, "&Name for a saved preset");
    auto* save = new wxButton(dialog, wxID_ANY, "&Save Preset");
    sizer->Add(save, 0, wxALL, 5);
    auto* remove = new wxButton(dialog, wxID_ANY, "De&lete Preset");
    sizer->Add(remove, 0, wxALL, 5);

    auto* band_area = new wxBoxSizer(wxHORIZONTAL);
    for (int column = 0; column < 2; ++column) {
        auto* half = new wxBoxSizer(wxVERTICAL);
        // Column 0 takes bands 0 to 4 and column 1 takes bands 5 to 9.
        for (int i = column * 5; i < column * 5 + 5; ++i) {
            const auto b = static_cast<std::size_t>(i);
            view->bands[b] = add_slider(dialog, half, band_labels[b], band_limit, eq.bands[b]);
        }
        band_area->Add(half, 1, wxEXPAND | wxALL, 4);
    }
    sizer->Add(band_area, 1, wxEXPAND | wxALL, 5);

    view->preamp_on = new wxCheckBox(dialog, wxID_ANY, "Enable preamp", wxDefaultPosition, wxDefaultSize, wxCHK_2STATE);
    view->preamp_on->SetValue(eq.preamp_enabled);
    sizer->Add(view->preamp_on, 0, wxALL, 5);
    view->preamp = add_slider(dialog, sizer, "Preamp (dB)", preamp_limit, eq.preamp_db);
    sizer->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 5);
    dialog->SetSizer(sizer);
    // 680 by 700 at the least, and never smaller than the controls need: the band sliders share
    // what is left, and a slider squeezed to nothing cannot be found on screen.
    const wxSize needed = dialog->GetBestSize();
    // For example, if the best size is 600 by 820, the dialog becomes 680 by 820.
    dialog->SetSize(std::max(680, needed.x), std::max(700, needed.y));

    // Binding comes after every control exists, because bind dereferences each control pointer.
    view->bind(save, remove);
    // wx gives a choice the focus through its container, which GTK refuses before the dialog
    // is shown; then GTK picks a control of its own. The combo box hands it to its button.
    gtk_widget_grab_focus(view->presets->GetHandle());

    AppDialogHost host(cell);
    return run_modal<Action>(host, dialog, Action(ActionKind::Equalizer), view->presets, view->alive);
}

}  // namespace sm::dialogs::equalizer
