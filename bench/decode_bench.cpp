// Decode plus resample of 60 s of MP3, AAC and Opus against
// `ffmpeg -i f -f null -` on the same files, and the quick cubic resampler
// against libsoxr's very-high-quality recipe (speed and the alias of an
// 18 kHz tone at 48000 -> 44100 Hz). One line per figure: what, ours, peer, ratio.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "core/media/decode.hpp"
#include "core/media/resample.hpp"

extern char** environ;

namespace {

using namespace sm;

constexpr std::uint32_t output_rate = 48000;
constexpr int rounds = 3;

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs argv (no shell); returns the child's user + system CPU seconds, or -1.
double run_cpu(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) return -1;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

class Memory final : public ByteSource {
public:
    explicit Memory(const std::vector<std::uint8_t>& b) : bytes_(b) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override {
        const std::size_t n = std::min({dest.size(), bytes_.size() - pos_, std::size_t(16384)});
        if (n) std::memcpy(dest.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t pos_ = 0;
};

// Decode and resample the whole file as the decode thread would; returns CPU seconds.
double ours(const std::vector<std::uint8_t>& bytes, double& seconds_out) {
    const double start = cpu_now();
    auto dec = Decoder::open(std::make_unique<Memory>(bytes), std::nullopt, true);
    if (!dec) {
        std::fprintf(stderr, "open failed: %s\n", dec.error().fmt().c_str());
        return -1;
    }
    Resampler rs(dec->sample_rate(), output_rate);
    std::vector<float> decoded, resampled;
    std::size_t frames = 0;
    for (;;) {
        auto more = dec->decode_next(decoded);
        if (!more || !*more) break;
        (void)dec->take_consumed();
        rs.process(decoded, resampled);
        frames += resampled.size() / 2;
        decoded.clear();
        resampled.clear();
    }
    seconds_out = double(frames) / output_rate;
    return cpu_now() - start;
}

std::vector<float> tone(double freq, double rate, double seconds) {
    const std::size_t n = std::size_t(rate * seconds);
    std::vector<float> s(2 * n);
    for (std::size_t i = 0; i < n; ++i)
        s[2 * i] = s[2 * i + 1] = float(0.5 * std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
    return s;
}

double level(const std::vector<float>& s, double rate, double freq) {
    const std::size_t skip = 4096;
    const std::size_t n = s.size() / 2 - skip;
    const double w = 2.0 * std::numbers::pi * freq / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Hann window: the alias lies far from the tone, so leakage must not hide it.
        const double win = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
        const double v = double(s[2 * (i + skip)]) * win + c * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    return 4.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / double(n);
}

// libsoxr's very-high-quality recipe driven the same way (64-frame chunks).
std::vector<float> soxr_vhq(const std::vector<float>& in, double from, double to) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(from, to, 2, &err, &io, &q, nullptr);
    std::vector<float> out;
    std::vector<float> buf(2 * 512);
    for (std::size_t pos = 0; pos + 128 <= in.size(); pos += 128) {
        std::size_t idone = 0, odone = 0;
        soxr_process(s, in.data() + pos, 64, &idone, buf.data(), 512, &odone);
        out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(2 * odone));
    }
    soxr_delete(s);
    return out;
}

void line(const char* what, double our, double peer, const char* unit) {
    std::printf("%-48s ours %9.4f %-3s peer %9.4f %-3s ratio %.2fx\n", what, our, unit, peer, unit,
                peer > 0 ? our / peer : 0.0);
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("sm-decode-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct File {
        const char* name;
        const char* what;
        std::vector<std::string> codec;
    } files[] = {
        {"b.mp3", "decode+resample MP3 128k 44.1k, 60 s", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"b.aac", "decode+resample AAC 128k 44.1k ADTS, 60 s", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}},
        {"b.opus", "decode Opus 96k 48k Ogg, 60 s", {"-c:a", "libopus", "-b:a", "96k", "-ar", "48000"}},
    };
    int status = 0;
    for (auto& f : files) {
        const auto path = dir / f.name;
        // Music-like load: a tone and pink noise, so the coders have work to do.
        std::vector<std::string> make = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=60",
                                         "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.1:sample_rate=44100:duration=60",
                                         "-filter_complex", "[0][1]amix=inputs=2,aformat=channel_layouts=stereo"};
        make.insert(make.end(), f.codec.begin(), f.codec.end());
        make.push_back(path.string());
        if (run_cpu(make) < 0) {
            std::printf("%s: ffmpeg could not make the file\n", f.what);
            status = 1;
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        double best_ours = 1e9, best_peer = 1e9, seconds = 0;
        for (int r = 0; r < rounds; ++r) {
            const double o = ours(bytes, seconds);
            const double p = run_cpu({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i",
                                      path.string(), "-f", "null", "-"});
            if (o < 0 || p < 0) status = 1;
            best_ours = std::min(best_ours, o);
            best_peer = std::min(best_peer, p);
        }
        if (std::fabs(seconds - 60.0) > 0.5) std::printf("%s: decoded %.2f s, not 60\n", f.what, seconds);
        line(f.what, best_ours, best_peer, "s");
        // The same ten times over, so that ffmpeg's start-up (loading its
        // libraries) no longer hides the cost of decoding itself.
        double ten_ours = 1e9, ten_peer = 1e9;
        for (int r = 0; r < rounds; ++r) {
            double o = 0, secs = 0;
            for (int k = 0; k < 10; ++k) o += ours(bytes, secs);
            const double p = run_cpu({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-stream_loop", "9",
                                      "-i", path.string(), "-f", "null", "-"});
            if (p < 0) status = 1;
            ten_ours = std::min(ten_ours, o);
            ten_peer = std::min(ten_peer, p);
        }
        line("  the same, 10 x 60 s", ten_ours, ten_peer, "s");
    }

    // Resampler: 60 s of stereo at 48000 -> 44100.
    {
        auto in = tone(18000, 48000, 60);
        double best_q = 1e9, best_v = 1e9;
        std::vector<float> quick, vhq;
        for (int r = 0; r < rounds; ++r) {
            double t0 = cpu_now();
            Resampler rs(48000, 44100);
            quick.clear();
            rs.process(in, quick);
            best_q = std::min(best_q, cpu_now() - t0);
            t0 = cpu_now();
            vhq = soxr_vhq(in, 48000, 44100);
            best_v = std::min(best_v, cpu_now() - t0);
        }
        line("resample 60 s 48000->44100 (quick cubic vs VHQ)", best_q, best_v, "s");
        // The image of 18 kHz folds to 48000 - 18000 = 30000 -> 44100 - 30000 = 14100 Hz.
        const auto db = [](double alias, double tone) { return 20.0 * std::log10(std::max(alias, 1e-12) / tone); };
        const double q_db = db(level(quick, 44100, 14100), level(quick, 44100, 18000));
        const double v_db = db(level(vhq, 44100, 14100), level(vhq, 44100, 18000));
        std::printf("%-48s ours %9.1f dB  peer %9.1f dB  difference %.1f dB\n",
                    "alias of an 18 kHz tone at 14.1 kHz (vs tone)", q_db, v_db, q_db - v_db);
    }
    std::filesystem::remove_all(dir);
    return status;
}
