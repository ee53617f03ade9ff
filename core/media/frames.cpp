// MPEG audio and ADTS frame headers read for their length, and the hunt for a sync pattern
// that the next frame's header confirms.

#include "core/media/frames.hpp"

#include <algorithm>

namespace sm::frames {

// Reads the four header bytes at `at` and returns nullopt for short input, a missing sync, or
// reserved version, layer, bitrate or rate values. The size includes the header. Example: MPEG-1
// Layer III at 128 kbps and 44100 Hz gives 144 × 128000 / 44100 = 417 bytes, or 418 with padding.
std::optional<MpegHeader> mpeg_header(std::span<const std::uint8_t> b, std::size_t at) {
    static constexpr int kbps[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static constexpr int rates[3] = {44100, 48000, 32000};
    if (at >= b.size() || b.size() - at < 4 || b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (b[at + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer_bits = (b[at + 1] >> 1) & 3;
    const int br = b[at + 2] >> 4;
    const int sr = (b[at + 2] >> 2) & 3;
    if (version == 1 || layer_bits == 0 || br == 0 || br == 15 || sr == 3) return std::nullopt;
    const int layer = 4 - layer_bits;
    const bool lsf = version != 3;
    int rate = rates[sr];
    // MPEG-2 halves the sample rate and MPEG-2.5 quarters it.
    if (version == 2) rate /= 2;
    if (version == 0) rate /= 4;
    const int padding = (b[at + 2] >> 1) & 1;
    const int bitrate = kbps[lsf ? 1 : 0][layer - 1][br] * 1000;
    std::size_t size;
    if (layer == 1) size = std::size_t((12 * bitrate / rate + padding) * 4);
    else if (layer == 3 && lsf) size = std::size_t(72 * bitrate / rate + padding);
    else size = std::size_t(144 * bitrate / rate + padding);
    return MpegHeader{layer, size};
}

// The 13-bit length includes the header, which is 7 bytes without a checksum and 9 with one. A
// length no greater than the header is rejected, so the hunt always moves forward. `shape` is
// built from bits of the third and fourth bytes and compared between neighbouring frames.
std::optional<AdtsHeader> adts_header(std::span<const std::uint8_t> b, std::size_t at) {
    if (at >= b.size() || b.size() - at < 7 || b[at] != 0xFF || (b[at + 1] & 0xF6) != 0xF0) return std::nullopt;
    if (((b[at + 2] >> 2) & 0xF) >= 13) return std::nullopt;
    const std::size_t length =
        (std::size_t(b[at + 3] & 3) << 11) | (std::size_t(b[at + 4]) << 3) | (b[at + 5] >> 5);
    const std::size_t header = (b[at + 1] & 1) ? 7 : 9;
    if (length <= header) return std::nullopt;
    return AdtsHeader{(std::uint32_t(b[at + 2]) << 8 | (b[at + 3] & 0xC0)) & 0xFFFDC0u, length};
}

// `from` persists between calls, so a hunt resumed with more bytes continues where it stopped. A
// candidate counts only when the header right after it agrees on layer or shape. When that next
// header lies past the bytes held, the hunt returns nullopt and waits rather than searching
// further.
std::optional<std::size_t> Hunt::next(std::span<const std::uint8_t> b) {
    for (const std::size_t end = std::min(b.size(), limit); from < end; ++from) {
        if (b[from] != 0xFF) continue;
        if (b.size() - from < header_bytes) return std::nullopt;  // the header is still coming
        if (auto h = mpeg_header(b, from)) {
            const std::size_t next = from + h->size;
            if (next > b.size() || b.size() - next < 4) return std::nullopt;
            if (auto n = mpeg_header(b, next); n && n->layer == h->layer) return from;
        }
        if (auto h = adts_header(b, from)) {
            const std::size_t next = from + h->length;
            if (next > b.size() || b.size() - next < 7) return std::nullopt;
            if (auto n = adts_header(b, next); n && n->shape == h->shape) return from;
        }
    }
    return std::nullopt;
}

}  // namespace sm::frames
