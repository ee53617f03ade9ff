// Scrobbling: the ListenBrainz payload and Last.fm signature, submissions reaching both
// services, a stalled one not holding up the other, and tokens kept to their origin.

#include "core/nowplaying/scrobble.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/run_task.hpp"
#include "tests/support/token_services.hpp"

using namespace std::chrono_literals;
using namespace sm;

namespace {

// Fixed credentials, checked in headers and bodies and searched for in the captured output so that
// none of them is printed.
constexpr std::string_view lb_token = "lb-0a1b2c3d4e";
constexpr std::string_view api_key = "key123";
constexpr std::string_view session = "sess456";
constexpr std::string_view shared_secret = "s3cret";

// Requests in the order they arrived, across servers.
class Arrivals {
public:
    // Both services' handlers call add from their own threads, so the lock makes the list the
    // order of arrival across servers.
    void add(std::string service, const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        list_.push_back({std::move(service), req.method, req.path, req.headers, req.body});
    }
    struct Entry {
        std::string service;
        std::string method;
        std::string path;
        httplib::Headers headers;
        std::string body;
    };
    // Returns a copy taken under the lock, because handlers may still be appending.
    std::vector<Entry> list() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        list_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> list_;
};

// An absent header gives an empty string, so the check fails on the value and never dereferences
// end().
std::string header(const httplib::Headers& h, const std::string& name) {
    auto it = h.find(name);
    return it == h.end() ? std::string() : it->second;
}

class Scrobble : public ::testing::Test {
protected:
    Scrobble() {
        // Every POST is recorded, at whatever path.
        listenbrainz->server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // The request is recorded before any stall, so a held ListenBrainz request still
            // counts as an arrival.
            arrivals.add("listenbrainz", req);
            if (stall_listenbrainz) stall.hold();
            res.set_content(R"({"status":"ok"})", "application/json");
        });
        lastfm.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            arrivals.add("lastfm", req);
            res.set_content(R"({"scrobbles":{}})", "application/json");
        });
        listenbrainz->start();
        lastfm.start();
    }

    // Only the roots and the scrobble limit are set; the default of 20 s is the limit the stalled
    // test shortens.
    Outbound outbound(std::chrono::milliseconds limit = 20s) {
        Outbound o;
        o.client = services.client();
        o.roots.listenbrainz = listenbrainz->url("");
        // The built-in Last.fm root is unreachable, so any request the lastfm server receives came
        // through the settings' lastfm_base.
        o.roots.lastfm = lastfm_root;
        o.timings.scrobble = limit;
        return o;
    }

    // Both services set; Last.fm at the user's own (plain http) root.
    ScrobbleSettings both() const {
        ScrobbleSettings s;
        s.enabled = true;
        s.listenbrainz_token = std::string(lb_token);
        s.lastfm_api_key = std::string(api_key);
        s.lastfm_secret = std::string(shared_secret);
        s.lastfm_session_key = std::string(session);
        // The lastfm server is plain http, which is allowed because the user's settings chose it.
        s.lastfm_base = lastfm.url("");
        return s;
    }

    void submit(Outbound o, ScrobbleSettings s, std::string artist, std::string track, std::uint64_t at) {
        // test::run waits up to 60 s for submit to finish, so every request it sent has been
        // recorded when it returns.
        test::run(runtime, scrobble::submit(std::move(o), std::move(s), std::move(artist), std::move(track), at), 60s);
    }

    test::TokenServices services;
    std::unique_ptr<test::HttpServer> listenbrainz = services.https();
    test::HttpServer lastfm;
    std::string lastfm_root = "https://127.0.0.1:1";  // the built-in root: nobody there
    Arrivals arrivals;
    std::atomic<bool> stall_listenbrainz{false};
    test::Stall stall;  // after the servers: it lets their handlers go first
    rt::RuntimeHandle runtime = test::new_runtime();
};

}  // namespace

// The cases show the rules: keys in a fixed order, an empty artist kept as "", quotes, backslashes
// and tabs escaped, a slash and non-ASCII text left as they are, and listened_at written in full
// up to 2^64 − 1.
TEST(ScrobbleParts, ListenBrainzPayload) {
    struct Case {
        const char* artist;
        const char* track;
        std::uint64_t at;
        const char* want;
    } cases[] = {
        {"Nina Simone", "Feeling Good", 1700000000,
         R"({"listen_type":"single","payload":[{"listened_at":1700000000,"track_metadata":{"artist_name":"Nina Simone","track_name":"Feeling Good"}}]})"},
        {"", "Only Track", 0,
         R"({"listen_type":"single","payload":[{"listened_at":0,"track_metadata":{"artist_name":"","track_name":"Only Track"}}]})"},
        {"Björk \"B\"", "a\\b/c\td", 18446744073709551615u,
         R"({"listen_type":"single","payload":[{"listened_at":18446744073709551615,"track_metadata":{"artist_name":"Björk \"B\"","track_name":"a\\b/c\td"}}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrobble::listenbrainz_payload(c.artist, c.track, c.at), c.want) << c.want;
}

// Digests computed apart, with python3's hashlib over the UTF-8 bytes of the
// names and values concatenated in name order, then the secret.
TEST(ScrobbleParts, LastfmSignature) {
    // An empty session key and an empty secret still give a signature, which the submission case
    // with both of them empty relies on.
    struct Case {
        const char* key;
        const char* sk;
        const char* artist;
        const char* track;
        const char* time;
        const char* secret;
        const char* want;
    } cases[] = {
        {"key123", "sess456", "Artist", "Track", "1700000000", "s3cret", "18ce944874d1eb677851b92a107194f6"},
        {"k", "", "Björk & Co", "Jóga mix 100% = ünïcode", "0", "", "941c3281ae69c53ef80756f4427c6100"},
        {"abc", "def", "", "Only Track", "42", "x", "3da167aab03a0b3e0a69f2380602570d"},
    };
    for (const auto& c : cases) {
        // Given in the order the request sends them; the signature sorts.
        url::FormPairs params = {{"method", "track.scrobble"}, {"api_key", c.key}, {"sk", c.sk},
                                 {"artist", c.artist},         {"track", c.track},  {"timestamp", c.time}};
        EXPECT_EQ(scrobble::lastfm_signature(params, c.secret), c.want) << c.track;
    }
}

// Which services hear of a song under which settings, and exactly what they get.
TEST_F(Scrobble, SubmissionsReachTheConfiguredServices) {
    // The ListenBrainz body expected whenever the names are "Artist" and "Track".
    const std::string listen =
        R"({"listen_type":"single","payload":[{"listened_at":1700000000,"track_metadata":{"artist_name":"Artist","track_name":"Track"}}]})";
    // The body keeps the parameters in their given order, then api_sig, then format=json; format
    // is not among the signed parameters, since the signature equals the first signature case over
    // the six parameters alone.
    const std::string scrobbled = "method=track.scrobble&api_key=key123&sk=sess456&artist=Artist&track=Track"
                                  "&timestamp=1700000000&api_sig=18ce944874d1eb677851b92a107194f6&format=json";
    struct Case {
        const char* name;
        // Applied to both() before the submission; "nothing set" replaces the settings entirely,
        // which clears enabled as well.
        std::function<void(ScrobbleSettings&)> change;
        const char* artist;
        const char* track;
        std::uint64_t at;
        bool listenbrainz;
        std::string lastfm_path;  // "" when Last.fm hears nothing
        std::string lastfm_body;
    } cases[] = {
        {"both", [](ScrobbleSettings&) {}, "Artist", "Track", 1700000000, true, "/2.0/", scrobbled},
        {"nothing set", [](ScrobbleSettings& s) { s = ScrobbleSettings{}; }, "Artist", "Track", 1700000000, false, "", ""},
        {"empty ListenBrainz token", [](ScrobbleSettings& s) { s.listenbrainz_token = ""; }, "Artist", "Track",
         1700000000, false, "/2.0/", scrobbled},
        {"no ListenBrainz token", [](ScrobbleSettings& s) { s.listenbrainz_token.reset(); }, "Artist", "Track",
         1700000000, false, "/2.0/", scrobbled},
        {"empty API key", [](ScrobbleSettings& s) { s.lastfm_api_key = ""; }, "Artist", "Track", 1700000000, true, "",
         ""},
        {"no secret", [](ScrobbleSettings& s) { s.lastfm_secret.reset(); }, "Artist", "Track", 1700000000, true, "", ""},
        {"no session key", [](ScrobbleSettings& s) { s.lastfm_session_key.reset(); }, "Artist", "Track", 1700000000,
         true, "", ""},
        {"empty secret and session key",
         [](ScrobbleSettings& s) {
             s.lastfm_api_key = "k";
             s.lastfm_secret = "";
             s.lastfm_session_key = "";
         },
         "Björk & Co", "Jóga mix 100% = ünïcode", 0, true, "/2.0/",
         "method=track.scrobble&api_key=k&sk=&artist=Bj%C3%B6rk+%26+Co&track=J%C3%B3ga+mix+100%25+%3D+%C3%BCn%C3%AFcode"
         "&timestamp=0&api_sig=941c3281ae69c53ef80756f4427c6100&format=json"},
        {"root with a trailing slash, as written", [this](ScrobbleSettings& s) { s.lastfm_base = lastfm.url("/"); },
         "Artist", "Track", 1700000000, true, "//2.0/", scrobbled},
        {"root with a path", [this](ScrobbleSettings& s) { s.lastfm_base = lastfm.url("/proxy"); }, "Artist",
         "Track", 1700000000, true, "/proxy/2.0/", scrobbled},
    };
    // The cases show that an empty ListenBrainz token counts as none, and that Last.fm is skipped
    // when its API key is empty or any one of key, secret and session key is absent, while an
    // empty secret or session key is still sent.
    for (const auto& c : cases) {
        arrivals.clear();
        auto s = both();
        c.change(s);
        // Each case starts from fresh settings and a cleared arrival list, so the requests counted
        // belong to this submission only.
        submit(outbound(), s, c.artist, c.track, c.at);
        auto got = arrivals.list();
        // i walks the arrivals in order, so ListenBrainz must arrive before Last.fm whenever both
        // are sent.
        std::size_t i = 0;
        if (c.listenbrainz) {
            ASSERT_LT(i, got.size()) << c.name;
            const auto& lb = got[i++];
            EXPECT_EQ(lb.service, "listenbrainz") << c.name;
            EXPECT_EQ(lb.method, "POST") << c.name;
            EXPECT_EQ(lb.path, "/1/submit-listens") << c.name;
            EXPECT_EQ(header(lb.headers, "Authorization"), "Token " + std::string(lb_token)) << c.name;
            EXPECT_EQ(header(lb.headers, "Content-Type"), "application/json") << c.name;
            // The body is compared only where the names match the ones in listen; the Unicode case
            // has names of its own.
            if (std::string_view(c.track) == "Track") {
                EXPECT_EQ(lb.body, listen) << c.name;
            }
        }
        if (!c.lastfm_path.empty()) {
            ASSERT_LT(i, got.size()) << c.name;
            const auto& fm = got[i++];
            EXPECT_EQ(fm.service, "lastfm") << c.name;
            EXPECT_EQ(fm.method, "POST") << c.name;
            EXPECT_EQ(fm.path, c.lastfm_path) << c.name;
            EXPECT_EQ(header(fm.headers, "Content-Type"), "application/x-www-form-urlencoded") << c.name;
            EXPECT_EQ(fm.body, c.lastfm_body) << c.name;
        }
        // Nothing beyond the expected requests may arrive.
        EXPECT_EQ(got.size(), i) << c.name;
    }
}

// ListenBrainz takes the request and never answers: Last.fm still gets the
// song once the ListenBrainz request's limit has passed.
TEST_F(Scrobble, StalledListenBrainzLetsLastfmThrough) {
    // ListenBrainz now records the request and then holds it without an answer.
    stall_listenbrainz = true;
    const auto start = std::chrono::steady_clock::now();
    // With a 1500 ms limit, Last.fm can be sent only after the ListenBrainz request gives up.
    submit(outbound(1500ms), both(), "Artist", "Track", 1700000000);
    const auto took = std::chrono::steady_clock::now() - start;
    auto got = arrivals.list();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].service, "listenbrainz");
    EXPECT_EQ(got[1].service, "lastfm");
    // At least 1400 ms shows that Last.fm waited for the ListenBrainz limit; the request was not
    // sent in parallel.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 15s);  // the stalled request would never end on its own
}

// Tokens go only to the configured origin: https unless the user chose an
// http Last.fm root, and no redirect to another port or host is followed.
TEST_F(Scrobble, TokensStayWithTheirOrigin) {
    // A plain http server that a followed Last.fm redirect would reach; its log stays empty.
    test::HttpServer elsewhere;
    elsewhere.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    elsewhere.start();
    auto lb_front = services.https();
    lb_front->server().Post("/1/submit-listens", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", listenbrainz->url("/1/submit-listens"));  // the same host, another port
    });
    lb_front->start();
    test::HttpServer fm_front;
    // fm_front is plain http but chosen in the settings, so it receives the request; its 308 to
    // another port is not followed.
    fm_front.server().Post("/2.0/", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 308;
        res.set_header("Location", elsewhere.url("/2.0/"));
    });
    fm_front.start();
    test::HttpServer plain;
    plain.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    plain.start();

    // Output is captured across both blocks so that any printed credential is caught.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        // Both redirect to another port.
        auto o = outbound();
        o.roots.listenbrainz = lb_front->url("");
        auto s = both();
        s.lastfm_base = fm_front.url("");
        submit(o, s, "Artist", "Track", 1);
        // Each front receives exactly one request: it was sent to, but its redirect went nowhere.
        EXPECT_EQ(lb_front->log().size(), 1u);
        EXPECT_EQ(fm_front.log().size(), 1u);
    }
    {
        // Plain http roots that the user did not choose.
        auto o = outbound();
        o.roots.listenbrainz = plain.url("");
        o.roots.lastfm = plain.url("");
        auto s = both();
        s.lastfm_base.reset();
        submit(o, s, "Artist", "Track", 1);
    }
    std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_TRUE(arrivals.list().empty());
    EXPECT_TRUE(elsewhere.log().empty());
    EXPECT_TRUE(plain.log().empty());
    // None of the four credentials appears in anything printed to stdout or stderr.
    for (auto t : {lb_token, api_key, session, shared_secret}) EXPECT_EQ(output.find(t), std::string::npos) << output;
}
