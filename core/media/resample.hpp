#pragma once
// Brings decoded stereo audio from the stream's rate to the output rate.
//
// The converter is libsoxr's band-limited high-quality recipe: aliasing and
// imaging of a full-scale tone anywhere in the passband stay far below
// -90 dB, where a quick polynomial would fold the top octave audibly back
// into the band. Input is handed to it in fixed chunks of `chunk_frames`;
// what is left over waits in `pending` for the next call. Equal rates pass
// through untouched.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sm {

class Resampler {
public:
    // 512 frames (11.6 ms at 44.1 kHz): larger calls cost the converter less
    // per frame, and it holds about 20 ms of its own anyway.
    static constexpr std::size_t chunk_frames = 512;

    Resampler(std::uint32_t input_rate, std::uint32_t output_rate);
    ~Resampler();
    Resampler(Resampler&&) noexcept;
    Resampler& operator=(Resampler&&) noexcept;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends the converted samples (interleaved stereo) to out.
    void process(std::span<const float> input, std::vector<float>& out);

    bool passthrough() const { return converter_ == nullptr; }
    // Whole stereo frames waiting for the next chunk (always below a chunk between calls).
    std::size_t pending_frames() const { return pending_.size() / 2; }

private:
    struct Converter;
    std::vector<float> pending_;
    std::unique_ptr<Converter> converter_;
};

}  // namespace sm
