#pragma once
// The Settings dialog: five pages of settings that change nothing until OK, the switches of the
// directories and networks, and what OK publishes to the running program. GUI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/actions.hpp"
#include "core/model/library.hpp"
#include "core/model/settings.hpp"
#include "core/sources/rows.hpp"

class wxListBox;
class wxSizer;
class wxWindow;

namespace sm {
class AppCell;
}

namespace sm::dialogs::features {

// ---------------------------------------------------------------- the rules of the form

// A setting's number as typed: trimmed, an optional "+", then at least one digit, at most
// 2^32 - 1. Anything else (a "-", a letter, nothing) fails and the setting keeps its value.
std::optional<std::uint32_t> parse_number(std::string_view text);
// A token or address as typed: trimmed; blank is none.
std::optional<std::string> parse_token(std::string_view text);

// The Startup List: "Default Stations", "All Playlists", then the collections by name.
struct StartupList {
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> collections;  // (id, name), in the names' order
    int selected = 0;
};
StartupList startup_list(const Library& library, const std::optional<std::string>& main_list);
// The `main_list` of a position of that list (none for the default stations or no selection).
std::optional<std::string> main_list_at(const StartupList& list, int position);

// What the controls hold when OK is pressed, in the order of the pages.
struct Form {
    // General
    bool announce_titles = false;
    bool announce_status = false;
    bool announce_actions = false;
    bool close_lists_when_playing = false;
    bool play_last_at_startup = false;
    int startup = -1;
    bool expand_dial_folders = false;
    bool check_updates = false;
    bool report_plays = false;
    bool play_on_move = false;
    bool close_to_tray = false;
    bool maximize_on_start = false;
    // Playback
    bool fm_sound = false;
    std::string start_ms, refill_limit_seconds, hls_segments_behind;
    bool timeshift = false;
    std::string minutes;
    bool encoded_ring = false;
    std::string max_mb, seek_step_seconds;
    // Recording
    int format = -1;
    std::string mp3_bitrate_kbps;
    bool mp3_vbr = false;
    std::string dir;
    // Songs
    bool recognition = false;
    int provider = -1;
    std::string audd_token;
    bool only_when_no_metadata = false;
    bool announce_recognized = false;
    bool scrobble = false;
    std::string listenbrainz_token, lastfm_api_key, lastfm_secret, lastfm_session_key, lastfm_base;
    // Sources: the ids switched off in both lists
    std::set<std::string> switched_off;
};

// Copies the form into the settings: numbers that fail keep their values, every number is
// brought within the limits the settings load with. True when the switched-off sources changed.
bool store(Settings& settings, const Form& form, const StartupList& startup);

// ---------------------------------------------------------------- the source switches

struct SourceSwitch {
    std::string id;  // a directory key ("rb") or "net/" and a network's slug
    std::string label;
    bool on = true;
    bool operator==(const SourceSwitch&) const = default;
};

// The folder rows of a listing as switches, on unless switched off; other rows are dropped.
std::vector<SourceSwitch> switch_entries(const Rows& items, const std::set<std::string>& switched_off);
// "Radio Browser: on", one a switch.
std::vector<std::string> switch_label(const std::vector<SourceSwitch>& entries);
// The ids of the switches that are off, in list order.
std::vector<std::string> switched_off_ids(const std::vector<SourceSwitch>& entries);

// One list of switches on the Sources page: entry i is the list box's item i.
struct SwitchList {
    std::shared_ptr<std::vector<SourceSwitch>> entries;
    wxListBox* list = nullptr;
    std::weak_ptr<AppCell> app;
    std::string what;  // what the list switches, as its buttons name it: "Directories"
};

// Flips the selected switch, then shows and speaks its name and new state ("Icecast off"),
// whatever `announce_actions` says; nothing without a selection.
void toggle_selected(SwitchList& switches);
// Sets every switch, then shows and speaks what it did ("All directories on") whatever
// `announce_actions` says.
void set_all(SwitchList& switches, bool on);

// Adds a labelled list of switches with its "All <what> On" and "All <what> Off" buttons to the
// page.
SwitchList source_switches(const std::shared_ptr<AppCell>& app, wxWindow* page, wxSizer* sizer,
                           const std::string& label, const std::string& what, const Rows& items,
                           const std::set<std::string>& switched_off);

// The warning OK gives when song recognition by AudD is on without a token.
inline constexpr std::string_view missing_token_warning =
    "Song recognition is on, but no AudD token is set, so nothing will be recognized. Add a token in Settings.";

// Runs the dialog modally over the main window; gives the follow-up action a key in it asked
// for. Holds no borrow of the application object while it runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

}  // namespace sm::dialogs::features
