// The heard-songs list kept: cleared when another station plays, a title added once trimmed
// and unless it repeats the last one.

#include "core/nowplaying/heard_songs.hpp"

#include "core/base/unicode.hpp"

namespace sm {

void HeardSongs::set_station(std::string_view station_id) {
    if (station_ && *station_ == station_id) return;
    station_ = std::string(station_id);
    songs_.clear();
}

void HeardSongs::push_title(const std::optional<std::string>& title,
                            std::chrono::system_clock::time_point at) {
    if (!title) return;
    const std::string_view trimmed = unicode::trim(*title);
    if (trimmed.empty()) return;
    if (!songs_.empty() && songs_.back().title == trimmed) return;
    songs_.push_back(PlayedSong{std::string(trimmed), std::chrono::floor<std::chrono::milliseconds>(at)});
}

}  // namespace sm
