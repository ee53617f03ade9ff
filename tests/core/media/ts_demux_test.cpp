// The demultiplexer: the same audio for every slicing and stray byte, the program map's choice,
// ignored tables, PES over packets, LOAS found, metadata caps, and hostile bytes bounded.

#include "core/media/ts_demux.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ts_maker.hpp"

namespace sm {
namespace {

using namespace std::string_literals;
namespace ts = test::ts;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Everything the demultiplexer gives for `stream` pushed in pieces of `step` bytes (0: at once).
std::string demux_all(TsDemux& d, const std::string& stream, std::size_t step = 0) {
    std::string out;
    if (step == 0) return text_of(d.push(bytes_of(stream)));
    for (std::size_t pos = 0; pos < stream.size(); pos += step)
        out += text_of(d.push(bytes_of(stream.substr(pos, step))));
    return out;
}

std::string id3_of(const TsDemux& d) { return text_of(d.id3()); }

// Pushes of any size give what one push gives, junk before the first packet
// is skipped, and only an incomplete packet is carried between pushes.
TEST(TsDemux, PushSlicingAndJunkGiveTheSameAudio) {
    const std::string audio = ts::adts_frames(30);
    const std::string title = "Song";
    const std::string stream = ts::segment(audio, &title) + ts::segment(audio);
    for (std::string lead : {""s, "\x00\x11\x22"s}) {
        for (std::size_t step : {0u, 1u, 100u, 188u, 1000u}) {
            TsDemux d;
            EXPECT_EQ(demux_all(d, lead + stream, step), audio + audio) << lead.size() << "/" << step;
            EXPECT_TRUE(d.pmt_seen());
            EXPECT_EQ(d.audio_pid(), ts::audio_pid);
            EXPECT_LT(d.pending_size(), TsDemux::packet_size);
        }
    }
}

// Stray bytes between packets: the output is the same for one push, for
// every split into two pushes and for pushes of every size up to a few
// packets. A stray byte costs no packet before it; a stray sync byte costs at
// most the packet it displaces.
TEST(TsDemux, StrayBytesGiveTheSameAudioForEverySlicing) {
    const std::string audio = ts::adts_frames(40);
    const std::string clean = ts::segment(audio);
    const std::size_t packets = clean.size() / TsDemux::packet_size;
    ASSERT_GE(packets, 12u);
    const auto with_strays = [&](const std::vector<std::pair<std::size_t, std::string>>& strays) {
        std::string out;
        for (std::size_t p = 0; p < packets; ++p) {
            out += clean.substr(p * TsDemux::packet_size, TsDemux::packet_size);
            for (const auto& [after, bytes] : strays)
                if (after == p) out += bytes;
        }
        return out;
    };
    struct Case {
        const char* what;
        std::string stream;
        std::optional<std::string> audio;  // when every packet must come through
    };
    const Case cases[] = {
        {"one stray byte", with_strays({{5, "\x11"}}), audio},
        {"stray bytes in three places", with_strays({{3, "\x00"s}, {6, "\xff\x01"}, {9, "\x22\x33\x44"}}), audio},
        {"a stray sync byte", with_strays({{4, "\x47"}}), std::nullopt},
        {"stray sync bytes and others", with_strays({{2, "\x47\x47"}, {7, "\x12"}, {8, "\x47\x00"}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TsDemux once;
        const std::string whole = demux_all(once, c.stream);
        if (c.audio) {
            EXPECT_EQ(whole, *c.audio);
        }
        EXPECT_GT(whole.size(), audio.size() - 2 * TsDemux::packet_size);
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            TsDemux d;
            std::string out = text_of(d.push(bytes_of(c.stream.substr(0, cut))));
            out += text_of(d.push(bytes_of(c.stream.substr(cut))));
            ASSERT_EQ(out, whole) << "split at " << cut;
        }
        for (std::size_t step = 1; step <= 3 * TsDemux::packet_size; ++step) {
            TsDemux d;
            ASSERT_EQ(demux_all(d, c.stream, step), whole) << "pieces of " << step;
        }
    }
}

TEST(TsDemux, ProgramMapChoosesTheFirstAudioEntry) {
    const auto reg = [](const std::string& id) { return "\x05\x04"s + id; };
    struct Case {
        const char* what;
        std::vector<ts::Stream> streams;
        std::optional<unsigned> audio;
    } cases[] = {
        {"video then AAC", {{0x1B, 0x200, ""}, {0x0F, 0x201, ""}}, 0x201},
        {"MP2 before AAC", {{0x03, 0x202, ""}, {0x0F, 0x201, ""}}, 0x202},
        {"MPEG-2 audio", {{0x04, 0x203, ""}}, 0x203},
        {"LATM", {{0x11, 0x204, ""}}, 0x204},
        {"ATSC AC-3", {{0x81, 0x205, ""}}, 0x205},
        {"ATSC E-AC-3", {{0x87, 0x206, ""}}, 0x206},
        {"private AC-3 registration", {{0x06, 0x207, reg("AC-3")}}, 0x207},
        {"private EAC3 registration", {{0x06, 0x208, reg("EAC3")}}, 0x208},
        {"private other registration", {{0x06, 0x209, reg("HEVC")}}, std::nullopt},
        {"private without descriptors", {{0x06, 0x20A, ""}}, std::nullopt},
        {"private AC-3 descriptor after another", {{0x06, 0x20B, "\x0A\x01x\x6A\x00"s}}, 0x20B},
        {"private E-AC-3 descriptor", {{0x06, 0x20C, "\x7A\x00"s}}, 0x20C},
        {"private AAC descriptor", {{0x06, 0x20D, "\x7C\x00"s}}, 0x20D},
        {"descriptor running past its entry", {{0x06, 0x20E, "\x0A\x09x"s}}, std::nullopt},
        {"only video", {{0x1B, 0x200, ""}, {0x02, 0x20F, ""}}, std::nullopt},
        {"only metadata", {{0x15, 0x210, ""}}, std::nullopt},
        {"no streams", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        TsDemux d;
        d.push(bytes_of(ts::pat(ts::pmt_pid)));
        EXPECT_FALSE(d.pmt_seen()) << c.what;
        d.push(bytes_of(ts::pmt(ts::pmt_pid, c.streams)));
        EXPECT_TRUE(d.pmt_seen()) << c.what;
        EXPECT_EQ(d.audio_pid(), c.audio) << c.what;
    }
}

TEST(TsDemux, TablesAndPacketsThatAreIgnored) {
    const std::string audio = ts::adts_frames(3);
    const std::string pmt = ts::pmt(ts::pmt_pid, {{0x0F, ts::audio_pid, ""}});
    // A PMT before any PAT, or on another PID than the PAT names: not read.
    TsDemux d;
    d.push(bytes_of(pmt));
    EXPECT_FALSE(d.pmt_seen());
    d.push(bytes_of(ts::pat(0x1001) + pmt));
    EXPECT_FALSE(d.pmt_seen());
    // A PAT whose only entry is the network PID changes nothing.
    std::string network_only = ts::pat(ts::pmt_pid);
    network_only[5 + 8] = 0;
    network_only[5 + 9] = 0;
    TsDemux n;
    n.push(bytes_of(network_only + pmt));
    EXPECT_FALSE(n.pmt_seen());

    // Audio packets before the first PES start are dropped; packets without
    // payload (adaptation control 2) and with an oversized adaptation field are skipped.
    std::string orphan = ts::packet(ts::audio_pid, false, "orphan");
    std::string no_payload = ts::packet(ts::audio_pid, true, "x");
    no_payload[3] = 0x20;
    std::string oversized = ts::packet(ts::audio_pid, true, "x");
    oversized[3] = 0x30;
    oversized[4] = static_cast<char>(184);
    TsDemux a;
    EXPECT_EQ(demux_all(a, ts::pat(ts::pmt_pid) + pmt + orphan + no_payload + oversized + ts::pes(ts::audio_pid, audio) +
                               orphan.substr(0, 4) + std::string(184, 'z')),
              audio + std::string(184, 'z'));
}

// A PES over three packets: the first gives the data after the header, the
// others their whole payloads; a PMT without audio (video only) is seen.
TEST(TsDemux, PesOverThreePacketsAndSegmentWithoutAudioPackets) {
    const std::string data(400, 'a');
    const std::string pes = ts::pes(ts::audio_pid, data);
    ASSERT_EQ(pes.size(), 3 * 188u);
    TsDemux d;
    EXPECT_EQ(demux_all(d, ts::pat(ts::pmt_pid) + ts::pmt(ts::pmt_pid, {{0x0F, ts::audio_pid, ""}}) + pes), data);

    TsDemux empty;
    EXPECT_EQ(demux_all(empty, ts::pat(ts::pmt_pid) + ts::pmt(ts::pmt_pid, {{0x0F, ts::audio_pid, ""}})), "");
    EXPECT_TRUE(empty.pmt_seen());
}

// AAC declared as ADTS whose first PES starts with the LOAS sync word goes
// through the LATM repacker; a stream declared LATM does from the start.
TEST(TsDemux, LoasFoundBySyncWordOrByStreamType) {
    const std::string loas = "\x56\xE0\x0B\x20\x00\x11\x90\x1F\xE0\x20\x89\x11\x9A\x20"s;
    const std::string adts = "\xFF\xF1\x4C\x80\x01\x7F\xFC\x11\x22\x33\x44"s;
    for (unsigned type : {0x0Fu, 0x11u}) {
        TsDemux d;
        EXPECT_EQ(demux_all(d, ts::pat(ts::pmt_pid) + ts::pmt(ts::pmt_pid, {{type, ts::audio_pid, ""}}) +
                                   ts::pes(ts::audio_pid, loas + loas),
                            1),
                  adts + adts)
            << type;
    }
}

// The ID3 data of the metadata stream: the latest PES packet's payload, as
// far as the cap; the owner may clear it.
TEST(TsDemux, MetadataCollectedPerPesUpToItsCap) {
    const std::string head =
        ts::pat(ts::pmt_pid) + ts::pmt(ts::pmt_pid, {{0x0F, ts::audio_pid, ""}, {0x15, ts::id3_pid, ""}});
    const std::string first = ts::id3_tag("First");
    const std::string second = ts::id3_tag("Second");
    TsDemux d;
    demux_all(d, head + ts::pes(ts::id3_pid, first, 0xBD) + ts::pes(ts::id3_pid, second, 0xBD));
    EXPECT_EQ(id3_of(d), second);
    d.clear_id3();
    EXPECT_TRUE(d.id3().empty());

    // A hostile metadata packet of 3 MiB keeps 1 MiB, whose title still reads.
    const std::string huge = ts::id3_tag("Big") + std::string(3 * 1024 * 1024, 'x');
    TsDemux h;
    demux_all(h, head + ts::pes(ts::id3_pid, huge, 0xBD), 65536);
    EXPECT_EQ(h.id3().size(), TsDemux::max_id3_bytes);
    EXPECT_EQ(id3_of(h).substr(0, 30), huge.substr(0, 30));
}

// Bytes that never form packets are searched once each and never pile up.
TEST(TsDemux, HostileBytesStayBounded) {
    for (char fill : {'\x47', '\x00'}) {
        TsDemux d;
        std::string junk(64 * 1024, fill);
        std::size_t out = 0;
        for (int i = 0; i < 64; ++i) {
            out += d.push(bytes_of(junk)).size();
            EXPECT_LT(d.pending_size(), TsDemux::packet_size);
        }
        EXPECT_EQ(out, 0u);
        EXPECT_FALSE(d.pmt_seen());
    }
}

}  // namespace
}  // namespace sm
