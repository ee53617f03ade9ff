// The client's public side: the fetches, redirects under their rule, and streaming reads of an answer.

#include "core/net/net.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/net/endpoints.hpp"
#include "core/net/http_pool.hpp"
#include "core/net/url.hpp"

namespace sm::net {

namespace {

// The SomaFM network's domain (the host of its site): its "ice<digits>"
// stream hosts get the hyphenated name.
const std::string& somafm_domain() {
    static const std::string domain = url::host_of(SourceEndpoints::defaults().somafm_base).value_or("somafm.com");
    return domain;
}

}  // namespace

bool Failure::too_many_redirects() const { return code == CURLE_TOO_MANY_REDIRECTS; }
bool Failure::timed_out() const { return code == CURLE_OPERATION_TIMEDOUT; }

Error request_error(const Failure& failure) {
    if (failure.too_many_redirects()) return Error::network("Too many redirects");
    return Error::network("Unreachable");
}

namespace {

// Whether the parsed host of this address could name the network at all. An address of
// printable ASCII without "%" gives a host that is a piece of its text (the parser only
// lowers its case), so a text without the domain in it cannot; this spares almost every
// request the whole parse. Escapes, tabs and other characters the parser turns into host
// letters go to the parse.
bool may_name_somafm(std::string_view address) {
    for (char c : address)
        if (c < 0x20 || c > 0x7e || c == '%') return true;
    const std::string& domain = somafm_domain();
    auto same = [](char a, char b) { return ascii_lower(a) == ascii_lower(b); };
    return std::search(address.begin(), address.end(), domain.begin(), domain.end(), same) != address.end();
}

}  // namespace

std::string user_agent_for(std::string_view address) {
    if (!may_name_somafm(address)) return std::string(user_agent);
    auto host = url::host_of(address);
    if (!host) return std::string(user_agent);
    std::string h;
    for (char c : *host) h += ascii_lower(c);
    std::string suffix = "." + somafm_domain();
    if (h.size() <= suffix.size() || !h.ends_with(suffix)) return std::string(user_agent);
    std::string_view first(h.data(), h.size() - suffix.size());
    if (first.size() > 3 && first.starts_with("ice") &&
        first.substr(3).find_first_not_of("0123456789") == std::string_view::npos)
        return std::string(user_agent_hyphenated);
    return std::string(user_agent);
}

namespace {

// Stops a transfer that may still be running. One that ended was taken off
// the client when it ended, so the client's thread is not woken for it.
void stop_unless_done(const ClientHandle& client, std::shared_ptr<Transfer> t) {
    {
        std::lock_guard lock(t->mutex);
        if (t->done) return;
    }
    client->stop(std::move(t));
}

// The next piece of the body once `wake_at` bytes wait unread or the body is
// complete; "" at the end. While gathering (until `gather_end`) the piece waits
// for `gather_bytes` instead; after that, for `wake_at` again.
rt::Async<std::expected<std::string, Failure>> read_piece(std::shared_ptr<Transfer> t, ClientHandle c,
                                                          std::optional<std::chrono::milliseconds> limit,
                                                          std::size_t wake_at,
                                                          std::optional<rt::Clock::time_point> gather_end = {},
                                                          std::size_t gather_bytes = 0) {
    std::optional<rt::Clock::time_point> deadline;
    if (limit) deadline = rt::Clock::now() + *limit;
    for (;;) {
        const bool gathering = gather_end && rt::Clock::now() < *gather_end;
        const std::size_t want = gathering ? std::max(gather_bytes, wake_at) : wake_at;
        std::uint64_t gen;
        std::string piece;
        bool resume = false;
        {
            std::lock_guard lock(t->mutex);
            t->wake_at = want;
            if (t->body.size() >= want || (t->done && !t->body.empty())) {
                piece.swap(t->body);
                resume = std::exchange(t->paused, false);
            } else if (t->done) {
                if (t->failed) co_return std::unexpected(t->failure);
                co_return std::string();
            }
            gen = t->notify.generation();
        }
        if (!piece.empty()) {
            if (resume) c->resume(t);
            co_return piece;
        }
        std::optional<rt::Clock::time_point> until = deadline;
        if (gathering && (!until || *gather_end < *until)) until = gather_end;
        if (!until) {
            co_await t->notify.wait(gen);
        } else if (!co_await t->notify.wait_until(gen, *until) && deadline && rt::Clock::now() >= *deadline) {
            {
                std::lock_guard lock(t->mutex);
                if (t->body.empty()) co_return std::unexpected(Failure{CURLE_OPERATION_TIMEDOUT, false, "no data in time"});
            }
            gather_end.reset();  // the limit ends the gathering: what waits is the piece
        }
    }
}

}  // namespace

Response::Response(std::shared_ptr<Transfer> t, ClientHandle c) : t_(std::move(t)), client_(std::move(c)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
    if (this != &o) {
        if (t_) stop_unless_done(client_, std::move(t_));
        t_ = std::move(o.t_);
        client_ = std::move(o.client_);
    }
    return *this;
}
Response::~Response() {
    if (t_) stop_unless_done(client_, std::move(t_));
}

long Response::status() const { return t_->status; }
const Headers& Response::headers() const { return t_->headers; }
const std::string& Response::url() const { return t_->url; }

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : t_->headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

rt::Async<std::expected<std::string, Failure>> Response::read(std::optional<std::chrono::milliseconds> limit) {
    return read_piece(t_, client_, limit, 1);
}

rt::Async<std::expected<std::string, Failure>> Response::read(std::optional<std::chrono::milliseconds> limit,
                                                               Gather gather) {
    return read_piece(t_, client_, limit, 1, rt::Clock::now() + gather.within, gather.bytes);
}

rt::Async<std::expected<std::string, Failure>> Response::read_all() {
    // Woken only when the body is complete, or when the buffer is full and
    // must be emptied for the transfer to go on.
    std::string all;
    for (;;) {
        auto piece = co_await read_piece(t_, client_, std::nullopt, max_buffered);
        if (!piece) co_return std::unexpected(piece.error());
        if (piece->empty()) co_return all;
        if (all.empty())
            all = std::move(*piece);
        else
            all += *piece;
    }
}

namespace {

// Starts a transfer and waits for the final answer's head; with whole_body,
// for the end of the body instead (or a full buffer), unless the status is
// an error. A fetch of a whole body then wakes its task once, not twice.
rt::Async<std::expected<Response, Failure>> start_one(ClientHandle client, Request request, bool whole_body) {
    auto t = std::make_shared<Transfer>();
    t->request = std::move(request);
    if (client->refuse_local()) t->request.refuse_local = true;
    if (whole_body) {
        t->wake_on_head = false;
        t->wake_at = max_buffered;
    }
    client->start(t);
    // Stops the transfer when this task is dropped while it waits.
    struct Guard {
        std::shared_ptr<Transfer> t;
        ClientHandle c;
        ~Guard() {
            if (t) stop_unless_done(c, std::move(t));
        }
    } guard{t, client};
    for (;;) {
        std::uint64_t gen;
        {
            std::lock_guard lock(t->mutex);
            if (t->head_ready &&
                (!whole_body || t->done || t->status > 399 || t->body.size() >= t->wake_at))
                break;
            if (t->done) co_return std::unexpected(t->failure);
            gen = t->notify.generation();
        }
        co_await t->notify.wait(gen);
    }
    guard.t.reset();
    co_return Response(std::move(t), std::move(client));
}

// As many redirects as libcurl follows for a request under the default rule.
constexpr int max_redirects = 10;

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// start_one, and under the same-origin rule the redirects the rule allows,
// followed here so that a refused one never reaches its target.
rt::Async<std::expected<Response, Failure>> start(ClientHandle client, Request request, bool whole_body) {
    if (request.redirects == Redirects::Follow) co_return co_await start_one(client, std::move(request), whole_body);
    for (int hops = 0;; ++hops) {
        auto answer = co_await start_one(client, request, whole_body);
        if (!answer || !is_redirect(answer->status())) co_return std::move(answer);
        auto location = answer->header("location");
        if (!location) co_return std::move(answer);
        auto target = url::join(answer->url(), *location);
        if (!target || !follows_redirect(request.redirects, answer->url(), *target)) co_return std::move(answer);
        if (hops == max_redirects)
            co_return std::unexpected(Failure{CURLE_TOO_MANY_REDIRECTS, false, "too many redirects"});
        request.url = std::move(*target);
        const long status = answer->status();
        if (status != 307 && status != 308 && (request.post_body || !request.multipart.empty())) {
            request.post_body.reset();
            request.multipart.clear();
            std::erase_if(request.headers, [](const auto& h) { return iequals(h.first, "content-type"); });
        }
    }
}

}  // namespace

bool follows_redirect(Redirects rule, std::string_view from, std::string_view to) {
    auto b = url::parse(to);
    if (!b || (b->scheme != "http" && b->scheme != "https")) return false;
    if (rule == Redirects::Follow) return true;
    auto a = url::parse(from);
    if (!a || (a->scheme == "https" && b->scheme == "http")) return false;
    auto port = [](const url::Url& u) { return u.port ? u.port : url::default_port(u.scheme); };
    return a->host == b->host && port(*a) == port(*b);
}

rt::Async<std::expected<Response, Failure>> open(ClientHandle client, Request request) {
    return start(std::move(client), std::move(request), false);
}

rt::Async<std::expected<Response, Failure>> open_stream(ClientHandle client, std::string url, Headers extra) {
    Request r;
    r.headers = {{"Icy-MetaData", "1"}, {"Accept-Encoding", "identity"}};
    for (auto& h : extra) r.headers.push_back(std::move(h));
    r.url = std::move(url);
    co_return co_await open(std::move(client), std::move(r));
}

rt::Async<Result<std::string>> get_text(ClientHandle client, std::string url) {
    Request r;
    r.url = std::move(url);
    r.timeout = client->timings().fetch;
    auto answer = co_await start(client, std::move(r), true);
    if (!answer) co_return fail(request_error(answer.error()));
    if (answer->status() > 399) co_return fail(Error::network("HTTP " + std::to_string(answer->status())));
    auto body = co_await answer->read_all();
    if (!body) co_return fail(request_error(body.error()));
    co_return std::move(*body);
}

rt::Async<Result<Reply>> fetch(ClientHandle client, Request request) {
    if (!request.timeout) request.timeout = client->timings().fetch;
    auto answer = co_await open(client, std::move(request));
    if (!answer) co_return fail(request_error(answer.error()));
    Reply reply;
    reply.status = answer->status();
    auto body = co_await answer->read_all();
    if (!body) co_return fail(request_error(body.error()));
    reply.body = std::move(*body);
    co_return reply;
}

Request post_request(std::string url, std::string body, std::string_view type) {
    Request r;
    r.url = std::move(url);
    r.headers = {{"Content-Type", std::string(type)}};
    r.post_body = std::move(body);
    return r;
}

rt::Async<Result<Reply>> post_form(ClientHandle client, std::string url, std::string form) {
    auto r = post_request(std::move(url), std::move(form), form_type);
    co_return co_await fetch(std::move(client), std::move(r));
}

rt::Async<void> warm_hosts(std::vector<std::string> hosts) {
    for (const auto& host : hosts) {
        auto lookup = [host] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* res = nullptr;
            if (getaddrinfo(host.c_str(), "80", &hints, &res) == 0 && res) freeaddrinfo(res);
        };
        co_await rt::blocking(std::move(lookup));
    }
}

}  // namespace sm::net
