#pragma once
// Bare AC-3 / E-AC-3 elementary streams: the syncframe parser, the probe test,
// a reader that hands out one packet per frame, and the decoder adapter.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/media/decode.hpp"

extern "C" {
struct AVCodecContext;
}

namespace sm {
namespace ac3 {

struct SyncInfo {
    std::uint64_t frame_bytes = 0;
    std::uint64_t samples_per_frame = 0;
    std::uint32_t sample_rate = 0;
    bool eac3 = false;
    bool primary = false;  // belongs to the main program (independent substream 0)

    bool operator==(const SyncInfo&) const = default;
};

// Looks at the first 6 bytes; none when they are not a valid syncframe header.
std::optional<SyncInfo> parse_syncframe(std::span<const std::uint8_t> bytes);

// Accepts a window that begins with a syncframe whose successor starts
// exactly where it ends.
codec::CodecResult<void> probe_score(std::span<const std::uint8_t> window);

}  // namespace ac3

class Ac3Reader final : public codec::PacketReader {
public:
    // `input` must outlive the reader.
    static codec::CodecResult<std::unique_ptr<Ac3Reader>> try_new(codec::Input& input);
    ~Ac3Reader() override;

    const AVCodecParameters* params() const override { return params_; }
    codec::CodecResult<bool> next_packet(AVPacket* pkt) override;

private:
    explicit Ac3Reader(codec::Input& input) : input_(input) {}
    // Makes n bytes available from pos_; false at the end of the input.
    codec::CodecResult<bool> fill(std::size_t n);

    codec::Input& input_;
    AVCodecParameters* params_ = nullptr;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::uint64_t next_ts_ = 0;
};

class Ac3Decoder final : public codec::AudioDecoder {
public:
    static codec::CodecResult<std::unique_ptr<Ac3Decoder>> try_new(const AVCodecParameters& params);
    ~Ac3Decoder() override;

    codec::CodecResult<void> decode(const AVPacket* pkt, const std::function<void(const AVFrame*)>& sink) override;
    void reset() override;

private:
    Ac3Decoder() = default;
    AVCodecContext* ac3_ = nullptr;
    AVCodecContext* eac3_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* buffer_ = nullptr;  // stereo float planar output, reused
    int rate_ = 48000;
};

}  // namespace sm
