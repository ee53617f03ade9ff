// Bytes of HLS and transport streams: ID3 tags and their text frames (Latin-1, UTF-16, UTF-8),
// a segment's audio and title, and the service name in a transport stream's SDT.

#include "core/media/hls.hpp"

#include <cstdint>
#include <span>

#include "core/base/unicode.hpp"
#include "core/media/ts_demux.hpp"

namespace sm::hls {
namespace {

// Transport stream packets are this many bytes, and each one begins with the sync byte. The
// segment check, the stream check and the SDT scan all look for that byte at steps of this size.
constexpr std::size_t packet_size = 188;
constexpr unsigned char sync_byte = 0x47;

// Reads the byte as unsigned, so bytes above 0x7F compare and shift as 0..255 whether or not char
// is signed.
unsigned char at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }

// Each byte is taken as the code point of the same value. For example, 0xE9 is appended as U+00E9,
// and bytes below 0x80 stay as they are.
std::string latin1(std::string_view b) {
    std::string out;
    for (unsigned char c : b) unicode::append(out, c);
    return out;
}

// Seven bits of each of four bytes, most significant first.
std::uint32_t syncsafe(std::string_view b, std::size_t at_) {
    // The top bit of each byte is masked off, so four bytes give at most 28 bits. For example,
    // bytes 00 00 02 01 give (2 << 7) | 1 = 257.
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 7) | (at(b, at_ + i) & 0x7Fu);
    return v;
}

// A plain 32-bit size, most significant byte first. For example, 00 00 01 00 gives 256.
std::uint32_t big_endian32(std::string_view b, std::size_t at_) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | at(b, at_ + i);
    return v;
}

// UTF-16 code units as UTF-8; an odd last byte is dropped, unpaired
// surrogates become U+FFFD.
std::string utf16(std::string_view b, bool big_endian) {
    std::string out;
    // Integer division drops an odd last byte.
    const std::size_t units = b.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        // In little-endian order the second byte of each pair is the high one.
        const unsigned hi = at(b, 2 * i + (big_endian ? 0 : 1));
        const unsigned lo = at(b, 2 * i + (big_endian ? 1 : 0));
        return static_cast<char32_t>((hi << 8) | lo);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        // A high surrogate followed by a low one forms a single code point. For example, D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate in the last unit has no
        // partner and falls through to the replacement below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t next = unit(i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                unicode::append(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                // Skips the low surrogate just consumed.
                ++i;
                continue;
            }
        }
        // A surrogate of either half left on its own becomes U+FFFD. Every other unit is its own
        // code point.
        unicode::append(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t(0xFFFD) : u);
    }
    return out;
}

// The text without NULs and white space at either end.
std::string_view trim_text(std::string_view s) {
    // Repeats because each kind of stripping can expose the other. For example, " \0x" loses its
    // space on the first pass and its NUL on the second. The loop stops on the first pass that
    // removes nothing.
    for (;;) {
        const std::size_t before = s.size();
        while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
        while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
        s = unicode::trim(s);
        if (s.size() == before) return s;
    }
}

// The first service descriptor's name in an SDT section without its CRC;
// nothing when there is none, or when a service's descriptors, a descriptor
// or a service descriptor's names run past their bounds (the caller then
// looks at the next packet).
std::optional<std::string> name_in_section(std::string_view s) {
    const std::size_t end = s.size();
    // Each service entry that follows has a service id (2 bytes) and a flags byte. Its 12-bit
    // descriptors loop length is in the low nibble of byte 3 and in byte 4.
    std::size_t pos = 11;  // header, stream id, version, numbers, network id, reserved
    while (pos + 5 <= end) {
        const std::size_t loop = ((at(s, pos + 3) & 0x0F) << 8) | at(s, pos + 4);
        std::size_t d = pos + 5;
        // Written as a subtraction so the bound check cannot overflow.
        if (loop > end - d) return std::nullopt;
        const std::size_t loop_end = d + loop;
        while (d < loop_end) {
            // Every descriptor needs at least its tag and length bytes inside the loop.
            if (loop_end - d < 2) return std::nullopt;
            const unsigned char tag = at(s, d);
            const std::size_t len = at(s, d + 1);
            if (len > loop_end - d - 2) return std::nullopt;
            // The body of a service descriptor is a type byte, then the provider name's length and
            // the name itself, then the service name's length and that name.
            if (tag == 0x48) {
                const std::string_view body = s.substr(d + 2, len);
                if (len < 2) return std::nullopt;
                const std::size_t provider = at(body, 1);
                // The service name's length byte sits at index 2 + provider, so it must lie inside
                // the body. For example, with len 5 and provider 3 that index is 5, so there is no
                // name.
                if (provider + 2 >= len) return std::nullopt;
                const std::size_t name_len = at(body, 2 + provider);
                if (provider + name_len + 3 > len) return std::nullopt;
                // Only the first service descriptor is read. A malformed one ends the search
                // instead of moving on to later services.
                return dvb_text(body.substr(3 + provider, name_len));
            }
            d += 2 + len;
        }
        // Moves on to the next service entry.
        pos = loop_end;
    }
    return std::nullopt;
}

}  // namespace

// 0x15 means UTF-8 after that byte. 0x10 is followed by two more bytes that name the table, so
// three bytes are skipped. Any other byte from 0x01 to 0x1F is a single selector byte. Whichever
// table is named, the rest is read as Latin-1. A 0x10 with fewer than three bytes drops only the
// first byte.
std::string dvb_text(std::string_view name) {
    if (name.empty()) return {};
    unsigned char first = at(name, 0);
    if (first == 0x15) return unicode::lossy(name.substr(1));
    if (first == 0x10 && name.size() >= 3) return latin1(name.substr(3));
    if (first >= 0x01 && first <= 0x1F) return latin1(name.substr(1));
    return latin1(name);
}

// Encoding 0 is Latin-1. Encoding 1 is UTF-16 with a byte-order mark, read big-endian when the
// mark is missing. Encoding 2 is UTF-16BE. Encoding 3 and any unknown value go through
// unicode::lossy.
std::optional<std::string> id3_text(std::string_view body) {
    if (body.empty()) return std::nullopt;
    const unsigned char encoding = at(body, 0);
    std::string_view rest = body.substr(1);
    std::string text;
    switch (encoding) {
        case 0:
            text = latin1(rest);
            break;
        case 1:
            // With fewer than two bytes after the encoding byte, the text stays empty and the
            // result is nothing.
            if (rest.size() >= 2) {
                if (at(rest, 0) == 0xFF && at(rest, 1) == 0xFE)
                    text = utf16(rest.substr(2), false);
                else if (at(rest, 0) == 0xFE && at(rest, 1) == 0xFF)
                    text = utf16(rest.substr(2), true);
                else
                    text = utf16(rest, true);
            }
            break;
        case 2:
            text = utf16(rest, true);
            break;
        default:
            text = unicode::lossy(rest);
            break;
    }
    // Text frames may end in NUL terminators; trimming after decoding removes them along with any
    // padding spaces.
    std::string_view trimmed = trim_text(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> id3_title(std::string_view bytes) {
    // The tag header is "ID3", a version byte, a revision byte, a flags byte and four syncsafe
    // size bytes. The size does not count the header.
    if (bytes.size() < 10 || !bytes.starts_with("ID3")) return std::nullopt;
    // A size that claims more than is present is clamped to the bytes at hand.
    const std::size_t end = std::min<std::size_t>(10 + std::size_t(syncsafe(bytes, 6)), bytes.size());
    // Below 20 bytes there is no room for even one 10-byte frame header after the tag header.
    if (end < 20) return std::nullopt;
    // Version 4 and above store frame sizes as syncsafe numbers; earlier versions store them as
    // plain 32-bit values.
    const bool syncsafe_frames = at(bytes, 3) > 3;
    std::size_t pos = 10;
    // Each frame header is a 4-byte id, a 4-byte size and 2 flag bytes.
    while (end - pos >= 10) {
        std::string_view id = bytes.substr(pos, 4);
        const std::size_t size = syncsafe_frames ? syncsafe(bytes, pos + 4) : big_endian32(bytes, pos + 4);
        // A frame that runs past the tag ends the search rather than being skipped.
        if (size > end - pos - 10) return std::nullopt;
        if (id == "TIT2") return id3_text(bytes.substr(pos + 10, size));
        if (id[0] == '\0') return std::nullopt;  // padding
        pos += 10 + size;
    }
    return std::nullopt;
}

SegmentPayload segment_payload(const SharedBytes& segment) {
    const std::size_t n = segment.size();
    if (n == 0) return {};
    std::string_view bytes(reinterpret_cast<const char*>(segment.data()), n);
    // The segment counts as a transport stream when its first byte is the sync byte and either it
    // is at most one packet long or a second sync byte sits exactly one packet later.
    if (segment[0] == sync_byte && (n <= packet_size || segment[packet_size] == sync_byte)) {
        TsDemux demux;
        // The demuxer returns the audio elementary stream. The title is read from the ID3 bytes
        // the demuxer holds after this push.
        auto audio = demux.push(segment.span());
        const auto& id3 = demux.id3();
        return {SharedBytes(std::move(audio)),
                id3_title(std::string_view(reinterpret_cast<const char*>(id3.data()), id3.size()))};
    }
    if (n >= 10 && bytes.starts_with("ID3")) {
        // The sum is 64-bit so that a large size cannot wrap. For example, size bytes 00 00 01 00
        // give 128, so the audio starts at 138, or at 148 when flag bit 0x10 announces a footer.
        std::uint64_t tag = 10 + std::uint64_t(syncsafe(bytes, 6));
        if (at(bytes, 5) & 0x10) tag += 10;  // footer
        // The tag covers the whole segment, so there is no audio. The title is still read from the
        // bytes that are present.
        if (tag >= n) return {SharedBytes(), id3_title(bytes)};
        // The title search is limited to the tag so that it never reads into the audio.
        return {segment.slice(tag, n - tag), id3_title(bytes.substr(0, tag))};
    }
    // Anything else goes to the decoder whole, without a title.
    return {segment, std::nullopt};
}

bool looks_like_ts(std::string_view bytes) {
    // Tries each start offset below one packet length while all three sync positions fit. For
    // example, a 377-byte input can test only offset 0, because 0 + 376 < 377.
    for (std::size_t off = 0; off < packet_size && off + 2 * packet_size < bytes.size(); ++off)
        if (at(bytes, off) == sync_byte && at(bytes, off + packet_size) == sync_byte &&
            at(bytes, off + 2 * packet_size) == sync_byte)
            return true;
    return false;
}

std::optional<std::string> ts_service_name(std::string_view bytes) {
    std::optional<std::size_t> start;
    // The first offset with two sync bytes one packet apart fixes the packet grid.
    for (std::size_t off = 0; off < packet_size && off + packet_size < bytes.size(); ++off)
        if (at(bytes, off) == sync_byte && at(bytes, off + packet_size) == sync_byte) {
            start = off;
            break;
        }
    if (!start) return std::nullopt;
    // Walks the grid from that start. A packet without its sync byte is skipped, but the grid is
    // kept.
    for (std::size_t p = *start; p + packet_size <= bytes.size(); p += packet_size) {
        std::string_view pkt = bytes.substr(p, packet_size);
        if (at(pkt, 0) != sync_byte) continue;
        // Bit 0x40 marks the start of a section. The PID is 13 bits, and 0x11 is the SDT's PID. In
        // the adaptation control, bit 0 means a payload is present; the value 3 means an
        // adaptation field comes first, and its length is in byte 4.
        bool unit_start = at(pkt, 1) & 0x40;
        unsigned pid = ((at(pkt, 1) & 0x1F) << 8) | at(pkt, 2);
        unsigned control = (at(pkt, 3) >> 4) & 0x3;
        if (!unit_start || pid != 0x11 || !(control & 0x1)) continue;
        std::size_t payload = 4;
        if (control == 0x3) payload += 1 + at(pkt, 4);
        // The adaptation field can fill the packet and leave no payload.
        if (payload >= packet_size) continue;
        // The pointer field counts the bytes to skip before the section begins. A large value is
        // caught by the bound check that follows.
        std::size_t section = payload + 1 + at(pkt, payload);  // after the pointer field
        // Table id 0x42 is the SDT of the actual transport stream.
        if (section + 3 > packet_size || at(pkt, section) != 0x42) continue;
        // The section length counts the bytes after the length field, including the 4-byte CRC. So
        // 3 + length - 4 = length - 1 bytes run from the table id to the end of the body.
        const std::size_t length = ((at(pkt, section + 1) & 0x0F) << 8) | at(pkt, section + 2);
        // The section must fit the packet but for its CRC, which is not read.
        if (length < 17 || section + length - 1 > packet_size) continue;
        // A section that gives no name lets the scan go on to later packets.
        if (auto name = name_in_section(pkt.substr(section, length - 1))) return name;
    }
    return std::nullopt;
}

}  // namespace sm::hls
