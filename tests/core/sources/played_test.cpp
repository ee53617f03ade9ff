// The song-history readers on their own: the artist-and-title line, the
// time readers and their range checks, the answer records' reading rules,
// Triton's XML with its run rule, the BBC offset labels, the Triton mount
// names and the services stream addresses name; and hostile answers read
// in work and memory proportional to their size.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/base/json.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/iheart.hpp"
#include "core/sources/played.hpp"
#include "core/sources/song_history.hpp"
#include "tests/support/hostile.hpp"

// Bytes and calls of every allocation of this program, so that a test can
// count what a reader spends on a hostile answer.
namespace {
// Checks the song-history readers one at a time against tables of cases, where each table pairs an
// input with its expected result and a loop compares them, streaming the input as the failure
// message. Global operator new is replaced so that every allocation adds to two atomic counters.
// One test also points pugixml at a counting allocator. The helper spent reads these counters
// before and after a call to learn what it cost. The hostile-answer tests build bodies of one
// shape at two sizes and require the larger body's cost to grow no more than about in proportion.
std::atomic<std::size_t> allocated_bytes{0};
// Counts calls to the replaced operator new, so a zero-byte request adds a call but no bytes.
std::atomic<std::size_t> allocations{0};
}  // namespace

// The replacements pair malloc with free; seen inlined into the standard
// containers, g++ takes them for a new matched with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // The size is counted before malloc is tried, so a request that ends in bad_alloc still adds
    // to both counters.
    allocated_bytes += n;
    ++allocations;
    // malloc(0) may return null, and operator new must never return null for success. Asking for
    // one byte instead means a null here can only be a failure, which is reported by throwing.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both plain and sized delete hand blocks back to free, because every block from the replaced new
// came from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace sm {
namespace {

using namespace std::chrono;

// Builds a UTC instant from calendar fields: midnight of the day through sys_days, plus the time
// of day. It is the expected value throughout the tables.
played::Time utc(int y, int mo, int d, int h, int mi, int s) {
    return played::Time(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s));
}

// ---------------------------------------------------------------- lines and times

TEST(SongLine, TrimmedArtistAndTitle) {
    // Both sides are trimmed, including a no-break space and a tab, then joined by " - ". An empty
    // artist leaves the title alone, but a blank title gives no line even when an artist is
    // present.
    EXPECT_EQ(played::song_line(" Artist ", " Title "), "Artist - Title");
    EXPECT_EQ(played::song_line("", "Title"), "Title");
    EXPECT_EQ(played::song_line("\u00a0\t", "Title"), "Title");
    EXPECT_EQ(played::song_line("Artist", "  "), std::nullopt);
    EXPECT_EQ(played::song_line("", ""), std::nullopt);
}

// The cases pin these rules: a time without a zone is UTC, and an offset is subtracted, so
// 12:30+02:00 is 10:30 and 12:30-05:00 is 17:30. Fractions of a second are dropped. The offset's
// first four digits are taken wherever they sit, so "zone - 05 h 30 m" reads as -05:30 and gives
// 18:00. A two-digit offset, a time without seconds and a time before 1970 are refused. Fields are
// not range-checked: month 13 of 2024 rolls into January 2025, and day 0 of March gives 29
// February.
TEST(TimeReaders, ParseIsoTime) {
    const auto noon_half = utc(2024, 5, 1, 12, 30, 0);
    struct Case {
        const char* text;
        std::optional<played::Time> time;
    } cases[] = {
        {"2024-05-01T12:30:00Z", noon_half},
        {"2024-05-01T12:30:00", noon_half},
        {"  2024-05-01 12:30:00\u00a0", noon_half},
        {"2024-05-01T12:30:00+02:00", utc(2024, 5, 1, 10, 30, 0)},
        {"2024-05-01 12:30:00+02:00", utc(2024, 5, 1, 10, 30, 0)},
        {"2024-05-01T12:30:00.250-0500", utc(2024, 5, 1, 17, 30, 0)},
        {"2024-05-01T12:30:00 zone - 05 h 30 m", utc(2024, 5, 1, 18, 0, 0)},  // digits collected anywhere
        {"2024-05-01T12:30:00+0200999", utc(2024, 5, 1, 10, 30, 0)},          // further digits ignored
        {"2024-05-01T12:30", std::nullopt},
        {"2024-05-01T12:30:00+02", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"1970-01-01T00:00:00Z", played::Time{}},
        {"2024-13-01T00:00:00Z", utc(2025, 1, 1, 0, 0, 0)},  // no range checks
        {"2024-00-01T00:00:00Z", utc(2023, 12, 1, 0, 0, 0)},
        {"2024-03-00T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2024-05-01T-5:30:00Z", utc(2024, 4, 30, 19, 30, 0)},  // a sign is one of the field's characters
        {"2024-05-01T+5:30:00Z", utc(2024, 5, 1, 5, 30, 0)},
        {"2024-05-01T1x:30:00Z", std::nullopt},
        {"2024-05-01T- :30:00Z", std::nullopt},
        {"2024-05-01T12:30:0\u00e9Z", std::nullopt},  // a field ending inside a character
        {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
        {"", std::nullopt},
    };
    // EXPECT_EQ on optionals compares engagement and the held time, and the streamed text names
    // the failing case.
    for (const Case& c : cases) EXPECT_EQ(played::parse_iso_time(c.text), c.time) << c.text;
}

TEST(TimeReaders, SecondsAndMillisecondsOutOfRangeGiveNoTime) {
    // Negative seconds give no time, while zero is the epoch itself.
    EXPECT_EQ(played::unix_seconds(-1), std::nullopt);
    EXPECT_EQ(played::unix_seconds(0), played::Time{});
    EXPECT_EQ(played::unix_seconds(1714566600), utc(2024, 5, 1, 12, 30, 0));
    // Seconds are held as milliseconds, so the largest count accepted is INT64_MAX / 1000. Times
    // 1000 it stays within int64, and one more would overflow, so the next line gives no time.
    EXPECT_EQ(played::unix_seconds(INT64_MAX / 1000), played::Time(milliseconds(INT64_MAX / 1000 * 1000)));
    EXPECT_EQ(played::unix_seconds(INT64_MAX / 1000 + 1), std::nullopt);
    EXPECT_EQ(played::unix_seconds(INT64_MAX), std::nullopt);
    EXPECT_EQ(played::unix_millis(1714566600250), utc(2024, 5, 1, 12, 30, 0) + milliseconds(250));
    // Milliseconds are accepted up to INT64_MAX. An unsigned count above that cannot be held and
    // gives no time.
    EXPECT_EQ(played::unix_millis(INT64_MAX), played::Time(milliseconds(INT64_MAX)));
    EXPECT_EQ(played::unix_millis(static_cast<std::uint64_t>(INT64_MAX) + 1), std::nullopt);
    EXPECT_EQ(played::unix_millis(UINT64_MAX), std::nullopt);
    // Adding one second to a time within 999 ms of either end of the int64 millisecond range would
    // leave it, so no time is returned. Going below the epoch is allowed here, unlike in the
    // readers.
    EXPECT_EQ(played::add_seconds(played::Time(milliseconds(INT64_MAX - 999)), 1), std::nullopt);
    EXPECT_EQ(played::add_seconds(played::Time(milliseconds(INT64_MIN + 999)), -1), std::nullopt);
    EXPECT_EQ(played::add_seconds(played::Time{}, -1), played::Time(seconds(-1)));
}

// "Now Playing" matches in any letter case but not after a space. Any other label needs an
// optional plus, digits, white space (an em space or a no-break space counts), and a unit starting
// with "minute" or "hour" in any case. Text after the unit is ignored, so "+3 HOURSSS later" is
// three hours back. Seconds, "min", a minus sign and a bare number are all refused.
TEST(TimeReaders, BbcOffsetLabels) {
    const played::Time now = utc(2024, 5, 1, 12, 30, 0);
    struct Case {
        const char* label;
        std::optional<played::Time> time;
    } cases[] = {
        {"Now Playing", now},
        {"NOW PLAYING", now},
        {" now playing", std::nullopt},
        {"2 minutes ago", now - minutes(2)},
        {"1 Hour", now - hours(1)},
        {"1 minute", now - minutes(1)},
        {"+3 HOURSSS later", now - hours(3)},
        {"\u20032\u00a0minutes", now - minutes(2)},
        {"30 seconds ago", std::nullopt},
        {"yesterday", std::nullopt},
        {"-5 minutes", std::nullopt},
        {"+ minutes", std::nullopt},
        {"5", std::nullopt},
        {"5 min", std::nullopt},
        {"", std::nullopt},
        {"18446744073709551615 hours", std::nullopt},  // before the earliest time held
        {"18446744073709551616 hours", std::nullopt},
    };
    // The same now is passed for every label, so each expected time is an offset from 12:30.
    for (const Case& c : cases) EXPECT_EQ(played::bbc_offset_time(c.label, now), c.time) << c.label;
    // The earliest time is still held; one second before it is not.
    const played::Time earliest(milliseconds(INT64_MIN));
    EXPECT_EQ(played::bbc_offset_time("1 minute", earliest + minutes(1)), earliest);
    EXPECT_EQ(played::bbc_offset_time("1 minute", earliest + seconds(59)), std::nullopt);
}

// The name itself is tried first, then with a trailing "_SC" removed, then with a trailing "AAC"
// removed, so "WXYZ" yields one name. A removal that leaves nothing keeps the empty name in the
// list. Suffixes match only in capitals.
TEST(TritonMounts, NamesToTry) {
    using V = std::vector<std::string>;
    EXPECT_EQ(played::triton_mounts("WXYZFMAAC_SC"), (V{"WXYZFMAAC_SC", "WXYZFMAAC", "WXYZFM"}));
    EXPECT_EQ(played::triton_mounts("WXYZFMAAC"), (V{"WXYZFMAAC", "WXYZFM"}));
    EXPECT_EQ(played::triton_mounts("WXYZ"), (V{"WXYZ"}));
    EXPECT_EQ(played::triton_mounts("WXYZ_SC"), (V{"WXYZ_SC", "WXYZ"}));
    EXPECT_EQ(played::triton_mounts("AAC_SC"), (V{"AAC_SC", "AAC", ""}));
    EXPECT_EQ(played::triton_mounts("_SC"), (V{"_SC", ""}));
    EXPECT_EQ(played::triton_mounts("AAC"), (V{"AAC", ""}));
    EXPECT_EQ(played::triton_mounts("wxyzaac_sc"), (V{"wxyzaac_sc"}));  // case counts
}

// ---------------------------------------------------------------- which service

TEST(ServiceForUrl, Rules) {
    using namespace played::service;
    // The hosts come from played::hosts, so each address is built around exactly the text
    // service_for_url compares against.
    const std::string triton(played::hosts::triton), laut(played::hosts::laut), live(played::hosts::live365),
        guys(played::hosts::streamguys), kexp(played::hosts::kexp), rp(played::hosts::paradise),
        akamai(played::hosts::akamai), bbc(played::hosts::bbc);
    struct Case {
        std::string address;
        std::optional<played::HistoryService> service;
    } cases[] = {
        {"https://playerservices." + triton + "/WXYZFMAAC.aac", Triton{"WXYZFMAAC"}},
        {"https://x." + triton + "/a/b/WXYZ_SC?x=1", Triton{"WXYZ_SC"}},
        {"https://x." + triton + "/WXYZ/", Triton{"WXYZ"}},
        {"https://x." + triton, std::nullopt},                     // no segment, and no later rule tried
        {"https://x." + triton + "/listen/a/b.mp3", Triton{"b"}},  // rule 1 before rule 8
        {"https://x." + triton + "/.aac", std::nullopt},
        {"https://other" + triton + "/M", Triton{"M"}},  // no dot needed in front
        {"https://" + laut + "/jazz", LautFm{"jazz"}},
        {"https://" + laut + "//jazz/x", LautFm{"jazz"}},  // empty segments left out
        {"HTTPS://STREAM.LAUT.FM/", std::nullopt},
        {"https://a." + laut + "/rock", LautFm{"rock"}},
        {"https://a" + laut + "/rock", std::nullopt},
        {"https://" + live + "/a12345", Live365{"a12345"}},
        {"https://x." + live + "/a12345", std::nullopt},
        {"https://kexp-mp3-128." + guys + "/kexp128.mp3", Kexp{}},
        {"https://live-aacplus-64.kexp.org/kexp64.aac", Kexp{}},
        {"https://kexp.example.com/live", std::nullopt},
        {"https://radio." + guys + "/live", std::nullopt},
        {"https://" + rp + "/mellow-flac", RadioParadise{1}},
        {"https://" + rp + "/Mellow-flac", std::nullopt},
        {"https://" + rp + "/aac-320", RadioParadise{0}},
        {"https://" + rp + "/radio2050-192", RadioParadise{2050}},
        {"https://" + rp + "/serenity", RadioParadise{42}},
        {"https://" + rp + "/", std::nullopt},
        {"https://" + rp + "/listen/a/b", std::nullopt},  // rule 6 decides
        {"https://as-hls-ww-live." + akamai + "/pool_1/live/bbc_radio_two/bbc_radio_two.isml/x.m3u8",
         Bbc{"bbc_radio_two"}},
        {"http://stream.live.vc." + bbc + "/bbc_6music", Bbc{"bbc_6music"}},
        {"http://stream.live.vc." + bbc + "/radio_two", std::nullopt},
        {"https://radio.example:8443/listen/jazz/radio.mp3", AzuraCast{"https://radio.example:8443", "jazz"}},
        {"https://Radio.Example:443/listen/jazz/radio.mp3", AzuraCast{"https://radio.example", "jazz"}},
        {"http://127.0.0.1:8000/listen/jazz/radio.mp3", AzuraCast{"http://127.0.0.1:8000", "jazz"}},
        {"https://radio.example:8443/listen/jazz", std::nullopt},
        {"https://radio.example:8443/Listen/jazz/radio.mp3", std::nullopt},
        {"https://radio.example/stream", std::nullopt},
        {"not an address", std::nullopt},
        {"", std::nullopt},
    };
    // Each address goes through the reader once, and the optional variant is compared as a whole:
    // which service it names and the fields it holds.
    for (const Case& c : cases) EXPECT_EQ(played::service_for_url(c.address), c.service) << c.address;
}

// ---------------------------------------------------------------- answer records

template <class T>
bool reads(std::string_view text) {
    // True when from_text yields a value. The value itself is dropped, so these cases check only
    // whether a body is accepted.
    return json::from_text<T>(text).has_value();
}

TEST(HistoryRecords, ReadingRules) {
    using namespace played;
    // The field read holds whether the body was accepted, and ok holds whether it should be. A
    // missing key is allowed, but null is accepted only for optional fields: now_playing, a start
    // time, an air break's artist and song, a primary title and a laut.fm artist. A start time
    // must be a non-negative integer that fits 64 bits. played_at and song are required, and
    // played_at may be negative but not fractional. Unknown keys may repeat with any value, but a
    // known key may not. Only white space may surround the body.
    struct Case {
        const char* what;
        bool ok;
        bool read;
    } cases[] = {
        {"empty objects", true,
         reads<sources::SomaSongs>("{}") && reads<iheart::Tracks>("{}") && reads<KexpPlays>("{}") &&
             reads<BbcSegments>("{}") && reads<ParadiseList>("{}") && reads<Live365Station>("{}") &&
             reads<AzuraNow>("{}")},
        {"a null list", false, reads<sources::SomaSongs>(R"({"songs":null})")},
        {"an empty list", true, reads<sources::SomaSongs>(R"({"songs":[]})")},
        {"a null title", false, reads<sources::SomaSongs>(R"({"songs":[{"title":null}]})")},
        {"a missing title", true, reads<sources::SomaSongs>(R"({"songs":[{"artist":"a"}]})")},
        {"a number for a date", false, reads<sources::SomaSongs>(R"({"songs":[{"date":1714566600}]})")},
        {"an integer start time", true, reads<iheart::Tracks>(R"({"data":[{"startTime":1714566600}]})")},
        {"a quoted start time", false, reads<iheart::Tracks>(R"({"data":[{"startTime":"1714566600"}]})")},
        {"a negative start time", false, reads<iheart::Tracks>(R"({"data":[{"startTime":-1}]})")},
        {"a fractional start time", false, reads<iheart::Tracks>(R"({"data":[{"startTime":1.5}]})")},
        {"an exponent start time", false, reads<iheart::Tracks>(R"({"data":[{"startTime":1e3}]})")},
        {"a null start time", true, reads<iheart::Tracks>(R"({"data":[{"startTime":null}]})")},
        {"the largest play time", true,
         reads<ParadiseList>(R"({"song":[{"play_time":18446744073709551615}]})")},
        {"a play time past 64 bits", false,
         reads<ParadiseList>(R"({"song":[{"play_time":18446744073709551616}]})")},
        {"an object under song", false, reads<ParadiseList>(R"({"song":{"title":"t"}})")},
        {"a record as an array", false, reads<sources::SomaSongs>(R"({"songs":[["t","a","1"]]})")},
        {"a track as an array", false, reads<iheart::Tracks>(R"({"data":[["t","a",1]]})")},
        {"a null now playing", true, reads<AzuraNow>(R"({"now_playing":null})")},
        {"a missing played_at", false, reads<AzuraNow>(R"({"song_history":[{"song":{}}]})")},
        {"a null played_at", false, reads<AzuraNow>(R"({"now_playing":{"played_at":null,"song":{}}})")},
        {"a fractional played_at", false, reads<AzuraNow>(R"({"now_playing":{"played_at":1.0,"song":{}}})")},
        {"a negative played_at", true, reads<AzuraNow>(R"({"now_playing":{"played_at":-5,"song":{}}})")},
        {"a missing song", false, reads<AzuraNow>(R"({"now_playing":{"played_at":5}})")},
        {"a null song", false, reads<AzuraNow>(R"({"now_playing":{"played_at":5,"song":null}})")},
        {"a segment without offset", false, reads<BbcSegments>(R"({"data":[{"titles":{}}]})")},
        {"a segment without titles", false, reads<BbcSegments>(R"({"data":[{"offset":{}}]})")},
        {"a null primary title", true,
         reads<BbcSegments>(R"({"data":[{"titles":{"primary":null},"offset":{"label":"x"}}]})")},
        {"an air break", true,
         reads<KexpPlays>(R"({"results":[{"play_type":"airbreak","artist":null,"song":null}]})")},
        {"laut.fm: an empty array", true, reads<std::vector<LautSong>>("[]")},
        {"laut.fm: an object at the top", false, reads<std::vector<LautSong>>("{}")},
        {"laut.fm: null at the top", false, reads<std::vector<LautSong>>("null")},
        {"laut.fm: a null artist", true, reads<std::vector<LautSong>>(R"([{"title":"t","artist":null}])")},
        {"Live365: hyphenated keys", true,
         reads<Live365Station>(R"({"current-track":{"title":"t"},"last-played":[{"start":"s"}]})")},
        {"unknown keys, twice, of any kind", true,
         reads<KexpPlays>(
             R"({"next":null,"next":[1,{"a":[]}],"results":[{"id":1,"id":{"x":null},"album":"a"}]})")},
        {"a listed key twice", false, reads<KexpPlays>(R"({"results":[],"results":[]})")},
        {"a listed key twice inside", false, reads<KexpPlays>(R"({"results":[{"song":"a","song":"b"}]})")},
        {"a second value after the body", false, reads<KexpPlays>(R"({} {})")},
        {"text after the body", false, reads<KexpPlays>(R"({}x)")},
        {"white space around the body", true, reads<KexpPlays>(" \r\n\t{}\n ")},
    };
    // A case that fails names itself through its what text.
    for (const Case& c : cases) EXPECT_EQ(c.read, c.ok) << c.what;

    // An air break's null artist and song read as empty optionals, and text values such as airdate
    // keep their surrounding spaces, so the record reader itself trims nothing.
    auto kexp = json::from_text<KexpPlays>(
        R"({"results":[{"play_type":"airbreak","artist":null,"song":null,"airdate":" x "}]})");
    ASSERT_TRUE(kexp);
    EXPECT_FALSE(kexp->results[0].artist);
    EXPECT_FALSE(kexp->results[0].song);
    EXPECT_EQ(kexp->results[0].play_type, "airbreak");
    EXPECT_EQ(kexp->results[0].airdate, " x ");
    // played_at keeps its sign through reading.
    auto azura = json::from_text<AzuraNow>(R"({"now_playing":{"played_at":-5,"song":{"text":"x"}}})");
    ASSERT_TRUE(azura && azura->now_playing);
    EXPECT_EQ(azura->now_playing->played_at, -5);
    // UINT64_MAX is still read as a start time. A record without the key gets no start time, not
    // zero.
    auto tracks = json::from_text<iheart::Tracks>(R"({"data":[{"startTime":18446744073709551615},{}]})");
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->data[0].start_time, UINT64_MAX);
    EXPECT_EQ(tracks->data[1].start_time, std::nullopt);
}

TEST(HistoryRecords, SomaDatesAndTrackTimes) {
    // Each triple is title, artist and date in seconds, as the expected lines show: "G" with "
    // Band " becomes "Band - G". A leading plus is accepted. A minus, a leading space, an empty
    // date, a bare plus or a count too large for milliseconds leaves the song untimed. A blank
    // title drops the entry altogether, artist or not.
    auto songs = sources::played_lines({{"A", "", "+1714566600"},
                                        {"B", "", "-5"},
                                        {"C", "", " 1714566600"},
                                        {"D", "", ""},
                                        {"E", "", "+"},
                                        {"F", "", "18446744073709551615"},
                                        {" ", "X", "1"},
                                        {"G", " Band ", "0"}});
    const std::vector<PlayedSong> expected{{"A", utc(2024, 5, 1, 12, 30, 0)},
                                           {"B", std::nullopt},
                                           {"C", std::nullopt},
                                           {"D", std::nullopt},
                                           {"E", std::nullopt},
                                           {"F", std::nullopt},
                                           {"Band - G", played::Time{}}};
    EXPECT_EQ(songs, expected);
}

// ---------------------------------------------------------------- Triton's XML

TEST(TritonXml, ReadingRules) {
    // nowplaying-info elements count only as direct children of the root, whatever its name. They
    // must form one run: only white space (also by character reference) and comments may separate
    // them. An element, other text, CDATA or a reference to 0 between two of them refuses the
    // whole body, while text before or after the run is fine. Properties follow the same run rule,
    // and each needs exactly one name attribute. Element names match case-sensitively. A malformed
    // document is refused.
    struct Case {
        const char* what;
        const char* body;
        int infos;  // -1: refused
    } cases[] = {
        {"an ordinary answer",
         "<?xml version=\"1.0\"?><nowplaying-info-list><nowplaying-info mountName=\"M\" timestamp=\"1\">"
         "<property name=\"cue_title\"><![CDATA[T]]></property></nowplaying-info></nowplaying-info-list>",
         1},
        {"a root of any name", "<x><nowplaying-info/><nowplaying-info/></x>", 2},
        {"no nowplaying-info", "<x><other><nowplaying-info/></other></x>", 0},
        {"other children and text directly in the root", "<x>text<y/><nowplaying-info/>more</x>", 1},
        {"white space and comments inside a run", "<x><nowplaying-info/>\n <!-- c --><nowplaying-info/></x>",
         2},
        {"a run broken by an element and resumed", "<x><nowplaying-info/><y/><nowplaying-info/></x>", -1},
        {"a run broken by text and resumed", "<x><nowplaying-info/>t<nowplaying-info/></x>", -1},
        {"white space by reference inside a run", "<x><nowplaying-info/>&#32;&#x9;<nowplaying-info/></x>", 2},
        {"a run broken by a reference to 0 and resumed",
         "<x><nowplaying-info/>&#0;<nowplaying-info/></x>", -1},
        {"a run broken by a CDATA section and resumed",
         "<x><nowplaying-info/><![CDATA[t]]><nowplaying-info/></x>", -1},
        {"a property run broken and resumed",
         "<x><nowplaying-info><property name=\"a\"/><b/><property name=\"c\"/></nowplaying-info></x>", -1},
        {"a property without a name", "<x><nowplaying-info><property>t</property></nowplaying-info></x>", -1},
        {"a property naming itself twice",
         "<x><nowplaying-info><property name=\"a\" name=\"b\"/></nowplaying-info></x>", -1},
        {"names are case-sensitive",
         "<x><NowPlaying-Info/><nowplaying-info><Property/></nowplaying-info></x>", 1},
        {"an empty body", "", -1},
        {"only text", "just text", -1},
        {"text beside the root", "<x/>t", -1},
        {"two roots", "<x/><y/>", -1},
        {"unclosed", "<x><nowplaying-info>", -1},
        {"mismatched", "<x></y>", -1},
    };
    for (const Case& c : cases) {
        auto list = played::read_triton(c.body);
        // -1 stands for a refused body, so a refusal and a count compare in one expectation.
        EXPECT_EQ(list ? static_cast<int>(list->infos.size()) : -1, c.infos) << c.what;
    }

    // Property text joins plain text, CDATA and references. It skips child elements and their
    // content, turns CR LF into LF and keeps leading and trailing spaces. A reference to 0 becomes
    // U+FFFD in names as well as in text. Empty and self-closed properties give empty text, and
    // attributes other than name are ignored.
    auto list = played::read_triton(
        "<r><nowplaying-info a=\"1\"><property name=\"e\"/><property name=\"f\"></property>"
        "<property name=\"t\" other=\"x\"> A &amp; <![CDATA[<B>]]>&#233;<i>skipped</i>\r\n</property>"
        "<property name=\"&#99;ue&#0;\">&lt;&#0;&gt;</property></nowplaying-info></r>");
    ASSERT_TRUE(list);
    const std::vector<played::TritonProperty> expected{
        {"e", ""}, {"f", ""}, {"t", " A & <B>\u00e9\n"}, {"cue\ufffd", "<\ufffd>"}};
    EXPECT_EQ(list->infos.at(0).properties, expected);
}

TEST(TritonXml, Songs) {
    // Within an entry the first cue_title wins, so "Second" is ignored. The artist is trimmed and
    // joined as song_line does, and cue_time_start is milliseconds since 1970: 1714566600000 gives
    // 12:30. An entry with a blank title is dropped, and a negative start or one too large for
    // int64 milliseconds leaves the song untimed.
    const played::History songs = played::parse_triton(
        "<list>"
        "<nowplaying-info><property name=\"cue_title\">Title</property>"
        "<property name=\"track_artist_name\"> Band </property>"
        "<property name=\"cue_time_start\">1714566600000</property>"
        "<property name=\"cue_title\">Second</property></nowplaying-info>"
        "<nowplaying-info><property name=\"cue_title\"> </property></nowplaying-info>"
        "<nowplaying-info><property name=\"cue_title\">Untimed</property>"
        "<property name=\"cue_time_start\">-5</property></nowplaying-info>"
        "<nowplaying-info><property name=\"cue_title\">Too late</property>"
        "<property name=\"cue_time_start\">+18446744073709551615</property></nowplaying-info>"
        "</list>");
    const std::vector<PlayedSong> expected{
        {"Band - Title", utc(2024, 5, 1, 12, 30, 0)}, {"Untimed", std::nullopt}, {"Too late", std::nullopt}};
    ASSERT_TRUE(songs);
    EXPECT_EQ(*songs, expected);
    // An entry without properties gives an empty list, which is still a value; only a malformed
    // body gives none.
    EXPECT_EQ(played::parse_triton("<list><nowplaying-info/></list>"), std::vector<PlayedSong>{});
    EXPECT_EQ(played::parse_triton("<list>"), std::nullopt);
}

// Titles are UTF-8 whatever the answer holds: bytes that are not UTF-8 become U+FFFD, as the
// other directories' readers make them, and so does each reference to no character, once.
TEST(TritonXml, TitlesAreValidUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string title;  // inside the cue_title property
        std::string song;
    } cases[] = {
        {"raw bytes in CDATA", "<![CDATA[Caf\xE9 \xFF\xFE]]>", "Caf" + fffd + " " + fffd + fffd},
        {"raw bytes in text", "A\xC3(B", "A" + fffd + "(B"},
        {"a surrogate by reference", "x&#xD800;y", "x" + fffd + "y"},
        {"a low surrogate in decimal", "&#57343;z", fffd + "z"},
        {"a surrogate pair, each by reference", "&#xD83C;&#xDFB5;", fffd + fffd},
        {"a reference to 0 keeps what follows", "a&#0;b&#x000;c", "a" + fffd + "b" + fffd + "c"},
        {"past the last code point, and past 32 bits", "&#x110000;&#4294967361;", fffd + fffd},
        {"references that decode", "&#233;&#xE9;&#x1F3B5;&#065;&lt;&quot;",
         "\xC3\xA9\xC3\xA9\xF0\x9F\x8E\xB5" "A<\""},
        {"what is not a reference stays", "&#X41;&#;&#x;&#1a;&nope;& &#32", "&#X41;&#;&#x;&#1a;&nope;& &#32"},
        {"a CDATA section is not decoded", "<![CDATA[&#0;&amp;]]>", "&#0;&amp;"},
        {"a cut sequence across CDATA and text", "<![CDATA[\xE2\x82]]>\xAC", "\xE2\x82\xAC"},
        {"a cut sequence before a reference", "<![CDATA[\xE2\x82]]>&#xAC;", fffd + "\xC2\xAC"},
        {"valid text stays", "Sigur R\xC3\xB3s \xF0\x9F\x8E\xB5", "Sigur R\xC3\xB3s \xF0\x9F\x8E\xB5"},
    };
    // Every case also carries the artist "B\xFFnd", so each song shows the artist's replacement
    // too. Validation runs on the joined text, so bytes cut by a CDATA boundary complete with the
    // following raw bytes. A reference in between completes nothing, and the cut bytes become one
    // U+FFFD.
    for (const Case& c : cases) {
        const played::History songs = played::parse_triton(
            "<list><nowplaying-info><property name=\"cue_title\">" + c.title +
            "</property><property name=\"track_artist_name\">B\xFFnd</property></nowplaying-info></list>");
        // ASSERT stops this test at the first case with a wrong song count, since front() below
        // needs exactly one song.
        ASSERT_TRUE(songs && songs->size() == 1) << c.what;
        EXPECT_EQ(songs->front().title, "B" + fffd + "nd - " + c.song) << c.what;
        EXPECT_TRUE(unicode::is_valid_utf8(songs->front().title)) << c.what;
    }
}

// Real answers come compact, pretty-printed, or with the CDATA padded by
// spaces: each gives the same songs and times.
TEST(TritonXml, LayoutsGiveTheSameSongsAndTimes) {
    // White space around a value, whether newlines, tabs, CR LF or spaces inside or around CDATA,
    // is trimmed from titles, artists and times alike. So 1714566660000 reads as 12:31 in every
    // layout.
    struct Case {
        const char* what;
        const char* body;
    } cases[] = {
        {"compact",
         "<list><nowplaying-info><property name=\"cue_time_start\"><![CDATA[1714566600000]]></property>"
         "<property name=\"cue_title\"><![CDATA[Title]]></property>"
         "<property name=\"track_artist_name\"><![CDATA[Band]]></property></nowplaying-info>"
         "<nowplaying-info><property name=\"cue_time_start\">1714566660000</property>"
         "<property name=\"cue_title\">Next</property></nowplaying-info></list>"},
        {"pretty-printed",
         "<list>\n  <nowplaying-info>\n    <property name=\"cue_time_start\">\n      "
         "<![CDATA[1714566600000]]>\n    </property>\n    <property name=\"cue_title\">\n      "
         "<![CDATA[Title]]>\n    </property>\n    <property name=\"track_artist_name\">\n      "
         "<![CDATA[Band]]>\n    </property>\n  </nowplaying-info>\n  <nowplaying-info>\n    "
         "<property name=\"cue_time_start\">\r\n\t1714566660000\r\n\t</property>\n    "
         "<property name=\"cue_title\">\n\tNext\n</property>\n  </nowplaying-info>\n</list>\n"},
        {"space-padded CDATA",
         "<list><nowplaying-info><property name=\"cue_time_start\"><![CDATA[ 1714566600000 ]]></property>"
         "<property name=\"cue_title\"><![CDATA[ Title ]]></property>"
         "<property name=\"track_artist_name\"><![CDATA[ Band ]]></property></nowplaying-info>"
         "<nowplaying-info><property name=\"cue_time_start\"> <![CDATA[1714566660000]]> </property>"
         "<property name=\"cue_title\"><![CDATA[Next ]]></property></nowplaying-info></list>"},
    };
    const std::vector<PlayedSong> expected{{"Band - Title", utc(2024, 5, 1, 12, 30, 0)},
                                           {"Next", utc(2024, 5, 1, 12, 31, 0)}};
    for (const Case& c : cases) {
        const played::History songs = played::parse_triton(c.body);
        ASSERT_TRUE(songs) << c.what;
        EXPECT_EQ(*songs, expected) << c.what;
    }
}

TEST(TritonXml, EntitiesOfADocumentTypeNeverExpand) {
    // Each of 1000 entities refers ten times to the one before, so full expansion of e999 would be
    // 10^999 copies of e0's text.
    std::string dtd = "<!DOCTYPE r [<!ENTITY e0 \"boom\">";
    for (int i = 1; i < 1000; ++i) {
        dtd += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) dtd += "&e" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    dtd += "]>";
    auto list = played::read_triton(dtd +
                                    "<r><nowplaying-info><property name=\"t\">&e999;</property>"
                                    "</nowplaying-info></r>");
    // Refusing the body and keeping the reference as literal text both pass. Only an expansion
    // would fail.
    if (list) {
        EXPECT_EQ(list->infos.at(0).properties.at(0).text, "&e999;");
    }
}

// ---------------------------------------------------------------- hostile answers

// Bytes allocated by pugixml's parser, counted through its own allocator.
std::atomic<std::size_t> xml_bytes{0};

// Handed to pugixml as its allocation function. Its blocks come from malloc directly, so the
// replaced operator new never sees them and they are counted here, by bytes only.
void* counted_xml_alloc(std::size_t n) {
    xml_bytes += n;
    return std::malloc(n);
}

// What one call cost: bytes from both counters, but calls from operator new only.
struct Spent {
    std::size_t bytes;
    std::size_t calls;
};

template <class F>
Spent spent(F&& f) {
    // Both the operator new counters and the pugixml byte counter are loaded once before and once
    // after f. The differences are what f allocated.
    const std::size_t b = allocated_bytes, c = allocations, x = xml_bytes;
    f();
    return {allocated_bytes - b + xml_bytes - x, allocations - c};
}

// Reading a body of n bytes and one of 4n bytes of the same shape: the
// larger may cost at most about four times as much, in bytes allocated and
// in allocations made (each element read is one or more of them).
template <class F>
void expect_linear(const char* what, F&& read_of_size) {
    // The argument is the size factor the reader uses to build its body: 1 for the small body and
    // 4 for the large.
    const Spent small = spent([&] { read_of_size(1); });
    const Spent large = spent([&] { read_of_size(4); });
    // The bound is strict and set at five times the small cost. A reader whose cost grows with the
    // square of the size (16 times for 4n) fails, while linear growth with some fixed overhead
    // passes.
    EXPECT_LT(large.bytes, small.bytes * 5) << what;
    EXPECT_LT(large.calls, small.calls * 5) << what;
    // And never more than a fixed multiple of the body itself.
    EXPECT_GT(small.calls, 0u) << what;
}

TEST(HostileAnswers, ReadInBytesAndStepsProportionalToTheirSize) {
    // pugixml's allocator setting is process-wide, so it is set to the counter here and set back
    // to malloc at the end of this test.
    pugi::set_memory_management_functions(counted_xml_alloc, std::free);
    // Each piece is repeated 5,000 times for the small body and 20,000 for the large.
    constexpr std::size_t unit = 5'000;
    // The T* argument is a null pointer that only carries the record type for deduction; its value
    // is never read.
    auto json_case = [&]<class T>(const char* what, std::string_view head, std::string_view piece,
                                  std::string_view tail, T*) {
        std::size_t body_bytes = 0;
        std::size_t spent_on_largest = 0;
        expect_linear(what, [&](std::size_t k) {
            const std::string body = std::string(head) + test::repeat(piece, unit * k) + std::string(tail);
            body_bytes = body.size();
            // Only operator new bytes are read here, since no XML is parsed. The value left after
            // the second call is the large body's.
            const std::size_t before = allocated_bytes;
            (void)json::from_text<T>(body);
            spent_on_largest = allocated_bytes - before;
        });
        // The large body may cost fewer than 64 allocated bytes per body byte.
        EXPECT_LT(spent_on_largest, body_bytes * 64) << what;
    };
    // A head and tail around a repeated piece: many list entries, unknown keys repeated, 20,000
    // nested arrays under one unknown key, one long string, and a top-level array.
    json_case("many songs", R"({"songs":[{"title":"t","artist":"a","date":"1"})", R"(,{"title":"t"})", "]}",
              static_cast<sources::SomaSongs*>(nullptr));
    json_case("many unknown keys", "{", R"("k":[1,{"x":null}],)", R"("results":[]})",
              static_cast<played::KexpPlays*>(nullptr));
    // The nested arrays are never closed, so the read fails, and it must fail at linear cost as
    // well.
    json_case("deep unknown values", R"({"data":[{"titles":{},"offset":{},"x":)", "[", "]}]}",
              static_cast<played::BbcSegments*>(nullptr));
    json_case("long texts", R"({"song":[{"title":")", "abcdefgh", R"("}]})",
              static_cast<played::ParadiseList*>(nullptr));
    json_case("a list of songs", "[", R"({"title":"t","artist":{"name":"n"}},)", R"({}])",
              static_cast<std::vector<played::LautSong>*>(nullptr));

    // Unlike json_case, this counts through spent, so pugixml's bytes are included.
    auto xml_case = [&](const char* what, std::string_view head, std::string_view piece,
                        std::string_view tail) {
        std::size_t body_bytes = 0;
        std::size_t spent_on_largest = 0;
        expect_linear(what, [&](std::size_t k) {
            const std::string body = std::string(head) + test::repeat(piece, unit * k) + std::string(tail);
            body_bytes = body.size();
            const Spent s = spent([&] { (void)played::parse_triton(body); });
            spent_on_largest = s.bytes;
        });
        EXPECT_LT(spent_on_largest, body_bytes * 64) << what;
    };
    xml_case("many songs", "<r>",
             "<nowplaying-info><property name=\"cue_title\">T</property></nowplaying-info>", "</r>");
    xml_case("many properties", "<r><nowplaying-info>", "<property name=\"a\">x</property>",
             "</nowplaying-info></r>");
    // The nested elements are never closed, so the parse fails partway, and it must still spend in
    // proportion.
    xml_case("deep nesting inside a property", "<r><nowplaying-info><property name=\"cue_title\">", "<a>",
             "");
    xml_case("many attributes", "<r><nowplaying-info><property name=\"t\" ", "a=\"1\" ",
             "/></nowplaying-info></r>");
    xml_case("many text pieces", "<r><nowplaying-info><property name=\"cue_title\">", "a<!---->",
             "</property></nowplaying-info></r>");
    // Each piece mixes a surrogate, a reference to 0, a named entity, a malformed reference and a
    // zero-padded one.
    xml_case("many character references", "<r><nowplaying-info><property name=\"cue_title\">",
             "&#xD800;&#0;&amp;&#1a;&#0000000000065;", "</property></nowplaying-info></r>");
    // Sets pugixml back to plain malloc so later tests are not counted, since counted_xml_alloc
    // would keep adding to xml_bytes.
    pugi::set_memory_management_functions(std::malloc, std::free);
}

// No XML is read, so only operator new is counted. Bodies are 25,000 and 100,000 pieces, so the
// large one is four times the small.
TEST(HostileAnswers, TimeTextsAndAddressesCostBytesInProportionToTheirSize) {
    // Labels, time stamps and stream addresses come from the services too.
    auto read_all = [](const std::string& text) {
        (void)played::bbc_offset_time(text, played::Time{});
        (void)played::parse_iso_time(text);
        (void)played::service_for_url(text);
        (void)played::triton_mounts(text);
    };
    // A label with a long tail of units and no-break spaces, an ISO time followed by a long
    // offset-like tail, and an address with a deep /listen/ path. Every text goes through all four
    // readers.
    const std::pair<std::string, std::string> shapes[] = {
        {"5 ", "minutes \u00a0"},
        {"2024-05-01T12:30:00", "+ x"},
        {"https://x.example/listen/", "a/"},
    };
    for (const auto& [head, piece] : shapes) {
        const std::string small = head + test::repeat(piece, 25'000);
        const std::string large = head + test::repeat(piece, 100'000);
        const Spent a = spent([&] { read_all(small); });
        const Spent b = spent([&] { read_all(large); });
        EXPECT_LT(b.bytes, a.bytes * 5) << head;
        // Calls get an extra allowance of 16 on top of the ratio, so a few allocations made
        // whatever the size do not fail it.
        EXPECT_LT(b.calls, a.calls * 5 + 16) << head;
    }
}

}  // namespace
}  // namespace sm
