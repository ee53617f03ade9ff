// POST bodies of the shared client (JSON, form, multipart), the same-origin
// redirect rule of requests that carry a credential, and the body cap.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/net/net.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/token_services.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::run;

namespace {

// A distinctive credential value, so any copy of it in server logs, error text or console output
// can be found by searching.
constexpr std::string_view token = "tok-5e1f9c0ffee";

// One runtime per test; each request gets a freshly built client.
class NetPost : public ::testing::Test {
protected:
    // Proxy variables would route requests to the local test servers through a proxy, so they are
    // cleared once for the suite.
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    // Uses EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
    // value.
    net::ClientHandle client() {
        auto c = net::build_client();
        EXPECT_TRUE(c.has_value());
        return *c;
    }
    // Runs the fetch to completion on the fixture's runtime and returns its result.
    Result<net::Reply> fetch(net::Request r) { return run(runtime, net::fetch(client(), std::move(r))); }

    rt::RuntimeHandle runtime = test::new_runtime();
};

// A multipart body as the server read it, parts in order.
struct Upload {
    // In arrival order; each part's content is filled from the chunks that follow its header.
    std::vector<httplib::MultipartFormData> parts;
    httplib::Headers headers;
};

// The first value for name, or "" when the header is absent.
std::string header(const httplib::Headers& headers, const std::string& name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// libcurl's own description of a failed request, "" when it did not fail.
rt::Async<std::string> failure_detail(net::ClientHandle client, net::Request request) {
    auto answer = co_await net::open(std::move(client), std::move(request));
    // "" on success, so callers can search the result either way.
    co_return answer ? std::string() : answer.error().detail;
}

}  // namespace

// JSON and form bodies arrive byte for byte with their content types. A multipart upload keeps
// part order, names, file name and type, and sends no Expect header.
TEST_F(NetPost, BodiesArriveAsSent) {
    test::HttpServer http;
    std::mutex mutex;
    Upload upload;
    // A handler given a ContentReader receives a multipart body as a stream: one callback for each
    // part's header and one for each content chunk.
    http.server().Post("/multi", [&](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        // The handler runs on a server thread; this lock pairs with the one the test takes before
        // reading upload.
        std::lock_guard lock(mutex);
        upload.headers = req.headers;
        reader(
            [&](const httplib::MultipartFormData& part) {
                upload.parts.push_back(part);
                return true;
            },
            [&](const char* data, std::size_t n) {
                // Chunks follow the header of their own part, so back() is the part being read.
                upload.parts.back().content.append(data, n);
                return true;
            });
        res.set_content("{}", "application/json");
    });
    http.server().Post("/plain", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    http.start();

    auto json = fetch(net::post_request(http.url("/plain"), R"({"a":1})", net::json_type));
    ASSERT_TRUE(json) << json.error().fmt();
    EXPECT_EQ(json->body, "ok");
    // post_form sends the body as application/x-www-form-urlencoded.
    auto form = run(runtime, net::post_form(client(), http.url("/plain"), "a=1&b=x+y"));
    ASSERT_TRUE(form);
    auto log = http.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, R"({"a":1})");
    EXPECT_EQ(header(log[0].headers, "Content-Type"), "application/json");
    EXPECT_EQ(log[1].body, "a=1&b=x+y");
    EXPECT_EQ(header(log[1].headers, "Content-Type"), "application/x-www-form-urlencoded");

    // Two megabytes with every byte value, zeros included, go whole and
    // without waiting for "100 Continue".
    std::string bytes(2 * 1024 * 1024, '\0');
    // Each byte is i*7 plus i/251, mod 256: i = 0 gives 0, i = 1 gives 7, and i = 251 gives 1758,
    // which is 222. The drift by i/251 keeps the pattern from repeating every 256 bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    net::Request r;
    r.url = http.url("/multi");
    // A plain field: a name and content, with no file name and no content type.
    r.multipart.push_back({"api_token", std::string(token), std::nullopt, std::nullopt});
    r.multipart.push_back({"file", bytes, std::string("sample.wav"), std::string("audio/wav")});
    auto multi = fetch(r);
    ASSERT_TRUE(multi) << multi.error().fmt();
    EXPECT_EQ(multi->status, 200);
    // Held to the end of the test, so the handler cannot be writing upload while it is read.
    std::lock_guard lock(mutex);
    ASSERT_EQ(upload.parts.size(), 2u);
    EXPECT_EQ(upload.parts[0].name, "api_token");
    EXPECT_EQ(upload.parts[0].content, token);
    // A part sent without a file name arrives with an empty one.
    EXPECT_EQ(upload.parts[0].filename, "");
    EXPECT_EQ(upload.parts[1].name, "file");
    EXPECT_EQ(upload.parts[1].filename, "sample.wav");
    EXPECT_EQ(upload.parts[1].content_type, "audio/wav");
    // Uses EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print two megabytes.
    EXPECT_TRUE(upload.parts[1].content == bytes);
    auto type = header(upload.headers, "Content-Type");
    EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // No Expect header means the client sends the body at once instead of waiting for "100
    // Continue".
    EXPECT_EQ(upload.headers.count("Expect"), 0u);
}

// Under SameOrigin, a redirect is followed only to the same host (letter case ignored) and port
// (443 implied for https), and from http to https but not back. Follow goes anywhere over http or
// https, but never to file:.
TEST_F(NetPost, RedirectRule) {
    struct Case {
        net::Redirects rule;
        const char* from;
        const char* to;
        bool follows;
    } cases[] = {
        {net::Redirects::SameOrigin, "https://api.example/", "https://api.example/v2", true},
        {net::Redirects::SameOrigin, "https://api.example/", "https://API.example:443/v2", true},
        {net::Redirects::SameOrigin, "http://api.example:8080/", "https://api.example:8080/", true},
        {net::Redirects::SameOrigin, "https://api.example/", "http://api.example/", false},
        {net::Redirects::SameOrigin, "https://api.example:8443/", "http://api.example:8443/", false},
        {net::Redirects::SameOrigin, "https://api.example/", "https://api.example:444/", false},
        {net::Redirects::SameOrigin, "https://api.example/", "https://evil.example/", false},
        {net::Redirects::SameOrigin, "https://api.example/", "https://sub.api.example/", false},
        {net::Redirects::SameOrigin, "https://api.example/", "ftp://api.example/", false},
        {net::Redirects::SameOrigin, "https://api.example/", "not a url", false},
        {net::Redirects::Follow, "https://api.example/", "http://evil.example/", true},
        {net::Redirects::Follow, "https://api.example/", "file:///etc/passwd", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::follows_redirect(c.rule, c.from, c.to), c.follows) << c.from << " -> " << c.to;
}

// A credential-bearing POST follows a redirect only within its origin; a 307
// or 308 carries the body there, 301 to 303 become a GET. Any other redirect
// is the answer, and its target hears nothing.
TEST_F(NetPost, SameOriginRedirects) {
    // Answers any POST or GET with "taken", so a body of "taken" or an entry in its log shows that
    // a redirect left the origin.
    test::HttpServer elsewhere;
    elsewhere.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("taken", "text/plain"); });
    elsewhere.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("taken", "text/plain"); });
    elsewhere.start();
    test::HttpServer http;
    auto& s = http.server();
    // /same/<code> redirects to /target on this server with a relative Location; /away/<code>
    // redirects to the other server and has its own body, "moved".
    for (int code : {301, 302, 303, 307, 308}) {
        s.Post("/same/" + std::to_string(code), [code](const httplib::Request&, httplib::Response& res) {
            res.status = code;
            res.set_header("Location", "/target");
        });
        s.Post("/away/" + std::to_string(code), [code, &elsewhere](const httplib::Request&, httplib::Response& res) {
            res.status = code;
            res.set_header("Location", elsewhere.url("/stolen"));
            res.set_content("moved", "text/plain");
        });
    }
    // Redirects to itself without end, to reach the client's redirect limit.
    s.Post("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 307); });
    // Echoes the method, so the body shows how the target was reached.
    auto target = [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.method, "text/plain"); };
    s.Post("/target", target);
    s.Get("/target", target);
    http.start();

    // Each request carries the token both in a form body and in an Authorization header.
    auto request = [&](std::string path, net::Redirects rule) {
        auto r = net::post_request(http.url(path), "sk=" + std::string(token), net::form_type);
        r.headers.emplace_back("Authorization", "Token " + std::string(token));
        r.redirects = rule;
        return r;
    };
    struct Case {
        const char* path;
        long status;
        const char* body;
        const char* target_method;  // how the target was reached, "" when it was not
    } cases[] = {
        {"/same/307", 200, "POST", "POST"}, {"/same/308", 200, "POST", "POST"}, {"/same/301", 200, "GET", "GET"},
        {"/same/302", 200, "GET", "GET"},   {"/same/303", 200, "GET", "GET"},   {"/away/307", 307, "moved", ""},
        {"/away/308", 308, "moved", ""},    {"/away/302", 302, "moved", ""},    {"/away/303", 303, "moved", ""},
    };
    // The log is cleared for each case, so log[0] is the first POST and log[1] the request to the
    // target.
    for (const auto& c : cases) {
        http.clear_log();
        auto got = fetch(request(c.path, net::Redirects::SameOrigin));
        ASSERT_TRUE(got) << c.path << ": " << got.error().fmt();
        EXPECT_EQ(got->status, c.status) << c.path;
        EXPECT_EQ(got->body, c.body) << c.path;
        auto log = http.log();
        // An empty target_method marks an away case, where the redirect itself is the answer.
        if (*c.target_method) {
            ASSERT_EQ(log.size(), 2u) << c.path;
            EXPECT_EQ(log[1].method, c.target_method) << c.path;
            // The credential header stays within the origin; the body only with the method.
            EXPECT_TRUE(test::mentions(log[1], token)) << c.path;
            // A 307 or 308 keeps the POST body; a GET after 301 to 303 has none.
            EXPECT_EQ(log[1].body.empty(), std::string_view(c.target_method) == "GET") << c.path;
        }
    }
    // No away redirect reached the other server.
    EXPECT_TRUE(elsewhere.log().empty());

    auto looping = fetch(request("/loop", net::Redirects::SameOrigin));
    ASSERT_FALSE(looping);
    EXPECT_EQ(looping.error().fmt(), "Too many redirects");

    // Without the rule the client follows anywhere, as before.
    auto followed = fetch(request("/away/307", net::Redirects::Follow));
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->body, "taken");
    // Exactly one request reached it: the POST redirected by 307.
    EXPECT_EQ(elsewhere.log().size(), 1u);
}

// A body over the request's cap stops the transfer: the server gets to send
// only a little of what it offers.
TEST_F(NetPost, BodyCapStopsReading) {
    // Atomic, because the server thread counts while the test thread reads.
    std::atomic<std::size_t> sent{0};
    test::HttpServer http;
    http.server().Post("/huge", [&](const httplib::Request&, httplib::Response& res) {
        // Streams 64 KiB chunks of '[' for as long as the client keeps reading, adding each to
        // sent.
        test::send_endlessly(res, "application/json", std::string(64 * 1024, '['), sent);
    });
    http.start();
    auto r = net::post_request(http.url("/huge"), "{}", net::json_type);
    r.max_body = 1024 * 1024;
    auto got = fetch(r);
    ASSERT_FALSE(got);
    // A capped body is reported as "Unreachable".
    EXPECT_EQ(got.error().fmt(), "Unreachable");
    // The cap, plus what socket buffers held when the client stopped.
    EXPECT_LT(sent.load(), 32u * 1024 * 1024);
}

// However a credential-bearing request fails, no error text, failure detail
// or output of the client names the credential.
TEST_F(NetPost, FailuresNameNoCredential) {
    // Covers each kind of failure in turn: a refused connection, a name that does not resolve, the
    // time limit, a redirect loop, a malformed URL and the body cap.
    test::HttpServer http;
    http.server().Post("/slow", [](const httplib::Request&, httplib::Response& res) {
        // Longer than the 300 ms timeout given to every request below.
        std::this_thread::sleep_for(1500ms);
        res.set_content("late", "text/plain");
    });
    // A same-origin 308 loop, so the body and Authorization header travel on every hop.
    http.server().Post("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 308); });
    // 4096 bytes, over the 100-byte cap set on that request.
    http.server().Post("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4096, 'x'), "text/plain");
    });
    http.start();
    // Captures everything the client may print during the failures, so it can be searched for the
    // token.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::vector<std::pair<std::string, net::Request>> requests;
    auto add = [&](std::string name, std::string url) {
        auto r = net::post_request(url, "token=" + std::string(token), net::form_type);
        r.headers.emplace_back("Authorization", "Token " + std::string(token));
        r.redirects = net::Redirects::SameOrigin;
        r.timeout = 300ms;
        requests.emplace_back(std::move(name), std::move(r));
    };
    // Port 1 on the loopback address is expected to refuse the connection.
    add("refused", "http://127.0.0.1:1/");
    // Names under .invalid never resolve.
    add("no such host", "http://no-such-host.invalid/");
    add("time limit", http.url("/slow"));
    add("redirect loop", http.url("/loop"));
    // An IPv6 literal with no closing bracket cannot be parsed.
    add("not a url", "http://[::1/");
    add("capped", http.url("/big"));
    // back() is the "capped" request just added.
    requests.back().second.max_body = 100;
    // Each request fails twice, once through fetch for the Error text and once through open for
    // the raw detail; neither may contain the token.
    for (auto& [name, r] : requests) {
        auto got = fetch(r);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().fmt().find(token), std::string::npos) << name;
        EXPECT_EQ(run(runtime, failure_detail(client(), r)).find(token), std::string::npos) << name;
    }
    // Ends both captures; the combined text must not contain the token.
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(token), std::string::npos) << out;
}
