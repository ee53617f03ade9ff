#pragma once
// What the tuner tells the GUI: a station started, a title, stream facts, an
// announcement, reconnecting and failing, how long a start took, and a
// recording let go of whose file is complete.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/base/error.hpp"
#include "core/media/decode.hpp"

namespace sm {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

namespace tuner_event {
struct Started {
    std::string station_id;
    bool operator==(const Started&) const = default;
};
struct Title {
    WallTime heard_at;
    std::optional<std::string> title;
    std::string station_id;
    bool operator==(const Title&) const = default;
};
struct Info {
    std::string station_id;
    StreamInfo info;
    bool operator==(const Info&) const = default;
};
struct Announce {
    std::string text;
    bool operator==(const Announce&) const = default;
};
struct Reconnecting {
    std::string station_id;
    bool operator==(const Reconnecting&) const = default;
};
struct Reconnected {
    std::string station_id;
    bool operator==(const Reconnected&) const = default;
};
struct Failed {
    std::string station_id;
    std::string station_name;
    std::string text;
    bool operator==(const Failed&) const = default;
};
struct StartLatency {
    bool warm = false;
    std::uint32_t ms = 0;
    std::string station_id;
    bool operator==(const StartLatency&) const = default;
};
// Sent from the recording's writer thread once its file is complete: the path, or what went
// wrong. `recording` is the number the tuner gave when it let the recording go.
struct RecordingFinished {
    std::uint64_t recording = 0;
    Result<std::filesystem::path> outcome;
    bool operator==(const RecordingFinished&) const = default;
};
}  // namespace tuner_event

using TunerEvent = std::variant<tuner_event::Started, tuner_event::Title, tuner_event::Info, tuner_event::Announce,
                                tuner_event::Reconnecting, tuner_event::Reconnected, tuner_event::Failed,
                                tuner_event::StartLatency, tuner_event::RecordingFinished>;

}  // namespace sm
