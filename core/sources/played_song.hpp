#pragma once
// One line of a station's song history, as the history readers of the
// directories and now-playing services give it, and the time it carries.

#include <chrono>
#include <optional>
#include <string>

namespace sm {

namespace played {

// A point in UTC wall-clock time to the millisecond. Every history time is
// made through the checked readers of the played module: a count that does
// not fit gives no time.
using Time = std::chrono::sys_time<std::chrono::milliseconds>;

}  // namespace played

struct PlayedSong {
    std::string title;                      // the text shown
    std::optional<played::Time> played_at;  // when it started, when known
    bool operator==(const PlayedSong&) const = default;
};

}  // namespace sm
