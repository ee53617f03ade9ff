#include "core/media/hls.hpp"

#include <cstdint>

#include "core/base/unicode.hpp"

namespace sm::hls {
namespace {

constexpr std::size_t packet_size = 188;
constexpr unsigned char sync_byte = 0x47;

unsigned char at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }

std::string latin1(std::string_view b) {
    std::string out;
    for (unsigned char c : b) unicode::append(out, c);
    return out;
}

std::string decode_name(std::string_view name) {
    if (name.empty()) return {};
    unsigned char first = at(name, 0);
    if (first == 0x15) return unicode::lossy(name.substr(1));
    if (first == 0x10) return latin1(name.substr(std::min<std::size_t>(3, name.size())));
    if (first >= 0x01 && first <= 0x1F) return latin1(name.substr(1));
    return latin1(name);
}

// The first service descriptor's name in a whole SDT section.
std::optional<std::string> name_in_section(std::string_view s) {
    std::size_t end = s.size() - 4;  // the CRC closes the section
    std::size_t pos = 11;            // header, stream id, version, numbers, network id, reserved
    while (pos + 5 <= end) {
        std::size_t loop = ((at(s, pos + 3) & 0x0F) << 8) | at(s, pos + 4);
        std::size_t d = pos + 5;
        std::size_t loop_end = std::min(end, d + loop);
        while (d + 2 <= loop_end) {
            unsigned char tag = at(s, d);
            std::size_t len = at(s, d + 1);
            if (d + 2 + len > loop_end) break;
            if (tag == 0x48 && len >= 2) {
                std::string_view body = s.substr(d + 2, len);
                std::size_t provider = at(body, 1);
                if (2 + provider < body.size()) {
                    std::size_t name_len = at(body, 2 + provider);
                    std::size_t from = 3 + provider;
                    if (from + name_len <= body.size()) return decode_name(body.substr(from, name_len));
                }
            }
            d += 2 + len;
        }
        pos += 5 + loop;
    }
    return std::nullopt;
}

}  // namespace

bool looks_like_ts(std::string_view bytes) {
    for (std::size_t off = 0; off < packet_size && off + 2 * packet_size < bytes.size(); ++off)
        if (at(bytes, off) == sync_byte && at(bytes, off + packet_size) == sync_byte &&
            at(bytes, off + 2 * packet_size) == sync_byte)
            return true;
    return false;
}

std::optional<std::string> ts_service_name(std::string_view bytes) {
    std::optional<std::size_t> start;
    for (std::size_t off = 0; off < packet_size && off + packet_size < bytes.size(); ++off)
        if (at(bytes, off) == sync_byte && at(bytes, off + packet_size) == sync_byte) {
            start = off;
            break;
        }
    if (!start) return std::nullopt;
    for (std::size_t p = *start; p + packet_size <= bytes.size(); p += packet_size) {
        std::string_view pkt = bytes.substr(p, packet_size);
        if (at(pkt, 0) != sync_byte) continue;
        bool unit_start = at(pkt, 1) & 0x40;
        unsigned pid = ((at(pkt, 1) & 0x1F) << 8) | at(pkt, 2);
        unsigned control = (at(pkt, 3) >> 4) & 0x3;
        if (!unit_start || pid != 0x11 || !(control & 0x1)) continue;
        std::size_t payload = 4;
        if (control == 0x3) payload += 1 + at(pkt, 4);
        if (payload >= packet_size) continue;
        std::size_t section = payload + 1 + at(pkt, payload);  // after the pointer field
        if (section + 3 > packet_size || at(pkt, section) != 0x42) continue;
        std::size_t length = 3 + (((at(pkt, section + 1) & 0x0F) << 8) | at(pkt, section + 2));
        if (length <= 16 || section + length > packet_size) continue;
        if (auto name = name_in_section(pkt.substr(section, length))) return name;
    }
    return std::nullopt;
}

}  // namespace sm::hls
