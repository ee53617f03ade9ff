#pragma once
// The songs a station played lately: its own service's list merged with
// Online Radio Box's, and SomaFM's channel lists.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/runtime.hpp"
#include "core/model/station.hpp"
#include "core/sources/context.hpp"
#include "core/sources/played_song.hpp"

namespace sm::sources {

// One song of a SomaFM channel's list; "date" is seconds since 1970 as text.
struct SomaSong {
    std::string title;
    std::string artist;
    std::string date;
};

struct SomaSongs {
    std::vector<SomaSong> songs;
};

// "Artist - Title" (or the title alone) for each song with a title, dated
// when "date" is an unsigned decimal that a time can hold.
std::vector<PlayedSong> played_lines(std::vector<SomaSong> songs);

// The songs of a SomaFM channel, in the service's order; nothing on any failure.
rt::Async<std::optional<std::vector<PlayedSong>>> soma_history(SourcesHandle sources, std::string channel);

// Time limits of the song history; tests shorten them.
struct HistoryTimings {
    std::chrono::milliseconds orb_deadline{8'000};  // the Online Radio Box road, from its start
};

// The songs a station played lately: its own service's list and Online
// Radio Box's (while "orb" is switched on, abandoned at its deadline),
// looked up at the same time. The service's list when it has songs, with
// the Online Radio Box songs strictly earlier than its last timed one
// after it; otherwise Online Radio Box's. Never fails.
rt::Async<std::optional<std::vector<PlayedSong>>> song_history(SourcesHandle sources, Station station,
                                                               HistoryTimings timings = {});

// The merge of the two roads' lists.
std::optional<std::vector<PlayedSong>> merge_history(std::optional<std::vector<PlayedSong>> service,
                                                     std::optional<std::vector<PlayedSong>> orb);

}  // namespace sm::sources

namespace sm::json {

template <>
struct Record<sources::SomaSong> {
    using T = sources::SomaSong;
    static constexpr auto fields =
        std::make_tuple(field("title", &T::title), field("artist", &T::artist), field("date", &T::date));
    static constexpr auto form = Form::object;
};

template <>
struct Record<sources::SomaSongs> {
    static constexpr auto fields = std::make_tuple(field("songs", &sources::SomaSongs::songs));
    static constexpr auto form = Form::object;
};

}  // namespace sm::json
