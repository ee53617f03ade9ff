#pragma once
// LATM inside LOAS (AAC as some transport streams carry it) rewritten as ADTS
// frames, so the decoder sees an ordinary ADTS stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sm {

namespace latm {

// Bits most significant first; every read fails rather than run past the end.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t position() const { return pos_; }
    void seek(std::size_t bit) { pos_ = bit; }
    std::size_t bits_left() const { return pos_ > bytes_.size() * 8 ? 0 : bytes_.size() * 8 - pos_; }
    std::optional<std::uint32_t> read(unsigned n);
    std::optional<std::uint32_t> peek(unsigned n) const;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

struct AudioConfig {
    std::uint8_t object_type = 0;      // 1..4
    std::uint8_t frequency_index = 0;  // 0..12
    std::uint8_t channel_config = 0;   // 1..7
};

std::optional<std::uint32_t> read_bits(BitReader& r, unsigned n);
std::optional<std::uint32_t> get_value(BitReader& r);  // LatmGetValue
std::optional<std::uint32_t> object_type(BitReader& r);
std::optional<std::uint8_t> frequency_index(BitReader& r);
std::optional<std::uint32_t> peek11(const BitReader& r);
std::optional<AudioConfig> audio_specific_config(BitReader& r);

// The 7-byte ADTS header (no CRC) for one access unit of payload_len bytes.
std::array<std::uint8_t, 7> adts_header(const AudioConfig& c, std::size_t payload_len);

}  // namespace latm

class LatmRepacker {
public:
    // Converts every complete element of pending + bytes into ADTS frames
    // appended to out; keeps the unconverted rest for the next push.
    void push(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

private:
    struct Config {
        latm::AudioConfig audio;
        std::uint8_t subframes = 0;
    };
    void mux_element(std::span<const std::uint8_t> element, std::vector<std::uint8_t>& out);
    std::optional<Config> stream_mux_config(latm::BitReader& r);

    std::vector<std::uint8_t> pending_;
    std::optional<Config> config_;
};

}  // namespace sm
