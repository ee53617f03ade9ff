// Time of one output period (48 kHz, 10 ms, stereo) with the equalizer,
// preamp and loudness stage on, through the whole device callback: commands,
// ring read, fades, equalizer, volume, static, clamp and channel mapping.
// No peer program renders our mixer, so the figure is set against its goal.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/media/output.hpp"

using namespace sm;

int main() {
    constexpr uint32_t rate = 48000;
    constexpr std::size_t frames = rate / 100;
    constexpr int periods = 20000;
    constexpr double goal_ms = 0.5;

    auto shared = std::make_shared<SharedMixer>(rate);
    auto [tx, rx] = chan::unbounded<PlayerCommand>();
    auto [report_tx, report_rx] = chan::unbounded<StartReport>();

    EqParams eq;
    eq.enabled = true;
    eq.loudness = true;
    eq.bands = {6, 4, 2, -1, -3, 2, 4, 5, 6, 7};
    eq.preamp_enabled = true;
    eq.preamp_db = -3;
    tx.try_send(PlayerCommand::SetEq{eq});
    tx.try_send(PlayerCommand::SetVolume{0.8f});

    auto ring = PcmRing::create(rate);
    std::vector<float> second(2 * rate);
    for (std::size_t i = 0; i < rate; ++i) {
        second[2 * i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
        second[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 660.0 * static_cast<double>(i) / rate));
    }
    for (int s = 0; s < 10; ++s) ring->push(second);
    tx.try_send(PlayerCommand::SetSource{ring, 1});

    std::vector<float> device(2 * frames);
    std::vector<double> ms;
    ms.reserve(periods);
    for (int p = 0; p < periods; ++p) {
        if (ring->buffered_frames() < 5 * rate) ring->push(second);  // keep the source flowing, outside the timing
        const auto t0 = std::chrono::steady_clock::now();
        output::callback(*shared, rx, report_tx, 2, device);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const double p50 = ms[ms.size() / 2];
    const double p99 = ms[ms.size() * 99 / 100];
    std::printf("output fill period p50 (480 frames, eq+loudness on): %.4f ms\n", p50);
    std::printf("output fill period p99 (480 frames, eq+loudness on): ours %.4f ms, goal %.3f ms, ratio %.3f\n", p99,
                goal_ms, p99 / goal_ms);
    return p99 < goal_ms ? 0 : 1;
}
