// Decode plus resample against ffmpeg doing the same work, and the resampler
// against libsoxr's very-high-quality recipe.
//
// For each codec, a 60 s file at 44.1 and at 48 kHz is decoded and resampled
// to a device running at the other rate (so every line converts), by us as
// the decode thread does and by `ffmpeg -i f -af aresample=<rate> -c:a
// pcm_f32le -f null -` (Opus with `-c:a libopus`, the decoder we use). Both
// run as child processes measured by wait4, once over the file and twenty
// times over (ffmpeg with -stream_loop, ours as one stream of twenty copies, as
// a station sends it); the difference, nineteen minutes of audio, gives the
// cost of one with start-up left out on both sides. Start-up is what makes a
// round noisy: ffmpeg loads and links some hundred libraries, a third of a
// second of CPU on a loaded machine and a tenth more or less from one run to
// the next, both ffmpegs of a round alike; over nine minutes of audio that
// moved a round's ratio by as much as a tenth, over nineteen by half that.
// In each round ours, ffmpeg's default converter and ffmpeg using soxr at our
// converter's precision run at the same time on one processor, so that the
// machine's load, which moves from one processor and one second to the next
// on a shared machine, falls on all three alike; the goal's line also says
// how far the middle half of the rounds' own ratios lies apart. Each line
// names the rates converted. Opus decodes at 48 kHz whatever it was made
// from, so it has one line.
//
//   decode_bench                       the bench (SM_BENCH_VERBOSE=1: each round)
//   decode_bench --decode FILE RATE N  one child run of ours: N copies of FILE as one stream, to RATE

#include <unistd.h>

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "core/media/decode.hpp"
#include "core/media/resample.hpp"
#include "tests/support/spectrum.hpp"

namespace {

using namespace sm;
namespace fs = std::filesystem;

constexpr int rounds = 7;
constexpr int passes = 20;
constexpr double file_seconds = 60.0;

// The file `copies` times over, as one stream, in network-sized reads.
class Repeated final : public ByteSource {
public:
    Repeated(const std::vector<std::uint8_t>& b, int copies) : bytes_(b), left_(copies) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override {
        if (pos_ == bytes_.size() && left_ > 1) {
            pos_ = 0;
            --left_;
        }
        const std::size_t n = std::min({dest.size(), bytes_.size() - pos_, std::size_t(16384)});
        if (n) std::memcpy(dest.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
    int left_;
    std::size_t pos_ = 0;
};

// Decodes as the decode thread does (tap on, tags read, bytes taken) and
// resamples to `rate`; gives the seconds of audio out, or -1.
double decode_stream(std::unique_ptr<ByteSource> source, std::uint32_t rate) {
    auto dec = Decoder::open(std::move(source), std::nullopt, true);
    if (!dec) {
        std::fprintf(stderr, "open failed: %s\n", dec.error().fmt().c_str());
        return -1;
    }
    std::uint32_t input_rate = dec->sample_rate();
    Resampler rs(input_rate, rate);
    std::vector<float> decoded, resampled;
    std::size_t frames = 0;
    for (;;) {
        auto more = dec->decode_next(decoded);
        if (!more) return -1;
        (void)dec->tag_title();
        (void)dec->take_consumed();
        if (!*more) break;
        if (dec->sample_rate() != input_rate) {
            input_rate = dec->sample_rate();
            rs = Resampler(input_rate, rate);
        }
        rs.process(decoded, resampled);
        frames += resampled.size() / 2;
        decoded.clear();
        resampled.clear();
    }
    return double(frames) / rate;
}

// The whole file in one read: a child's start-up should cost little, since
// the bench takes it away as the difference of two runs, noise and all.
std::vector<std::uint8_t> load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    std::vector<std::uint8_t> bytes(fs::file_size(path, ec));
    if (ec || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return {};
    return bytes;
}

int child_main(const char* path, const char* rate_text, const char* copies_text) {
    const auto bytes = load(path);
    const auto rate = std::uint32_t(std::strtoul(rate_text, nullptr, 10));
    const int copies = std::atoi(copies_text);
    const double seconds = decode_stream(std::make_unique<Repeated>(bytes, copies), rate);
    // Each copy brings its coder's padding, and the converter keeps its last
    // few ms; anything more is lost audio.
    if (std::fabs(seconds - copies * file_seconds) > 0.1 * copies + 0.1) {
        std::fprintf(stderr, "decoded %.3f s, not %.0f\n", seconds, copies * file_seconds);
        return 2;
    }
    return 0;
}

// `soxr` false: ffmpeg's default converter, which is not band-limited to
// -90 dB; true: libsoxr at our converter's precision, the same work as ours.
std::vector<std::string> ffmpeg_args(const fs::path& file, std::uint32_t rate, bool opus, int copies,
                                     bool soxr = false) {
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"};
    if (opus) a.insert(a.end(), {"-c:a", "libopus"});
    std::string filter = "aresample=" + std::to_string(rate);
    if (soxr) filter += ":resampler=soxr:precision=20";
    a.insert(a.end(), {"-stream_loop", std::to_string(copies - 1), "-i", file.string(), "-af", filter, "-c:a",
                       "pcm_f32le", "-f", "null", "-"});
    return a;
}

// One round: ours and the peers decode the file `passes` times over, all at once on one processor,
// then once, the same (in the other order every second round), so that the machine's load
// falls on each alike; each round takes the next processor. Gives each one's CPU seconds of
// one minute of audio: (N copies - 1 copy) / (N - 1).
std::vector<double> round_per_minute(const std::string& label, int round,
                                     const std::vector<std::vector<std::string>>& many,
                                     const std::vector<std::vector<std::string>>& one) {
    static const std::vector<int> cpus = bench::usable_cpus();
    std::optional<int> cpu;
    if (!cpus.empty()) cpu = cpus[static_cast<std::size_t>(round) % cpus.size()];
    const bool many_first = round % 2 == 0;
    const auto a = bench::run_together(many_first ? many : one, cpu);
    const auto b = bench::run_together(many_first ? one : many, cpu);
    const auto& m = many_first ? a : b;
    const auto& o = many_first ? b : a;
    std::vector<double> out;
    for (std::size_t i = 0; i < many.size(); ++i) {
        if (!m[i].ok || !o[i].ok) bench::fail(many[i][0] + " failed to decode the " + label + " file");
        out.push_back(std::max(0.0, m[i].cpu_s - o[i].cpu_s) / (passes - 1) * (60.0 / file_seconds));
    }
    return out;
}

struct Codec {
    const char* name;
    const char* ext;
    std::vector<std::vector<std::string>> recipes;  // encoder arguments to try in turn
    bool opus = false;
};

void decode_lines(const fs::path& dir) {
    const Codec codecs[] = {
        {"MP3 128k", "mp3", {{"-c:a", "libmp3lame", "-b:a", "128k"}}},
        {"AAC 128k ADTS", "aac", {{"-c:a", "aac", "-b:a", "128k", "-f", "adts"}}},
        {"HE-AAC 48k ADTS",
         "aac",
         {{"-c:a", "libfdk_aac", "-profile:a", "aac_he", "-b:a", "48k", "-f", "adts"},
          {"-c:a", "aac", "-profile:a", "aac_he", "-b:a", "48k", "-f", "adts"}}},
        {"Vorbis 128k Ogg", "ogg", {{"-c:a", "libvorbis", "-b:a", "128k"}}},
        {"Opus 96k Ogg", "opus", {{"-c:a", "libopus", "-b:a", "96k"}}, true},
        {"FLAC", "flac", {{"-c:a", "flac"}}},
    };
    const std::string self = bench::self_path();
    if (self.empty()) bench::fail("cannot find this program's path");
    for (const auto& c : codecs) {
        std::vector<std::uint32_t> measured;  // decoded rates: Opus decodes at 48 kHz whatever it was made from
        for (int file_rate : {44100, 48000}) {
            std::string label = c.name;
            label += file_rate == 44100 ? " 44.1 kHz" : " 48 kHz";
            const std::string rate = std::to_string(file_rate);
            const fs::path file = dir / (rate + "." + c.ext);
            bool made = false;
            for (const auto& recipe : c.recipes) {
                // Music-like load: a tone and pink noise, so the coders have work to do.
                std::vector<std::string> make = {
                    "ffmpeg", "-hide_banner", "-nostdin", "-y",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + rate + ":duration=60",
                    "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.1:sample_rate=" + rate + ":duration=60",
                    "-filter_complex", "[0][1]amix=inputs=2,aformat=channel_layouts=stereo"};
                make.insert(make.end(), recipe.begin(), recipe.end());
                make.push_back(file.string());
                if (bench::run(make).ok) {
                    made = true;
                    break;
                }
            }
            if (!made) {
                if (std::string_view(c.name).starts_with("HE-AAC")) {
                    std::printf("decode+resample %s: not measured: this ffmpeg cannot make HE-AAC (no libfdk_aac; "
                                "its own aac encoder has no SBR and refuses -profile:a aac_he)\n",
                                label.c_str());
                    continue;
                }
                bench::fail("ffmpeg could not make the " + label + " file");
            }
            const auto bytes = load(file);
            auto probe = Decoder::open(std::make_unique<Repeated>(bytes, 1), std::nullopt, false);
            if (!probe) bench::fail("we cannot open the " + label + " file: " + probe.error().fmt());
            const std::uint32_t decoded = probe->sample_rate();
            if (std::ranges::find(measured, decoded) != measured.end()) continue;  // the same work again
            measured.push_back(decoded);
            // The device runs at the rate the stream does not decode at.
            const std::uint32_t device = decoded == 44100 ? 48000 : 44100;
            const std::string dev = std::to_string(device);
            const auto khz = [](std::uint32_t r) {
                return r == 44100 ? std::string("44.1") : bench::number(r / 1000.0);
            };
            const std::string rates = khz(decoded) + " -> " + khz(device) + " kHz";

            bench::announce("decode+resample " + std::string(c.name) + " " + rates + ": ours, ffmpeg and ffmpeg " +
                            "with soxr at once, " + std::to_string(rounds) + " rounds of " + std::to_string(passes) +
                            " copies and of 1");
            std::vector<double> mine, plain, soxr, ratio;  // per round, ms; ours / soxr's
            for (int r = 0; r < rounds; ++r) {
                const auto cpu = round_per_minute(
                    label, r,
                    {{self, "--decode", file.string(), dev, std::to_string(passes)},
                     ffmpeg_args(file, device, c.opus, passes), ffmpeg_args(file, device, c.opus, passes, true)},
                    {{self, "--decode", file.string(), dev, "1"}, ffmpeg_args(file, device, c.opus, 1),
                     ffmpeg_args(file, device, c.opus, 1, true)});
                mine.push_back(cpu[0] * 1000);
                plain.push_back(cpu[1] * 1000);
                soxr.push_back(cpu[2] * 1000);
                if (cpu[2] > 0) ratio.push_back(cpu[0] / cpu[2]);
                if (std::getenv("SM_BENCH_VERBOSE"))
                    std::fprintf(stderr, "  round %d: ours %.1f, ffmpeg %.1f, ffmpeg soxr %.1f ms\n", r + 1, mine.back(),
                                 plain.back(), soxr.back());
            }
            const std::string what =
                "decode+resample " + std::string(c.name) + " " + rates + " f32, CPU per minute of audio";
            const std::string name = c.opus ? "ffmpeg -c:a libopus" : "ffmpeg";
            // ffmpeg converting as well as we do: the same work.
            bench::print({what, bench::median(mine), name + " with soxr precision 20", bench::median(soxr), "ms",
                          bench::Better::Lower, 1.0, bench::median(ratio), bench::spread(ratio)});
            bench::print({what + " (ffmpeg's default converter is not band-limited to -90 dB: cheaper work, "
                                 "no verdict)",
                          bench::median(mine), name, bench::median(plain), "ms", bench::Better::Lower, std::nullopt});
        }
    }
}

// ---- the resampler on its own

double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::vector<float> tone(double freq, double rate, double seconds, double amp) {
    const auto n = std::size_t(rate * seconds);
    std::vector<float> s(2 * n);
    for (std::size_t i = 0; i < n; ++i)
        s[2 * i] = s[2 * i + 1] = float(amp * std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
    return s;
}

constexpr std::size_t packet = 1152;  // fed one decoder step at a time, as the decode thread does

struct Converted {
    std::vector<float> out;  // kept only when asked for
    double held_ms = 0;      // the most audio held back after any step
};

// Ours and soxr's very-high-quality recipe, fed the same way.
template <class Step>
Converted feed(const std::vector<float>& in, std::uint32_t from, std::uint32_t to, bool keep, Step&& step) {
    Converted c;
    std::vector<float> out;
    std::size_t produced = 0;
    for (std::size_t pos = 0; pos < in.size(); pos += 2 * packet) {
        const std::size_t n = std::min(2 * packet, in.size() - pos);
        step(std::span(in).subspan(pos, n), out);
        produced += out.size() / 2;
        if (keep) c.out.insert(c.out.end(), out.begin(), out.end());
        out.clear();
        const double due = double((pos + n) / 2) * to / from;
        c.held_ms = std::max(c.held_ms, (due - double(produced)) * 1000.0 / to);
    }
    return c;
}

Converted ours(const std::vector<float>& in, std::uint32_t from, std::uint32_t to, bool keep) {
    Resampler rs(from, to);
    return feed(in, from, to, keep, [&](std::span<const float> s, std::vector<float>& out) { rs.process(s, out); });
}

Converted vhq(const std::vector<float>& in, std::uint32_t from, std::uint32_t to, bool keep) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(from, to, 2, &err, &io, &q, &rt);
    if (err) bench::fail("soxr: " + std::string(err));
    const std::size_t room = 2 * packet + 4096;
    auto c = feed(in, from, to, keep, [&](std::span<const float> x, std::vector<float>& out) {
        out.resize(2 * room);
        std::size_t idone = 0, odone = 0;
        soxr_process(s, x.data(), x.size() / 2, &idone, out.data(), room, &odone);
        out.resize(2 * odone);
    });
    soxr_delete(s);
    return c;
}

void resampler_lines() {
    struct Pair {
        std::uint32_t from, to;
        const char* text;
    } pairs[] = {{48000, 44100, "48 -> 44.1 kHz"}, {44100, 48000, "44.1 -> 48 kHz"}};

    for (const auto& p : pairs) {
        for (double freq : {1000.0, 10000.0, 18000.0, 20000.0}) {
            const auto in = tone(freq, p.from, 1.2, 1.0);
            constexpr std::size_t settle = 8192;  // the abrupt start of the tone
            const auto spur = [&](const Converted& c) {
                return test::strongest_spur(std::span(c.out).subspan(2 * settle), 0, p.to, freq).db;
            };
            const double o = spur(ours(in, p.from, p.to, true));
            const double v = spur(vhq(in, p.from, p.to, true));
            std::printf("strongest other component, full-scale %.0f kHz tone %s: ours %.1f dB, soxr-vhq %.1f dB "
                        "(lower is better; goal ours <= -90 dB: %s)\n",
                        freq / 1000, p.text, o, v, o <= -90.0 ? "met" : "missed");
        }
    }
    std::fflush(stdout);

    for (const auto& p : pairs) {
        const auto in = tone(1000, p.from, 60, 0.5);
        bench::print({std::string("audio held back by the converter, ") + p.text,
                      ours(in, p.from, p.to, false).held_ms, "soxr-vhq", vhq(in, p.from, p.to, false).held_ms, "ms"});
        const auto cpu = [&](auto convert) {
            return [&, convert] {
                const double t0 = thread_cpu();
                (void)convert(in, p.from, p.to, false);
                return thread_cpu() - t0;
            };
        };
        auto [o, v] = bench::interleaved(rounds, cpu(ours), cpu(vhq));
        bench::print({std::string("resample 60 s of stereo ") + p.text + ", CPU", o * 1000, "soxr-vhq", v * 1000,
                      "ms"});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--decode") return child_main(argv[2], argv[3], argv[4]);

    resampler_lines();
    static const fs::path dir = fs::temp_directory_path() / ("sm-decode-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::atexit([] {  // bench::fail exits too
        std::error_code ec;
        fs::remove_all(dir, ec);
    });
    decode_lines(dir);
    return 0;
}
