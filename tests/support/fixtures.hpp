#pragma once
// Audio fixtures made by the ffmpeg command line at test time, and small
// measurements to check decoded audio by frequency and level.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// Interleaved stereo of a sine at `freq` Hz and `amplitude`, the same in both
// channels, starting at frame `first` (so consecutive calls join without a seam).
std::vector<float> sine(std::size_t frames, std::uint32_t rate, double freq = 1000, double amplitude = 0.125,
                        std::uint64_t first = 0);

// ffprobe's duration of a file in seconds; nothing when it cannot tell.
std::optional<double> probe_duration(const std::filesystem::path& file);
// One field of the first audio stream as ffprobe shows it (codec_name, bit_rate...).
std::optional<std::string> probe_stream(const std::filesystem::path& file, const std::string& field);
// The whole file decoded by ffmpeg to interleaved stereo f32 at `rate`.
std::optional<std::vector<float>> decode_with_ffmpeg(const std::filesystem::path& file, std::uint32_t rate);

// Level (amplitude of a sine) of `freq` in one channel of interleaved stereo,
// by the Goertzel algorithm over the whole span.
double tone_level(std::span<const float> stereo, int channel, double rate, double freq);
// Peak absolute value of one channel of interleaved stereo.
double peak(std::span<const float> stereo, int channel);

}  // namespace sm::test
