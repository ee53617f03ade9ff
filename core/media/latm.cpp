// LOAS/LATM unpacked bit by bit: the StreamMuxConfig and AudioSpecificConfig read, and each
// payload given an ADTS header of its own.

#include "core/media/latm.hpp"

namespace sm {
namespace latm {

// Turns a LOAS byte stream into ADTS frames: push gathers bytes, cuts out each complete element
// framed by a sync byte and a 13-bit length, and hands it to mux_element. mux_element reads a
// StreamMuxConfig when the element carries one and keeps it in config_ for later elements that
// reuse it. It then emits each payload behind an ADTS header built from the parsed
// AudioSpecificConfig. Every field is read through BitReader, whose reads return nothing rather
// than run past the end, so a short or malformed element stops its own parse and adds nothing
// further to out.
std::optional<std::uint32_t> BitReader::peek(unsigned n) const {
    if (n > 32 || bits_left() < n) return std::nullopt;
    std::uint32_t v = 0;
    std::size_t p = pos_;
    // Bit p is taken from byte p/8, most significant bit first; an n of up to 32 fits the 32-bit
    // result.
    for (unsigned i = 0; i < n; ++i, ++p) v = (v << 1) | ((bytes_[p / 8] >> (7 - p % 8)) & 1u);
    return v;
}

std::optional<std::uint32_t> BitReader::read(unsigned n) {
    auto v = peek(n);
    // The position moves only on success, so a failed read leaves the reader where it was.
    if (v) pos_ += n;
    return v;
}

std::optional<std::uint32_t> read_bits(BitReader& r, unsigned n) { return r.read(n); }

std::optional<std::uint32_t> get_value(BitReader& r) {
    // Two bits give the byte count less one, then that many bytes follow big-endian: a count of 1
    // reads two bytes, and 0x01 0x02 gives 258.
    auto bytes = r.read(2);
    if (!bytes) return std::nullopt;
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i <= *bytes; ++i) {
        auto b = r.read(8);
        if (!b) return std::nullopt;
        v = (v << 8) | *b;
    }
    return v;
}

std::optional<std::uint32_t> object_type(BitReader& r) {
    auto t = r.read(5);
    if (!t) return std::nullopt;
    // 31 escapes to six more bits, so an extension of 3 gives 35.
    if (*t != 31) return t;
    auto ext = r.read(6);
    if (!ext) return std::nullopt;
    return 32 + *ext;
}

std::optional<std::uint8_t> frequency_index(BitReader& r) {
    static constexpr std::uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                              22050, 16000, 12000, 11025, 8000,  7350};
    auto i = r.read(4);
    if (!i) return std::nullopt;
    if (*i < 13) return std::uint8_t(*i);
    // Indices 13 and 14 fail. 15 is followed by the rate itself in 24 bits, mapped back to its
    // index, so 44100 gives 4, and a rate outside the table fails.
    if (*i != 15) return std::nullopt;
    auto f = r.read(24);
    if (!f) return std::nullopt;
    for (std::uint8_t k = 0; k < 13; ++k)
        if (rates[k] == *f) return k;
    return std::nullopt;
}

std::optional<std::uint32_t> peek11(const BitReader& r) { return r.peek(11); }

std::optional<AudioConfig> audio_specific_config(BitReader& r) {
    auto aot = object_type(r);
    if (!aot) return std::nullopt;
    auto freq = frequency_index(r);
    if (!freq) return std::nullopt;
    auto chan = r.read(4);
    if (!chan) return std::nullopt;
    if (*aot == 5 || *aot == 29) {
        // SBR / PS: the core configuration is what ADTS carries.
        if (!frequency_index(r)) return std::nullopt;
        aot = object_type(r);
        if (!aot) return std::nullopt;
    }
    // ADTS keeps object_type - 1 in two bits, so only types 1 to 4 and channel configurations 1 to
    // 7 can be written.
    if (*aot < 1 || *aot > 4 || *chan < 1 || *chan > 7) return std::nullopt;
    // GASpecificConfig
    if (!r.read(1)) return std::nullopt;  // frameLengthFlag
    auto depends = r.read(1);
    if (!depends) return std::nullopt;
    if (*depends && !r.read(14)) return std::nullopt;
    if (!r.read(1)) return std::nullopt;  // extensionFlag
    // Backward-compatible SBR / PS signalling; the decoder finds both in the bitstream.
    if (peek11(r) == 0x2B7u) {
        r.read(11);
        auto ext = object_type(r);
        if (!ext) return std::nullopt;
        if (*ext == 5) {
            auto sbr = r.read(1);
            if (!sbr) return std::nullopt;
            if (*sbr) {
                if (!frequency_index(r)) return std::nullopt;
                if (peek11(r) == 0x548u && !r.read(12)) return std::nullopt;
            }
        }
    }
    return AudioConfig{std::uint8_t(*aot), *freq, std::uint8_t(*chan)};
}

std::array<std::uint8_t, 7> adts_header(const AudioConfig& c, std::size_t payload_len) {
    // The frame length counts the 7 header bytes and spans 13 bits across bytes 3 to 5: a payload
    // of 100 gives 107, so byte 4 is 13 and byte 5 is 0x7F.
    const std::size_t len = payload_len + 7;
    return {0xFF,
            0xF1,
            std::uint8_t(((c.object_type - 1) << 6) | (c.frequency_index << 2) | (c.channel_config >> 2)),
            std::uint8_t(((c.channel_config & 3) << 6) | ((len >> 11) & 3)),
            std::uint8_t((len >> 3) & 0xFF),
            std::uint8_t(((len & 7) << 5) | 0x1F),
            0xFC};
}

}  // namespace latm

std::optional<LatmRepacker::Config> LatmRepacker::stream_mux_config(latm::BitReader& r) {
    auto version = r.read(1);
    if (!version) return std::nullopt;
    if (*version) {
        if (r.read(1) != 0u) return std::nullopt;  // audioMuxVersionA
        if (!latm::get_value(r)) return std::nullopt;  // taraBufferFullness
    }
    if (r.read(1) != 1u) return std::nullopt;  // allStreamsSameTimeFraming
    auto subframes = r.read(6);
    if (!subframes) return std::nullopt;
    if (r.read(4) != 0u || r.read(3) != 0u) return std::nullopt;  // numProgram, numLayer
    Config cfg;
    cfg.subframes = std::uint8_t(*subframes);
    if (*version == 0) {
        auto asc = latm::audio_specific_config(r);
        if (!asc) return std::nullopt;
        cfg.audio = *asc;
    } else {
        auto asc_len = latm::get_value(r);
        if (!asc_len) return std::nullopt;
        const std::size_t start = r.position();
        auto asc = latm::audio_specific_config(r);
        if (!asc) return std::nullopt;
        cfg.audio = *asc;
        // The stated length lets the reader skip any bits of the config it did not parse, and the
        // check keeps the seek within the element.
        if (r.bits_left() + r.position() < start + *asc_len) return std::nullopt;
        r.seek(start + *asc_len);
    }
    if (r.read(3) != 0u) return std::nullopt;  // frameLengthType
    if (!r.read(8)) return std::nullopt;       // latmBufferFullness
    auto other = r.read(1);
    if (!other) return std::nullopt;
    if (*other) {
        if (*version) {
            if (!latm::get_value(r)) return std::nullopt;
        } else {
            for (;;) {
                auto esc = r.read(1);
                if (!esc || !r.read(8)) return std::nullopt;
                if (!*esc) break;
            }
        }
    }
    auto crc = r.read(1);
    if (!crc) return std::nullopt;
    if (*crc && !r.read(8)) return std::nullopt;
    return cfg;
}

void LatmRepacker::mux_element(std::span<const std::uint8_t> element, std::vector<std::uint8_t>& out) {
    if (element.empty()) return;
    latm::BitReader r(element);
    auto same = r.read(1);
    if (!same) return;
    // A failed parse clears config_, so following elements that reuse the config are dropped until
    // one carries a valid config.
    if (*same == 0) config_ = stream_mux_config(r);
    if (!config_) return;
    const Config cfg = *config_;
    // The field holds the count less one, so the loop runs subframes + 1 times.
    for (unsigned unit = 0; unit <= cfg.subframes; ++unit) {
        std::size_t n = 0;
        // Each byte adds to the length, and 255 means another byte follows: 255 then 10 gives 265.
        for (;;) {
            auto v = r.read(8);
            if (!v) return;
            n += *v;
            if (*v != 255) break;
        }
        if (r.bits_left() < n * 8) return;
        // 8184 + 7 = 8191, the largest 13-bit length; a larger payload is still read past but not
        // written.
        const bool fits = n <= 8184;  // 13-bit ADTS frame length
        if (fits) {
            auto h = latm::adts_header(cfg.audio, n);
            out.insert(out.end(), h.begin(), h.end());
        }
        for (std::size_t i = 0; i < n; ++i) {
            auto b = r.read(8);
            if (fits) out.push_back(std::uint8_t(*b));
        }
    }
}

void LatmRepacker::push(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t d = 0;
    // A header needs three bytes, so anything shorter stays pending.
    while (pending_.size() - d >= 3) {
        // Bytes before a sync byte are skipped one at a time and then dropped with the consumed
        // prefix.
        if (pending_[d] != 0x56 || pending_[d + 1] < 0xE0) {
            ++d;
            continue;
        }
        // The low five bits of the second byte and all of the third form a 13-bit element length,
        // so at most 8191 bytes follow.
        const std::size_t len = (std::size_t(pending_[d + 1] & 0x1F) << 8) | pending_[d + 2];
        // An incomplete element waits for the next push, with its header kept.
        if (d + 3 + len > pending_.size()) break;
        mux_element(std::span(pending_).subspan(d + 3, len), out);
        d += 3 + len;
    }
    // Only the consumed prefix is removed, so pending_ starts at the next possible header.
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(d));
}

}  // namespace sm
