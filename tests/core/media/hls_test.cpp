// Transport-stream recognition and service names (encodings, packet walks, bad sections),
// ID3 titles, and what each kind of segment gives as audio.

#include "core/media/hls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ts_maker.hpp"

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

// A service descriptor that fails its bounds or a descriptor that runs past
// its loop ends the look at that packet, and the search goes on in the next;
// a section whose CRC alone lies past the packet is still read.
TEST(TransportStream, ServiceNameBoundsSendTheSearchOn) {
    const std::string next = packet(0x11, true, with_pointer(sdt({service_descriptor("P", "Next packet")})));
    const std::string same_packet = service_descriptor("P", "Same packet");
    // One section of `size` bytes, CRC included, naming "Cut short" (padded
    // with a second service holding a stuffing descriptor).
    const auto sized = [](std::size_t size) {
        std::string section = sdt({service_descriptor("P", "Cut short")});
        const std::size_t stuffing = size - section.size() - 5 - 2;
        return sdt({service_descriptor("P", "Cut short"), "\x42"s + static_cast<char>(stuffing) +
                                                              std::string(stuffing, 's')});
    };
    struct Case {
        const char* what;
        std::string first;  // the payload of the first SDT packet
        std::optional<std::string> want;
    } cases[] = {
        {"a name longer than its descriptor",
         with_pointer(sdt({"\x48\x05\x01\x01P\x09" "B"s + same_packet})), "Next packet"},
        {"a provider name that leaves no room for the name's length",
         with_pointer(sdt({"\x48\x03\x01\x01P"s + same_packet})), "Next packet"},
        {"a service descriptor shorter than two bytes", with_pointer(sdt({"\x48\x01\x01"s + same_packet})),
         "Next packet"},
        {"a descriptor past its service's loop", with_pointer(sdt({"\x4A\x0Axyz"s, same_packet})), "Next packet"},
        {"an empty name is a name", with_pointer(sdt({service_descriptor("P", ""), same_packet})), ""},
        {"the CRC two bytes past the packet", with_pointer(sized(185)), "Cut short"},
        {"the CRC four bytes past the packet", with_pointer(sized(187)), "Cut short"},
        {"more than the CRC past the packet", with_pointer(sized(188)), "Next packet"},
    };
    for (const auto& c : cases) {
        const std::string ts = packet(0x11, true, c.first) + next + packet(0, false, "");
        EXPECT_EQ(hls::ts_service_name(ts), c.want) << c.what;
    }
}

TEST(Id3, TitleFromTit2) {
    const std::string nul2 = "\x00\x00"s;
    const std::string le = "\xFF\xFE" "S\0o\0n\0g\0 \0\xE9\0"s;  // "Song é" in UTF-16LE with its mark
    const std::string be = "\xFE\xFF" "\0S\0o\0n\0g\0 \0\xE9"s;
    struct Case {
        const char* what;
        std::string tag;
        std::optional<std::string> title;
    } cases[] = {
        {"v2.4 UTF-8 ending in NULs", test::ts::id3_tag("Song \xC3\xA9" + nul2, 4, 3), "Song \xC3\xA9"},
        {"UTF-16 little-endian mark", test::ts::id3_tag(le, 4, 1), "Song \xC3\xA9"},
        {"UTF-16 big-endian mark", test::ts::id3_tag(be, 4, 1), "Song \xC3\xA9"},
        {"UTF-16 without mark reads big-endian", test::ts::id3_tag(be.substr(2), 4, 1), "Song \xC3\xA9"},
        {"UTF-16BE without mark", test::ts::id3_tag(be.substr(2) + "\0"s, 4, 2), "Song \xC3\xA9"},
        {"Latin-1", test::ts::id3_tag("Caf\xE9", 3, 0), "Caf\xC3\xA9"},
        {"v2.3 size past 127 bytes", test::ts::id3_tag(std::string(300, 'a'), 3, 3), std::string(300, 'a')},
        {"v2.4 size past 127 bytes", test::ts::id3_tag(std::string(300, 'b'), 4, 3), std::string(300, 'b')},
        {"unpaired surrogate", test::ts::id3_tag("\0A\xD8\x00\0B"s, 4, 2), "A\xEF\xBF\xBD" "B"},
        {"odd last byte dropped", test::ts::id3_tag("\0A\0"s, 4, 2), "A"},
        {"white space and NULs only", test::ts::id3_tag(" \t\0\xE3\x80\x80"s, 4, 3), std::nullopt},
        {"padding before the frame", test::ts::id3_tag("Song", 4, 3, 10), std::nullopt},
        {"UTF-16 of one byte", test::ts::id3_tag("x", 4, 1), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hls::id3_title(c.tag), c.title) << c.what;

    const std::string good = test::ts::id3_tag("Song");
    std::string frame_too_long = good;
    frame_too_long[10 + 7] = 0x7F;  // the frame claims more than the tag holds
    std::string short_tag = good;
    short_tag[9] = 9;  // the tag ends before 20 bytes
    std::string other_frame = good;
    other_frame.replace(10, 4, "TPE1");
    for (const auto& tag : {frame_too_long, short_tag, other_frame, "ID3"s, good.substr(1), std::string(40, '\0')})
        EXPECT_EQ(hls::id3_title(tag), std::nullopt);
    // The tag's own size is a limit; a buffer that ends early ends it too.
    EXPECT_EQ(hls::id3_title(good + "trailing bytes"), "Song");
    EXPECT_EQ(hls::id3_title(good.substr(0, good.size() - 1)), std::nullopt);
}

TEST(SegmentPayload, KindsOfSegments) {
    const std::string audio = test::ts::adts_frames(5);
    const std::string title = "Song";
    // A tag of syncsafe size 0x49: its bytes and 73 bytes of frames.
    std::string tag = test::ts::id3_tag(title);
    tag.resize(83, '\0');
    tag[6] = tag[7] = tag[8] = 0;
    tag[9] = 0x49;
    std::string with_footer = tag;
    with_footer[5] = 0x10;
    with_footer += "3DI" + std::string(7, '\0');
    const std::string ts_only_tables = test::ts::pat(test::ts::pmt_pid) +
                                       test::ts::pmt(test::ts::pmt_pid, {{0x0F, test::ts::audio_pid, ""}});
    std::string not_ts = "\x47" + audio;
    not_ts.resize(400, 'x');
    struct Case {
        const char* what;
        std::string segment;
        std::string audio;
        std::optional<std::string> title;
    } cases[] = {
        {"empty", "", "", std::nullopt},
        {"transport stream with ID3", test::ts::segment(audio, &title), audio, title},
        {"transport stream without ID3", test::ts::segment(audio), audio, std::nullopt},
        {"tables and no audio packets", ts_only_tables, "", std::nullopt},
        {"one packet", ts_only_tables.substr(0, 188), "", std::nullopt},
        {"packed audio", tag + audio, audio, title},
        {"packed audio, tag with footer", with_footer + audio, audio, title},
        {"a tag and nothing more", tag, "", title},
        {"a tag longer than the segment", tag.substr(0, 60), "", title},
        {"sync byte but no second packet", not_ts, not_ts, std::nullopt},
        {"ADTS", audio, audio, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = hls::segment_payload(SharedBytes::copy_of(std::string_view(c.segment)));
        EXPECT_EQ(std::string(p.audio.data(), p.audio.data() + p.audio.size()), c.audio) << c.what;
        EXPECT_EQ(p.title, c.title) << c.what;
    }
    // Audio after a tag shares the segment's bytes.
    auto seg = SharedBytes::copy_of(std::string_view(tag + audio));
    EXPECT_TRUE(hls::segment_payload(seg).audio.shares_storage_with(seg));
}

}  // namespace
}  // namespace sm
