// The stream's text work: ICY splitting under any chunking, title blocks, title clean-up
// (linear on hostile input, cut on a character), codec hints and sniffing, ICY header numbers.

#include <gtest/gtest.h>

#include <random>

#include "core/stream/stream.hpp"
#include "tests/support/hostile.hpp"

namespace sm::stream {
namespace {

// Pads with NUL bytes up to the next multiple of 16, because the ICY length byte counts 16-byte
// units. For example, 15 bytes become 16 and 17 become 32, while an empty string stays empty.
std::string pad_block(std::string text) {
    while (text.size() % 16) text.push_back('\0');
    return text;
}

// Builds an ICY body: audio stretches of `metaint` bytes, each followed by a block.
struct Body {
    // The full wire form: each audio stretch, then its length byte, then its padded block.
    std::string bytes;
    std::string audio;
    // One entry per block that yields a title; a title that comes back empty is stored as nullopt.
    std::vector<std::optional<std::string>> titles;
};

// The fixed seed makes the random audio the same on every run. The final tail of metaint/2 bytes
// means the body ends partway through an audio stretch, not on a block boundary.
Body make_body(std::size_t metaint, const std::vector<std::string>& blocks) {
    Body b;
    std::mt19937 rng(7);
    for (const auto& raw : blocks) {
        std::string stretch(metaint, '\0');
        for (auto& c : stretch) c = static_cast<char>(rng());
        b.bytes += stretch;
        b.audio += stretch;
        std::string block = pad_block(raw);
        // The length byte is the padded size divided by 16. An empty block gives a length byte of
        // 0, which the splitter reads as no block at all.
        b.bytes.push_back(static_cast<char>(block.size() / 16));
        b.bytes += block;
        // The expected titles come from icy_block_title itself, so the ASSERT against the literal
        // list below is what pins them down.
        if (auto t = icy_block_title(block)) b.titles.push_back(t->empty() ? std::nullopt : std::optional(*t));
    }
    std::string tail(metaint / 2, 'x');
    b.bytes += tail;
    b.audio += tail;
    return b;
}

struct Split {
    std::string audio;
    std::vector<std::optional<std::string>> titles;
    std::vector<std::size_t> piece_sizes;
};

// Feeds the body to a single IcyState, cut into pieces at the ascending offsets in `cuts`; the
// last piece runs to the end of the body. The state and the title list carry over between calls,
// so a length byte or block split across two pieces must still be handled. Each audio piece must
// share storage with its own chunk, so split_icy returns views rather than copies.
Split run(std::size_t metaint, const std::string& body, const std::vector<std::size_t>& cuts) {
    IcyState st(metaint);
    Split out;
    std::size_t pos = 0;
    std::vector<SharedBytes> audio;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        std::size_t end = i < cuts.size() ? cuts[i] : body.size();
        SharedBytes chunk = SharedBytes::copy_of(std::string_view(body).substr(pos, end - pos));
        // split_icy only appends, so the list is emptied before each chunk to avoid counting audio
        // twice.
        audio.clear();
        split_icy(st, chunk, audio, out.titles);
        for (const auto& a : audio) {
            EXPECT_TRUE(a.shares_storage_with(chunk));
            out.audio.append(reinterpret_cast<const char*>(a.data()), a.size());
        }
        pos = end;
    }
    return out;
}

TEST(IcySplit, AnyChunkingGivesTheSameAudioAndTitles) {
    const std::size_t metaint = 16000;
    // The empty block and the StreamUrl-only block add no title. The empty StreamTitle adds
    // nullopt. The Latin-1 0xE9 is expected back as UTF-8 C3 A9. The 3000-byte title pads to 3008
    // bytes, so its length byte is 188.
    Body body = make_body(metaint, {"StreamTitle='Artist - Song One';StreamUrl='';", "", "StreamTitle='';",
                                    "StreamUrl='x';", std::string("StreamTitle='Caf\xE9';"),
                                    "StreamTitle='" + std::string(3000, 'L') + "';"});
    const std::vector<std::optional<std::string>> want_titles = {
        "Artist - Song One", std::nullopt, "Caf\xC3\xA9", std::string(3000, 'L')};
    ASSERT_EQ(body.titles, want_titles);

    auto whole = run(metaint, body.bytes, {});
    EXPECT_EQ(whole.audio, body.audio);
    EXPECT_EQ(whole.titles, want_titles);

    // Fixed seed 99 over 200 rounds keeps any failure reproducible.
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        // Mix tiny cuts (inside length bytes and blocks) with large ones.
        while (true) {
            // One step in four is 1 to 3 bytes, so cuts can land inside a length byte or block;
            // the other steps are up to 9000 bytes, less than one 16000-byte stretch.
            std::size_t step = (rng() % 4 == 0) ? 1 + rng() % 3 : 1 + rng() % 9000;
            at += step;
            if (at >= body.bytes.size()) break;
            cuts.push_back(at);
        }
        auto got = run(metaint, body.bytes, cuts);
        ASSERT_EQ(got.audio, body.audio) << "round " << round;
        ASSERT_EQ(got.titles, want_titles) << "round " << round;
    }
}

// metaint 4 gives "aaaa", a zero length byte, "bbbb", a zero length byte, "cc". The cut at offset
// 5 falls right after the first length byte, and no title is produced.
TEST(IcySplit, ZeroLengthByteMeansMoreAudio) {
    std::string body = std::string(4, 'a') + std::string(1, '\0') + std::string(4, 'b') + std::string(1, '\0') + "cc";
    auto got = run(4, body, {5});
    EXPECT_EQ(got.audio, "aaaabbbbcc");
    EXPECT_TRUE(got.titles.empty());
}

// An embedded "';" does not end the value. The key match is case-sensitive. An unterminated value
// still yields its text. Whitespace is trimmed, so an all-space title becomes empty. Trailing NUL
// padding is ignored, and Latin-1 is converted to UTF-8 while valid UTF-8 passes through
// unchanged.
TEST(IcyBlock, TitleTable) {
    struct Case {
        std::string block;
        std::optional<std::string> want;  // nullopt: no title at all; "": an absent title
    };
    const Case cases[] = {
        {pad_block("StreamTitle='Artist - Song';StreamUrl='';") + std::string(16, '\0'), "Artist - Song"},
        {"StreamTitle='A';B - C';StreamUrl='x';", "A';B - C"},
        {"StreamTitle='Don';t stop';", "Don';t stop"},
        {"StreamTitle='';", ""},
        {"StreamTitle='   ';", ""},
        {"StreamTitle='Song", "Song"},
        {"StreamTitle='Song'", "Song"},
        {"StreamUrl='http://x/';", std::nullopt},
        {"streamtitle='x';", std::nullopt},
        {"StreamTitle='  Spaced  ';", "Spaced"},
        {std::string("StreamTitle='Caf\xE9';"), "Caf\xC3\xA9"},
        {"StreamTitle='Caf\xC3\xA9';", "Caf\xC3\xA9"},
        {"StreamTitle='a';='b';", "a';='b"},
    };
    for (const auto& c : cases) EXPECT_EQ(icy_block_title(c.block), c.want) << c.block;
}

// Quoted title and artist attributes, in either order, become "artist - title". An empty artist
// leaves just the title. An empty title, a leading non-title key, an open quote, or text before
// the comma returns the input unchanged. A trailing run of space-separated key="value" items is
// dropped, and a text value is used as the title. Items written without a space between them stay;
// after a double space, only the last item is dropped.
TEST(CleanTitle, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(title="Song",artist="Band")", "Band - Song"},
        {R"(artist="Band",title="Song")", "Band - Song"},
        {R"(title="Song")", "Song"},
        {R"(title="Song",artist="")", "Song"},
        {R"(title="",artist="Band")", R"(title="",artist="Band")"},
        {R"(subtitle="X",title="Song")", R"(subtitle="X",title="Song")"},
        {R"(Band - text="Song" song_spot="M" MediaBaseId="1234")", "Band - Song"},
        {R"(text="Song" song_spot="M")", "Song"},
        {R"(Song Title song_spot="M" MediaBaseId="1")", "Song Title"},
        {R"(Song a="1"b="2")", R"(Song a="1"b="2")"},
        {R"(Song a="1" )", "Song"},
        {R"(Song a="1"  b="2")", R"(Song a="1")"},
        {"   ", ""},
        {"  Plain Title  ", "Plain Title"},
        {R"(title="Song)", R"(title="Song)"},
        {R"(x,title="Song")", R"(x,title="Song")"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(clean_title(in), want) << in;
}

// Tag titles come from the stream and can be any length: the clean-up looks
// at each byte a bounded number of times, and long results are cut.
TEST(CleanTitle, HostileTitlesStayLinear) {
    // The piece over and over, to at least `size` bytes.
    auto repeat = [](std::string_view piece, std::size_t size) {
        // Rounds the copy count up. For example, a 6-byte piece and 98304 bytes give 16384 copies.
        return test::repeat(piece, (size + piece.size() - 1) / piece.size());
    };
    // At 96 KiB, a clean-up that rescans the input for each item would exceed the 8-steps-per-byte
    // budget checked below.
    const std::size_t size = 96 * 1024;
    const std::pair<const char*, std::string> cases[] = {
        {"items ending in a broken one", "Song " + repeat(R"(a="1" )", size) + R"(b="2)"},
        {"items ending in plain text", "Song " + repeat(R"(a="1" )", size) + "tail"},
        {"values holding items", "Song " + repeat(R"(a="x a=")", size)},
        {"keys without values", repeat("key ", size) + R"(k="v")"},
        {"long keys", repeat("k", size) + R"(="v" )" + repeat("k", size) + "=x"},
        {"equals signs", repeat(R"(a=" )", size)},
        {"spaces", "a" + std::string(size, ' ') + "b"},
        {"quotes", repeat(R"(" )", size)},
        {"text attribute", repeat(R"(x text=")", size)},
        {"title attributes", R"(title=")" + repeat(R"(,title=")", size)},
    };
    for (const auto& [what, input] : cases) {
        SCOPED_TRACE(what);
        std::size_t work = 0;
        // The second argument is an out-counter of steps, which the test compares against the
        // input size.
        std::string out = clean_title(input, &work);
        EXPECT_LE(work, 8 * input.size());
        EXPECT_LE(out.size(), max_title_bytes);
    }
    // A valid tail after a long run of items is still found.
    std::size_t work = 0;
    // After 96 KiB of items, the leading "Song" must still be recovered within the same step
    // budget.
    EXPECT_EQ(clean_title("Song " + repeat(R"(a="1" )", size), &work), "Song");
    EXPECT_LE(work, 8 * size);
}

TEST(CleanTitle, LongTitlesAreCutOnACharacterBoundary) {
    std::string title;
    while (title.size() < 3 * max_title_bytes) title += "\xC3\xA9\xE2\x82\xAC ";  // é€ and a space
    const std::string out = clean_title(title);
    ASSERT_LE(out.size(), max_title_bytes);
    // A result more than 3 bytes short of the bound would mean the cut dropped more than one
    // character plus a trimmed space.
    EXPECT_GT(out.size(), max_title_bytes - 4);
    EXPECT_EQ(out, title.substr(0, out.size()));
    const auto last = static_cast<unsigned char>(out.back());
    // The cut must end on the last byte of é or of €. A space at the end would have been trimmed,
    // and any other byte lies inside a character.
    EXPECT_TRUE(last == 0xA9 || last == 0xAC) << "cut inside a character";
    // A title at the bound stays whole.
    EXPECT_EQ(clean_title(std::string(max_title_bytes, 'x')), std::string(max_title_bytes, 'x'));
}

// A key counts only at the start of the text or right after a comma, and the quote must come
// directly after '='. An empty quoted value is returned as an empty string, not as nullopt.
TEST(QuotedAttr, OnlyAtStartOrAfterComma) {
    EXPECT_EQ(quoted_attr(R"(subtitle="X",title="Y")", "title"), "Y");
    EXPECT_EQ(quoted_attr(R"(xtitle="X")", "title"), std::nullopt);
    EXPECT_EQ(quoted_attr(R"(title=Y)", "title"), std::nullopt);
    EXPECT_EQ(quoted_value(R"(a= "b")", 0), std::nullopt);
    EXPECT_EQ(quoted_value(R"(a="" )", 0), "");
}

}  // namespace
}  // namespace sm::stream

namespace sm::stream {
namespace {

// Parameters after ';' and surrounding spaces are ignored. audio/mp4, text/html and an empty type
// give no hint, while audio/opus maps to "ogg".
TEST(StreamOpening, CodecHintTable) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"audio/mpeg", "mp3"},        {"audio/mpeg; charset=utf-8", "mp3"}, {"audio/mp3", "mp3"},
        {"audio/aacp", "aac"},        {"audio/x-aac", "aac"},               {"audio/mp4", std::nullopt},
        {"application/ogg", "ogg"},   {"audio/opus", "ogg"},                {"audio/x-flac", "flac"},
        {"audio/eac3", "ac3"},        {"audio/vnd.dolby.dd-raw", "ac3"},    {"text/html", std::nullopt},
        {" audio/aac ;x", "aac"},     {"", std::nullopt},
    };
    for (const auto& [ct, want] : cases) EXPECT_EQ(codec_hint(ct), want) << ct;
}

// Only the listed prefixes are recognised. For mp4, the full four-character box type at offset 4
// is needed. Short, empty or unknown input falls back to "mp3".
TEST(StreamOpening, SniffCodecTable) {
    using V = std::vector<std::uint8_t>;
    const std::pair<V, const char*> cases[] = {
        {{0x0B, 0x77, 0, 0}, "ac3"},
        {{0xFF, 0xF1, 0x50}, "aac"},
        {{0xFF, 0xF9, 0x50}, "aac"},
        {{0xFF, 0xFB, 0x90}, "mp3"},
        {{0, 0, 0, 0x18, 's', 't', 'y', 'p'}, "mp4"},
        {{0, 0, 0, 0x18, 'f', 't', 'y', 'p'}, "mp4"},
        {{0, 0, 0, 0x18, 'm', 'o', 'o', 'f'}, "mp4"},
        {{0, 0, 0, 0x18, 'm', 'o', 'o'}, "mp3"},
        {{0x0B}, "mp3"},
        {{}, "mp3"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(sniff_codec(bytes), want);
}

// parse_metaint trims spaces and accepts a leading '+'. It rejects zero, a sign of '-', trailing
// text or control bytes, empty or missing values, and 2^64, which does not fit in uint64.
TEST(StreamOpening, IcyHeaderNumbers) {
    using O = std::optional<std::string_view>;
    const std::pair<O, std::optional<std::uint64_t>> metaint[] = {
        {"16000", 16000}, {"  16000 ", 16000}, {"+8192", 8192}, {"0", std::nullopt}, {"16k", std::nullopt},
        {"-5", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}, {"18446744073709551616", std::nullopt},
        {"16000\x01", std::nullopt},
    };
    for (const auto& [raw, want] : metaint) EXPECT_EQ(parse_metaint(raw), want) << raw.value_or("<none>");
    // parse_icy_br reads the first comma-separated value, trimmed. It rejects zero, units, 2^32,
    // which overflows uint32, and non-ASCII text.
    const std::pair<O, std::optional<std::uint32_t>> br[] = {
        {"128", 128}, {"128,128", 128}, {" 64 ,32", 64}, {"0", std::nullopt}, {"128kbps", std::nullopt},
        {"4294967296", std::nullopt}, {"caf\xC3\xA9", std::nullopt},
    };
    for (const auto& [raw, want] : br) EXPECT_EQ(parse_icy_br(raw), want) << raw.value_or("<none>");
    // Passing false keeps the case. The default trims spaces and tabs and lowercases the value.
    EXPECT_EQ(header_value(std::string_view("Video/MP2T"), false), "Video/MP2T");
    EXPECT_EQ(header_value(std::string_view(" Audio/MPEG\t")), "audio/mpeg");
}

}  // namespace
}  // namespace sm::stream
