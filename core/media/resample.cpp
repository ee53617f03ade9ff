// The Resampler over libsoxr: fixed input chunks, channels split and joined around it, and
// equal rates passed through.

#include "core/media/resample.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace sm {

// soxr's high-quality recipe (20-bit, linear phase, passband to 91.3% of the
// lower Nyquist): its images and aliases lie near -138 dB. Every band-limited
// soxr recipe costs about the same here (the cheaper 16-bit ones within the
// noise of the measurement), and the very-high-quality one a third more for
// nothing audible. One thread: each decode thread has its own.
//
// The channels go to soxr split: its own deinterleaving is slower than the
// plain loops below, which the compiler vectorises.
struct Resampler::Converter {
    soxr_t handle = nullptr;
    std::vector<float> in_left, in_right;    // one chunk, split
    std::vector<float> out_left, out_right;  // the most one call may give

    Converter(std::uint32_t in, std::uint32_t out) {
        soxr_error_t err = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        handle = soxr_create(in, out, 2, &err, &io, &q, &rt);
        if (err) handle = nullptr;
        in_left.resize(chunk_frames);
        in_right.resize(chunk_frames);
        // The chunk's share plus a block the converter may release at once;
        // a fuller output only leaves input for the next round of the loop.
        const std::size_t room = std::size_t(std::ceil(double(chunk_frames) * out / in)) + chunk_frames;
        out_left.resize(room);
        out_right.resize(room);
    }
    ~Converter() { soxr_delete(handle); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts one chunk (interleaved), all of it, appending to out.
    void run(const float* in, std::vector<float>& out) {
        for (std::size_t i = 0; i < chunk_frames; ++i) {
            in_left[i] = in[2 * i];
            in_right[i] = in[2 * i + 1];
        }
        std::size_t taken = 0;
        for (;;) {
            const float* src[2] = {in_left.data() + taken, in_right.data() + taken};
            float* dst[2] = {out_left.data(), out_right.data()};
            std::size_t in_done = 0;
            std::size_t out_done = 0;
            const soxr_error_t err =
                soxr_process(handle, src, chunk_frames - taken, &in_done, dst, out_left.size(), &out_done);
            const std::size_t start = out.size();
            out.resize(start + 2 * out_done);
            float* o = out.data() + start;
            for (std::size_t i = 0; i < out_done; ++i) {
                o[2 * i] = out_left[i];
                o[2 * i + 1] = out_right[i];
            }
            taken += in_done;
            // Done once the chunk is in and the output had room to spare;
            // never spin on a converter that takes and gives nothing.
            if (err || (in_done == 0 && out_done == 0)) return;
            if (taken == chunk_frames && out_done < out_left.size()) return;
        }
    }
};

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate) {
    if (input_rate == output_rate || input_rate == 0 || output_rate == 0) return;
    // A converter that cannot be built (no such rate) leaves the audio as it is.
    auto c = std::make_unique<Converter>(input_rate, output_rate);
    if (c->handle) converter_ = std::move(c);
}

Resampler::~Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;

void Resampler::process(std::span<const float> input, std::vector<float>& out) {
    if (!converter_) {
        out.insert(out.end(), input.begin(), input.end());
        return;
    }
    constexpr std::size_t chunk = 2 * chunk_frames;  // samples
    // Complete the chunk begun in an earlier call...
    if (!pending_.empty()) {
        const std::size_t take = std::min(chunk - pending_.size(), input.size());
        pending_.insert(pending_.end(), input.begin(), input.begin() + std::ptrdiff_t(take));
        input = input.subspan(take);
        if (pending_.size() < chunk) return;
        converter_->run(pending_.data(), out);
        pending_.clear();
    }
    // ...then whole chunks straight from the input; the rest waits.
    for (; input.size() >= chunk; input = input.subspan(chunk)) converter_->run(input.data(), out);
    pending_.assign(input.begin(), input.end());
}

}  // namespace sm
