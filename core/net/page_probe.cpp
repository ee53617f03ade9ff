// Probing candidates: each resolved and its answer's head judged, and a run's candidates probed together.

#include "core/net/page_probe.hpp"

#include <algorithm>

#include "core/base/join_set.hpp"
#include "core/base/unicode.hpp"
#include "core/net/page_checks.hpp"
#include "core/net/resolve.hpp"

namespace sm::page {

namespace {

// Only spaces and tabs are trimmed, the two characters that visible_header allows outside visible
// ASCII.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One optional leading '+' is allowed, then digits only: "128" gives 128, while "", "+", "-5" and
// "4294967296" give nothing. The check after each digit stops n before it leaves 64 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

bool is_http_address(std::string_view address) {
    auto a = url::parse(address);
    return a && is_http(*a);
}

// The head of an answer the resolver handed over: audio or not, and what it says of itself.
std::optional<ProbeResult> judge(const net::Response& answer, bool lenient) {
    const std::string media = net::content_type_of(answer);
    bool icy = false;
    // Any header whose name starts with "icy-", in any case, makes the answer a stream, whatever
    // its media type; "text/html" with "icy-metaint" counts.
    for (const auto& [name, value] : answer.headers())
        if (unicode::ascii_lower(name).starts_with("icy-")) icy = true;
    bool stream = icy || media.starts_with("audio/") || media == "video/mp2t" || media == "application/ogg" ||
                  (lenient && (media.empty() || media == "application/octet-stream"));
    if (!stream) return std::nullopt;
    ProbeResult r;
    if (auto name = visible_header(answer, "icy-name")) {
        std::string_view n = trim_ascii(*name);
        // A name that trims to empty, or is "No Name" in any case, is left unset.
        if (!n.empty() && unicode::ascii_lower(n) != "no name") r.name = std::string(n);
    }
    r.format = format_label(media);
    if (auto br = visible_header(answer, "icy-br")) {
        std::string_view b = trim_ascii(*br);
        // Only the part before the first comma counts, so "128,64" gives 128 and "abc" leaves the
        // bitrate unset.
        r.bitrate_kbps = parse_u32(trim_ascii(b.substr(0, b.find(','))));
    }
    return r;
}

}  // namespace

std::optional<std::string> format_label(std::string_view media_type) {
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        {"audio/mpeg", "MP3"},  {"audio/mp3", "MP3"},  {"audio/aac", "AAC"},       {"audio/aacp", "AAC"},
        {"audio/x-aac", "AAC"}, {"audio/ogg", "Ogg"},  {"application/ogg", "Ogg"}, {"audio/opus", "Opus"},
        {"audio/flac", "FLAC"}, {"audio/x-flac", "FLAC"}, {"video/mp2t", "MPEG-TS"},
    };
    // The match is exact, so any text besides the bare lower-case type gives no label.
    for (const auto& [type, label] : labels)
        if (type == media_type) return std::string(label);
    return std::nullopt;
}

rt::Async<std::optional<ProbeResult>> probe(net::ClientHandle client, std::string address, bool lenient) {
    // An address that is not http or https gives nothing without a request.
    if (!is_http_address(address)) co_return std::nullopt;
    const auto limit = net::timings(client).probe;
    // The probe limit spans the whole resolution. A time-out (empty outer result) and a resolver
    // failure (inner error) both give nothing.
    auto resolved = co_await rt::with_timeout(limit, net::resolve(client, std::move(address), 0));
    if (!resolved || !*resolved) co_return std::nullopt;
    Resolved& r = **resolved;
    // An HLS answer is reported as "HLS" without judging its head, so it has no name or bitrate.
    if (r.hls()) co_return ProbeResult{std::nullopt, std::string("HLS"), std::nullopt};
    // Dropping the answer closes it unread.
    co_return judge(r.stream()->response, lenient);
}

rt::Async<std::pair<std::size_t, std::optional<ProbeResult>>> probe_task(
    std::shared_ptr<rt::Semaphore> semaphore, std::shared_ptr<const std::vector<Candidate>> candidates,
    std::size_t index, net::ClientHandle client) {
    // The permit is held until this coroutine returns, which keeps the number of probes running at
    // once within probes_at_once.
    auto permit = co_await semaphore->acquire();
    const Candidate& c = (*candidates)[index];
    // Embedded and Direct candidates are probed leniently; Keyword ones are not.
    auto found = co_await probe(std::move(client), c.url.href(), c.rank != CandidateRank::Keyword);
    co_return std::pair{index, std::move(found)};
}

rt::Async<std::vector<std::pair<std::size_t, ProbeResult>>> probe_all(
    net::ClientHandle client, std::shared_ptr<const std::vector<Candidate>> list) {
    const auto& limits = net::timings(client);
    auto semaphore = std::make_shared<rt::Semaphore>(limits.probes_at_once);
    auto ex = co_await asio::this_coro::executor;
    rt::JoinSet<std::pair<std::size_t, std::optional<ProbeResult>>> probes;
    for (std::size_t i = 0; i < list->size(); ++i) probes.spawn(ex, probe_task(semaphore, list, i, client));
    // The deadline is fixed once, after every task is spawned, so probes still waiting for a
    // permit share it.
    const auto deadline = rt::Clock::now() + limits.probe_phase;
    std::vector<std::pair<std::size_t, ProbeResult>> found;
    while (probes.size() > 0) {
        auto next = co_await probes.next(deadline);
        // At the deadline the loop ends, and results of probes not finished by then are not
        // collected.
        if (!next) break;
        if (*next && (*next)->second) found.emplace_back((*next)->first, std::move(*(*next)->second));
    }
    // Probes finish in any order; sorting by index restores the candidates' order.
    std::ranges::sort(found, {}, &std::pair<std::size_t, ProbeResult>::first);
    co_return found;
}

}  // namespace sm::page
