// LATM repacked as ADTS: access units, an element split over pushes, and the bit reader.

#include "core/media/latm.hpp"

#include <gtest/gtest.h>

namespace sm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs bits most significant first; a new zero byte is appended whenever a write starts on a byte
// boundary, so a final partial byte is padded with zero bits.
class BitWriter {
public:
    // Writes the low `bits` bits of `value`, highest first, and ignores any higher bits. Example:
    // put(5, 3).put(1, 1) gives bits 1011, so one byte 0xB0.
    BitWriter& put(std::uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (n_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= std::uint8_t(0x80 >> (n_ % 8));
            ++n_;
        }
        return *this;
    }
    Bytes bytes() const { return bytes_; }

private:
    Bytes bytes_;
    // Count of bits written so far; n_ % 8 is the next bit's position within the last byte.
    std::size_t n_ = 0;
};

// Counts here are stored as the field is coded, one less than the count: subframes = 1 gives two
// subframes, and programs = 1 gives two programs.
struct Mux {
    unsigned version = 0;
    unsigned subframes = 0;
    unsigned programs = 0;
    unsigned layers = 0;
    unsigned frame_length_type = 0;
    bool he_aac = false;  // signalled explicitly as object type 5 over an LC core
};

// Version 0 writes the AudioSpecificConfig fields inline. Only version 1 uses the separate `asc`
// writer, and it copies just its first two bytes.
void stream_mux_config(BitWriter& w, const Mux& m) {
    w.put(m.version, 1);
    if (m.version) w.put(0, 1).put(0, 2).put(0, 8);  // audioMuxVersionA, taraBufferFullness
    w.put(1, 1).put(m.subframes, 6).put(m.programs, 4).put(m.layers, 3);
    BitWriter asc;
    if (m.he_aac) {
        asc.put(5, 5).put(6, 4).put(2, 4);  // SBR at 24 kHz core, stereo
        asc.put(3, 4).put(2, 5);            // extension rate 48 kHz, core LC
    } else {
        asc.put(2, 5).put(3, 4).put(2, 4);  // LC, 48 kHz, stereo
    }
    asc.put(0, 1).put(0, 1).put(0, 1);  // GASpecificConfig
    if (m.version) {
        // A bytesForValue of 0 means the length is the next 8 bits, here 16. The LC config is 5 +
        // 4 + 4 + 3 = 16 bits, so it fits exactly in the two bytes copied below.
        w.put(0, 2).put(16, 8);  // ascLen in bits
        auto b = asc.bytes();
        w.put(b[0], 8).put(b[1], 8);
    } else if (m.he_aac) {
        w.put(5, 5).put(6, 4).put(2, 4).put(3, 4).put(2, 5).put(0, 3);
    } else {
        w.put(2, 5).put(3, 4).put(2, 4).put(0, 3);
    }
    // Only frame length type 0 produces output in the cases below; type 1 gives an empty result.
    w.put(m.frame_length_type, 3).put(0xFF, 8);  // latmBufferFullness
    w.put(0, 1).put(0, 1);                       // no other data, no CRC
}

// The length is coded as 255-byte steps plus a remainder: 300 gives 255, 45, and 600 gives 255,
// 255, 90. The unit's bytes follow.
void payload(BitWriter& w, const Bytes& au) {
    std::size_t n = au.size();
    while (n >= 255) {
        w.put(255, 8);
        n -= 255;
    }
    w.put(std::uint32_t(n), 8);
    for (auto b : au) w.put(b, 8);
}

// Frames the mux bytes with the 11-bit sync pattern, 0x56 plus the top three bits of the next
// byte, then a 13-bit length. That length holds at most 8191 bytes.
Bytes element(const Bytes& mux) {
    Bytes e(3 + mux.size());
    e[0] = 0x56;
    e[1] = std::uint8_t(0xE0 | (mux.size() >> 8));
    e[2] = std::uint8_t(mux.size() & 0xFF);
    std::copy(mux.begin(), mux.end(), e.begin() + 3);
    return e;
}

// A leading 0 bit (useSameStreamMux clear) makes the element carry its own configuration. One
// payload follows per unit, matching the subframe count in `m`.
Bytes with_config(const Mux& m, const std::vector<Bytes>& units) {
    BitWriter w;
    w.put(0, 1);  // useSameStreamMux
    stream_mux_config(w, m);
    for (auto& u : units) payload(w, u);
    return element(w.bytes());
}

// The set bit makes the repacker reuse the last configuration it accepted. With none accepted, the
// element yields nothing.
Bytes same_config(const std::vector<Bytes>& units) {
    BitWriter w;
    w.put(1, 1);
    for (auto& u : units) payload(w, u);
    return element(w.bytes());
}

// The uint8_t cast wraps the byte values, so any length gives a deterministic, non-constant
// pattern.
Bytes unit(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed + i * 7);
    return b;
}

Bytes adts(const Bytes& header7, const Bytes& au) {
    Bytes out = header7;
    out.insert(out.end(), au.begin(), au.end());
    return out;
}

// Steps by min(piece, size) so the default SIZE_MAX gives a single push, while piece = 1 gives one
// push per byte. An empty stream pushes nothing.
Bytes repack(const Bytes& stream, std::size_t piece = SIZE_MAX) {
    LatmRepacker r;
    Bytes out;
    for (std::size_t i = 0; i < stream.size(); i += std::min(piece, stream.size()))
        r.push(std::span(stream).subspan(i, std::min(piece, stream.size() - i)), out);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Latm, RepacksAccessUnitsAsAdts) {
    // The expected header for a 300-byte LC, 48 kHz, stereo unit. The HE-AAC case checks it
    // against latm::adts_header with the same values.
    const Bytes lc_300 = {0xFF, 0xF1, 0x4C, 0x80, 0x26, 0x7F, 0xFC};
    const Bytes a = unit(300, 1), b = unit(40, 2), c = unit(600, 3), edge = unit(8150, 5);
    const auto header = [](std::size_t n) {
        // {2, 3, 2}: object type LC, frequency index 3 (48 kHz), two channels, the values
        // stream_mux_config writes for LC.
        auto h = latm::adts_header({2, 3, 2}, n);
        return Bytes(h.begin(), h.end());
    };
    struct Case {
        const char* name;
        Bytes stream;
        Bytes expected;
    } cases[] = {
        {"one element, version 0", with_config({}, {a}), adts(lc_300, a)},
        {"version 1 with an ASC length", with_config({.version = 1}, {a}), adts(lc_300, a)},
        {"the previous configuration reused", cat({with_config({}, {a}), same_config({b})}),
         cat({adts(lc_300, a), adts(header(40), b)})},
        {"same configuration before any: skipped", cat({same_config({b}), with_config({}, {a})}), adts(lc_300, a)},
        {"two subframes, the second long", with_config({.subframes = 1}, {b, c}),
         cat({adts(header(40), b), adts(header(600), c)})},
        {"HE-AAC gives its LC core", with_config({.he_aac = true}, {a}),
         [&] {
             // HE-AAC comes out as its LC core at the core rate's index 6, not the 48 kHz
             // extension rate.
             auto h = latm::adts_header({2, 6, 2}, 300);
             return adts(Bytes(h.begin(), h.end()), a);
         }()},
        {"the longest access unit an element can carry", with_config({}, {edge}), adts(header(8150), edge)},
        {"garbage between elements", cat({Bytes{0x00, 0x56, 0x10, 0x56}, with_config({}, {a}), Bytes{0x12, 0x34},
                                          same_config({b})}),
         cat({adts(lc_300, a), adts(header(40), b)})},
        {"two programs", cat({with_config({.programs = 1}, {a}), same_config({b})}), {}},
        {"two layers", cat({with_config({.layers = 1}, {a}), same_config({b})}), {}},
        {"frame length type 1", cat({with_config({.frame_length_type = 1}, {a}), same_config({b})}), {}},
        {"a bad configuration replaces a good one",
         cat({with_config({}, {a}), with_config({.programs = 1}, {b}), same_config({b}), with_config({}, {c})}),
         cat({adts(lc_300, a), adts(header(600), c)})},
    };
    // Each case runs whole and again one byte at a time, so state carried between pushes must not
    // change the output.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repack(c.stream), c.expected);
        // Split into one-byte pushes, the result is the same.
        EXPECT_EQ(repack(c.stream, 1), c.expected);
    }
}

TEST(Latm, AnIncompleteElementWaitsForTheRest) {
    const Bytes a = unit(300, 9);
    const Bytes e = with_config({}, {a});
    LatmRepacker r;
    Bytes out;
    // Without its last byte the element stays buffered. Completing it yields 7 header bytes plus
    // 300 unit bytes, 307 in all.
    r.push(std::span(e).first(e.size() - 1), out);
    EXPECT_TRUE(out.empty());
    r.push(std::span(e).last(1), out);
    EXPECT_EQ(out.size(), 307u);
}

TEST(Latm, BitReaderParts) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint8_t> index;
    } freqs[] = {
        {"index 3", {0x30}, 3},
        {"explicit 44100", {0xF0, 0x0A, 0xC4, 0x40}, 4},  // 15, then 24 bits of 44100
        {"explicit 7350", {0xF0, 0x01, 0xCB, 0x60}, 12},
        {"explicit 12345", {0xF0, 0x03, 0x03, 0x90}, std::nullopt},
        {"index 13", {0xD0}, std::nullopt},
        {"index 14", {0xE0}, std::nullopt},
        {"cut short", {0xF0, 0xAC}, std::nullopt},
    };
    // Index 15 escapes to a 24-bit explicit rate, which maps back to an index only when it equals
    // a table rate. Indices 13 and 14 and a truncated read give nullopt.
    for (auto& c : freqs) {
        latm::BitReader r(c.bytes);
        EXPECT_EQ(latm::frequency_index(r), c.index) << c.name;
    }
    {
        // Object type 31 escapes to 32 plus the next 6 bits.
        const Bytes b = {0xF8, 0x40};  // 31, then 6 bits 000010: 32 + 2
        latm::BitReader r(b);
        EXPECT_EQ(latm::object_type(r), 34u);
    }
    {
        // Two bits 01 give bytesForValue 1, so (1 + 1) × 8 = 16 bits follow. These are 000000,
        // 00010010, 00, which make 0x0048.
        const Bytes b = {0x40, 0x12, 0x34};  // bytesForValue 1: 16 bits
        latm::BitReader r(b);
        EXPECT_EQ(latm::get_value(r), 0x0048u);
        // After the 2-bit count only 6 bits remain, fewer than the 16 needed, so the read fails.
        const Bytes short_value = {0x40};
        latm::BitReader r2(short_value);
        EXPECT_EQ(latm::get_value(r2), std::nullopt);
    }
}

}  // namespace
}  // namespace sm
