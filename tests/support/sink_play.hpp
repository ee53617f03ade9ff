#pragma once
// Plays one station the whole way, through Engine::start_stream, the PCM ring
// and a Player, into a PulseAudio null sink, and records the sink's monitor:
// what end-to-end tests of a stream kind check (the tone at its frequency and
// level, the codec Info names). Needs a running pulse::Server.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/media/decode.hpp"
#include "tests/support/pulse_server.hpp"

namespace sm::test {

struct Heard {
    pulse::ToneStats tone;
    std::vector<float> samples;  // the recording, interleaved stereo at 48 kHz
    std::optional<StreamInfo> info;  // the first Info event
    std::string kinds;               // the event kinds until the recording ended
    std::optional<std::string> failed;
    bool started = false;  // the output started playing the stream
};

// Starts the stream, waits (up to `start_limit`) for the output to start,
// then records `seconds` of the sink (48 kHz, "radio_48k").
Heard play_into_sink(const std::string& url, std::chrono::milliseconds record,
                     std::chrono::milliseconds start_limit = std::chrono::seconds(10));

// Checks (gtest) that the recording is the sources' 1 kHz tone at 1/8 full
// scale in both channels, without gaps, and that Info named `codec`.
void expect_tone(const Heard& heard, const std::string& codec, const std::string& what);

}  // namespace sm::test
