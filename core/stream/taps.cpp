// Writing a station's received, consumed and decoded audio to the taps that are set.

#include "core/stream/taps.hpp"

namespace sm {

void StreamTaps::write_received(std::span<const std::uint8_t> piece,
                                std::optional<std::string_view> codec_hint) const {
    if (recorder && follows_live()) recorder->write_encoded(piece, codec_hint);
    if (clock && clock->ring) clock->ring->push(clock->now_ms(), piece);
}

void StreamTaps::write_consumed(std::span<const std::uint8_t> bytes) const {
    if (pcm && !bytes.empty()) pcm->encoded()->push(pcm->position_ms(), bytes);
}

void StreamTaps::write_decoded(std::span<const float> samples) const {
    if (pcm) pcm->push(samples);
    if (recognition) recognition->push(samples);
    if (recorder && follows_live()) recorder->write_pcm(samples);
}

}  // namespace sm
