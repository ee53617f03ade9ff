// Bare AC-3: syncframe headers, the probe's second syncframe, the reader over junk, false sync
// words, cut frames and dependent substreams, and the decoder's refusal of a non-frame.

#include "core/media/ac3.hpp"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
}

namespace sm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An AC-3 syncframe header: crc1 left zero, bsid 8.
Bytes ac3_frame(std::uint8_t fscod, std::uint8_t frmsizecod, std::size_t size, std::uint8_t fill = 0x11) {
    // The frame is filled with `fill` so a reader's output can be told apart by a byte past the
    // header. Only bytes 0 to 5 are overwritten. Byte 4 packs fscod into its top two bits and
    // frmsizecod into the low six, so fscod 1 with frmsizecod 0 gives 0x40. Byte 5 is 8 << 3 =
    // 0x40, which puts bsid 8 in the top five bits.
    Bytes f(size, fill);
    f[0] = 0x0B, f[1] = 0x77, f[2] = 0, f[3] = 0;
    f[4] = std::uint8_t(fscod << 6 | frmsizecod);
    f[5] = 8 << 3;
    return f;
}

// An E-AC-3 syncframe: stream type, substream id, 48 kHz, six blocks.
Bytes eac3_frame(std::uint8_t strmtyp, std::uint8_t substream, std::size_t size, std::uint8_t fill) {
    // frmsiz counts 16-bit words minus one, so `size` must be even and at least 2. Size 512 gives
    // 255 and size 256 gives 127; its top three bits go into byte 2 and its low eight into byte 3.
    const std::size_t frmsiz = size / 2 - 1;
    Bytes f(size, fill);
    f[0] = 0x0B, f[1] = 0x77;
    // stream type takes the top two bits, substream id the next three, then the high bits of
    // frmsiz. For example, strmtyp 1 with substream 0 gives 0x40, and strmtyp 0 with substream 2
    // gives 0x10.
    f[2] = std::uint8_t(strmtyp << 6 | substream << 3 | (frmsiz >> 8));
    f[3] = std::uint8_t(frmsiz & 0xFF);
    // fscod 0 sits in the top two bits and numblkscod 3 in the next two, giving 0x30.
    f[4] = 0 << 6 | 3 << 4;
    // bsid 16 in the top five bits gives 0x80.
    f[5] = 16 << 3;
    return f;
}

TEST(Ac3, SyncframeHeaders) {
    struct Case {
        const char* name;
        Bytes header;
        // nullopt marks a header that must be refused.
        std::optional<ac3::SyncInfo> info;
    } cases[] = {
        {"48 kHz 192 kbps, frmsizecod 20", {0x0B, 0x77, 0, 0, 20, 0x40}, ac3::SyncInfo{768, 1536, 48000, false, true}},
        {"48 kHz 192 kbps, frmsizecod 21", {0x0B, 0x77, 0, 0, 21, 0x40}, ac3::SyncInfo{768, 1536, 48000, false, true}},
        {"44.1 kHz 32 kbps, frmsizecod 0", {0x0B, 0x77, 0, 0, 0x40, 0x40}, ac3::SyncInfo{138, 1536, 44100, false, true}},
        {"44.1 kHz 32 kbps, frmsizecod 1", {0x0B, 0x77, 0, 0, 0x41, 0x40}, ac3::SyncInfo{140, 1536, 44100, false, true}},
        {"32 kHz 640 kbps", {0x0B, 0x77, 0, 0, 0x80 | 37, 0x40}, ac3::SyncInfo{3840, 1536, 32000, false, true}},
        {"frmsizecod 38", {0x0B, 0x77, 0, 0, 38, 0x40}, std::nullopt},
        {"fscod 3 in AC-3", {0x0B, 0x77, 0, 0, 0xC0 | 20, 0x40}, std::nullopt},
        {"E-AC-3 frmsiz 767, six blocks", {0x0B, 0x77, 0x02, 0xFF, 0x30, 0x80}, ac3::SyncInfo{1536, 1536, 48000, true, true}},
        {"E-AC-3 one block", {0x0B, 0x77, 0x02, 0xFF, 0x00, 0x80}, ac3::SyncInfo{1536, 256, 48000, true, true}},
        {"E-AC-3 reduced rate 22050", {0x0B, 0x77, 0x00, 0xFF, 0xD0, 0x80}, ac3::SyncInfo{512, 1536, 22050, true, true}},
        {"E-AC-3 fscod2 3", {0x0B, 0x77, 0x00, 0xFF, 0xF0, 0x80}, std::nullopt},
        {"E-AC-3 dependent", {0x0B, 0x77, 0x40, 0xFF, 0x30, 0x80}, ac3::SyncInfo{512, 1536, 48000, true, false}},
        {"E-AC-3 substream 1", {0x0B, 0x77, 0x08, 0xFF, 0x30, 0x80}, ac3::SyncInfo{512, 1536, 48000, true, false}},
        {"E-AC-3 stream type 3", {0x0B, 0x77, 0xC0, 0xFF, 0x30, 0x80}, std::nullopt},
        {"E-AC-3 frmsiz 2", {0x0B, 0x77, 0x00, 0x02, 0x30, 0x80}, std::nullopt},
        {"bsid 11 is E-AC-3", {0x0B, 0x77, 0x00, 0x03, 0x30, 0x58}, ac3::SyncInfo{8, 1536, 48000, true, true}},
        {"bsid 16, low bits set", {0x0B, 0x77, 0x00, 0x03, 0x30, 0x87}, ac3::SyncInfo{8, 1536, 48000, true, true}},
        {"bsid 17", {0x0B, 0x77, 0x00, 0x03, 0x30, 0x88}, std::nullopt},
        {"no sync word", {0x0B, 0x78, 0, 0, 20, 0x40}, std::nullopt},
        {"five bytes", {0x0B, 0x77, 0, 0, 20}, std::nullopt},
    };
    // Traced from the table: bytes 2–3 of 0x02FF give frmsiz 767, so (767 + 1) * 2 = 1536 bytes.
    // Byte 4 of 0x00 is numblkscod 0, giving 256 samples. 0xD0 is fscod 3 with fscod2 1, giving
    // 22050. frmsiz 2 would be a 6-byte frame and is refused. Byte 5 of 0x58 is bsid 11 and 0x87
    // is bsid 16, and both are read as E-AC-3, while 0x88 (bsid 17) is refused.
    for (auto& c : cases) EXPECT_EQ(ac3::parse_syncframe(c.header), c.info) << c.name;
}

// The probe succeeds only when a second syncframe header starts exactly where the first frame's
// 768 bytes end.
TEST(Ac3, ProbeWantsASecondSyncframeWhereTheFirstEnds) {
    const Bytes one = ac3_frame(0, 20, 768);
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    EXPECT_TRUE(ac3::probe_score(two));

    // EndOfFile is expected whenever the window ends before the second header can be judged. Even
    // a window holding all six bytes of the second header counts as too short. Malformed is
    // expected when the first header is refused or when the bytes at offset 768 are no syncframe.
    struct Case {
        const char* name;
        Bytes window;
        codec::Fault fault;
        const char* reason;
    } cases[] = {
        {"a single syncframe", one, codec::Fault::EndOfFile, "out of bounds"},
        {"second header cut short", Bytes(two.begin(), two.begin() + 768 + 6), codec::Fault::EndOfFile, "out of bounds"},
        {"six bytes", Bytes(one.begin(), one.begin() + 6), codec::Fault::EndOfFile, "out of bounds"},
        {"junk at the start", Bytes{0x0B, 0x77, 0, 0, 0xC0, 0x40, 0, 0}, codec::Fault::Malformed, "ac3: not a syncframe"},
        {"something else after the frame", [&] {
             // 768 bytes of frame followed by eight zero bytes, where the probe looks for the
             // second sync word.
             Bytes b(768 + 8, 0x00);
             std::copy(one.begin(), one.end(), b.begin());
             return b;
         }(),
         codec::Fault::Malformed, "ac3: no second syncframe"},
    };
    // Both the fault kind and the exact reason text must match.
    for (auto& c : cases) {
        auto r = ac3::probe_score(c.window);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().fault, c.fault) << c.name;
        EXPECT_EQ(r.error().reason, c.reason) << c.name;
    }
}

// Serves at most 333 bytes per read, so frames and even six-byte headers arrive split across
// reads. It returns 0 once every byte has been handed out.
class MemoryInput final : public codec::Input {
public:
    explicit MemoryInput(Bytes b) : bytes_(std::move(b)) {}
    codec::CodecResult<std::size_t> read(std::span<std::uint8_t> dest) override {
        // The `bytes_.size() - pos_` term is zero at the end, which makes n zero and signals the
        // end.
        const std::size_t n = std::min({dest.size(), bytes_.size() - pos_, std::size_t(333)});
        if (n) std::memcpy(dest.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    Bytes bytes_;
    std::size_t pos_ = 0;
};

// One emitted packet, copied out before the packet is unreferenced.
struct ReadPacket {
    std::int64_t ts;
    std::int64_t duration;
    std::uint8_t fill;  // tells the frames apart
    std::size_t size;
};

// Drives the reader until next_packet yields false (the end) or an error. An error fails the test
// through the expectation and ends the loop. Each packet is unreferenced before the next call
// reuses it.
std::vector<ReadPacket> read_all(Bytes stream) {
    MemoryInput in(std::move(stream));
    auto reader = Ac3Reader::try_new(in);
    EXPECT_TRUE(reader);
    std::vector<ReadPacket> got;
    if (!reader) return got;
    AVPacket* pkt = av_packet_alloc();
    for (;;) {
        auto more = (*reader)->next_packet(pkt);
        EXPECT_TRUE(more);
        if (!more || !*more) break;
        // Byte 10 lies past the six-byte header, so it is a fill byte identifying the frame; every
        // frame built here is longer than 10 bytes.
        got.push_back({pkt->pts, pkt->duration, pkt->data[10], std::size_t(pkt->size)});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return got;
}

TEST(Ac3Reader, SkipsJunkFalseSyncWordsAndACutLastFrame) {
    Bytes s = ac3_frame(0, 20, 768, 0x01);
    const Bytes junk = {0x00, 0x0B, 0x77, 0x00, 0x00, 0xFF, 0x40, 0x33, 0x0B};  // a false sync word inside
    s.insert(s.end(), junk.begin(), junk.end());
    auto f2 = ac3_frame(0, 20, 768, 0x02);
    s.insert(s.end(), f2.begin(), f2.end());
    auto f3 = ac3_frame(1, 0, 138, 0x03);  // the rate may change from frame to frame
    s.insert(s.end(), f3.begin(), f3.end());
    auto cut = ac3_frame(0, 20, 768, 0x04);
    s.insert(s.end(), cut.begin(), cut.begin() + 500);

    auto got = read_all(s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].fill, 0x01);
    EXPECT_EQ(got[1].fill, 0x02);
    EXPECT_EQ(got[2].fill, 0x03);
    EXPECT_EQ(got[2].size, 138u);
    // Timestamps advance by 1536 per frame even across the change to 44.1 kHz: 0, 1536, 3072.
    EXPECT_EQ(got[1].ts, 1536);
    EXPECT_EQ(got[2].ts, 3072);
}

// Each group holds an independent 512-byte frame with fill i, a dependent frame (stream type 1),
// and an independent frame of substream 2. Only the substream-0 independent frames come out, each
// lasting 1536 with timestamps 0, 1536 and 3072.
TEST(Ac3Reader, DependentSubstreamsAreDroppedAndDoNotAdvanceTime) {
    Bytes s;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        auto ind = eac3_frame(0, 0, 512, i);
        auto dep = eac3_frame(1, 0, 256, 0xD0);
        auto extra = eac3_frame(0, 2, 256, 0xE0);
        s.insert(s.end(), ind.begin(), ind.end());
        s.insert(s.end(), dep.begin(), dep.end());
        s.insert(s.end(), extra.begin(), extra.end());
    }
    auto got = read_all(s);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].fill, i + 1);
        EXPECT_EQ(got[i].ts, std::int64_t(1536 * i));
        EXPECT_EQ(got[i].duration, 1536);
    }
}

TEST(Ac3Reader, RefusesAStartThatIsNoSyncframe) {
    // Byte 4 of 0xC0 is fscod 3, so the very first header is refused and construction fails.
    MemoryInput in(Bytes{0x0B, 0x77, 0, 0, 0xC0, 0x40, 0, 0, 0});
    auto r = Ac3Reader::try_new(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "malformed stream: ac3: not a syncframe");
}

// A hundred 0x55 bytes carry no sync word. Decoding must fail as malformed without calling the
// frame callback.
TEST(Ac3Decoder, APacketWithoutASyncframeIsMalformed) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_id = AV_CODEC_ID_AC3;
    par->sample_rate = 48000;
    auto dec = Ac3Decoder::try_new(*par);
    avcodec_parameters_free(&par);
    ASSERT_TRUE(dec);
    AVPacket* pkt = av_packet_alloc();
    // Copies the bytes into a freshly sized packet, counts callback calls, and unreferences the
    // packet before returning the result.
    const auto decode = [&](const Bytes& b) {
        av_new_packet(pkt, int(b.size()));
        std::memcpy(pkt->data, b.data(), b.size());
        int frames = 0;
        auto r = (*dec)->decode(pkt, [&](const AVFrame*) { ++frames; });
        av_packet_unref(pkt);
        EXPECT_EQ(frames, 0);
        return r;
    };
    auto not_sync = decode(Bytes(100, 0x55));
    EXPECT_FALSE(not_sync);
    if (!not_sync) {
        EXPECT_EQ(not_sync.error().display(), "malformed stream: ac3: not a syncframe");
    }
    av_packet_free(&pkt);
}

}  // namespace
}  // namespace sm
