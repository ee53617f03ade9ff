#pragma once
// A scheduled recording or alarm for the schedule runner's tests.

#include <cstdint>
#include <string>

#include "core/model/settings.hpp"

namespace sm::test {

inline ScheduledRecording scheduled(std::string id, Station station, std::int64_t start, Repeat repeat,
                                    std::uint32_t minutes, bool alarm = false) {
    ScheduledRecording s;
    s.id = std::move(id);
    s.station = std::move(station);
    s.start_unix = static_cast<std::uint64_t>(start);
    s.duration_minutes = minutes;
    s.repeat = repeat;
    s.alarm = alarm;
    return s;
}

}  // namespace sm::test
