// The menu bar: the fixed model of five menus and the builder that turns it into toolkit menus.

#include "app/main_window/menu_bar.hpp"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "app/shell/shortcuts.hpp"
#include "brindle/dialogs.hpp"
#include "core/model/settings.hpp"

namespace sm {

// Ids map to slots in `actions`: each id is `first_id` plus the slot `next_id` gave it. An id
// below `first_id` or past the last slot yields none, and the caller then lets the menu event go
// on. Example: `first_id + 3` returns `actions[3]`, and so does any other id that adds 3 to
// `first_id`.
std::optional<Action> MenuState::action_for_id(int id) const {
    if (id < menu_bar::first_id) return std::nullopt;
    auto i = static_cast<std::size_t>(id - menu_bar::first_id);
    if (i >= actions.size()) return std::nullopt;
    return actions[i];
}

namespace menu_bar {
namespace {

using K = ActionKind;

// Collects one menu's entries in order through chained calls, then hands them over through
// `.entries`.
struct Builder {
    const Settings& settings;
    std::vector<MenuBarEntry> entries;

    // The chord text is fixed when the model is built, from the settings passed in. A later
    // shortcut change shows in the label only after `model` runs again.
    Builder& item(const char* label, Action action) {
        std::string chord = shortcuts::menu_key_row(settings, action);
        entries.push_back({MenuBarEntry::Item{std::move(chord), std::move(action), label}});
        return *this;
    }
    Builder& separator() {
        entries.push_back({MenuBarEntry::Separator{}});
        return *this;
    }
    // The inner entries are taken by value and moved in, so the caller's list is emptied.
    Builder& submenu(const char* title, std::vector<MenuBarEntry> inner) {
        entries.push_back({MenuBarEntry::Submenu{std::move(inner), title}});
        return *this;
    }
    // Only a marker: the device names are not known here, so `append_entries` turns it into radio
    // items from its `device_names`.
    Builder& audio_devices() {
        entries.push_back({MenuBarEntry::AudioDevices{}});
        return *this;
    }
};

// wx reads a single `&` as the mnemonic marker. Doubling every `&` makes it show as written, so
// "R&B" becomes "R&&B". Only device names pass through this; the model's own labels keep their
// mnemonics.
std::string doubled_ampersands(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

// Stores the action and returns the id of its slot. With four actions already stored, the fifth
// gets `first_id + 4`. Ids stay unique within one `MenuState`, and each item and each device radio
// takes one. Separators, submenu titles and the device submenu itself take none.
int next_id(MenuState& state, Action action) {
    state.actions.push_back(std::move(action));
    return first_id + static_cast<int>(state.actions.size() - 1);
}

}  // namespace

// Builds the five menus in bar order: File, Stations, Playback, Recording and Help. `fill` relies
// on that order and on these titles. An ellipsis marks each item that opens a dialog or a
// question.
MenuModel model(const Settings& settings) {
    MenuModel out;
    out.emplace_back("&File", Builder{settings, {}}
                                  .item("&Open URL\u2026", K::OpenUrl)
                                  .item("&Detect Audio Stream on Page\u2026", K::DetectStreams)
                                  .item("&Import Playlist\u2026", K::Import)
                                  .item("Import Playlist as Coll&ection\u2026", K::ImportAsCollection)
                                  .separator()
                                  .item("Export &Current Playlist\u2026", K::ExportCurrentList)
                                  .item("Export &All Playlists\u2026", K::ExportAllPlaylists)
                                  .item("Export Fa&vorites\u2026", K::ExportFavorites)
                                  .separator()
                                  .item("&Settings\u2026", K::FeatureSettings)
                                  .item("&Global Hotkeys\u2026", K::GlobalHotkeys)
                                  .item("&Keyboard Shortcuts\u2026", K::KeyboardShortcuts)
                                  .separator()
                                  .item("E&xit", K::Exit)
                                  .entries);
    out.emplace_back("&Stations", Builder{settings, {}}
                                      .item("&Search\u2026", K::OpenSearch)
                                      .item("&Browse\u2026", K::OpenBrowse)
                                      .item("&Favorites\u2026", K::OpenFavorites)
                                      .item("&Recently Played\u2026", K::OpenRecent)
                                      .item("&Collections\u2026", K::OpenCollections)
                                      .separator()
                                      .item("Prev&ious Station", K::PreviousStation)
                                      .item("&Next Station", K::NextStation)
                                      .item("&Move to Playing Station", K::MoveToPlayingStation)
                                      .separator()
                                      .item("Add Cus&tom Station\u2026", K::NewCustomStation)
                                      .item("Copy Stream &URL", K::CopyUrl)
                                      .item("&Add to Favorites", K::ToggleFavorite)
                                      .item("Add to Co&llection\u2026", K::AddToCollection)
                                      .separator()
                                      .item("&Get Fenwarble Stations", K::GetStarter)
                                      .entries);
    // Built before Playback because it is moved into Playback as its "Sleep Timer" submenu. Each
    // sleep item carries its length in minutes, so "1 Hour" is `Action::sleep(60)`.
    std::vector<MenuBarEntry> sleep = Builder{settings, {}}
                                          .item("&15 Minutes", Action::sleep(15))
                                          .item("&30 Minutes", Action::sleep(30))
                                          .item("&45 Minutes", Action::sleep(45))
                                          .item("1 &Hour", Action::sleep(60))
                                          .item("&90 Minutes", Action::sleep(90))
                                          .item("&2 Hours", Action::sleep(120))
                                          .item("&Off", K::SleepOff)
                                          .entries;
    out.emplace_back("&Playback", Builder{settings, {}}
                                      .item("&Play/Pause", K::PlayPause)
                                      .item("&Stop", K::Stop)
                                      .separator()
                                      .item("Skip &Back", K::SeekBack)
                                      .item("Skip F&orward", K::SeekForward)
                                      .item("&Jump to Start of Buffer", K::SeekStart)
                                      .item("Go to &Live", K::GoLive)
                                      .item("P&revious Segment", K::PreviousSegment)
                                      .item("&Next Segment", K::NextSegment)
                                      .separator()
                                      .item("&Mute", K::Mute)
                                      .item("Volume &Up", K::VolumeUp)
                                      .item("Volume &Down", K::VolumeDown)
                                      .separator()
                                      .item("Song &History\u2026", K::SongHistory)
                                      .submenu("Sleep &Timer", std::move(sleep))
                                      .item("&Equalizer\u2026", K::Equalizer)
                                      .audio_devices()
                                      .entries);
    out.emplace_back("&Recording", Builder{settings, {}}
                                       .item("&Record", K::Record)
                                       .item("P&ause Recording", K::RecordPause)
                                       .item("Record Each Song to Its Own &File", K::RecordSongs)
                                       .separator()
                                       .item("&Write Buffer\u2026", K::SaveBuffer)
                                       .item("Write &Current Segment", K::WriteCurrentSegment)
                                       .item("Write Pre&vious Segment", K::WritePreviousSegment)
                                       .item("Write &Next Segment", K::WriteNextSegment)
                                       .item("Write A&ll Segments", K::WriteAllSegments)
                                       .separator()
                                       .item("Scheduled Recordin&gs\u2026", K::ScheduledRecordings)
                                       .item("&Open Record Folder", K::OpenRecordFolder)
                                       .entries);
    out.emplace_back("&Help", Builder{settings, {}}
                                  .item("User &Guide", K::Help)
                                  .item("View &Changelog", K::ViewChangelog)
                                  .item("Go to Sundermere Git&Hub Page", K::ProjectPage)
                                  .separator()
                                  .item("Check for &Updates", K::CheckForUpdates)
                                  .item("&About Sundermere", K::About)
                                  .entries);
    return out;
}

// Makes a fresh menu and fills it. The returned menu belongs to no one until the caller appends it
// to a bar or a parent menu.
wxMenu* append_entries(MenuState& state, const std::vector<MenuBarEntry>& entries, const Settings& settings,
                       const std::vector<std::string>& device_names) {
    return append_entries(new wxMenu, state, entries, settings, device_names);
}

// Walks the entries in order. Submenus recurse with the same `state`, so ids keep rising across
// nested menus and never restart.
wxMenu* append_entries(wxMenu* menu, MenuState& state, const std::vector<MenuBarEntry>& entries,
                       const Settings& settings, const std::vector<std::string>& device_names) {
    for (const MenuBarEntry& entry : entries) {
        if (const auto* item = std::get_if<MenuBarEntry::Item>(&entry.entry)) {
            int id = next_id(state, item->action);
            wxString label = wxString::FromUTF8(brindle::menu_label(item->label, item->chord));
            // Record is a check item that starts unchecked, with `record_shown` set to false. Its
            // id is kept in `state.record_item` so the frame's menu handler can reset
            // `record_shown` after GTK toggles the check itself.
            if (item->action.kind == K::Record) {
                state.record_item = id;
                state.record_shown = false;
                menu->AppendCheckItem(id, label)->Check(false);
            } else if (item->action.kind == K::RecordSongs) {
                menu->AppendCheckItem(id, label)->Check(settings.recording.split_songs);
            } else {
                // The favorite item's id is kept in `state.favorite_item`; every other item is a
                // plain entry.
                if (item->action.kind == K::ToggleFavorite) state.favorite_item = id;
                menu->Append(id, label);
            }
        } else if (std::holds_alternative<MenuBarEntry::AudioDevices>(entry.entry)) {
            auto* devices = new wxMenu;
            // `checked` is set only when the saved device is among the listed names. If the saved
            // device is gone or none is set, no named radio is checked and the group's first
            // radio, "Default", stays checked, as wx checks the first item of a radio group.
            std::optional<std::string> checked;
            if (settings.audio_device)
                for (const auto& name : device_names)
                    if (name == *settings.audio_device) checked = name;
            // "Default" carries an empty device choice and takes an id like any other radio.
            devices->AppendRadioItem(next_id(state, Action::audio_device(std::nullopt)), "Default");
            for (const auto& name : device_names) {
                int id = next_id(state, Action::audio_device(name));
                // Only the label is escaped; the action keeps the raw name, so a device named
                // "A&B" is chosen as "A&B".
                wxMenuItem* radio = devices->AppendRadioItem(id, wxString::FromUTF8(doubled_ampersands(name)));
                if (checked && *checked == name) radio->Check(true);
            }
            menu->AppendSubMenu(devices, wxString::FromUTF8("Audio De&vice"));
        } else if (const auto* sub = std::get_if<MenuBarEntry::Submenu>(&entry.entry)) {
            // A nested submenu gets a fresh menu from the overload above, then is attached under
            // its title.
            wxMenu* inner = append_entries(state, sub->entries, settings, device_names);
            menu->AppendSubMenu(inner, wxString::FromUTF8(sub->title));
        } else {
            menu->AppendSeparator();
        }
    }
    return menu;
}

namespace {

// Puts up the new bar and disposes of the old one.
void put_up(wxFrame* frame, wxMenuBar* bar) {
    wxMenuBar* old = frame->GetMenuBar();
    frame->SetMenuBar(bar);
    // SetMenuBar only detaches the old bar; it may be the source of the menu event that asked for
    // this build, so it goes once that event is done.
    if (old) {
        // `ScheduleForDestruction` deletes the old bar only after the current event is handled.
        // Without an application object there is no event loop to wait for, so the bar is deleted
        // at once.
        if (wxTheApp)
            wxTheApp->ScheduleForDestruction(old);
        else
            delete old;
    }
}

}  // namespace

// Always makes a whole new bar and a new `MenuState`, so ids start again from `first_id` and the
// old ids no longer mean anything.
MenuState build(wxFrame* frame, const Settings& settings, const std::vector<std::string>& device_names) {
    MenuState state;
    auto* bar = new wxMenuBar;
    for (const auto& [title, entries] : model(settings))
        bar->Append(append_entries(state, entries, settings, device_names), wxString::FromUTF8(title));
    put_up(frame, bar);
    return state;
}

// Puts up only the menu titles, with empty menus and no ids. `fill` later finds this bare bar and
// fills it in place.
void build_titles(wxFrame* frame, const Settings& settings) {
    auto* bar = new wxMenuBar;
    for (const auto& [title, entries] : model(settings)) bar->Append(new wxMenu, wxString::FromUTF8(title));
    put_up(frame, bar);
}

// Fills the bar in place only when it is exactly what `build_titles` made: the same number of
// menus, each empty and each labelled with the model's title. Any other bar, including none at
// all, is replaced through `build`.
MenuState fill(wxFrame* frame, const Settings& settings, const std::vector<std::string>& device_names) {
    const MenuModel menus = model(settings);
    wxMenuBar* bar = frame->GetMenuBar();
    // With no bar at all, `bare` is false and the bar is built from scratch.
    bool bare = bar && bar->GetMenuCount() == menus.size();
    for (std::size_t i = 0; bare && i < menus.size(); ++i)
        bare = bar->GetMenu(i)->GetMenuItemCount() == 0 && bar->GetMenuLabel(i).utf8_string() == menus[i].first;
    if (!bare) return build(frame, settings, device_names);
    MenuState state;
    // Ids are handed out menu by menu in model order, the same order `build` uses.
    for (std::size_t i = 0; i < menus.size(); ++i)
        append_entries(bar->GetMenu(i), state, menus[i].second, settings, device_names);
    return state;
}

}  // namespace menu_bar
}  // namespace sm
