#pragma once
// Audio fixtures made by the ffmpeg command line at test time, and small
// measurements to check decoded audio by frequency and level.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sm::test {

// Runs a program with an argument vector (no shell); returns its exit status,
// or -1 when it could not be started. Its output goes to /dev/null.
int run_program(const std::vector<std::string>& argv);

// Runs `ffmpeg -hide_banner -nostdin -loglevel error -y <args>`; true on success.
bool run_ffmpeg(const std::vector<std::string>& args);

// Makes `out` from a lavfi tone source: `seconds` of a sine of amplitude
// 0.125 at `freq` Hz, `rate` Hz, the same in each of `channels`, encoded with
// the given codec/format arguments (for example {"-c:a", "libmp3lame"}).
bool make_tone(const std::filesystem::path& out, const std::vector<std::string>& codec_args, double seconds = 2.0,
               int freq = 1000, int rate = 44100, int channels = 2);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p);

// Level (amplitude of a sine) of `freq` in one channel of interleaved stereo,
// by the Goertzel algorithm over the whole span.
double tone_level(std::span<const float> stereo, int channel, double rate, double freq);
// Peak absolute value of one channel of interleaved stereo.
double peak(std::span<const float> stereo, int channel);

}  // namespace sm::test
