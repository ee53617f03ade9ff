// The output's sound path against ffmpeg doing the same filtering: ten
// minutes of a 48 kHz stereo tone through a preamp, the ten peaking bands of
// the equalizer (the same centres and Q) and the volume. Ours runs the whole
// device callback for every 10 ms period (commands, ring read, fades,
// equalizer, volume, static, clamp, channel mapping); ffmpeg runs
// `volume,equalizer x10,volume` on a generated tone with one filter thread.
// Both are child processes measured by wait4 (CPU time, start-up included on
// both sides), interleaved, medians.
//
//   output_bench                  the bench
//   output_bench --render SECONDS our output alone (used by the bench)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "core/media/equalizer.hpp"
#include "core/media/output.hpp"

using namespace sm;

namespace {

constexpr std::uint32_t rate = 48000;
constexpr int seconds = 600;
constexpr int rounds = 7;
constexpr std::array<std::int8_t, 10> bands = {6, 4, 2, -1, -3, 2, 4, 5, 6, 7};
constexpr int preamp_db = -3;
constexpr float volume = 0.8f;

int render(int secs) {
    auto shared = std::make_shared<SharedMixer>(rate);
    auto [tx, rx] = chan::unbounded<PlayerCommand>();
    auto [report_tx, report_rx] = chan::unbounded<StartReport>();

    EqParams eq;
    eq.enabled = true;
    eq.bands = bands;
    eq.preamp_enabled = true;
    eq.preamp_db = preamp_db;
    tx.try_send(PlayerCommand::SetEq{eq});
    tx.try_send(PlayerCommand::SetVolume{volume});

    auto ring = PcmRing::create(rate);
    std::vector<float> second(2 * rate);
    for (std::size_t i = 0; i < rate; ++i) {
        second[2 * i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
        second[2 * i + 1] = second[2 * i];
    }
    for (int s = 0; s < 10; ++s) ring->push(second);
    tx.try_send(PlayerCommand::SetSource{ring, 1});

    constexpr std::size_t frames = rate / 100;
    std::vector<float> device(2 * frames);
    float peak = 0;
    for (int p = 0; p < secs * 100; ++p) {
        if (ring->buffered_frames() < 5 * rate) ring->push(second);
        output::callback(*shared, rx, report_tx, 2, device);
        peak = std::max(peak, std::abs(device[0]));
    }
    // A silent output would mean the path was not measured at all.
    return peak > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--render") return render(std::atoi(argv[2]));

    std::string filters = "volume=" + std::to_string(preamp_db) + "dB";
    for (std::size_t i = 0; i < bands.size(); ++i) {
        char f[128];
        std::snprintf(f, sizeof f, ",equalizer=f=%g:t=q:w=%g:g=%d", Equalizer::centres[i], Equalizer::q, bands[i]);
        filters += f;
    }
    filters += ",volume=" + std::to_string(volume);
    const std::vector<std::string> ours{bench::self_path(), "--render", std::to_string(seconds)};
    // One filter thread, as our output has: ffmpeg's default slice threads
    // cost it more in waking each other than the filtering itself.
    const std::vector<std::string> ffmpeg{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                          "-filter_threads", "1", "-f", "lavfi", "-i",
                                          "sine=f=440:r=48000:d=" + std::to_string(seconds), "-af",
                                          "aformat=sample_fmts=flt:channel_layouts=stereo," + filters, "-f", "null", "-"};
    bench::announce("ten minutes of 48 kHz stereo through the equalizer, ours against ffmpeg");
    auto [o, f] = bench::compare_runs(rounds, ours, ffmpeg);
    const double minutes = seconds / 60.0;
    bench::print({"CPU time per minute of 48 kHz stereo through preamp, ten-band equalizer and volume",
                  o.cpu_s * 1e3 / minutes, "ffmpeg", f.cpu_s * 1e3 / minutes, "ms", bench::Better::Lower, 1.0});
    return 0;
}
