#include "core/media/hls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sm {
namespace {
using namespace std::string_literals;

std::string packet(unsigned pid, bool unit_start, std::string payload, std::string adaptation = {}) {
    std::string p;
    p += '\x47';
    p += static_cast<char>((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p += static_cast<char>(pid & 0xFF);
    p += static_cast<char>(adaptation.empty() ? 0x10 : 0x30);
    if (!adaptation.empty()) {
        p += static_cast<char>(adaptation.size());
        p += adaptation;
    }
    p += payload;
    p.resize(188, '\xFF');
    return p;
}

// An SDT section whose services each carry the given descriptors.
std::string sdt(const std::vector<std::string>& service_descriptors, unsigned char table = 0x42) {
    std::string body = "\x00\x01\xC1\x00\x00\x00\x01\xFF"s;  // stream id, version, numbers, network id, reserved
    for (const auto& d : service_descriptors) {
        body += "\x00\x01\xFC"s;
        body += static_cast<char>(0x80 | ((d.size() >> 8) & 0x0F));
        body += static_cast<char>(d.size() & 0xFF);
        body += d;
    }
    body += "CRC!";
    std::string s;
    s += static_cast<char>(table);
    s += static_cast<char>(0xF0 | ((body.size() >> 8) & 0x0F));
    s += static_cast<char>(body.size() & 0xFF);
    return s + body;
}

std::string service_descriptor(const std::string& provider, const std::string& name) {
    std::string d = "\x01"s;
    d += static_cast<char>(provider.size());
    d += provider;
    d += static_cast<char>(name.size());
    d += name;
    std::string out = "\x48"s;
    out += static_cast<char>(d.size());
    return out + d;
}

std::string with_pointer(const std::string& section) { return "\x00"s + section; }



TEST(TransportStream, SyncBytesAtThreeSpacedOffsets) {
    struct Case {
        std::size_t offset, size;
        bool third;
        bool want;
    } cases[] = {
        {0, 377, true, true},    // the smallest buffer that can hold three
        {0, 376, true, false},   // third sync byte would lie outside
        {187, 564, true, true},  // last offset that counts
        {188, 600, true, false},
        {5, 600, false, false},  // only two of three
    };
    for (const auto& c : cases) {
        std::string b(c.size, '\0');
        if (c.offset < b.size()) b[c.offset] = 0x47;
        if (c.offset + 188 < b.size()) b[c.offset + 188] = 0x47;
        if (c.third && c.offset + 376 < b.size()) b[c.offset + 376] = 0x47;
        EXPECT_EQ(hls::looks_like_ts(b), c.want) << c.offset << "/" << c.size;
    }
    EXPECT_FALSE(hls::looks_like_ts(""));
}

TEST(TransportStream, ServiceNameEncodings) {
    struct Case {
        std::string raw, want;
    } cases[] = {
        {"\x15" "Caf\xC3\xA9 \xFF"s, "Caf\xC3\xA9 \xEF\xBF\xBD"},   // UTF-8, invalid byte replaced
        {"\x10\x00\x02" "Caf\xE9"s, "Caf\xC3\xA9"},                  // 0x10 and two bytes skipped, then Latin-1
        {"\x05Radio \xE9t\xE9", "Radio \xC3\xA9t\xC3\xA9"},       // another table byte skipped
        {"Plain \xE9", "Plain \xC3\xA9"},                         // no table byte: Latin-1
    };
    for (const auto& c : cases) {
        std::string ts = packet(0x11, true, with_pointer(sdt({service_descriptor("P", c.raw)}))) + packet(0, false, "");
        EXPECT_EQ(hls::ts_service_name(ts), c.want);
    }
}

TEST(TransportStream, ServiceNameWalksPacketsAndServices) {
    std::string other = packet(0x100, true, "\x00\x42junk"s);
    std::string wrong_table = packet(0x11, true, with_pointer(sdt({service_descriptor("P", "Other TS")}, 0x46)));
    std::string continuation = packet(0x11, false, with_pointer(sdt({service_descriptor("P", "Not a start")})));
    // First service has only a non-service descriptor; the second names it.
    std::string wanted = packet(0x11, true, "\x02\xAA\xBB"s + sdt({"\x4A\x02xy"s, service_descriptor("Prov", "Second")}),
                                "\x00\x00"s);
    std::string lead = "garbage";  // the sync offset is found below 188
    std::string ts = lead + other + wrong_table + continuation + wanted + packet(0, false, "");
    EXPECT_EQ(hls::ts_service_name(ts), "Second");
    // Cut before the packet that carries the table: nothing yet.
    EXPECT_EQ(hls::ts_service_name(ts.substr(0, lead.size() + 3 * 188 + 100)), std::nullopt);
    EXPECT_EQ(hls::ts_service_name(std::string(1000, '\0')), std::nullopt);
}

TEST(TransportStream, OversizedOrShortSectionsArePassedOver) {
    std::string big = sdt({service_descriptor("P", std::string(170, 'x'))});
    std::string tiny = "\x42\xF0\x0D"s + std::string(13, '\0');  // 16 bytes: too short
    std::string ts = packet(0x11, true, with_pointer(big)) + packet(0x11, true, with_pointer(tiny)) +
                     packet(0x11, true, with_pointer(sdt({service_descriptor("", "Fits")}))) + packet(0, false, "");
    EXPECT_EQ(hls::ts_service_name(ts), "Fits");
}

}  // namespace
}  // namespace sm
