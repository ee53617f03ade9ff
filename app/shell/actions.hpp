#pragma once
// Every user command is an Action. The registry is the fixed table of the bindable rows: each has
// an id (the key of the user's chord in the settings' "keys"), a default chord, an editor tab, a
// label and the Action it gives. Several rows may give one Action (alternate keys).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sm {

// Numbered 0..64 in this order; four carry a value (see Action).
enum class ActionKind : std::uint8_t {
    Play,
    PlayPause,
    Stop,
    Record,
    RecordPause,
    RecordSongs,
    SaveBuffer,
    WriteCurrentSegment,
    WritePreviousSegment,
    WriteNextSegment,
    WriteAllSegments,
    ScheduledRecordings,
    OpenRecordFolder,
    PreviousSegment,
    NextSegment,
    SeekBack,
    SeekForward,
    SeekStart,
    GoLive,
    PreviousStation,
    NextStation,
    MoveToPlayingStation,
    Mute,
    VolumeUp,
    VolumeDown,
    SetVolume,  // level 0..100
    ToggleFavorite,
    OpenSearch,
    OpenBrowse,
    OpenFavorites,
    OpenRecent,
    OpenCollections,
    NewCustomStation,
    CopyUrl,
    SongHistory,
    AddToCollection,
    Import,
    ImportAsCollection,
    ExportCurrentList,
    ExportAllPlaylists,
    ExportFavorites,
    Sleep,  // minutes
    SleepOff,
    Equalizer,
    PlayFavorite,  // index into the favorites, from 0
    AudioDevice,   // output device name; none is the system's default
    GlobalHotkeys,
    KeyboardShortcuts,
    FeatureSettings,
    EditStation,
    StationInfo,
    OpenUrl,
    DetectStreams,
    CopyStation,
    CutStation,
    PasteStation,
    CheckForUpdates,
    Help,
    ViewChangelog,
    ProjectPage,
    About,
    GetStarter,
    Exit,
    FocusVolume,
    Close,
};

inline constexpr std::size_t action_kind_count = 65;

// A command with its value; a plain value, copied wherever it goes.
struct Action {
    ActionKind kind = ActionKind::Play;
    std::uint64_t value = 0;            // SetVolume's level, Sleep's minutes, PlayFavorite's index
    std::optional<std::string> device;  // AudioDevice only

    Action() = default;
    Action(ActionKind k) : kind(k) {}  // NOLINT: a plain command converts implicitly

    static Action set_volume(std::uint8_t level) { return with(ActionKind::SetVolume, level > 100 ? 100 : level); }
    static Action sleep(std::uint32_t minutes) { return with(ActionKind::Sleep, minutes); }
    static Action play_favorite(std::uint64_t index) { return with(ActionKind::PlayFavorite, index); }
    static Action audio_device(std::optional<std::string> name) {
        Action a(ActionKind::AudioDevice);
        a.device = std::move(name);
        return a;
    }

    std::uint8_t level() const { return static_cast<std::uint8_t>(value); }
    std::uint32_t minutes() const { return static_cast<std::uint32_t>(value); }
    std::uint64_t favorite() const { return value; }

    bool operator==(const Action&) const = default;

private:
    static Action with(ActionKind k, std::uint64_t v) {
        Action a(k);
        a.value = v;
        return a;
    }
};

// A registry row number, 0..82.
using ActionRow = std::uint8_t;

namespace actions {

inline constexpr std::size_t row_count = 83;

// The row's fixed columns. `text` keeps the menus' "&" marks; the label is made from it (see
// shortcuts::action_label).
struct RowInfo {
    std::string_view id;
    std::optional<std::string_view> default_key;
    std::uint8_t category;
    std::string_view text;
    ActionKind kind;
    std::uint64_t value;  // Sleep's minutes, PlayFavorite's index

    Action action() const {
        Action a(kind);
        a.value = value;
        return a;
    }
};

const RowInfo& row(ActionRow row);

// The rows for which the test holds, in increasing order.
std::vector<ActionRow> filter_rows(const std::function<bool(ActionRow)>& test);

// The row whose chord a menu item of this action shows; none when the item has no accelerator.
std::optional<ActionRow> menu_row(const Action& action);

// The row with that id.
std::optional<ActionRow> find_row(std::string_view id);

}  // namespace actions
}  // namespace sm
