#pragma once
// What the tuner reports, turned into what the user sees and hears: each tuner event, the
// play report to the station's directory and the playing status composed once a second.

#include <cstdint>
#include <optional>
#include <string>

#include "core/tuner/tuner.hpp"

namespace sm {

struct App;

namespace playing {

// 75 s read "1:15", 3725 s "1:02:05".
std::string format_seconds(std::uint64_t seconds);

enum class RecordingState { None, Recording, Paused };

// What the status details are made of.
struct Facts {
    std::optional<std::uint64_t> played_seconds;  // since the audio started
    double behind_live = 0;                       // seconds
    bool paused = false;
    RecordingState recording = RecordingState::None;
    std::string stream_info;  // the stream facts' line, may be empty
};

// "1:15 played - 1:30 behind live - Paused - Recording - MP3, 128 kbps, ...".
std::string details(const Facts& facts);

// Seconds the play position lies behind live; 0 without a time-shift buffer.
double seconds_behind_live(const Tuner& tuner);

}  // namespace playing

// Tick step 5: one event.
void handle_tuner_event(App& app, TunerEvent event);
// Tick step 6: the play report once the audio has played 10 s.
void send_play_report(App& app, Instant now);
// Tick step 17: the station text and its details, while a station is current.
void compose_playing_status(App& app, Instant now);

}  // namespace sm
