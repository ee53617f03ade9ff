// HLS playlist parsing: media and master facts, the media playlist check, the variant and
// rendition choices, segment IVs, and hostile playlists read in linear steps.

#include "core/media/hls_playlist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sm {
namespace {

using namespace std::string_literals;

// Parses the text and requires a media playlist; on any other result it records a failure and
// returns an empty playlist, so the checks that follow fail instead of reading a wrong variant.
hls::MediaPlaylist media(const std::string& text) {
    auto p = hls::parse_playlist(text);
    EXPECT_TRUE(p) << text;
    if (!p || !std::holds_alternative<hls::MediaPlaylist>(*p)) {
        ADD_FAILURE() << "not a media playlist: " << text;
        return {};
    }
    return std::get<hls::MediaPlaylist>(*p);
}

// As media, for master playlists, without the extra check on the parse result.
hls::MasterPlaylist master(const std::string& text) {
    auto p = hls::parse_playlist(text);
    if (!p || !std::holds_alternative<hls::MasterPlaylist>(*p)) {
        ADD_FAILURE() << "not a master playlist: " << text;
        return {};
    }
    return std::get<hls::MasterPlaylist>(*p);
}

TEST(HlsPlaylist, MediaPlaylistFacts) {
    // The text opens with a byte order mark, a CRLF and a line holding only a space before
    // #EXTM3U, mixes CRLF and LF endings, and has a comma inside the quoted key URI.
    const auto m = media(
        "\xEF\xBB\xBF\r\n \n#EXTM3U\r\n"
        "#EXT-X-VERSION:4\r\n"
        "#EXT-X-TARGETDURATION:6\r\n"
        "#EXT-X-MEDIA-SEQUENCE:100\n"
        "# a comment\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"key,1.bin\",IV=0x1F,KEYFORMAT=\"identity\",KEYFORMATVERSIONS=\"1\"\n"
        "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
        "#EXTINF:6.006,  Artist - Song, Live  \n"
        "#EXT-X-BYTERANGE:1000@0\n"
        "#EXT-X-DISCONTINUITY\n"
        "seg100.ts\n"
        "\n"
        "#EXTINF:6\n"
        "#EXT-X-BYTERANGE:500\n"
        "http://cdn.example/seg101.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n"
        "#EXTINF:6,\n"
        "seg102.ts\n"
        "#EXT-X-ENDLIST\n");
    EXPECT_EQ(m.target_duration, 6u);
    EXPECT_EQ(m.media_sequence, 100u);
    EXPECT_TRUE(m.end_list);
    ASSERT_EQ(m.segments.size(), 3u);
    const auto& s0 = m.segments[0];
    EXPECT_EQ(s0.uri, "seg100.ts");
    EXPECT_EQ(s0.title, "  Artist - Song, Live");  // as written; the reader trims it
    // ByteRange is length then offset: "1000@0" is 1000 bytes at 0, and "500" has no offset.
    EXPECT_EQ(s0.range, (hls::ByteRange{1000, 0}));
    ASSERT_TRUE(s0.key);
    // Quotes are stripped, the quoted comma stays in the URI, and the IV is kept as written.
    EXPECT_EQ(*s0.key, (hls::Key{"AES-128", "key,1.bin", "0x1F", "identity", "1"}));
    ASSERT_TRUE(s0.map);
    EXPECT_EQ(*s0.map, (hls::Map{"init.mp4", hls::ByteRange{720, 0}}));
    const auto& s1 = m.segments[1];
    EXPECT_EQ(s1.uri, "http://cdn.example/seg101.ts");
    EXPECT_EQ(s1.title, std::nullopt);
    EXPECT_EQ(s1.range, (hls::ByteRange{500, std::nullopt}));
    EXPECT_FALSE(s1.key);  // keys belong to the segment they stand before
    EXPECT_FALSE(s1.map);
    // A METHOD=NONE key is still recorded on the segment that follows it.
    EXPECT_EQ(m.segments[2].key->method, "NONE");
    // "#EXTINF:6," has an empty title, while "#EXTINF:6" with no comma has none.
    EXPECT_EQ(m.segments[2].title, "");

    // Absent tags leave the media sequence and target duration at 0 and end_list false.
    const auto bare = media("#EXTM3U\n#EXTINF:2,\na.ts\n");
    EXPECT_EQ(bare.media_sequence, 0u);
    EXPECT_EQ(bare.target_duration, 0u);
    EXPECT_FALSE(bare.end_list);
    // A target duration past 64 bits saturates.
    EXPECT_EQ(media("#EXTM3U\n#EXT-X-TARGETDURATION:99999999999999999999999\n").target_duration, UINT64_MAX);
}

TEST(HlsPlaylist, MasterPlaylistFacts) {
    // The I-frame stream takes its URI from an attribute and counts as a variant, and the blank
    // line between the last STREAM-INF and its URI is skipped.
    const auto m = master(
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",DEFAULT=YES,URI=\"en/index.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"No URI\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2,mp4a.40.5\",AUDIO=\"aud\"\n"
        "hi/index.m3u8\n"
        "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=50000,URI=\"iframes.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=64000\n"
        "\n"
        "lo/index.m3u8\n");
    ASSERT_EQ(m.variants.size(), 3u);
    EXPECT_EQ(m.variants[0].uri, "hi/index.m3u8");
    EXPECT_EQ(m.variants[0].bandwidth, 128000u);
    EXPECT_EQ(m.variants[0].codecs, "mp4a.40.2,mp4a.40.5");
    EXPECT_EQ(m.variants[0].audio, "aud");
    EXPECT_TRUE(m.variants[1].iframe_only);
    EXPECT_EQ(m.variants[1].uri, "iframes.m3u8");
    EXPECT_EQ(m.variants[2].uri, "lo/index.m3u8");
    EXPECT_EQ(m.variants[2].codecs, std::nullopt);
    ASSERT_EQ(m.renditions.size(), 2u);
    EXPECT_EQ(m.renditions[0].type, "AUDIO");
    EXPECT_EQ(m.renditions[0].group_id, "aud");
    EXPECT_TRUE(m.renditions[0].is_default);
    EXPECT_EQ(m.renditions[0].uri, "en/index.m3u8");
    EXPECT_FALSE(m.renditions[1].uri);
}

TEST(HlsPlaylist, NotAPlaylist) {
    // Rejected: empty text, only blank lines, a bare URL, #EXTM3U after another tag, a vertical
    // tab before the header, and characters after it.
    for (const std::string& text : {""s, "\n\n"s, "http://a/b.mp3\n"s, "#EXTINF:1,\n#EXTM3U\n"s, "<html>"s,
                                   "\v#EXTM3U\n"s, "#EXTM3Ux\n"s})
        EXPECT_EQ(hls::parse_playlist(text), std::unexpected(Error::not_a_stream())) << text;
}

// Accepted keys are none, METHOD=NONE, and AES-128 with a URI whose KEYFORMAT, if given, is
// identity in any letter case with any versions; a missing method, a missing URI, another method
// or another key format all give the decode error.
TEST(HlsPlaylist, CheckOfTheMediaPlaylist) {
    struct Case {
        std::string key;
        std::optional<std::string> error;
    } cases[] = {
        {"", std::nullopt},
        {"#EXT-X-KEY:METHOD=NONE\n", std::nullopt},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n", std::nullopt},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"Identity\",KEYFORMATVERSIONS=\"9\"\n", std::nullopt},
        {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n", "Unsupported format"},
        {"#EXT-X-KEY:METHOD=AES-128\n", "Unsupported format"},
        {"#EXT-X-KEY:METHOD=AES-256,URI=\"k\"\n", "Unsupported format"},
        {"#EXT-X-KEY:URI=\"k\"\n", "Unsupported format"},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n", "Unsupported format"},
    };
    for (const auto& c : cases) {
        // The key stands before the second segment: every segment is checked.
        auto p = hls::parse_playlist("#EXTM3U\n#EXTINF:1,\na.ts\n" + c.key + "#EXTINF:1,\nb.ts\n");
        ASSERT_TRUE(p);
        auto checked = hls::check_media_playlist(std::move(*p));
        if (c.error) {
            ASSERT_FALSE(checked) << c.key;
            EXPECT_EQ(checked.error(), Error::decode(*c.error)) << c.key;
        } else {
            EXPECT_TRUE(checked) << c.key;
        }
    }
    // A master playlist is not a media playlist, so the check reports not_a_stream.
    auto m = hls::parse_playlist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(hls::check_media_playlist(std::move(*m)), std::unexpected(Error::not_a_stream()));
}

TEST(HlsPlaylist, VariantChoice) {
    using V = hls::Variant;
    // Builds a variant whose URI is its bandwidth followed by ".m3u8", with no audio group.
    auto v = [](std::uint64_t bw, std::optional<std::string> codecs, bool iframe = false) {
        return V{std::to_string(bw) + ".m3u8", bw, std::move(codecs), std::nullopt, iframe};
    };
    // Audio-only variants win at their highest bandwidth, with the later one on a tie; otherwise
    // audio-capable ones are used at their lowest bandwidth, with the earlier one on a tie. Codec
    // names are matched without regard to letter case or surrounding spaces, a missing CODECS
    // counts as audio-capable, and I-frame variants are never chosen.
    struct Case {
        const char* what;
        std::vector<V> variants;
        std::optional<std::size_t> chosen;  // index
    } cases[] = {
        {"highest audio-only over video",
         {v(64000, "mp4a.40.2"), v(128000, "mp4a.40.2"), v(2000000, "avc1.64001f,mp4a.40.2")},
         1},
        {"equal audio-only bandwidths: the later", {v(64000, "mp4a.40.2"), V{"b", 64000, "mp4a.40.2", {}, false}}, 1},
        {"video only: the lowest", {v(800000, "avc1.4d401f,mp4a.40.2"), v(400000, "avc1.4d401f,mp4a.40.2")}, 1},
        {"video with equal bandwidths: the earlier",
         {V{"a", 400000, "avc1.4d401f,mp4a.40.2", {}, false}, V{"b", 400000, "avc1.4d401f,mp4a.40.2", {}, false}},
         0},
        {"upper case codec is audio", {v(500, "avc1.1"), v(100, " MP4A.40.2 ")}, 1},
        {"trailing comma: audio-capable, not audio-only", {v(100, "mp4a.40.2,"), v(50, "avc1.4d401f")}, 0},
        {"video codec alone is neither", {v(100, "avc1.4d401f")}, std::nullopt},
        {"no CODECS is audio-capable", {v(100, std::nullopt), v(200, "avc1.4d401f,mp4a.40.2")}, 0},
        {"other audio codecs", {v(100, "ac-3"), v(300, "ec-3,opus"), v(200, "fLaC")}, 1},
        {"too short an entry", {v(100, "mp4")}, std::nullopt},
        {"I-frame variants never", {v(100, "mp4a.40.2", true), v(50, std::nullopt, true)}, std::nullopt},
        {"none at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const V* chosen = hls::choose_variant(c.variants);
        if (!c.chosen) {
            EXPECT_EQ(chosen, nullptr) << c.what;
        } else {
            EXPECT_EQ(chosen, &c.variants[*c.chosen]) << c.what;
        }
    }
    // The error the media check returns for rejected keys.
    EXPECT_EQ(hls::unsupported_format(), Error::decode("Unsupported format"));
}

TEST(HlsPlaylist, AudioRendition) {
    using R = hls::Rendition;
    hls::Variant with_group{"variant.m3u8", 1, std::nullopt, "aud", false};
    hls::Variant without_group{"variant.m3u8", 1, std::nullopt, std::nullopt, false};
    // Only AUDIO renditions with a URI whose group matches the variant's AUDIO group exactly,
    // letter case included, are candidates; the default one wins, or else the first, and a variant
    // without a group gets none.
    struct Case {
        const char* what;
        std::vector<R> renditions;
        const hls::Variant* variant;
        std::optional<std::string> uri;
    } cases[] = {
        {"the default one", {{"AUDIO", "aud", "a1", false}, {"AUDIO", "aud", "a2", true}}, &with_group, "a2"},
        {"no default: the first", {{"AUDIO", "aud", "a1", false}, {"AUDIO", "aud", "a2", false}}, &with_group, "a1"},
        {"without URI never", {{"AUDIO", "aud", std::nullopt, true}, {"AUDIO", "aud", "a2", false}}, &with_group, "a2"},
        {"only one without URI", {{"AUDIO", "aud", std::nullopt, true}}, &with_group, std::nullopt},
        {"other group or type", {{"AUDIO", "Aud", "x", true}, {"SUBTITLES", "aud", "s", true}}, &with_group,
         std::nullopt},
        {"variant without AUDIO", {{"AUDIO", "aud", "a1", true}}, &without_group, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hls::audio_rendition(c.renditions, *c.variant), c.uri) << c.what;
}

TEST(HlsPlaylist, SegmentIv) {
    using Iv = std::array<std::uint8_t, 16>;
    // A key builder for the IV under test; only the IV and the sequence number change between
    // cases.
    auto key = [](std::optional<std::string> iv) { return hls::Key{"AES-128", "k", std::move(iv), {}, {}}; };
    Iv one{};
    one[15] = 1;
    Iv five{};
    five[15] = 5;
    Iv big{};
    // The largest sequence number sets every byte of the low eight, big-endian.
    for (int i = 0; i < 8; ++i) big[8 + i] = 0xFF;
    Iv full;
    full.fill(0xAB);
    std::string ab;  // 0xAB sixteen times, in both letter cases
    for (int i = 0; i < 16; ++i) ab += i % 2 ? "ab" : "AB";
    Iv mixed{};
    mixed[14] = 0x0A;
    mixed[15] = 0xBC;
    // A written IV is "0x" or "0X" plus hex digits, right-aligned big-endian in 16 bytes, so
    // "0x+abc" gives 0x0ABC; any IV that cannot be read, that has more than 128 significant bits,
    // or that is missing, uses the media sequence number instead, as with 5.
    struct Case {
        std::optional<std::string> iv;
        std::uint64_t sequence;
        Iv want;
    } cases[] = {
        {"0x" + std::string(31, '0') + "1", 5, one},
        {std::nullopt, 5, five},
        {std::nullopt, UINT64_MAX, big},
        {"0X" + ab, 5, full},
        {"0x+abc", 5, mixed},
        {"0x0000" + ab, 5, full},  // leading zeros do not count
        {"0x1" + std::string(32, '0'), 5, five},  // 129 bits: too large
        {"0x", 5, five},
        {"0xabg", 5, five},
        {"abc", 5, five},
        {"", 5, five},
    };
    for (const auto& c : cases) EXPECT_EQ(hls::segment_iv(key(c.iv), c.sequence), c.want) << c.iv.value_or("(none)");
}

// Playlists are outside input: the parser's work grows with the bytes alone.
TEST(HlsPlaylist, HostilePlaylistsParseInLinearSteps) {
    // Three inputs of at least 1 MiB: one tag with endless empty and odd attributes, an unclosed
    // quoted value full of commas, and many small key-and-segment line groups.
    const std::size_t size = 1024 * 1024;
    std::string attrs = "#EXTM3U\n#EXT-X-KEY:";
    while (attrs.size() < size) attrs += "A=\"\",B=,,=,";
    std::string quotes = "#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"";
    quotes.resize(size, ',');
    std::string lines = "#EXTM3U\n";
    while (lines.size() < size) lines += "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,t\ns\n";
    for (const auto* text : {&attrs, &quotes, &lines}) {
        // The detail parser counts its steps into work; the bound is fewer than three steps per
        // input byte.
        std::size_t work = 0;
        (void)hls::detail::parse_playlist(*text, &work);
        EXPECT_LT(work, 3 * text->size());
    }
}

}  // namespace
}  // namespace sm
