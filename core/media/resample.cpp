#include "core/media/resample.hpp"

#include <soxr.h>

#include <cmath>

namespace sm {

// soxr's high-quality recipe (20-bit, linear phase, passband to 91.3% of the
// lower Nyquist): its images and aliases lie near -138 dB, and it costs
// no more than the 16-bit recipes; the very-high-quality one costs a third
// more for nothing audible. One thread: each decode thread has its own.
struct Resampler::Converter {
    soxr_t handle = nullptr;
    double ratio = 1.0;

    Converter(std::uint32_t in, std::uint32_t out) : ratio(double(out) / double(in)) {
        soxr_error_t err = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        handle = soxr_create(in, out, 2, &err, &io, &q, &rt);
        if (err) handle = nullptr;
    }
    ~Converter() { soxr_delete(handle); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `frames` whole frames, all of them: the converter releases its
    // output in blocks, and takes no more input than the room given for its
    // output allows, so ask again until the chunk is in.
    void run(const float* in, std::size_t frames, std::vector<float>& out) {
        while (frames > 0) {
            const std::size_t room = std::size_t(std::ceil(double(frames) * ratio)) + 1024;
            const std::size_t start = out.size();
            out.resize(start + 2 * room);
            std::size_t in_done = 0;
            std::size_t out_done = 0;
            const soxr_error_t err =
                soxr_process(handle, in, frames, &in_done, out.data() + start, room, &out_done);
            out.resize(start + 2 * out_done);
            if (err || (in_done == 0 && out_done == 0)) return;  // never spin on a stuck converter
            in += 2 * in_done;
            frames -= in_done;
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
    pending_.insert(pending_.end(), input.begin(), input.end());
    const std::size_t frames = pending_.size() / 2;
    std::size_t consumed = 0;
    for (; frames - consumed >= chunk_frames; consumed += chunk_frames)
        converter_->run(pending_.data() + 2 * consumed, chunk_frames, out);
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(2 * consumed));
}

}  // namespace sm
