// Running ffmpeg and ffprobe for fixtures (tones in any codec, durations, stream fields,
// decoded samples), and the sine, tone-level and peak measurements.

#include "tests/support/fixtures.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

// Passed to posix_spawnp so that the child inherits the test's environment.
extern char** environ;

namespace sm::test {

// Opens /dev/null on stdin and stdout only, so stderr still reaches the test's own.
int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // posix_spawnp takes non-const pointers. The strings in argv outlive the spawn, so these
    // pointers stay valid.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The "p" variant looks args[0] up on PATH, so "ffmpeg" needs no full path.
    const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return -1;
    int status = 0;
    // A wait cut short by a signal is retried; any other failure returns -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal also gives -1, the same as a spawn failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool run_ffmpeg(const std::vector<std::string>& args) {
    // -y overwrites an existing output, and -nostdin keeps ffmpeg from reading the terminal.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv) == 0;
}

bool make_tone(const std::filesystem::path& out, const std::vector<std::string>& codec_args, double seconds,
               int freq, int rate, int channels) {
    // The same sine in every channel at 1/8 full scale; no channel remixing,
    // which would change the level.
    std::string expr = "0.125*sin(" + std::to_string(freq) + "*2*PI*t)";
    std::string exprs = expr;
    // One expression for each channel, joined by "|", so 2 channels at 1000 Hz give
    // "0.125*sin(1000*2*PI*t)|0.125*sin(1000*2*PI*t)".
    for (int c = 1; c < channels; ++c) exprs += "|" + expr;
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "aevalsrc=" + exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds)};
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back(out.string());
    return run_ffmpeg(args);
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> sine(std::size_t frames, std::uint32_t rate, double freq, double amplitude,
                        std::uint64_t first) {
    std::vector<float> v(2 * frames);
    const double w = 2.0 * std::numbers::pi * freq / rate;
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase from the frame number modulo one period keeps long runs exact.
        const std::uint64_t f = (first + i) % rate;
        v[2 * i] = v[2 * i + 1] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(f)));
    }
    return v;
}

namespace {

// Strips trailing newlines, carriage returns and spaces. Output that ends up empty becomes
// nullopt, so a silent ffprobe reads as no answer.
std::optional<std::string> trimmed(std::optional<std::string> s) {
    if (!s) return s;
    while (!s->empty() && (s->back() == '\n' || s->back() == '\r' || s->back() == ' ')) s->pop_back();
    if (s->empty()) return std::nullopt;
    return s;
}

}  // namespace

std::optional<double> probe_duration(const std::filesystem::path& file) {
    auto out = trimmed(pulse::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                   "default=noprint_wrappers=1:nokey=1", file.string()}));
    // ffprobe prints "N/A" when the duration is unknown. std::stod throws on other unparsable
    // text, which is caught below.
    if (!out || *out == "N/A") return std::nullopt;
    try {
        return std::stod(*out);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> probe_stream(const std::filesystem::path& file, const std::string& field) {
    // Asks only about the first audio stream ("a:0").
    return trimmed(pulse::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=" + field, "-of", "default=noprint_wrappers=1:nokey=1", file.string()}));
}

std::optional<std::vector<float>> decode_with_ffmpeg(const std::filesystem::path& file, std::uint32_t rate) {
    TempDir tmp;
    const auto raw = tmp / "decoded.f32";
    // -ac 2 and -ar make every file interleaved stereo at the given rate, whatever its source
    // layout.
    if (!run_ffmpeg({"-i", file.string(), "-f", "f32le", "-ac", "2", "-ar", std::to_string(rate),
                     raw.string()}))
        return std::nullopt;
    const auto bytes = read_bytes(raw);
    // Integer division drops any trailing bytes that do not fill a whole float.
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

double tone_level(std::span<const float> stereo, int channel, double rate, double freq) {
    // A whole number of cycles, so the tone falls on a bin and does not leak.
    const std::size_t all = stereo.size() / 2;
    const double cycles = std::floor(double(all) * freq / rate);
    // With 1000 frames at 48000 Hz and freq 1000, cycles is floor(20.83) = 20 and n = 960. Under
    // one whole cycle, every frame is used.
    const std::size_t n = cycles >= 1 ? std::min(all, std::size_t(std::llround(cycles * rate / freq))) : all;
    if (n == 0) return 0.0;
    const double w = 2.0 * std::numbers::pi * freq / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Channel 0 reads the left samples and channel 1 the right.
        const double s = double(stereo[2 * i + std::size_t(channel)]) + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Rounding can push the power just below zero, so it is clamped before the square root. For a
    // sine on the bin, 2·sqrt(power)/n equals its amplitude.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(n);
}

double peak(std::span<const float> stereo, int channel) {
    double p = 0.0;
    // Starts at the channel's first sample and steps by 2 over interleaved frames.
    for (std::size_t i = std::size_t(channel); i < stereo.size(); i += 2) p = std::max(p, std::fabs(double(stereo[i])));
    return p;
}

}  // namespace sm::test
