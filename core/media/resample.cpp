#include "core/media/resample.hpp"

#include <soxr.h>

#include <cmath>

namespace sm {

// Quick cubic interpolation: low latency and cheap enough for every decode
// thread; the ratio never changes after construction.
struct Resampler::Converter {
    soxr_t handle = nullptr;
    double ratio = 1.0;
    std::size_t max_out = 0;  // frames one 64-frame call can give at most

    Converter(std::uint32_t in, std::uint32_t out) : ratio(double(out) / double(in)) {
        soxr_error_t err = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_QQ, 0);
        soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        handle = soxr_create(in, out, 2, &err, &io, &q, &rt);
        if (err) handle = nullptr;
        // Room for the chunk's own output plus whatever the converter still holds.
        max_out = std::size_t(std::ceil(double(chunk_frames) * ratio)) + 2 * chunk_frames;
    }
    ~Converter() { soxr_delete(handle); }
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
    while (frames - consumed >= chunk_frames) {
        const std::size_t start = out.size();
        out.resize(start + 2 * converter_->max_out);
        std::size_t in_done = 0;
        std::size_t out_done = 0;
        soxr_process(converter_->handle, pending_.data() + 2 * consumed, chunk_frames, &in_done,
                     out.data() + start, converter_->max_out, &out_done);
        out.resize(start + 2 * out_done);
        // With the room given above the whole chunk is always taken; guard anyway
        // so a short take can never spin.
        consumed += in_done ? in_done : chunk_frames;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(2 * consumed));
}

}  // namespace sm
