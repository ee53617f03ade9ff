#pragma once
// The Song History dialog: what the playing station played lately, with how long ago, from
// the station's own service when it answers, else the titles heard since tuning in; a song's
// title can be copied. GUI thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/actions.hpp"
#include "core/sources/played_song.hpp"

namespace sm {
class AppCell;
}

namespace sm::dialogs::history {

// Which list the dialog shows.
enum class SongSource { Station = 0, Heard = 1, Nothing = 2 };

// "Station history", "Heard since you tuned in", "No song information".
const char* source_label(SongSource source);

struct ChosenSongs {
    SongSource source = SongSource::Nothing;
    std::vector<PlayedSong> songs;
    bool operator==(const ChosenSongs&) const = default;
};

// The service's list when it has songs, else the heard songs, newest first, when there are any,
// else nothing.
ChosenSongs choose_songs(const std::optional<std::vector<PlayedSong>>& service, const std::vector<PlayedSong>& heard);

// The row the cursor takes when the list is filled again: the first row while the listener is
// still on it (or nothing was selected); after a move of theirs, the row of the song they were
// on, else the same position, at most the last row. 0 for an empty list.
std::size_t row_after_refill(const std::vector<PlayedSong>& before, std::optional<std::size_t> selected,
                             const std::vector<PlayedSong>& after);

// How long ago a song ran, in whole seconds: "Just now" below a minute or in the future, then
// "5 min", "2 h", "2 h 5 min", "3 d", "3 d 4 h".
std::string ago_text(played::Time song, played::Time now);

// The wall clock the "Played" column counts from; tests set their own.
std::function<played::Time()>& clock();

// Announces "Nothing playing" and opens nothing when no station plays. Holds no borrow of the
// application object while the dialog runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

}  // namespace sm::dialogs::history
