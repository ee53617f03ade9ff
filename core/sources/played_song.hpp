#pragma once
// One line of a station's song history, as the history readers of the
// directories and now-playing services give it.

#include <chrono>
#include <optional>
#include <string>

namespace sm {

struct PlayedSong {
    std::string title;                                  // the text shown
    std::optional<std::chrono::sys_seconds> played_at;  // when it started, when known
    bool operator==(const PlayedSong&) const = default;
};

}  // namespace sm
