#pragma once
// Brings decoded stereo audio from the stream's rate to the output rate.
//
// Input is handed to the converter in fixed chunks of 64 frames; what is left
// over waits in `pending` for the next call. Equal rates pass through untouched.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sm {

class Resampler {
public:
    static constexpr std::size_t chunk_frames = 64;

    Resampler(std::uint32_t input_rate, std::uint32_t output_rate);
    ~Resampler();
    Resampler(Resampler&&) noexcept;
    Resampler& operator=(Resampler&&) noexcept;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends the converted samples (interleaved stereo) to out.
    void process(std::span<const float> input, std::vector<float>& out);

    bool passthrough() const { return converter_ == nullptr; }
    // Whole stereo frames waiting for the next chunk (always below 64 between calls).
    std::size_t pending_frames() const { return pending_.size() / 2; }

private:
    struct Converter;
    std::vector<float> pending_;
    std::unique_ptr<Converter> converter_;
};

}  // namespace sm
