#pragma once
// MPEG-1/2 Audio Layer II: one frame in, 1152 frames of mono or stereo out.

#include <memory>

#include "core/media/decode.hpp"

extern "C" {
struct AVCodecContext;
}

namespace sm {

class Mp2Decoder final : public codec::AudioDecoder {
public:
    static codec::CodecResult<std::unique_ptr<Mp2Decoder>> try_new(const AVCodecParameters& params);
    ~Mp2Decoder() override;

    codec::CodecResult<void> decode(const AVPacket* pkt, const std::function<void(const AVFrame*)>& sink) override;
    void reset() override;

    static constexpr int frame_samples = 1152;

private:
    Mp2Decoder() = default;
    AVCodecContext* frame_decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* buffer_ = nullptr;  // float planar output, remade only when rate or layout change
};

}  // namespace sm
