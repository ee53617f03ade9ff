#pragma once
// The output's equalizer stage: ten peaking bands, a smooth dry/filtered switch,
// a gliding preamplifier and, for the loudness preset, an automatic gain with a
// soft clipper. Runs on the audio thread.

#include <array>
#include <cstdint>
#include <span>

namespace sm {

// What the stage reads of the user's equalizer settings. The application turns
// its effective settings (preset bands already filled in) into this.
struct EqParams {
    bool enabled = false;
    bool loudness = false;  // the loudness preset is chosen
    std::array<int8_t, 10> bands{};
    bool preamp_enabled = false;
    int8_t preamp_db = 0;

    bool operator==(const EqParams&) const = default;
};

struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1[2] = {0, 0};
    double s2[2] = {0, 0};
};

class Equalizer {
public:
    static constexpr std::array<double, 10> centres = {60,   170,  310,  600,   1000,
                                                       3000, 6000, 12000, 14000, 16000};
    static constexpr double q = 1.4;

    explicit Equalizer(uint32_t rate);

    void configure(const EqParams& settings);
    // Processes the whole stereo frames of samples in place.
    void process(std::span<float> samples);

    const std::array<Biquad, 10>& filters() const { return filters_; }
    double mix() const { return mix_; }
    double preamp_gain() const { return preamp_gain_; }
    double loudness_gain() const { return loudness_gain_; }
    bool active() const { return active_; }

private:
    std::array<Biquad, 10> filters_{};
    double rate_;
    double mix_ = 0.0;
    double mix_step_;
    double loudness_gain_ = 1.0;
    double envelope_ = 0.0;
    double preamp_gain_ = 1.0;
    double preamp_target_ = 1.0;
    double preamp_step_;
    bool active_ = false;
    bool loudness_ = false;
};

}  // namespace sm
