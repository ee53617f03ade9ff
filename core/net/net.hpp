#pragma once
// The one shared HTTP client and the fetches built on it.
//
// One libcurl multi handle, driven by Asio on one thread of its own, carries
// every transfer of the process (one connection pool, no thread per
// request). Only http and https are spoken, in requests and in redirects.
//
// Streaming use (the stream task):
//     auto r = co_await net::open_stream(client, url, {{"Range", "bytes=0-"}});
//     if (!r) ... r.error() is the raw Failure (r.error().connecting tells
//                 a failure while connecting from later ones)
//     r->status(), r->header("icy-metaint"), r->url()   // final answer
//     auto piece = co_await r->read(3s);   // "" at the end; Failure on time-out
//     // dropping r stops the transfer and closes the connection

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/base/runtime.hpp"

namespace sm::net {

inline constexpr std::string_view user_agent = "Sundermere/0.2.70";
inline constexpr std::string_view user_agent_hyphenated = "Sunder-mere/0.2.70";

// Time limits and bounds of the client and of the lookups and page
// detection built on it; they travel with the client handle, so tests
// shorten them by building a client of their own.
struct Timings {
    using ms = std::chrono::milliseconds;
    ms connect{10'000};
    ms fetch{8'000};  // a whole get_text / get_json

    // Stream resolution: how long a candidate runs alone before the next one
    // starts beside it, and how long a playlist's or page's body may take.
    ms race_step{500};
    ms body_read{3'000};

    // Station name lookup: the whole lookup, and for a live video page.
    ms name_lookup{8'000};
    ms name_lookup_live{75'000};
    std::size_t name_page_bytes = 2 * 1024 * 1024;  // a known site's page
    std::size_t name_ts_bytes = 524'287;            // transport stream read for its service name

    // Stream detection on a page.
    ms probe{8'000};         // one candidate, everything the resolver does for it
    ms page_head{10'000};    // a page's answer head
    ms page_body{10'000};    // the rest of that page, from its head on
    ms probe_phase{30'000};  // all probes, from the last one started
    std::size_t probes_at_once = 8;
    std::size_t max_pages = 12;
    std::size_t max_candidates = 40;
    std::size_t page_bytes = 2 * 1024 * 1024;  // a page is cut once it holds more
};

struct ClientOptions {
    Timings timings;
    // Trust only this CA bundle in place of the system's. Tests set it; the
    // program never does.
    std::optional<std::string> ca_file;
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries (libcurl's connect-to),
    // so that tests can put a host's ports 443 and 80 on loopback servers.
    std::vector<std::string> connect_to;
    // Test seam for the local-network rule: fixed name-lookup answers in
    // libcurl's "host:port:address[,address]" form, and addresses that the
    // rule counts as public although they are local (loopback servers that
    // stand for the internet). The program sets neither.
    std::vector<std::string> resolve;
    std::vector<std::string> public_addresses;
};

class Client;
using ClientHandle = std::shared_ptr<Client>;

// A client of its own (tests, or a caller that needs other options).
Result<ClientHandle> build_client(ClientOptions options = {});

// The process-wide client, built on the first call. When it cannot be built
// the program ends with "http client".
ClientHandle client();

// The limits the client was built with.
const Timings& timings(const ClientHandle& client);

// The same client (connections, limits) with the local-network rule on for
// every request made through the new handle, and through whatever is handed
// that handle: the resolver, probes, helper downloads.
ClientHandle refusing_local(const ClientHandle& client);

// Loopback, private, link-local and unspecified addresses: IPv4 0.0.0.0,
// 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16; IPv6 ::, ::1, fc00::/7,
// fe80::/10. IPv6 may come in brackets. With `mapped`, an IPv4 address
// inside IPv6 (::ffff:a.b.c.d) counts by its IPv4 part.
bool is_local_ip(std::string_view ip, bool mapped = true);

// True when a name lookup of the host (the client's fixed answers first,
// else the system's resolver on the blocking pool) gives an address the
// client counts as local. A failed lookup gives false.
rt::Async<bool> resolves_local(ClientHandle client, std::string host);

// What the program calls itself towards the host of this address.
std::string user_agent_for(std::string_view address);

using Headers = std::vector<std::pair<std::string, std::string>>;

// A failed transfer as the client saw it, before it becomes an Error.
struct Failure {
    int code = 0;             // the libcurl result code
    bool connecting = false;  // failed before any answer arrived: name, connect or TLS
    std::string detail;       // libcurl's description, for logs
    bool tls_spoken = false;  // the server answered in TLS (a handshake message or an alert)

    bool too_many_redirects() const;
    bool timed_out() const;
};

// "Too many redirects" for a failure in following redirects, else "Unreachable".
Error request_error(const Failure& failure);

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;  // makes it a file part
    std::optional<std::string> type;       // its content type
};

// Which redirects a request follows.
enum class Redirects {
    Follow,  // any http or https address, up to the client's limit
    // Only to the same host and port, never from https to http; any other
    // redirect is the answer itself. For requests that carry a credential.
    SameOrigin,
};

// Whether a redirect from one address to another is followed under the rule.
bool follows_redirect(Redirects rule, std::string_view from, std::string_view to);

struct Request {
    std::string url;
    Headers headers;  // sent as given; a "User-Agent" here replaces the default
    std::optional<std::chrono::milliseconds> timeout;  // whole transfer; none for streams
    // Refuse every connection to a local address (is_local_ip, mapped
    // included) before a byte is sent, redirects included; through a proxy
    // the requested host is judged instead. A refusal fails the request like
    // an unreachable server. A handle from refusing_local sets it always.
    bool refuse_local = false;

    // A POST body, sent when present; its content type goes in `headers`.
    std::optional<std::string> post_body;
    // A multipart/form-data POST when not empty (the client picks the boundary).
    std::vector<FormPart> multipart;
    // A 307 or 308 sends the same body again; 301, 302 and 303 turn a POST
    // into a GET without it.
    Redirects redirects = Redirects::Follow;
    // A body longer than this fails the transfer (the rest is not read).
    std::optional<std::size_t> max_body;
};

// The content types of JSON and form bodies.
inline constexpr std::string_view json_type = "application/json";
inline constexpr std::string_view form_type = "application/x-www-form-urlencoded";

// A POST of a body with its content type.
Request post_request(std::string url, std::string body, std::string_view type);

struct Transfer;

// An answer whose status line and headers have arrived; the body is read in
// pieces. Dropping it stops the transfer.
class Response {
public:
    Response(std::shared_ptr<Transfer> t, ClientHandle c);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    long status() const;
    // Headers of the final answer in order, names as the server sent them.
    const Headers& headers() const;
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The address the answer came from, after redirects.
    const std::string& url() const;

    // The next piece of the body: what has arrived, waiting for at least one
    // byte; "" once the body is complete. With a limit, a piece that does not
    // begin to arrive in time gives a timed-out Failure (the answer stays
    // usable).
    rt::Async<std::expected<std::string, Failure>> read(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // The same, gathering: the piece once `bytes` wait, or once `within` has passed and
    // anything waits, so a steady stream wakes its reader a few times a second, not per
    // packet. Nothing at all by then: the first byte ends the wait, as with `read`.
    struct Gather {
        std::size_t bytes = 0;
        std::chrono::milliseconds within{0};
    };
    rt::Async<std::expected<std::string, Failure>> read(std::optional<std::chrono::milliseconds> limit, Gather gather);
    // The rest of the body.
    rt::Async<std::expected<std::string, Failure>> read_all();

private:
    std::shared_ptr<Transfer> t_;
    ClientHandle client_;
};

// Sends a GET and waits for the final answer's head. The status is not checked.
rt::Async<std::expected<Response, Failure>> open(ClientHandle client, Request request);

// A stream request: User-Agent for the address, Icy-MetaData "1",
// Accept-Encoding "identity", plus any extra headers; no time limit.
rt::Async<std::expected<Response, Failure>> open_stream(ClientHandle client, std::string url, Headers extra = {});

// The body of a GET, bytes as received, within the fetch limit (8 s).
// Status 400 and above gives "HTTP <status>" without reading the body.
rt::Async<Result<std::string>> get_text(ClientHandle client, std::string url);

// get_text, then the body read as a T; a body that is not that gives "Bad reply".
template <class T>
rt::Async<Result<T>> get_json(ClientHandle client, std::string url) {
    auto body = co_await get_text(std::move(client), std::move(url));
    if (!body) co_return fail(body.error());
    auto value = json::from_text<T>(*body);
    if (!value) co_return fail(Error::network("Bad reply"));
    co_return std::move(*value);
}

// A whole answer, whatever its status.
struct Reply {
    long status = 0;
    std::string body;
};

// The request and its whole body within the fetch limit (8 s) unless the
// request sets its own. Failing to send or read gives request_error's text.
rt::Async<Result<Reply>> fetch(ClientHandle client, Request request);

// A POST of a form body (already encoded) with its content type.
rt::Async<Result<Reply>> post_form(ClientHandle client, std::string url, std::string form);

// Looks each host up (port 80) on the blocking pool and forgets the answer,
// so that the system's resolver has it ready. Failures are ignored.
rt::Async<void> warm_hosts(std::vector<std::string> hosts);

}  // namespace sm::net
