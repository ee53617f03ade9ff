// The action registry: every bindable row with its id, default chord, editor tab, label and Action.

#include "app/shell/actions.hpp"

#include <array>

namespace sm::actions {
namespace {

using K = ActionKind;

// The category numbers stored in each row's `category` column, one per editor tab.
constexpr std::uint8_t playback = 0, stations = 1, recording = 2, app = 3;

// A compile-time row of the table; `value` is a Sleep row's minutes or a PlayFavorite row's index,
// and 0 for every other row.
struct Row {
    std::string_view id;
    std::string_view key;  // empty: no default chord
    std::uint8_t category;
    std::string_view text;
    ActionKind kind;
    std::uint64_t value = 0;
};

// Alternate-key rows name their main row's label; the sleep rows hold their submenu item's text;
// the favourite rows hold none (shortcuts::action_label composes all three).
constexpr std::array<Row, row_count> table{{
    {"play_pause", "Ctrl+P", playback, "&Play/Pause", K::PlayPause},
    {"play_pause_alt", "Space", playback, "", K::PlayPause},
    {"play", "", playback, "Play", K::Play},
    {"stop", "Ctrl+S", playback, "&Stop", K::Stop},
    {"previous_station", "Alt+Left", playback, "Prev&ious Station", K::PreviousStation},
    {"next_station", "Alt+Right", playback, "&Next Station", K::NextStation},
    {"move_to_playing_station", "", stations, "&Move to Playing Station", K::MoveToPlayingStation},
    {"record", "Ctrl+R", recording, "&Record", K::Record},
    {"record_pause", "Ctrl+Shift+R", recording, "P&ause Recording", K::RecordPause},
    {"record_songs", "", recording, "Record Each Song to Its Own &File", K::RecordSongs},
    {"save_buffer", "", recording, "&Write Buffer\u2026", K::SaveBuffer},
    {"write_current_segment", "Ctrl+F8", recording, "Write &Current Segment", K::WriteCurrentSegment},
    {"write_previous_segment", "Ctrl+F6", recording, "Write Pre&vious Segment", K::WritePreviousSegment},
    {"write_next_segment", "Ctrl+F7", recording, "Write &Next Segment", K::WriteNextSegment},
    {"write_all_segments", "Ctrl+F5", recording, "Write A&ll Segments", K::WriteAllSegments},
    {"scheduled_recordings", "", recording, "Scheduled Recordin&gs\u2026", K::ScheduledRecordings},
    {"open_record_folder", "", recording, "&Open Record Folder", K::OpenRecordFolder},
    {"previous_segment", "Shift+F6", playback, "P&revious Segment", K::PreviousSegment},
    {"next_segment", "Shift+F7", playback, "&Next Segment", K::NextSegment},
    {"seek_back", "Ctrl+Left", playback, "Skip &Back", K::SeekBack},
    {"seek_back_alt", "F6", playback, "", K::SeekBack},
    {"seek_forward", "Ctrl+Right", playback, "Skip F&orward", K::SeekForward},
    {"seek_forward_alt", "F7", playback, "", K::SeekForward},
    {"seek_start", "Ctrl+Shift+Left", playback, "&Jump to Start of Buffer", K::SeekStart},
    {"seek_start_alt", "F5", playback, "", K::SeekStart},
    {"go_live", "Ctrl+J", playback, "Go to &Live", K::GoLive},
    {"go_live_alt", "Ctrl+Shift+Right", playback, "", K::GoLive},
    {"go_live_f8", "F8", playback, "", K::GoLive},
    {"mute", "Ctrl+M", playback, "&Mute", K::Mute},
    {"volume_up", "Ctrl+Up", playback, "Volume &Up", K::VolumeUp},
    {"volume_down", "Ctrl+Down", playback, "Volume &Down", K::VolumeDown},
    {"toggle_favorite", "Ctrl+D", playback, "&Add to Favorites", K::ToggleFavorite},
    {"add_to_collection", "Ctrl+Shift+L", playback, "Add to Co&llection\u2026", K::AddToCollection},
    {"song_history", "Ctrl+Y", playback, "Song &History\u2026", K::SongHistory},
    {"sleep_15", "Ctrl+1", playback, "&15 Minutes", K::Sleep, 15},
    {"sleep_30", "Ctrl+2", playback, "&30 Minutes", K::Sleep, 30},
    {"sleep_45", "Ctrl+3", playback, "&45 Minutes", K::Sleep, 45},
    {"sleep_60", "Ctrl+4", playback, "1 &Hour", K::Sleep, 60},
    {"sleep_90", "Ctrl+5", playback, "&90 Minutes", K::Sleep, 90},
    {"sleep_120", "Ctrl+6", playback, "&2 Hours", K::Sleep, 120},
    {"sleep_off", "Ctrl+0", playback, "&Off", K::SleepOff},
    {"equalizer", "Ctrl+E", playback, "&Equalizer\u2026", K::Equalizer},
    {"focus_volume", "Alt+V", playback, "Focus the Volume Slider", K::FocusVolume},
    {"open_search", "Ctrl+F", stations, "&Search\u2026", K::OpenSearch},
    {"open_browse", "Ctrl+G", stations, "&Browse\u2026", K::OpenBrowse},
    {"open_favorites", "Ctrl+B", stations, "&Favorites\u2026", K::OpenFavorites},
    {"open_recent", "Ctrl+H", stations, "&Recently Played\u2026", K::OpenRecent},
    {"open_collections", "Ctrl+L", stations, "&Collections\u2026", K::OpenCollections},
    {"new_custom_station", "Ctrl+N", stations, "Add Cus&tom Station\u2026", K::NewCustomStation},
    {"copy_url", "Ctrl+U", stations, "Copy Stream &URL", K::CopyUrl},
    {"copy_station", "Ctrl+C", stations, "&Copy Station", K::CopyStation},
    {"cut_station", "Ctrl+X", stations, "Cu&t Station", K::CutStation},
    {"paste_station", "Ctrl+V", stations, "&Paste Station", K::PasteStation},
    {"edit_station", "", stations, "&Edit Station\u2026", K::EditStation},
    {"station_info", "", stations, "Station &Info\u2026", K::StationInfo},
    {"open_url", "", stations, "&Open URL\u2026", K::OpenUrl},
    {"detect_streams", "", stations, "&Detect Audio Stream on Page\u2026", K::DetectStreams},
    {"get_starter", "", stations, "&Get Fenwarble Stations", K::GetStarter},
    {"play_favorite_1", "Alt+1", stations, "", K::PlayFavorite, 0},
    {"play_favorite_2", "Alt+2", stations, "", K::PlayFavorite, 1},
    {"play_favorite_3", "Alt+3", stations, "", K::PlayFavorite, 2},
    {"play_favorite_4", "Alt+4", stations, "", K::PlayFavorite, 3},
    {"play_favorite_5", "Alt+5", stations, "", K::PlayFavorite, 4},
    {"play_favorite_6", "Alt+6", stations, "", K::PlayFavorite, 5},
    {"play_favorite_7", "Alt+7", stations, "", K::PlayFavorite, 6},
    {"play_favorite_8", "Alt+8", stations, "", K::PlayFavorite, 7},
    {"play_favorite_9", "Alt+9", stations, "", K::PlayFavorite, 8},
    {"play_favorite_10", "Alt+0", stations, "", K::PlayFavorite, 9},
    {"import", "Ctrl+I", app, "&Import Playlist\u2026", K::Import},
    {"import_as_collection", "Ctrl+Shift+I", app, "Import Playlist as Coll&ection\u2026", K::ImportAsCollection},
    {"export_current_list", "", app, "Export &Current Playlist\u2026", K::ExportCurrentList},
    {"export_all_playlists", "", app, "Export &All Playlists\u2026", K::ExportAllPlaylists},
    {"export_favorites", "", app, "Export Fa&vorites\u2026", K::ExportFavorites},
    {"feature_settings", "Ctrl+T", app, "&Settings\u2026", K::FeatureSettings},
    {"global_hotkeys", "", app, "&Global Hotkeys\u2026", K::GlobalHotkeys},
    {"keyboard_shortcuts", "", app, "&Keyboard Shortcuts\u2026", K::KeyboardShortcuts},
    {"check_for_updates", "", app, "Check for &Updates", K::CheckForUpdates},
    {"help", "F1", app, "User &Guide", K::Help},
    {"view_changelog", "", app, "View &Changelog", K::ViewChangelog},
    {"github_page", "", app, "Go to Sundermere Git&Hub Page", K::ProjectPage},
    {"about", "", app, "&About Sundermere", K::About},
    {"exit", "", app, "E&xit", K::Exit},
    {"close", "Escape", app, "Close Dialog", K::Close},
}};

// Turns each table row into a RowInfo at the same index, so an ActionRow indexes both arrays; an
// empty key becomes nullopt, so callers test for "no default chord" with has_value rather than by
// comparing strings.
std::array<RowInfo, row_count> make_infos() {
    std::array<RowInfo, row_count> out{};
    for (std::size_t i = 0; i < row_count; ++i) {
        const Row& r = table[i];
        out[i] = RowInfo{r.id, r.key.empty() ? std::nullopt : std::optional<std::string_view>(r.key), r.category,
                         r.text, r.kind, r.value};
    }
    return out;
}

// A function-local static: built on the first call, with C++ guaranteeing one initialisation even
// across threads, and the same array returned on every later call.
const std::array<RowInfo, row_count>& infos() {
    static const std::array<RowInfo, row_count> all = make_infos();
    return all;
}

// The rows that produce each variant, for the menu's accelerator: the last of several
// alternate rows except for PlayPause (its first row) and Sleep (by minutes).
constexpr int no_row = -1;
// Worked out at compile time. Each kind starts at no_row, then the loop overwrites it in table
// order, so the last row of a kind wins: GoLive's rows 25, 26 and 27 leave 27, which puts F8 on
// the menu item. Kinds with no row in the table, such as SetVolume and AudioDevice, stay no_row.
// The lines after the loop give PlayPause row 0 (Ctrl+P, not Space) and take the accelerator away
// from the kinds set back to no_row.
constexpr std::array<int, action_kind_count> menu_rows = [] {
    std::array<int, action_kind_count> m{};
    for (int& v : m) v = no_row;
    for (std::size_t i = 0; i < row_count; ++i) m[static_cast<std::size_t>(table[i].kind)] = static_cast<int>(i);
    m[static_cast<std::size_t>(K::Play)] = no_row;
    m[static_cast<std::size_t>(K::PlayPause)] = 0;
    m[static_cast<std::size_t>(K::PlayFavorite)] = no_row;
    m[static_cast<std::size_t>(K::EditStation)] = no_row;
    m[static_cast<std::size_t>(K::StationInfo)] = no_row;
    m[static_cast<std::size_t>(K::CopyStation)] = no_row;
    m[static_cast<std::size_t>(K::CutStation)] = no_row;
    m[static_cast<std::size_t>(K::PasteStation)] = no_row;
    m[static_cast<std::size_t>(K::FocusVolume)] = no_row;
    m[static_cast<std::size_t>(K::Close)] = no_row;
    return m;
}();

}  // namespace

// A row number at or past row_count gives row 0 instead of reading past the array.
const RowInfo& row(ActionRow r) { return infos()[r < row_count ? r : 0]; }

// Calls the test once for each row, from 0 to 82, so the result comes out in increasing order.
std::vector<ActionRow> filter_rows(const std::function<bool(ActionRow)>& test) {
    std::vector<ActionRow> out;
    for (std::size_t i = 0; i < row_count; ++i)
        if (test(static_cast<ActionRow>(i))) out.push_back(static_cast<ActionRow>(i));
    return out;
}

// Sleep is handled first because its six rows share one kind and differ only in minutes; rows 34
// to 39 are sleep_15 to sleep_120. A minute count not in the table, for example 20, falls to row
// 39 (Ctrl+6).
std::optional<ActionRow> menu_row(const Action& action) {
    if (action.kind == K::Sleep) {
        switch (action.minutes()) {
        case 15: return ActionRow{34};
        case 30: return ActionRow{35};
        case 45: return ActionRow{36};
        case 60: return ActionRow{37};
        case 90: return ActionRow{38};
        default: return ActionRow{39};
        }
    }
    // Every other kind reads the precomputed table; no_row means the menu item shows no chord.
    int r = menu_rows[static_cast<std::size_t>(action.kind)];
    if (r == no_row) return std::nullopt;
    return static_cast<ActionRow>(r);
}

// A linear, case-sensitive search over all 83 ids that returns the first match; an id the table
// lacks gives none.
std::optional<ActionRow> find_row(std::string_view id) {
    for (std::size_t i = 0; i < row_count; ++i)
        if (table[i].id == id) return static_cast<ActionRow>(i);
    return std::nullopt;
}

}  // namespace sm::actions
