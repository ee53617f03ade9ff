// Stream detection on web pages: the crawl over pages, frames and scripts
// served by loopback servers, the probes of what they name (icecast2 mounts
// and stub streams), the limits, and the local-network rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "core/net/page.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/loopback_web.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/result.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string audio(3000, 'a');

std::string path_of(const std::string& request) {
    auto sp = request.find(' ');
    auto end = request.find(' ', sp + 1);
    return request.substr(sp + 1, end - sp - 1);
}

std::vector<std::string> names_of(const std::vector<Station>& stations) {
    std::vector<std::string> out;
    for (const auto& s : stations) out.push_back(s.name);
    return out;
}

class Detect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    }
    void TearDown() override { runtime_->shutdown(); }

    // A client that knows "public.test" as the server on 127.0.0.1 (counted
    // as public) and "local.test" as the one on 127.0.0.2.
    net::ClientHandle client(net::Timings timings = {}, std::optional<std::string> ca = std::nullopt) {
        net::ClientOptions o;
        o.timings = timings;
        o.ca_file = std::move(ca);
        if (http_.port()) o.resolve.push_back("public.test:" + std::to_string(http_.port()) + ":127.0.0.1");
        if (local_.port()) o.resolve.push_back("local.test:" + std::to_string(local_.port()) + ":127.0.0.2");
        o.public_addresses = {"127.0.0.1"};
        auto c = net::build_client(o);
        EXPECT_TRUE(c);
        return *c;
    }

    void serve(const std::string& path, std::string body, const std::string& type, httplib::Headers extra = {},
               int status = 200) {
        test::serve_text(http_, path, std::move(body), type, std::move(extra), status);
    }

    Result<std::vector<Station>> find(const net::ClientHandle& c, const std::string& text) {
        return test::run(runtime_, page::find_streams(c, text), 120s);
    }
    // The pages the crawl fetched (its own User-Agent tells them from probes).
    static std::vector<std::string> crawled(const test::HttpServer& on) {
        std::vector<std::string> out;
        for (const auto& r : on.log()) {
            auto ua = r.headers.find("User-Agent");
            if (ua != r.headers.end() && ua->second == page::detect_user_agent) out.push_back(r.target);
        }
        return out;
    }

    rt::RuntimeHandle runtime_ = test::new_runtime();
    test::HttpServer http_;
    test::HttpServer local_;
};

TEST(DetectText, PageAddresses) {
    struct Case {
        const char* text;
        const char* want;  // the address, or the error after "!"
    } cases[] = {
        {"  radio.example/listen \n", "https://radio.example/listen"},
        {"radio.example", "https://radio.example/"},
        {"HTTP://Radio.Example", "http://radio.example/"},
        {"https://radio.example:443/a#b", "https://radio.example/a#b"},
        {"ftp://radio.example/", "!Not a web address"},
        {"ws://radio.example/", "!Not a web address"},
        {"http://", "!Not a web address"},
        {"", "!Not a web address"},
    };
    for (const auto& c : cases) {
        auto r = page::parse_page_address(c.text);
        EXPECT_EQ(r ? r->href() : "!" + r.error().fmt(), c.want) << c.text;
    }
}

TEST(DetectText, StationsFromCandidates) {
    auto start = *url::parse("https://www.radio.example/page");
    auto cand = [](const char* u, std::optional<std::string> text) {
        return Candidate{*url::parse(u), std::move(text), CandidateRank::Direct};
    };
    struct Case {
        Candidate candidate;
        ProbeResult probe;
        std::optional<std::string> title;
        const char* name;
        std::optional<std::string> info;
    } cases[] = {
        {cand("http://s.example/a.mp3", "Link"), {"Icy", "MP3", 128}, "Title", "Icy", "MP3, 128 kbps"},
        {cand("http://s.example/a.mp3", "Link"), {{}, "AAC", {}}, "Title", "Link", "AAC"},
        {cand("http://s.example/a.mp3", {}), {{}, {}, 64}, "Title", "Title", "64 kbps"},
        {cand("http://s.example/a.mp3", {}), {{}, {}, {}}, {}, "www.radio.example", {}},
    };
    for (const auto& c : cases) {
        Station st = page::describe_candidate(c.candidate, c.probe, c.title, start);
        EXPECT_EQ(st.name, c.name);
        EXPECT_EQ(st.info, c.info) << c.name;
        EXPECT_EQ(st.id, "url:http://s.example/a.mp3");
        EXPECT_EQ(st.url, "http://s.example/a.mp3");
        EXPECT_EQ(st.source, SourceKind(SourceKind::Tag::Custom));
        EXPECT_EQ(st.details->codec, c.probe.format);
        EXPECT_EQ(st.details->bitrate_kbps, c.probe.bitrate_kbps);
        EXPECT_EQ(st.details->homepage, "https://www.radio.example/page");
    }

    auto named = [](const char* name, const char* u) {
        Station s;
        s.name = name;
        s.url = u;
        return s;
    };
    std::vector<Station> list = {named("Jazz", "http://a.example/one/live"), named("Rock", "http://a.example/r"),
                                 named("Jazz", "http://b.example/two/"), named("Jazz", "http://c.example/x/live"),
                                 named("Jazz - live", "http://d.example/")};
    page::disambiguate_names(list);
    // Equal last pieces stay equal, and a name that became equal to another is left alone.
    EXPECT_EQ(names_of(list),
              (std::vector<std::string>{"Jazz - live", "Rock", "Jazz - two", "Jazz - live", "Jazz - live"}));
}

// A page tree with real icecast2 mounts and stub streams: every stream is
// found once, in ranked order, named by its icy-name, else its link text,
// else the page title.
TEST_F(Detect, IcecastMountsOnAPageTree) {
    test::Icecast ice;
    ASSERT_TRUE(ice.start({.tones = {test::Tone::Mp3, test::Tone::Aac}}));
    const std::string mp3 = ice.url(test::Tone::Mp3), aac = ice.url(test::Tone::Aac);
    serve("/", "<html><head><title>  Station \n Page </title><script src=\"/player.js\"></script></head><body>"
               "<iframe src=\"/gone.html\"></iframe><iframe src=\"/frame.html\"></iframe>"
               "<audio src=\"" + mp3 + "\"></audio>"
               "<video><source src=\"/plain/untitled\"></video>"
               "<a href=\"/plain/morning.mp3\">Morning <b>Show</b></a>"
               "<a href=\"/plain/a/same.mp3\">Same</a><a href=\"/plain/b/same.mp3\">Same</a>"
               "<a href=\"/dead.mp3\">Dead</a><a href=\"/about.html\">About</a>"
               "</body></html>",
          "text/html");
    serve("/frame.html", "<html><title>Frame</title><a href=\"" + aac + "\">AAC link</a>"
                         "<a href=\"/plain/framed.m3u\">Playlist</a></html>",
          "text/html");
    serve("/player.js", "var s = \"" + std::string("http:\\/\\/127.0.0.1:") + std::to_string(ice.port()) +
                            "\\/tone.mp3\"; var t = '{base}/plain/scripted.aac';",
          "application/javascript");
    serve("/plain/untitled", audio, "audio/mpeg");
    serve("/plain/morning.mp3", audio, "audio/mpeg", {{"icy-br", "128"}});
    serve("/plain/a/same.mp3", audio, "audio/mpeg");
    serve("/plain/b/same.mp3", audio, "audio/mpeg");
    serve("/plain/framed.m3u", "#EXTM3U\n{base}/plain/entry.mp3\n", "audio/x-mpegurl");
    serve("/plain/entry.mp3", audio, "audio/mpeg", {{"icy-name", "Entry FM"}});
    serve("/plain/scripted.aac", audio, "audio/aac");
    serve("/dead.mp3", "gone", "text/plain", {}, 404);
    serve("/gone.html", "<a href=\"/plain/never.mp3\">x</a>", "text/html", {}, 404);
    http_.start();

    auto r = find(client(), http_.url("/"));
    ASSERT_TRUE(r) << r.error().fmt();
    struct Want {
        std::string name, url;
        std::optional<std::string> info;
    } want[] = {
        {"test tone.mp3", mp3, "MP3"},                                // Embedded: audio element
        {"Station Page - untitled", http_.url("/plain/untitled"), "MP3"},  // Embedded: the title
        {"Morning Show", http_.url("/plain/morning.mp3"), "MP3, 128 kbps"},
        {"Same - same.mp3", http_.url("/plain/a/same.mp3"), "MP3"},
        {"Same - same.mp3", http_.url("/plain/b/same.mp3"), "MP3"},
        {"test tone.aac", aac, "AAC"},                                 // from the frame
        {"Entry FM", http_.url("/plain/framed.m3u"), "MP3"},           // the playlist, named by its entry
        {"Station Page - scripted.aac", http_.url("/plain/scripted.aac"), "AAC"},  // from the script
    };
    ASSERT_EQ(r->size(), std::size(want)) << testing::PrintToString(names_of(*r));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ((*r)[i].name, want[i].name) << i;
        EXPECT_EQ((*r)[i].url, want[i].url) << i;
        EXPECT_EQ((*r)[i].info, want[i].info) << i;
        EXPECT_EQ((*r)[i].details->homepage, http_.url("/")) << i;
    }
    EXPECT_EQ(crawled(http_), (std::vector<std::string>{"/", "/gone.html", "/frame.html", "/player.js"}));
}

TEST_F(Detect, StartAddressThatIsAStream) {
    serve("/named", audio, "audio/mpeg", {{"icy-name", "Direct FM"}, {"icy-br", "64"}});
    serve("/unnamed.mp3", audio, "application/octet-stream");
    http_.start();
    auto c = client();
    auto named = find(c, http_.url("/named"));
    ASSERT_TRUE(named);
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ(named->front().id, "url:" + http_.url("/named"));
    EXPECT_EQ(named->front().name, "Direct FM");
    EXPECT_EQ(named->front().info, "MP3, 64 kbps");
    EXPECT_EQ(named->front().details->homepage, http_.url("/named"));
    // Lenient because the address itself looks like a stream; named by its host.
    auto unnamed = find(c, http_.url("/unnamed.mp3"));
    ASSERT_TRUE(unnamed);
    ASSERT_EQ(unnamed->size(), 1u);
    EXPECT_EQ(unnamed->front().name, "127.0.0.1");
    EXPECT_EQ(unnamed->front().info, std::nullopt);
    EXPECT_TRUE(crawled(http_).empty());  // no page was fetched
}

TEST_F(Detect, StartPageOutcomes) {
    serve("/image", "\x89PNG....", "image/png");
    serve("/missing", "gone", "text/html", {}, 404);
    serve("/xhtml", "<html><title>X</title><a href=\"/plain/x.mp3\">Listen</a></html>", "application/xhtml+xml");
    serve("/plain/x.mp3", audio, "audio/mpeg");
    http_.server().Get("/untyped", [this](const httplib::Request&, httplib::Response& res) {
        res.body = "see " + http_.url("/plain/x.mp3") + " for the stream";  // no Content-Type at all
    });
    http_.start();
    auto c = client();
    EXPECT_EQ(find(c, http_.url("/image")), std::vector<Station>{});
    EXPECT_EQ(test::error_of(find(c, http_.url("/missing"))), Error::network("HTTP 404"));
    EXPECT_EQ(test::error_of(find(c, "ftp://" + http_.url("/").substr(7))), Error::network("Not a web address"));
    EXPECT_EQ(test::error_of(find(c, "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/")),
              Error::network("Unreachable"));
    auto untyped = find(c, http_.url("/untyped"));
    ASSERT_TRUE(untyped);
    EXPECT_EQ(names_of(*untyped), std::vector<std::string>{"127.0.0.1"});
    auto xhtml = find(c, http_.url("/xhtml"));
    ASSERT_TRUE(xhtml);
    EXPECT_EQ(names_of(*xhtml), std::vector<std::string>{"Listen"});
}

TEST_F(Detect, BareHostIsFetchedOverHttps) {
    test::TempDir dir;
    auto pki = test::make_test_pki(dir.path());
    test::HttpServer https(pki.cert_file, pki.key_file);
    test::serve_text(https, "/", "<a href=\"/live.mp3\">Secure</a>", "text/html");
    test::serve_text(https, "/live.mp3", audio, "audio/mpeg");
    https.start();
    auto r = find(client({}, pki.ca_file.string()), "127.0.0.1:" + std::to_string(https.port()));
    ASSERT_TRUE(r) << r.error().fmt();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().url, "https://127.0.0.1:" + std::to_string(https.port()) + "/live.mp3");
    EXPECT_EQ(r->front().details->homepage, "https://127.0.0.1:" + std::to_string(https.port()) + "/");
}

TEST_F(Detect, CrawlLimits) {
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "<iframe src=\"/leaf" + std::to_string(i) + ".html\"></iframe>";
    serve("/twenty", twenty, "text/html");
    http_.server().Get(R"(/leaf\d+\.html)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>leaf</p>", "text/html");
    });
    // Every page of the tree has four frames and two scripts of its own.
    http_.server().Get(R"(/tree/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        std::string body;
        for (int k = 1; k <= 4; ++k) body += "<iframe src=\"/tree/" + std::to_string(4 * n + k) + "\"></iframe>";
        for (int k = 0; k < 2; ++k)
            body += "<script src=\"/script/" + std::to_string(n) + "-" + std::to_string(k) + "\"></script>";
        res.set_content(body, "text/html");
    });
    serve("/self", "<iframe src=\"/self\"></iframe><iframe src=\"/self#top\"></iframe>"
                   "<iframe src=\"ws://127.0.0.1:1/x\"></iframe><iframe src=\"file:///etc/passwd\"></iframe>",
          "text/html");
    http_.start();
    auto c = client();
    struct Case {
        std::string start;
        std::vector<std::string> fetched;
    } cases[] = {
        {"/twenty", {"/twenty", "/leaf0.html", "/leaf1.html", "/leaf2.html", "/leaf3.html"}},
        // Frames go first, depth first: 12 pages and not one more.
        {"/tree/0", {"/tree/0", "/tree/1", "/tree/5", "/tree/21", "/tree/85", "/tree/341", "/tree/1365",
                     "/tree/5461", "/tree/21845", "/tree/87381", "/tree/349525", "/tree/1398101"}},
        // The start page is not fetched again; with a fragment it is another address.
        {"/self", {"/self", "/self"}},
    };
    for (const auto& k : cases) {
        http_.clear_log();
        auto r = find(c, http_.url(k.start));
        ASSERT_TRUE(r) << k.start;
        EXPECT_EQ(crawled(http_), k.fetched) << k.start;
    }
}

TEST_F(Detect, LargeBodyIsCutAfterTwoMebibytes) {
    // A chunk is what the client holds when it is read: at most 512 KiB
    // plus one network read, so nothing after 2 MiB + 576 KiB is scanned.
    std::string body = "<a href=\"/early.mp3\">Early</a>";
    body.resize(2'090'000, ' ');
    body += "<a href=\"/edge.mp3\">Edge</a>";
    body.resize(2 * 1024 * 1024 + 576 * 1024, ' ');
    body += "<a href=\"/late.mp3\">Late</a>";
    body.resize(5'000'000, ' ');
    serve("/big", body, "text/html");
    for (const char* p : {"/early.mp3", "/edge.mp3", "/late.mp3"}) serve(p, audio, "audio/mpeg");
    http_.start();
    auto r = find(client(), http_.url("/big"));
    ASSERT_TRUE(r);
    EXPECT_EQ(names_of(*r), (std::vector<std::string>{"Early", "Edge"}));
}

// Twenty candidates behind a server that counts the probes it holds at once.
// Each answer waits until eight are held (or a while has passed), so that a
// slow machine still shows eight, and a missing bound shows more.
TEST_F(Detect, AtMostEightProbesAtOnce) {
    std::atomic<int> active{0}, most{0}, seen{0};
    test::RawServer streams([&](test::RawConnection& c) {
        if (c.read_request().empty()) return;
        int now = ++active;
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {}
        ++seen;
        for (int i = 0; i < 100 && active < 8; ++i) c.pause(15ms);
        c.pause(100ms);
        --active;
        c.write("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 4\r\nConnection: close\r\n\r\nabcd");
    });
    std::string links;
    for (int i = 0; i < 20; ++i)
        links += "<a href=\"" + streams.url("/s" + std::to_string(i) + ".mp3") + "\">S" + std::to_string(i) + "</a>";
    serve("/many", links, "text/html");
    http_.start();
    auto r = find(client(), http_.url("/many"));
    ASSERT_TRUE(r);
    std::vector<std::string> want;
    for (int i = 0; i < 20; ++i) want.push_back(std::string("S").append(std::to_string(i)));  // (g++ 12 -Wrestrict)
    EXPECT_EQ(names_of(*r), want);  // in candidate order, whatever order they finished in
    EXPECT_EQ(seen, 20);
    EXPECT_EQ(most, 8);
}

// A public start page (reached by a name the test counts as public) must
// not lead to the local server by any road; the same page from a local
// start address reaches it.
TEST_F(Detect, PublicPageNeverReachesTheLocalNetwork) {
    local_.server().Get(R"(/.*\.mp3)", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("icy-name", "Local");
        res.set_content(audio, "audio/mpeg");
    });
    local_.server().Get(R"(/.*\.(html|js))", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<a href=\"/from-frame.mp3\">x</a>", "text/html");
    });
    local_.start("127.0.0.2");
    const std::string lp = std::to_string(local_.port());
    bool mapped = test::mapped_ipv4_works(local_.port());
    http_.server().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        std::string body =
            "<iframe src=\"http://127.0.0.2:" + lp + "/literal-frame.html\"></iframe>"
            "<iframe src=\"http://local.test:" + lp + "/named-frame.html\"></iframe>"
            "<script src=\"/to-local-script.js\"></script>"
            "<a href=\"http://local.test:" + lp + "/named-link.mp3\">Named</a>"
            "<a href=\"/to-local.mp3\">Redirect</a>"
            "<a href=\"/local.m3u\">Playlist</a>"
            "<a href=\"ftp://127.0.0.1/other-scheme.mp3\">Ftp</a>"
            "<a href=\"/public.mp3\">Public</a>";
        if (mapped) body += "<a href=\"http://[::ffff:127.0.0.2]:" + lp + "/mapped.mp3\">Mapped</a>";
        res.set_content(body, "text/html");
    });
    http_.server().Get("/to-local-script.js", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.2:" + lp + "/script.js");
    });
    http_.server().Get("/to-local.mp3", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.2:" + lp + "/redirected.mp3");
    });
    http_.server().Get("/local.m3u", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("#EXTM3U\nhttp://127.0.0.2:" + lp + "/entry.mp3\n", "audio/x-mpegurl");
    });
    serve("/public.mp3", audio, "audio/mpeg", {{"icy-name", "Public"}});
    http_.start();
    auto c = client();

    auto from_public = find(c, "http://public.test:" + std::to_string(http_.port()) + "/page");
    ASSERT_TRUE(from_public) << from_public.error().fmt();
    EXPECT_EQ(names_of(*from_public), std::vector<std::string>{"Public"});
    EXPECT_TRUE(local_.log().empty());

    auto from_local = find(c, http_.url("/page"));
    ASSERT_TRUE(from_local);
    std::set<std::string> reached;
    for (const auto& t : local_.targets()) reached.insert(t);
    std::set<std::string> want = {"/literal-frame.html", "/named-frame.html", "/script.js", "/named-link.mp3",
                                  "/redirected.mp3", "/entry.mp3", "/from-frame.mp3"};
    if (mapped) want.insert("/mapped.mp3");
    EXPECT_EQ(reached, want);
    EXPECT_GT(from_local->size(), 1u);
}

// Every server stalls: the run still ends within the sum of its limits.
TEST_F(Detect, StalledRunEndsWithinItsLimits) {
    test::RawServer stalling([](test::RawConnection& c) {
        auto req = c.read_request();
        if (req.empty()) return;
        if (path_of(req) == "/") {
            std::string body;
            for (int i = 0; i < 4; ++i) body += "<iframe src=\"/frame" + std::to_string(i) + "\"></iframe>";
            for (int i = 0; i < 7; ++i) body += "<script src=\"/s" + std::to_string(i) + ".js\"></script>";
            for (int i = 0; i < 20; ++i) body += "<a href=\"/x" + std::to_string(i) + ".mp3\">x</a>";
            c.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + body);  // and never ends
        }
        c.pause(60s);
    });
    net::Timings t;
    t.probe = 300ms;
    t.page_head = 200ms;
    t.page_body = 300ms;
    t.probe_phase = 500ms;
    auto c = client(t);
    auto t0 = Clock::now();
    auto r = find(c, stalling.url("/"));
    auto took = Clock::now() - t0;
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_TRUE(r->empty());
    // The start probe, the start page's body, eleven frame and script heads, the probe phase.
    auto bound = t.probe + t.page_body + 11 * t.page_head + t.probe_phase;
    EXPECT_GE(took, t.probe + t.page_body + t.probe_phase);
    EXPECT_LT(took, bound + 10s);  // slack for a loaded machine, far from the servers' 60 s
    // The start probe, the start page, its eleven frames and scripts, and the
    // probes that started before the phase ended (two rounds of eight).
    EXPECT_GE(stalling.connections(), 1 + 1 + 11 + 8);
    EXPECT_LT(stalling.connections(), 1 + 1 + 11 + 20);
}

// At the real limits: a start page that accepts and never answers fails
// after the 8 s probe and the 10 s wait for its head.
TEST_F(Detect, SilentStartPageAtTheRealLimits) {
    test::RawServer silent([](test::RawConnection& c) {
        c.read_request();
        c.pause(40s);
    });
    auto c = client();
    ASSERT_EQ(net::timings(c).probe, 8s);
    ASSERT_EQ(net::timings(c).page_head, 10s);
    auto t0 = Clock::now();
    EXPECT_EQ(test::error_of(find(c, silent.url("/"))), Error::network("Unreachable"));
    auto took = Clock::now() - t0;
    EXPECT_GE(took, 18s);
    EXPECT_LT(took, 30s);  // far from the server's 40 s
}

TEST_F(Detect, LiveVideoPageGivesOneStation) {
    test::LiveStub stub(R"({"live_status": "is_live", "uploader": "Night Owl", "formats": )"
                        R"([{"protocol": "m3u8", "vcodec": "none", "url": "https://cdn.test/a.m3u8"}]})");
    auto r = find(client({}, stub.ca_file()), "https://www.twitch.tv/nightowl");
    ASSERT_TRUE(r) << r.error().fmt();
    Station want;
    want.id = "url:https://www.twitch.tv/nightowl";
    want.name = "Night Owl";
    want.url = "https://www.twitch.tv/nightowl";
    want.source = SourceKind::Tag::Custom;
    EXPECT_EQ(*r, std::vector<Station>{want});
}

}  // namespace
}  // namespace sm
