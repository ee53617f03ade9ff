// The page scan without a network: candidates in scan order, frames and scripts, linear work on
// hostile pages, address kinds, ranking and cleaning, known sites and their embedded streams.

#include "core/net/page.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/hostile.hpp"
#include "tests/support/run_task.hpp"

namespace sm {
namespace {

// Records a non-fatal failure naming the text when it does not parse, and returns a default Url so
// the test carries on.
url::Url addr(std::string_view text) {
    auto a = url::parse(text);
    EXPECT_TRUE(a) << text;
    return a.value_or(url::Url{});
}

// A candidate reduced to what the expectations compare; the defaulted == lets EXPECT_EQ compare
// whole vectors of them.
struct Seen {
    std::string url;
    CandidateRank rank;
    std::optional<std::string> link_text;
    bool operator==(const Seen&) const = default;
};

// Gives gtest a readable form for mismatches: rank as its number, a missing link text as "-".
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.url << ", " << int(s.rank) << ", " << s.link_text.value_or("-") << "}";
}

// Keeps scan order, which the expectations depend on.
std::vector<Seen> seen(const std::vector<Candidate>& cs) {
    std::vector<Seen> out;
    for (const auto& c : cs) out.push_back({c.url.href(), c.rank, c.link_text});
    return out;
}

std::vector<std::string> hrefs(const std::vector<url::Url>& as) {
    std::vector<std::string> out;
    for (const auto& a : as) out.push_back(a.href());
    return out;
}

// Short names keep the expected tables to one line per candidate.
constexpr auto E = CandidateRank::Embedded;
constexpr auto D = CandidateRank::Direct;
constexpr auto K = CandidateRank::Keyword;

TEST(PageScan, FindsCandidatesFramesScriptsAndTitleInScanOrder) {
    const char* html = R"(<!doctype html><html><head>
<title>
  Radio   Example
  Live </title>
<meta property="og:audio" content="https://cdn.example/og">
<script src="/js/app.js"></script>
<script src=" https:\/\/radio.example\/js\/escaped.js "></script>
<script src="https://other.example/js/x.js"></script>
</head><body>
<audio src="live"></audio>
<a href="http://stream.example.net/">  Listen
   now </a>
<a href="/m/stream.m3u8">HLS</a>
<a href="/about/stream.html">page</a>
<a href="/play/stream.php"></a>
<a href="https://radio.example/search?q=stream.mp3">query only</a>
<a href="mailto:x@radio.example">mail</a>
<object><param name="src" value="http://icecast.example:8000/"></object>
<iframe src="/player/frame.html" data-src="/x.mp3"></iframe>
<div data-url="//cdn.example/radio.aac"></div>
<script>var cfg = {"u":"https:\/\/edge.example\/live\/;","v":'http://x.example/a.ogg',w:"http://x.example/page"};</script>
</body></html>)";
    // Relative addresses resolve against this page's directory, so "live" becomes /listen/live.
    auto page = addr("https://radio.example/listen/index.html");
    // Element candidates come first in document order. Links to a .html page, a query-only match
    // and mailto give nothing; link text is whitespace-collapsed and empty text gives none; the
    // iframe src becomes a frame, not a candidate, and its data-src is ignored; the inline script
    // yields its escaped and single-quoted addresses but not the plain page address.
    auto scan = page::find_stream_urls(html, page, true);

    std::vector<Seen> expected{
        {"https://radio.example/listen/live", E, std::nullopt},   // player elements are not classified
        {"https://cdn.example/og", E, std::nullopt},
        {"http://stream.example.net/", K, "Listen now"},
        {"https://radio.example/m/stream.m3u8", D, "HLS"},
        {"https://radio.example/play/stream.php", K, std::nullopt},
        {"https://radio.example/listen/live", K, std::nullopt},   // the audio src again, by path keyword
        {"http://icecast.example:8000/", K, std::nullopt},
        {"https://cdn.example/radio.aac", D, std::nullopt},
        {"http://stream.example.net/", K, std::nullopt},  // text scan from here on: only stream-like ones
        {"http://icecast.example:8000/", K, std::nullopt},
        {"https://edge.example/live/;", D, std::nullopt},
        {"http://x.example/a.ogg", D, std::nullopt},
    };
    EXPECT_EQ(seen(scan.candidates), expected);
    // Scripts from the page's own host are kept, unescaped and trimmed; the one from another host
    // is dropped.
    EXPECT_EQ(hrefs(scan.frames), std::vector<std::string>{"https://radio.example/player/frame.html"});
    EXPECT_EQ(hrefs(scan.scripts),
              (std::vector<std::string>{"https://radio.example/js/app.js", "https://radio.example/js/escaped.js"}));
    EXPECT_EQ(scan.title, "Radio Example Live");

    // Ranking keeps each address once at its best rank, orders Embedded, then Direct, then
    // Keyword, and keeps first appearance within a rank: /listen/live stays only among the
    // Embedded, and the three repeats vanish, leaving 9 of 12.
    auto ranked = page::rank_candidates(scan.candidates, page);
    std::vector<std::string> order;
    for (const auto& c : ranked) order.push_back(c.url.href());
    EXPECT_EQ(order, (std::vector<std::string>{
                         "https://radio.example/listen/live",
                         "https://cdn.example/og",
                         "https://radio.example/m/stream.m3u8",
                         "https://cdn.example/radio.aac",
                         "https://edge.example/live/;",
                         "http://x.example/a.ogg",
                         "http://stream.example.net/",
                         "https://radio.example/play/stream.php",
                         "http://icecast.example:8000/",
                     }));
}

TEST(PageScan, FramesetsLimitsAndPlainText) {
    std::string frames = "<frameset>";
    for (int i = 0; i < 6; ++i) frames += "<frame src=\"/f" + std::to_string(i) + ".mp3\">";
    frames += "</frameset>";
    auto page = addr("http://radio.example/");
    // Six frames with .mp3 sources: frames stops at max_frames, yet all six sources are still
    // Direct candidates.
    auto scan = page::find_stream_urls(frames, page, true);
    EXPECT_EQ(scan.frames.size(), page::max_frames);
    EXPECT_EQ(scan.frames[3].href(), "http://radio.example/f3.mp3");
    EXPECT_EQ(scan.candidates.size(), 6u);  // a frame's src is a candidate too

    std::string scripts;
    for (int i = 0; i < 9; ++i) scripts += "<script src=\"/s" + std::to_string(i) + ".js\"></script>";
    // Nine script sources are cut to max_scripts.
    EXPECT_EQ(page::find_stream_urls(scripts, page, true).scripts.size(), page::max_scripts);

    // Not HTML: only the text scan, no title, frames or scripts.
    auto text = page::find_stream_urls("<title>T</title><iframe src=\"/a\"></iframe> http://s.example/a.mp3",
                                       page, false);
    // With the HTML flag false the markup is plain text: the title and iframe are not read and
    // only the absolute address counts.
    EXPECT_EQ(seen(text.candidates), (std::vector<Seen>{{"http://s.example/a.mp3", D, std::nullopt}}));
    EXPECT_FALSE(text.title);
    EXPECT_TRUE(text.frames.empty());
}

TEST(PageScan, TextScanEndsAddressesAndFindsNestedOnes) {
    auto page = addr("http://radio.example/");
    auto scan = page::find_stream_urls(
        "a=\"http://s.example/a.mp3\",b='http://s.example/b.aac'<br>"
        "http://t.example/go?to=http://s.example/c.ogg\u00a0tail "
        "http://s.example/go?to=http%3A%2F%2Fs.example%2Fd.mp3 "
        "(http://s.example/e.pls) https://",
        page, false);
    EXPECT_EQ(seen(scan.candidates), (std::vector<Seen>{
                                         {"http://s.example/a.mp3", D, std::nullopt},
                                         {"http://s.example/b.aac", D, std::nullopt},
                                         {"http://s.example/c.ogg", D, std::nullopt},
                                         {"http://s.example/e.pls", D, std::nullopt},
                                     }));
}

TEST(PageScan, HostilePageStaysLinear) {
    // The issue's page: 2 MiB of "http://" in one unbroken run.
    std::string one_run;
    while (one_run.size() < 2 * 1024 * 1024) one_run += "http://";
    std::size_t work = 0;
    // scan_text reports its work through the counter; the bound of 4 per byte holds even though
    // every position starts a match.
    page::detail::scan_text(one_run, &work);
    EXPECT_LT(work, 4 * one_run.size());
    auto scan = page::find_stream_urls(one_run, addr("http://radio.example/"), true);
    EXPECT_TRUE(scan.candidates.empty());

    // Shapes that defeat a plain length cap; smaller, since the bound is per byte.
    const std::size_t size = 256 * 1024;
    std::string short_runs;  // runs just under the length cap, each full of matches
    while (short_runs.size() < size) {
        std::string run;
        while (run.size() + 7 < page::max_candidate_length) run += "http://";
        short_runs += run + " ";
    }
    std::string nested;  // runs of nested addresses that all parse
    while (nested.size() < size) nested += "http://a.example/x?u=http://b.example/y?u=http://c.example/z.mp3 ";
    for (const auto* text : {&short_runs, &nested}) {
        page::detail::scan_text(*text, &work);
        EXPECT_LT(work, 16 * text->size());
    }
}

using test::repeat;

// Elements nest without bound in SVG, and each nested link, source or script
// would read all that lies inside it: the page readers' work stays within a
// fixed multiple of the page.
TEST(PageScan, NestedElementsStayLinear) {
    auto bound = [](const std::string& text) {
        using namespace html::detail;
        // Allows twice the HTML parser's per-byte cost plus 64 per byte for the readers, plus a
        // fixed slack, so the bound grows with the page and never with its nesting depth.
        return (2 * parser_bytes_per_byte + 64) * text.size() + 32 * parser_bytes_slack;
    };
    auto page = addr("https://radio.example/");
    // None of these elements is closed, so inside svg each opens within the last: 20000 links,
    // 30000 sources under one audio, 8000 links each followed by 40 bytes of text.
    const std::pair<const char*, std::string> scans[] = {
        {"nested links", "<svg>" + repeat("<a href=\"/s.mp3\">x", 20000)},
        {"nested sources", "<audio><svg>" + repeat("<source src=\"/s.mp3\">", 30000)},
        {"nested links with text", "<svg>" + repeat("<a href=\"/listen\">" + std::string(40, 'x'), 8000)},
    };
    for (const auto& [what, text] : scans) {
        SCOPED_TRACE(what);
        std::size_t work = 0;
        auto scan = page::find_stream_urls(text, page, true, &work);
        // The nesting must not stop the scan from finding the address.
        EXPECT_FALSE(scan.candidates.empty());
        EXPECT_LE(work, bound(text));
    }

    std::string spaces(64, ' ');
    // The same bound for a station page's embedded data: unclosed scripts, a page-data script
    // padded with blanks, and push calls whose 4000 closing parentheses come only at the end.
    const std::pair<const char*, std::string> stations[] = {
        {"nested scripts", "<svg>" + repeat("<script>x", 32000)},
        {"nested page data in blanks",
         "<svg>" + repeat("<script id=\"__NEXT_DATA__\">" + spaces, 4000) + "1"},
        {"nested flight chunks",
         "<svg>" + repeat("<script>self.__next_f.push(" + spaces, 4000) + "1" + repeat(")", 4000)},
    };
    for (const auto& [what, text] : stations) {
        SCOPED_TRACE(what);
        std::size_t work = 0;
        auto found = page::embedded_streams("https://www.radio.net/s/station", text, &work);
        // The address is a recognised station page, so a result must come back whatever the page
        // holds.
        ASSERT_TRUE(found);
        EXPECT_LE(work, bound(text));
    }
}

TEST(PageScan, RunsOnThePool) {
    auto runtime = test::new_runtime();
    std::string html = "<title>T</title><a href=\"/a.mp3\">A</a>";
    auto page = addr("http://radio.example/");
    // The pool variant must give the same candidates and title as the direct call.
    auto scan = test::run(runtime, page::find_stream_urls_on_pool(html, page, true));
    EXPECT_EQ(seen(scan.candidates), seen(page::find_stream_urls(html, page, true).candidates));
    EXPECT_EQ(scan.title, "T");
    // A recognised site's player element yields its data-stream value.
    auto embedded = test::run(runtime, page::embedded_streams_on_pool("https://liveonlineradio.net/fm1",
                                                                      "<p id=a-player data-stream=\"http://s/x\">"));
    EXPECT_EQ(embedded, std::optional(std::vector<std::string>{"http://s/x"}));
}

TEST(PageAddress, Classification) {
    struct Case {
        std::string_view url;
        std::optional<CandidateRank> kind;
    };
    // Only path and host decide: a root path is nothing, a path ending in ";" or with a stream
    // extension in any case is Direct, .html and .js are nothing, and php, listen, live or a host
    // holding a keyword in any case is Keyword; query, fragment and a non-http scheme give
    // nothing.
    const Case cases[] = {
        {"http://a.example/", std::nullopt},
        {"http://a.example/;", D},
        {"http://a.example/x/;", D},
        {"http://a.example/foo;stream.nsv", D},
        {"http://a.example/S/STREAM.MP3", D},
        {"http://a.example/x.M3U8", D},
        {"http://a.example/stream.html", std::nullopt},
        {"http://a.example/listen.js", std::nullopt},
        {"http://a.example/stream.php", K},
        {"http://a.example/listen", K},
        {"http://a.example/tv/live", K},
        {"http://a.example/livestock", K},  // "/live" anywhere in the path
        {"http://Icecast.example/", K},
        {"http://a.example/?stream=1", std::nullopt},
        {"http://a.example/#stream.mp3", std::nullopt},
        {"ftp://a.example/x.mp3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(page::address_kind(addr(c.url)), c.kind) << c.url;
}

TEST(PageAddress, ResolveAndUnescape) {
    EXPECT_EQ(page::unescape(R"(a\/b\u002Fc\u002fd&amp;e\u0026f&amp;amp;g)"), "a/b/c/d&e&f&amp;g");
    auto page = addr("https://radio.example/a/b.html");
    struct Case {
        std::string_view text;
        std::optional<std::string> href;
    };
    // Text is trimmed and unescaped before resolving: "x.mp3" joins the page's directory /a/, an
    // escaped root path replaces it, "//" takes the page's https, and javascript: or ftp give no
    // address.
    const Case cases[] = {
        {"  x.mp3\n", "https://radio.example/a/x.mp3"},
        {R"(\/live\/x.mp3)", "https://radio.example/live/x.mp3"},
        {"//cdn.example/y", "https://cdn.example/y"},
        {"javascript:void(0)", std::nullopt},
        {"ftp://radio.example/z", std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = page::resolve_address(page, c.text);
        EXPECT_EQ(a ? std::optional(a->href()) : std::nullopt, c.href) << c.text;
    }
}

TEST(PageAddress, LocalAddresses) {
    struct Case {
        std::string_view url;
        bool local;
    };
    const Case cases[] = {
        {"http://localhost:8000/", true},     {"http://LOCALHOST/", true},    {"http://box.local/", true},
        {"http://10.1.2.3/", true},           {"http://127.0.0.1/", true},    {"http://172.16.0.1/", true},
        {"http://172.31.9.9/", true},         {"http://172.32.0.1/", false},  {"http://192.168.1.1/", true},
        {"http://169.254.0.7/", true},        {"http://0.0.0.0/", true},      {"http://8.8.8.8/", false},
        {"http://[::1]/", true},              {"http://[::]/", true},         {"http://[fd12::1]/", true},
        {"http://[fe80::1]/", true},          {"http://[2001:db8::1]/", false},
        {"http://[::ffff:127.0.0.1]/", false}, {"http://radio.example/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(page::is_local_address(addr(c.url)), c.local) << c.url;
}

TEST(PageRank, KeepsFortyBestAndDropsLocalOnPublicPages) {
    std::string html;
    for (int i = 0; i < 25; ++i) html += "<a href=\"http://pub.example/k" + std::to_string(i) + "/listen\">k</a>";
    for (int i = 0; i < 25; ++i) html += "<a href=\"http://pub.example/d" + std::to_string(i) + ".mp3\">d</a>";
    html += "<a href=\"https://pub.example/d3.mp3\">dup</a>";
    // 25 Keyword links, 25 Direct ones, an https copy of d3 and two local addresses.
    html += "<a href=\"http://localhost/x.mp3\">l</a><a href=\"http://10.0.0.2/y.mp3\">l</a>";

    auto public_page = addr("https://pub.example/");
    auto scan = page::find_stream_urls(html, public_page, true);
    auto ranked = page::rank_candidates(scan.candidates, public_page);
    // The list stops at max_ranked, which the loops take as 40: all 25 Direct first, then the
    // first 15 Keyword. The https copy of d3 takes no place of its own, so repeats are matched
    // across http and https.
    ASSERT_EQ(ranked.size(), page::max_ranked);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(ranked[i].url.href(), "http://pub.example/d" + std::to_string(i) + ".mp3");
    for (int i = 25; i < 40; ++i)
        EXPECT_EQ(ranked[i].url.href(), "http://pub.example/k" + std::to_string(i - 25) + "/listen");

    std::string local_html = "<a href=\"http://localhost/x.mp3\">l</a><a href=\"http://10.0.0.2/y.mp3\">l</a>"
                             "<a href=\"https://localhost/x.mp3\">again</a>";
    auto on_public = page::rank_candidates(page::find_stream_urls(local_html, public_page, true).candidates,
                                           public_page);
    // On a public page every local address is dropped.
    EXPECT_TRUE(on_public.empty());
    auto lan_page = addr("http://192.168.1.20/");
    auto on_lan = page::rank_candidates(page::find_stream_urls(local_html, lan_page, true).candidates, lan_page);
    // On a LAN page they are kept, and the http and https localhost links count as one, leaving 2.
    EXPECT_EQ(on_lan.size(), 2u);
}

TEST(PageClean, FiltersAndDeduplicates) {
    auto page = addr("https://www.radio.example/s/station");
    std::vector<std::string> texts{
        " https://s.example/a.mp3 ", "https://s.example/a.mp3", "/relative.aac", "ftp://s.example/x",
        "https://user:pw@s.example/p", "https://user@s.example/u", "http://127.0.0.1/x",
        "https://www.radio.example/s/station",
    };
    for (int i = 0; i < 50; ++i) texts.push_back("https://s.example/" + std::to_string(i));
    // Limit 5. Text is trimmed, exact repeats dropped, relative text resolved against the page;
    // ftp, addresses with a user part (with or without password), a local address on a public page
    // and the page's own address are removed; then the first 5 are kept.
    auto out = page::clean_addresses(texts, page, 5);
    EXPECT_EQ(out, (std::vector<std::string>{"https://s.example/a.mp3", "https://www.radio.example/relative.aac",
                                             "https://s.example/0", "https://s.example/1", "https://s.example/2"}));
}

TEST(KnownSites, RecognisesStationPages) {
    struct Case {
        std::string_view url;
        std::optional<SiteStation> station;
    };
    using S = SiteStation;
    // The host must be the site's own or a subdomain of it, so a lookalike prefix or an extra
    // suffix fails; the path must have exactly the expected shape (trailing slash, query and
    // fragment allowed, a case change or extra segment not), an id after a dash must be "s"
    // followed only by digits, the slug keeps its percent escapes, and a scheme other than http or
    // https, or none, fails.
    const Case cases[] = {
        {"https://www.radio.net/s/wdr2/", S{KnownSite::RadioNet, "wdr2"}},
        {"https://radio.net/s/wdr2?x=1#y", S{KnownSite::RadioNet, "wdr2"}},
        {"https://radio.net/s/wdr2/extra", std::nullopt},
        {"https://radio.net/S/wdr2", std::nullopt},
        {"https://tunein.com/radio/Some-Station-s24939", S{KnownSite::TuneIn, "s24939"}},
        {"http://www.tunein.com/radio/a-b-c-s1/", S{KnownSite::TuneIn, "s1"}},
        {"https://tunein.com/radio/Some-Station-s", std::nullopt},
        {"https://tunein.com/radio/Some-Station-s12x4", std::nullopt},
        {"https://tunein.com/radio/s24939", std::nullopt},
        {"https://zeno.fm/radio/cool-fm/", S{KnownSite::Zeno, "cool-fm"}},
        {"https://streema.com/radios/Jazz_FM", S{KnownSite::Streema, "Jazz_FM"}},
        {"https://uk.streema.com/radios/Jazz_FM", S{KnownSite::Streema, "Jazz_FM"}},
        {"https://notstreema.com/radios/Jazz_FM", std::nullopt},
        {"https://streema.com.evil.example/radios/Jazz_FM", std::nullopt},
        {"https://liveonlineradio.net/caf%C3%A9-fm", S{KnownSite::LiveOnlineRadio, "caf%C3%A9-fm"}},
        {"https://liveonlineradio.net/", std::nullopt},
        {"https://liveonlineradio.net/a//b", std::nullopt},
        {"ftp://radio.net/s/wdr2", std::nullopt},
        {"radio.net/s/wdr2", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page::known_site_station(c.url), c.station) << c.url;
        // is_known_site answers yes exactly for the addresses that yield a station.
        EXPECT_EQ(page::is_known_site(c.url), c.station.has_value()) << c.url;
    }
}

// ---------------------------------------------------------------- embedded data

std::string base64(std::string_view bytes) {
    // The standard base64 alphabet; each full group of three bytes becomes four characters taken 6
    // bits at a time from bit 18 down, e.g. "Man" gives "TWFu".
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += abc[(n >> k) & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "="; empty input gives
    // an empty string.
    if (i + 1 == bytes.size()) {
        unsigned n = (unsigned char)bytes[i] << 16;
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        out += abc[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string zlib(std::string_view text) {
    // compressBound is the largest output compress can produce, and len comes back as the size
    // actually written, which trims the buffer.
    uLongf len = compressBound(text.size());
    std::string out(len, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(text.data()),
                       text.size()),
              Z_OK);
    out.resize(len);
    return out;
}

TEST(EmbeddedStreams, RadioNetPageDataAndFlightChunks) {
    // The page-data object is chosen by its id matching the station slug in the address, so the
    // "other" streams never appear.
    std::string page = R"(<html><body>
<script id="__NEXT_DATA__" type="application/json">{"props":{"b":{"id":"other","streams":[{"url":"http://x/other"}]},
 "a":{"id":"wdr2","streams":[{"url":"http://x/invalid","status":"BROKEN"},{"url":"http://x/valid","status":"VALID"},
 {"status":"VALID"},{"url":"http://x/invalid"}]}}}</script>
<script>self.__next_f.push([1,"0:{\"station\":{\"id\":\"wdr2\",\"streams\":[{\"url\":\"http://x/fl"])</script>
<script>self.__next_f.push([1,"ight\"}]}}\r\nnot json line\n2:{\"id\":\"wdr2\",\"streams\":[]}\n"])</script>
<script>self.__next_f.push([1,"3:{\"id\":\"wdr2\",\"streams\":[{\"url\":\"http://x/ignored\"}]}\n"]);</script>
<script> self.__next_f.push([1,"4:{\"id\":\"wdr2\",\"streams\":[{\"url\":\"http://x/spaced\"}]}\n"])</script>
<script>self.__next_f.push([1,"5:[{\"id\":\"wdr2\",\"streams\":[]},{\"id\":\"wdr2\",\"streams\":[{\"url\":\"/rel\"}]}]\n"])</script>
</body></html>)";
    auto got = page::embedded_streams("https://www.radio.net/s/wdr2", page);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<std::string>{"http://x/valid", "http://x/invalid", "http://x/flight",
                                              "https://www.radio.net/rel"}));
}

TEST(EmbeddedStreams, ZenoAndStreemaPayloadTables) {
    // Builds a page whose page-data script holds the given table after an unrelated script.
    auto nuxt = [](std::string table) {
        return "<script>ignored</script><script type=\"application/json\" id=\"__NUXT_DATA__\">" + table +
               "</script>";
    };
    struct Case {
        std::string name;
        std::string page_url;
        std::string page;
        std::vector<std::string> expected;
    };
    // An address deflated with zlib and then base64-encoded, the packing the decoder expects.
    std::string packed = base64(zlib("https://edge.example/streema.mp3"));
    // 10 MiB of one byte deflates to little but would inflate past max_inflated.
    std::string bomb = base64(zlib(std::string(10 * 1024 * 1024, 'a')));
    // Table values are indices into the array: slug must point at the station's name and streamURL
    // or streamName at its address. An empty URL falls back to the name on a fixed stream host; a
    // dashed name, a slug given as text or past the end, unpacked base64 and an oversized inflate
    // give nothing; only the first matching object is used, and a non-array table gives an empty
    // list, not none.
    const Case cases[] = {
        {"zeno url", "https://zeno.fm/radio/cool-fm/",
         nuxt(R"([{"x":1},"cool-fm",{"slug":1,"streamURL":3},"https://stream.example/cool"])"),
         {"https://stream.example/cool"}},
        {"zeno empty url falls back to name", "https://zeno.fm/radio/cool-fm",
         nuxt(R"([{"slug":1,"streamURL":2,"streamName":3},"cool-fm","","abc123XYZ"])"),
         {"https://stream.zeno.fm/abc123XYZ"}},
        {"zeno name with a dash", "https://zeno.fm/radio/cool-fm",
         nuxt(R"([{"slug":1,"streamName":2},"cool-fm","abc-123"])"), {}},
        {"zeno only the first matching object", "https://zeno.fm/radio/cool-fm",
         nuxt(R"([{"slug":1,"streamName":2},"cool-fm","x-y",{"slug":1,"streamURL":4},"https://s.example/b"])"), {}},
        {"zeno slug as text or out of range", "https://zeno.fm/radio/cool-fm",
         nuxt(R"([{"slug":"cool-fm","streamURL":2},{"slug":99},"https://s.example/c"])"), {}},
        {"streema packed", "https://streema.com/radios/Jazz_FM",
         nuxt(R"([{"slug":1,"encoded_stream_url":2},"Jazz_FM",")" + packed + R"("])"),
         {"https://edge.example/streema.mp3"}},
        {"streema plain base64", "https://streema.com/radios/Jazz_FM",
         nuxt(R"([{"slug":1,"encoded_stream_url":2},"Jazz_FM",")" + base64("https://plain.example/") + R"("])"),
         {}},
        {"streema bomb", "https://streema.com/radios/Jazz_FM",
         nuxt(R"([{"slug":1,"encoded_stream_url":2},"Jazz_FM",")" + bomb + R"("])"), {}},
        {"not an array", "https://zeno.fm/radio/cool-fm", nuxt(R"({"slug":1})"), {}},
    };
    for (const auto& c : cases) {
        auto got = page::embedded_streams(c.page_url, c.page);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(EmbeddedStreams, PackedAddressCap) {
    // The cap is inclusive: exactly max_inflated bytes decode, one more is refused.
    std::string exact(page::max_inflated, 'a');
    EXPECT_EQ(page::detail::decode_packed_address(base64(zlib(exact))), exact);
    EXPECT_FALSE(page::detail::decode_packed_address(base64(zlib(exact + "a"))));
    std::string z = zlib("http://s.example/x");
    EXPECT_FALSE(page::detail::decode_packed_address(base64(z.substr(0, z.size() - 2))));  // no checksum
    EXPECT_FALSE(page::detail::decode_packed_address(base64(zlib("\xff\xfe"))));             // not UTF-8
    // Dropping the first character leaves a length and padding that cannot decode.
    EXPECT_FALSE(page::detail::decode_packed_address(base64(z).substr(1)));                 // bad padding
}

TEST(EmbeddedStreams, LiveOnlineRadioAndSitesWithoutData) {
    std::string page = "<div id=\"a-player\" data-stream=\"https://liveonlineradio.net/fm1\"></div>";
    page += "<div id=\"a-player\" data-stream=\"\"></div><div id=\"a-player\"></div>";
    // i % 45 gives 45 distinct addresses, so more remain after repeats are dropped than the cap
    // allows.
    for (int i = 0; i < 50; ++i)
        page += "<div id=\"a-player\" data-stream=\"https://s.example/" + std::to_string(i % 45) + "\"></div>";
    auto got = page::embedded_streams("https://liveonlineradio.net/fm1", page);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), page::max_ranked);
    // Empty and missing data-stream attributes are skipped as well, and the list stops at
    // max_ranked, ending with 39.
    EXPECT_EQ(got->front(), "https://s.example/0");  // the page's own address is dropped
    EXPECT_EQ(got->back(), "https://s.example/39");

    // A recognised site without embedded data and an unknown site both give none, while a site
    // with such data whose page holds none gives an empty list.
    EXPECT_FALSE(page::embedded_streams("https://tunein.com/radio/Some-Station-s24939", page));
    EXPECT_FALSE(page::embedded_streams("https://radio.example/fm1", page));
    auto none = page::embedded_streams("https://radio.net/s/x", "<p>nothing</p>");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace sm
