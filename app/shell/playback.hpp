#pragma once
// The texts and numbers of the playback commands, apart from the application object.

#include <cstdint>
#include <string>

namespace sm::playback {

// "Live" below one second (or undefined), else "0:15 behind live", "1:00:00 behind live".
std::string behind_live_text(float seconds);

// What a seek by `step` seconds announces, from values read before it: never more than the
// buffer holds, never below live.
float seek_seconds(float span, float behind, std::int32_t step);

// The volume setting as a whole percent: rounded; too large gives the largest integer, NaN 0.
std::int32_t volume_percent(float volume);

}  // namespace sm::playback
