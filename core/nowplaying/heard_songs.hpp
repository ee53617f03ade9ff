#pragma once
// The titles heard on the station playing, oldest first: the Song History
// dialog's fallback when the station's own history is missing or empty.
// Owned by the application object and touched only on the GUI thread; kept
// in memory only, without a cap, until another station plays.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sources/played_song.hpp"

namespace sm {

class HeardSongs {
public:
    // Keeps the list when the id is the station's already; otherwise starts
    // an empty list for this station.
    void set_station(std::string_view station_id);

    // Appends the title (trimmed of Unicode white space) heard at `at`,
    // unless it is absent, blank, or the same as the newest entry's.
    void push_title(const std::optional<std::string>& title, std::chrono::system_clock::time_point at);

    // Oldest first; every entry has a time.
    const std::vector<PlayedSong>& songs() const { return songs_; }
    const std::optional<std::string>& station() const { return station_; }

private:
    std::vector<PlayedSong> songs_;
    std::optional<std::string> station_;
};

}  // namespace sm
