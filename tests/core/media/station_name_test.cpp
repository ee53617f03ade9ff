// The station name lookup against loopback servers: names from headers,
// playlists, transport streams made by ffmpeg, a known station site's page,
// a live video page through a stub yt-dlp, and the address itself.

#include "core/media/station_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "tests/support/fixtures.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/loopback_web.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StationName : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Cleared once for the suite, so the client connects straight to the loopback servers and
        // not through a proxy from the environment.
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    }

    void SetUp() override { runtime_ = test::new_runtime(); }
    // Shut down after every test, so no lookup outlives its servers.
    void TearDown() override { runtime_->shutdown(); }

    // Starts the servers and a client that knows "public.test", "stream.test"
    // and the known site's host as the public server, and "local.test" as
    // the local one.
    void start(net::Timings timings = {}, std::optional<std::string> ca = std::nullopt) {
        http_.start();
        local_.start("127.0.0.2");
        net::ClientOptions o;
        o.timings = timings;
        o.ca_file = std::move(ca);
        std::string p = std::to_string(http_.port());
        // Each entry maps host:port to an address, so the test names reach the loopback servers
        // without DNS.
        o.resolve = {"public.test:" + p + ":127.0.0.1", "stream.test:" + p + ":127.0.0.1",
                     "liveonlineradio.net:" + p + ":127.0.0.1",
                     "local.test:" + std::to_string(local_.port()) + ":127.0.0.2"};
        o.public_addresses = {"127.0.0.1"};
        auto c = net::build_client(o);
        ASSERT_TRUE(c);
        client_ = *c;
    }

    void serve(const std::string& path, std::string body, const std::string& type, httplib::Headers extra = {},
               int status = 200) {
        test::serve_text(http_, path, std::move(body), type, std::move(extra), status);
    }

    std::optional<std::string> name_of(const std::string& address) {
        // 120 s only caps the wait for the task; the lookup's own limits are far shorter.
        return test::run(runtime_, net::station_name(client_, address), 120s);
    }
    std::string at(const std::string& host, const std::string& path) const {
        // Builds an address on a named host at the public server's port, which the resolve list
        // routes to 127.0.0.1.
        return "http://" + host + ":" + std::to_string(http_.port()) + path;
    }

    rt::RuntimeHandle runtime_;
    test::HttpServer http_;
    test::HttpServer local_;
    net::ClientHandle client_;
};

TEST_F(StationName, FromHeadersPlaylistsAndAddresses) {
    const std::string audio = test::audio_like_bytes(4000);
    // The non-breaking space and the tab around the name are both trimmed.
    serve("/blanks", audio, "audio/mpeg", {{"icy-name", "\xC2\xA0 Jazz Lounge \t"}});
    // A placeholder name in any letter case is refused, and the next header is tried.
    serve("/unknown", audio, "audio/mpeg", {{"icy-name", "UnKnown"}, {"ice-name", "Radio Two"}});
    serve("/x-audiocast", audio, "audio/mpeg", {{"icy-name", "-"}, {"x-audiocast-name", "Third Header"}});
    // "Service" followed only by digits is refused. With no other header, the name comes from the
    // address's directory, with underscores turned into spaces.
    serve("/Cafe_Lounge/listen.mp3", audio, "audio/mpeg", {{"icy-name", "Service12"}});
    serve("/service-alone", audio, "audio/mpeg", {{"icy-name", "service"}});
    serve("/service-word", audio, "audio/mpeg", {{"icy-name", "Service Public"}});
    // A lone 0xE9 byte is not valid UTF-8; the expected result is the same letter re-encoded as
    // UTF-8.
    serve("/latin1", audio, "audio/mpeg", {{"icy-name", "Caf\xE9 Bleu"}});
    serve("/utf8", audio, "audio/mpeg", {{"icy-name", "Caf\xC3\xA9 Vert"}});
    // A name that is itself an address is refused.
    serve("/Address_Name/stream.aac", audio, "audio/aac", {{"icy-name", "HTTPS://example.com/"}});
    // The rank prefix "(#3/1234) " is stripped from the playlist title; a bracketed title is kept
    // whole.
    serve("/ranked.pls", "[playlist]\nFile1={base}/unused\nTitle1=(#3/1234) Groove Salad: ambient\n",
          "audio/x-scpls");
    serve("/bracketed.pls", "[playlist]\nFile1={base}/unused\nTitle1=[Live] Jazz\n", "audio/x-scpls");
    serve("/placeholder-title.pls", "[playlist]\nFile1={base}/deep/Night_Owl.mp3\nTitle1=Unknown\n",
          "audio/x-scpls");
    serve("/untitled.m3u", "#EXTM3U\n{base}/deep/Night_Owl.mp3\n", "audio/x-mpegurl");
    serve("/deep/Night_Owl.mp3", audio, "audio/mpeg");
    serve("/empty.m3u", "#EXTM3U\n", "audio/x-mpegurl");
    // Three playlists deep is too far: this chain gives no name, not even from an address.
    serve("/one.m3u", "{base}/two.m3u\n", "audio/x-mpegurl");
    serve("/two.m3u", "{base}/three.m3u\n", "audio/x-mpegurl");
    serve("/three.m3u", "{base}/deep/Night_Owl.mp3\n", "audio/x-mpegurl");
    serve("/stream/jazz_classics.mp3", audio, "audio/mpeg");
    serve("/missing", "gone", "text/plain", {}, 404);
    // An HLS index names its host, which here is the loopback address.
    serve("/hls/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts\n",
          "application/vnd.apple.mpegurl");
    start();
    struct Case {
        std::string path;
        std::optional<std::string> want;
    } cases[] = {
        {"/blanks", "Jazz Lounge"},
        {"/unknown", "Radio Two"},
        {"/x-audiocast", "Third Header"},
        {"/Cafe_Lounge/listen.mp3", "Cafe Lounge"},  // refused, then the address
        {"/service-alone", "service"},
        {"/service-word", "Service Public"},
        {"/latin1", "Caf\xC3\xA9 Bleu"},
        {"/utf8", "Caf\xC3\xA9 Vert"},
        {"/Address_Name/stream.aac", "Address Name"},
        {"/ranked.pls", "Groove Salad: ambient"},
        {"/bracketed.pls", "[Live] Jazz"},
        {"/placeholder-title.pls", "Night Owl"},
        {"/untitled.m3u", "Night Owl"},  // the entry's own address, one level down
        {"/empty.m3u", std::nullopt},
        {"/one.m3u", std::nullopt},  // the stream sits three levels down
        {"/stream/jazz_classics.mp3", "jazz classics"},
        {"/missing", std::nullopt},
        {"/hls/index.m3u8", "127.0.0.1"},
    };
    // An expected std::nullopt means no name at all, not even one taken from the address.
    for (const auto& c : cases) EXPECT_EQ(name_of(http_.url(c.path)), c.want) << c.path;
}

TEST(StationNameText, NameFromAddress) {
    struct Case {
        const char* address;
        const char* want;
    } cases[] = {
        {"http://www.jazz.example/stream/jazz_classics.mp3", "jazz classics"},
        {"http://www.jazz.example/live/128.aac", "jazz.example"},
        {"http://jazz.example/Jazz%20One/stream", "Jazz One"},
        {"http://www.jazz.example/Radio%20One", "jazz.example"},
        {"http://jazz.example/Smooth/Stream2", "Smooth"},
        {"http://www.www.jazz.example/", "jazz.example"},
        {"http://jazz.example/Caf%C3%A9_Noir.ogg?x=1#y", "Caf\xC3\xA9 Noir"},
        {"http://jazz.example/bad%FFbyte", "bad\xEF\xBF\xBD" "byte"},
        {"http://jazz.example/.hidden/.mp3/2024", "jazz.example"},
        {"http://[::1]:8000/listen", "[::1]"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::name_from_address(c.address), c.want) << c.address;
}

TEST(StationNameText, CleaningAndRankPrefixes) {
    struct Clean {
        const char* in;
        std::optional<std::string> want;
    } cleans[] = {
        {"  Jazz  ", "Jazz"}, {"N/A", std::nullopt}, {"NoName", std::nullopt}, {" no name ", std::nullopt},
        {"STREAM", std::nullopt}, {"Unnamed", std::nullopt}, {"unspecified", std::nullopt}, {"", std::nullopt},
        {"http://x", std::nullopt}, {"Https://x", std::nullopt}, {"service7", std::nullopt},
        {"service", "service"}, {"service 7", "service 7"}, {"service7a", "service7a"}, {"Streams", "Streams"},
    };
    // From the cases: placeholders in any case and address-like text are refused. "service"
    // followed only by digits is refused, but the bare word, a space before the digits, or a
    // letter after them keeps it.
    for (const auto& c : cleans) EXPECT_EQ(net::clean_name(c.in), c.want) << c.in;
    struct Strip {
        const char* in;
        const char* want;
    } strips[] = {
        {"(#1/250) Groove Salad", "Groove Salad"},
        {"(#12 - 3/40)   Spaced  ", "Spaced"},
        {"(#1/250)Groove", "(#1/250)Groove"},
        {"(1/250) Groove", "(1/250) Groove"},
        {"[#1] Groove", "[#1] Groove"},
        {"(#) a) b", "a) b"},
    };
    // Only "(#" up to the first ")" followed by a space is stripped, and the spaces around what
    // remains go too; without the "#" or the space the text is left as is.
    for (const auto& c : strips) EXPECT_EQ(net::strip_rank_prefix(c.in), c.want) << c.in;
}

// The stream without its service description (the packets of PID 0x11).
std::string without_service_description(const std::string& ts) {
    std::string out;
    // Walks whole 188-byte packets; a trailing partial packet is dropped as well.
    for (std::size_t p = 0; p + 188 <= ts.size(); p += 188) {
        // The PID is the low 5 bits of byte 1 followed by all of byte 2, 13 bits in all.
        unsigned pid = (static_cast<unsigned char>(ts[p + 1]) & 0x1Fu) << 8 | static_cast<unsigned char>(ts[p + 2]);
        if (pid != 0x11) out.append(ts, p, 188);
    }
    return out;
}

// Serves `bytes` over and over in pieces of `piece` bytes, one piece per
// `pause`, until `most` bytes went out; `sent` counts them.
void serve_endless(test::HttpServer& on, const std::string& path, std::string bytes, std::size_t piece,
                   std::chrono::milliseconds pause, std::size_t most, std::shared_ptr<std::atomic<std::size_t>> sent) {
    // `sent` is shared by every request to this path, so a second request goes on from where the
    // first stopped.
    on.server().Get(path, [=](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("video/mp2t", [=](std::size_t, httplib::DataSink& sink) {
            // Returning false ends the chunked body once `most` bytes have gone out.
            if (*sent >= most) return false;
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
            std::size_t at = *sent % bytes.size();
            // Worked case: with 1000 bytes, pieces of 300 and 900 sent, this writes the last 100
            // bytes, and the next call starts again at byte 0.
            std::size_t n = std::min(piece, bytes.size() - at);
            *sent += n;
            // A failed write, such as a closed connection, stops the provider.
            return sink.write(bytes.data() + at, n);
        });
    });
}

TEST_F(StationName, TransportStreamServiceName) {
    test::TempDir dir;
    fs::path named = dir / "named.ts", unnamed = dir / "unnamed.ts";
    ASSERT_TRUE(test::make_tone(named, {"-c:a", "mp2", "-f", "mpegts", "-metadata", "service_name=Test FM"}));
    // ffmpeg's default service name is refused, so the address names this stream.
    ASSERT_TRUE(test::make_tone(unnamed, {"-c:a", "mp2", "-f", "mpegts"}));  // ffmpeg's default "Service01"
    auto named_bytes = test::read_file(named), unnamed_bytes = test::read_file(unnamed);
    auto bare_bytes = without_service_description(unnamed_bytes);
    ASSERT_EQ(bare_bytes.size() % 188, 0u);
    ASSERT_LT(bare_bytes.size(), unnamed_bytes.size());
    serve("/tv/Channel_Four.ts", named_bytes, "video/mp2t");
    serve("/tv/Channel_Five.ts", unnamed_bytes, "video/mp2t");
    serve("/tv/Channel_Six.ts", bare_bytes, "video/mp2t");
    // Without a service description and without end: the lookup gives up
    // after 512 KiB and names the address, well before the time limit.
    auto endless_sent = std::make_shared<std::atomic<std::size_t>>(0);
    // 64 KiB pieces with no pause, capped at 64 MiB: the 512 KiB cut must come long before the
    // cap.
    serve_endless(http_, "/tv/Endless_Seven.ts", bare_bytes, 64 * 1024, 0ms, 64 * 1024 * 1024, endless_sent);
    // A live stream at 128 kbit/s whose name is a placeholder: reading on to
    // 512 KiB would take half a minute, so the address names it at once.
    auto live_sent = std::make_shared<std::atomic<std::size_t>>(0);
    // 4096 bytes every 250 ms is 16 KiB/s, or 128 kbit/s, so 512 KiB would take 32 s, longer than
    // the 20 s limit set below.
    serve_endless(http_, "/tv/Night_Eight.ts", unnamed_bytes, 4096, 250ms, 1024 * 1024, live_sent);
    start({.name_lookup = 20s});
    EXPECT_EQ(name_of(http_.url("/tv/Channel_Four.ts")), "Test FM");
    EXPECT_EQ(name_of(http_.url("/tv/Channel_Five.ts")), "Channel Five");
    EXPECT_EQ(name_of(http_.url("/tv/Channel_Six.ts")), "Channel Six");  // the body ended first
    auto t0 = Clock::now();
    EXPECT_EQ(name_of(http_.url("/tv/Endless_Seven.ts")), "Endless Seven");
    EXPECT_LT(Clock::now() - t0, 15s);
    // More than 512 KiB sent shows the lookup read up to its cut rather than stopping early.
    EXPECT_GT(endless_sent->load(), 512u * 1024);
    EXPECT_LT(endless_sent->load(), 32u * 1024 * 1024);  // what loopback buffers hold beyond the cut, at most
    t0 = Clock::now();
    EXPECT_EQ(name_of(http_.url("/tv/Night_Eight.ts")), "Night Eight");
    EXPECT_LT(Clock::now() - t0, 10s);  // half a minute, or the 20 s limit, when it read on
}

TEST_F(StationName, KnownStationSitePage) {
    http_.server().Get("/jazz-fm", [this](const httplib::Request&, httplib::Response& res) {
        std::string p = std::to_string(http_.port());
        res.set_content("<html><body><div id=\"a-player\" data-stream=\"http://stream.test:" + p +
                            "/dead\"></div><div id=\"a-player\" data-stream=\"http://stream.test:" + p +
                            "/live\"></div></body></html>",
                        "text/html");
    });
    // The first player's stream fails with 503, so the name must come from the second one.
    serve("/dead", "", "text/plain", {}, 503);
    serve("/live", test::audio_like_bytes(2000), "audio/mpeg", {{"icy-name", "Jazz FM Live"}});
    start();
    EXPECT_EQ(name_of(at("liveonlineradio.net", "/jazz-fm")), "Jazz FM Live");
    // The same page elsewhere is no known site's: no stream of it is tried.
    EXPECT_EQ(name_of(at("public.test", "/jazz-fm")), "jazz-fm");
}

TEST_F(StationName, PublicAddressNeverReachesTheLocalNetwork) {
    test::serve_text(local_, "/secret", test::audio_like_bytes(2000), "audio/mpeg", {{"icy-name", "Local Secret"}});
    http_.server().Get("/to-local", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(local_.url("/secret"));
    });
    http_.server().Get("/to-local-name", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://local.test:" + std::to_string(local_.port()) + "/secret");
    });
    http_.server().Get("/local.m3u", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content("#EXTM3U\n" + local_.url("/secret") + "\n", "audio/x-mpegurl");
    });
    start();
    // A redirect by address, a redirect by a name that resolves locally, and a playlist entry all
    // lead from a public start to the local server. Each must give no name.
    for (const auto& address : {at("public.test", "/to-local"), at("public.test", "/to-local-name"),
                                at("public.test", "/local.m3u")})
        EXPECT_EQ(name_of(address), std::nullopt) << address;
    // An empty log shows that no request reached the local server at all.
    EXPECT_TRUE(local_.log().empty());

    // Typed as a local address, or as a name that resolves to one, the lookup may go there.
    EXPECT_EQ(name_of(http_.url("/to-local")), "Local Secret");
    EXPECT_EQ(name_of(http_.url("/local.m3u")), "Local Secret");
    EXPECT_EQ(name_of("http://local.test:" + std::to_string(local_.port()) + "/secret"), "Local Secret");
    // Only the three lookups allowed above reached /secret, once each.
    EXPECT_EQ(local_.targets(), (std::vector<std::string>{"/secret", "/secret", "/secret"}));
}

// At the real limit: a server that accepts and never answers gives no name after 8 s.
TEST_F(StationName, StallGivesNoNameAtTheRealLimit) {
    // Accepts the connection and reads the request, then stays silent for 30 s.
    test::RawServer silent([](test::RawConnection& c) {
        c.read_request();
        c.pause(30s);
    });
    start();
    // The default limit is checked first, so the bounds on the elapsed time below rest on it.
    ASSERT_EQ(net::timings(client_).name_lookup, 8s);
    auto t0 = Clock::now();
    EXPECT_EQ(name_of(silent.url("/stream")), std::nullopt);
    auto took = Clock::now() - t0;
    EXPECT_GE(took, 8s);
    EXPECT_LT(took, 20s);  // far from the server's 30 s silence
}

TEST_F(StationName, LiveVideoPageGivesTheNameYtDlpReports) {
    test::LiveStub stub(R"({"live_status": "is_live", "channel": "Lo-Fi Beats", "formats": )"
                        R"([{"protocol": "m3u8", "vcodec": "none", "url": "https://cdn.test/a.m3u8"}]})");
    // The stub's CA file is handed to the client for its HTTPS connections.
    start({}, stub.ca_file());
    // A live page has its own, longer limit than an ordinary name lookup.
    ASSERT_EQ(net::timings(client_).name_lookup_live, 75s);
    EXPECT_EQ(name_of("https://www.youtube.com/watch?v=abc"), "Lo-Fi Beats");
}

}  // namespace
}  // namespace sm
