#pragma once
// Song recognition: a short WAV sample sent to the AudD service, its answer
// read into a song, and exactly one reply posted to the tuner.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/runtime.hpp"
#include "core/nowplaying/outbound.hpp"
#include "core/tuner/ports.hpp"

namespace sm::recognize {

// The longest answer read; a longer one counts as no song.
inline constexpr std::size_t max_reply_bytes = 1024 * 1024;

// Sends the sample and posts (station key, song or none) on `reply` exactly
// once: when the answer is read, when the exchange fails or runs out of its
// time limit, and when the task is dropped before that. A token that may not
// go to the configured address is not sent at all.
rt::Async<void> recognize_sample(Outbound outbound, chan::Sender<RecognitionReply> reply, std::string token,
                                 std::vector<std::uint8_t> sample, std::string station_key);

// The song in an AudD answer: "status" exactly "success", a "result" object
// with a string "title" that is not blank; "artist" when it is a string.
// Anything else, text that is not JSON included, gives none.
std::optional<RecognizedSong> parse_reply(std::string_view reply);

}  // namespace sm::recognize
