// The client's local-network rule: a handle from net::refusing_local never
// connects to a local address, whichever way a request gets there. The
// server on 127.0.0.1 stands for the internet (the client counts that
// address as public); the one on 127.0.0.2 stands for the local network.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "core/net/net.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/loopback_web.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/result.hpp"
#include "tests/support/run_task.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run;

void serve_all(test::HttpServer& s, std::string body) {
    s.server().Get(".*", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/plain");
    });
}

class LocalRule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                              "no_proxy", "NO_PROXY"})
            ::unsetenv(v);
    }

    void SetUp() override {
        serve_all(local_, "local");
        local_.start("127.0.0.2");
        public_.server().Get("/to-local", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(local_.url("/redirected"));
        });
        public_.server().Get("/to-local-name", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://local.test:" + std::to_string(local_.port()) + "/redirected");
        });
        serve_all(public_, "public");
        public_.start();
        net::ClientOptions o;
        o.timings.connect = 2s;
        o.timings.fetch = 3s;
        o.resolve = {"public.test:" + std::to_string(public_.port()) + ":127.0.0.1",
                     "local.test:" + std::to_string(local_.port()) + ":127.0.0.2",
                     "both.test:" + std::to_string(local_.port()) + ":127.0.0.1,127.0.0.2"};
        o.public_addresses = {"127.0.0.1"};
        auto c = net::build_client(o);
        ASSERT_TRUE(c);
        open_ = *c;
        guarded_ = net::refusing_local(open_);
    }
    void TearDown() override { runtime_->shutdown(); }

    std::string get(const net::ClientHandle& c, const std::string& url) {
        auto r = run(runtime_, net::get_text(c, url));
        return r ? *r : "!" + r.error().fmt();
    }
    std::string on_public(const std::string& path) const {
        return "http://public.test:" + std::to_string(public_.port()) + path;
    }
    std::string on_local(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(local_.port()) + path;
    }

    rt::RuntimeHandle runtime_ = test::new_runtime();
    test::HttpServer public_;
    test::HttpServer local_;
    net::ClientHandle open_;
    net::ClientHandle guarded_;
};

TEST(LocalAddresses, Ranges) {
    struct Case {
        const char* ip;
        bool local;
        bool local_unmapped;
    } cases[] = {
        {"10.1.2.3", true, true},          {"127.0.0.2", true, true},       {"172.16.0.1", true, true},
        {"172.31.255.255", true, true},    {"172.32.0.1", false, false},    {"192.168.1.1", true, true},
        {"169.254.9.9", true, true},       {"0.0.0.0", true, true},         {"0.0.0.1", false, false},
        {"8.8.8.8", false, false},         {"::1", true, true},             {"[::1]", true, true},
        {"::", true, true},                {"fd00::5", true, true},         {"fe80::1", true, true},
        {"fec0::1", false, false},         {"2001:db8::1", false, false},   {"::ffff:127.0.0.1", true, false},
        {"[::ffff:7f00:1]", true, false},  {"::ffff:c0a8:101", true, false}, {"::ffff:8.8.8.8", false, false},
        {"::127.0.0.1", false, false},     {"localhost", false, false},     {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::is_local_ip(c.ip), c.local) << c.ip;
        EXPECT_EQ(net::is_local_ip(c.ip, false), c.local_unmapped) << c.ip;
    }
}

TEST_F(LocalRule, EveryRoadToTheLocalServerIsRefused) {
    std::vector<std::string> roads = {
        local_.url("/literal"),
        on_local("local.test", "/name"),                 // a public-looking name that resolves locally
        on_local("both.test", "/both"),                  // one public and one local address
        on_public("/to-local"),                          // a redirect to a local address
        on_public("/to-local-name"),                     // a redirect to a name that resolves locally
    };
    if (test::mapped_ipv4_works(local_.port())) roads.push_back(on_local("[::ffff:127.0.0.2]", "/mapped"));
    for (const auto& url : roads) EXPECT_EQ(get(guarded_, url), "!Unreachable") << url;
    EXPECT_TRUE(local_.log().empty());
    // The public server answered the two redirects, and only those.
    EXPECT_EQ(public_.targets(), (std::vector<std::string>{"/to-local", "/to-local-name"}));

    // The same client without the rule reaches it every way, and the rule
    // leaves public addresses alone.
    for (const auto& url : roads) EXPECT_EQ(get(open_, url), "local") << url;
    EXPECT_EQ(get(guarded_, on_public("/page")), "public");
}

TEST_F(LocalRule, ReusedConnectionIsCheckedToo) {
    // The open handle leaves a kept-alive connection to the local server in
    // the shared pool; the guarded handle must not send on it.
    EXPECT_EQ(get(open_, local_.url("/first")), "local");
    EXPECT_EQ(get(guarded_, local_.url("/second")), "!Unreachable");
    EXPECT_EQ(local_.targets(), std::vector<std::string>{"/first"});
}

// The error of opening a request, or "opened".
rt::Async<std::string> open_outcome(net::ClientHandle client, net::Request request, bool stream) {
    std::optional<net::Failure> failure;
    if (stream) {
        auto opened = co_await net::open_stream(client, request.url);
        if (!opened) failure = opened.error();
    } else {
        auto opened = co_await net::open(client, request);
        if (!opened) failure = opened.error();
    }
    co_return failure ? net::request_error(*failure).fmt() : std::string("opened");
}

TEST_F(LocalRule, StreamsAndOtherRequestsInheritTheRule) {
    net::Request to_local;
    to_local.url = on_public("/to-local");
    EXPECT_EQ(run(runtime_, open_outcome(guarded_, to_local, true)), "Unreachable");
    net::Request plain;
    plain.url = local_.url("/plain");
    EXPECT_EQ(run(runtime_, open_outcome(guarded_, plain, false)), "Unreachable");
    plain.refuse_local = true;  // the rule as a request option on any handle
    EXPECT_EQ(run(runtime_, open_outcome(open_, plain, false)), "Unreachable");
    EXPECT_TRUE(local_.log().empty());
}

TEST_F(LocalRule, NameLookupUsesTheFixedAnswersFirst) {
    struct Case {
        std::string host;
        bool local;
    } cases[] = {
        {"public.test", false},
        {"LOCAL.TEST", true},
        {"both.test", true},
        {"does-not-resolve.invalid", false},
    };
    for (const auto& c : cases) EXPECT_EQ(run(runtime_, net::resolves_local(open_, c.host)), c.local) << c.host;
    // Without the test's list of public addresses, the system's answer for localhost counts.
    auto plain = net::build_client();
    ASSERT_TRUE(plain);
    EXPECT_TRUE(run(runtime_, net::resolves_local(*plain, "localhost")));
}

// Through a proxy the connection goes to the proxy, so the host asked for is
// judged, before the proxy hears anything of it.
TEST_F(LocalRule, ThroughAProxyTheRequestedHostIsJudged) {
    auto asked = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    test::RawServer proxy([asked, mutex](test::RawConnection& c) {
        for (;;) {
            auto req = c.read_request();
            if (req.empty()) return;
            std::string line = req.substr(0, req.find("\r\n"));
            {
                std::lock_guard lock(*mutex);
                asked->push_back(line);
            }
            if (line.find("/to-local") != std::string::npos)
                c.write("HTTP/1.1 302 Found\r\nLocation: http://192.168.1.1/x\r\nContent-Length: 0\r\n\r\n");
            else
                c.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
        }
    });
    auto asked_now = [&] {
        std::lock_guard lock(*mutex);
        return *asked;
    };
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    ::setenv("no_proxy", "other.test, .direct.test", 1);
    // A proxy on a local address is fine; only what it is asked for counts.
    for (const char* url :
         {"http://127.0.0.2/x", "http://localhost/x", "http://printer.local/x", "http://[::ffff:10.0.0.1]/x"})
        EXPECT_EQ(get(guarded_, url), "!Unreachable") << url;
    EXPECT_TRUE(asked_now().empty());

    EXPECT_EQ(get(guarded_, "http://radio.example/x"), "proxied");
    EXPECT_EQ(get(guarded_, "http://radio.example/to-local"), "!Unreachable");
    EXPECT_EQ(asked_now(), (std::vector<std::string>{"GET http://radio.example/x HTTP/1.1",
                                                     "GET http://radio.example/to-local HTTP/1.1"}));

    // A host under no_proxy goes direct and is judged by its address.
    test::HttpServer direct;
    serve_all(direct, "direct");
    direct.start();
    net::ClientOptions o;
    o.resolve = {"www.direct.test:" + std::to_string(direct.port()) + ":127.0.0.1"};
    o.public_addresses = {"127.0.0.1"};
    auto c = net::build_client(o);
    ASSERT_TRUE(c);
    std::string direct_url = "http://www.direct.test:" + std::to_string(direct.port()) + "/";
    EXPECT_EQ(get(net::refusing_local(*c), direct_url), "direct");
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    EXPECT_EQ(asked_now().size(), 2u);
}

}  // namespace
}  // namespace sm
