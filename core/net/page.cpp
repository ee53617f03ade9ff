// Detection on a page: the crawl over its frames and scripts, then its candidates probed and named.

#include "core/net/page.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_set>

#include "core/base/unicode.hpp"
#include "core/net/live.hpp"
#include "core/net/page_checks.hpp"
#include "core/net/page_probe.hpp"

namespace sm::page {

// ---------------------------------------------------------------- detection

Result<url::Url> parse_page_address(std::string_view text) {
    std::string t(unicode::trim(text));
    if (t.find("://") == std::string::npos) t = "https://" + t;
    auto a = url::parse(t);
    // A parse failure, a scheme other than http or https, and an empty host all give the same
    // error text.
    if (!a || !is_http(*a) || a->host.empty()) return fail(Error::network("Not a web address"));
    return std::move(*a);
}

rt::Async<Result<std::optional<PageText>>> fetch_page(net::ClientHandle client, url::Url address) {
    const auto& limits = net::timings(client);
    net::Request request;
    request.url = address.href();
    request.headers = {{"User-Agent", std::string(detect_user_agent)}};
    // The page_head limit covers only the wait for the answer's head. An empty outer result means
    // that wait ran out. An error inside is a transfer Failure, which request_error turns into its
    // text.
    auto opened = co_await rt::with_timeout(limits.page_head, net::open(client, std::move(request)));
    if (!opened) co_return fail(Error::network("Unreachable"));
    if (!*opened) co_return fail(net::request_error(opened->error()));
    // The answer is moved out so its body can be read. It is dropped when the coroutine ends,
    // which stops the transfer, so the body of a page that is not text is never read.
    net::Response answer = std::move(**opened);
    // Any status from 400 up fails this page. For the start page, crawl passes that failure on and
    // the whole run fails; a frame or script page is only skipped.
    if (answer.status() > 399) co_return fail(Error::network("HTTP " + std::to_string(answer.status())));

    // visible_header drops a value with control or non-ASCII bytes, so such a content type counts
    // as missing and the page is taken as text. Lower-casing lets "Text/HTML" match.
    std::string type = unicode::ascii_lower(visible_header(answer, "content-type").value_or(""));
    const bool is_html = contains(type, "html");
    // Script and JSON types such as "application/javascript" and "application/json" pass because
    // scripts are scanned too. "audio/mpeg" gives an empty optional rather than an error.
    const bool text_page = is_html || type.empty() || type.starts_with("text/") || contains(type, "script") ||
                           contains(type, "json");
    if (!text_page) co_return std::optional<PageText>();

    // A slow or failing body is not an error: what arrived is scanned.
    const auto deadline = rt::Clock::now() + limits.page_body;
    std::string body;
    // The size is checked before each read, so the body can pass page_bytes by at most the last
    // piece read.
    while (body.size() < limits.page_bytes) {
        // The time left is computed again on each pass, so all reads share the one page_body
        // deadline and each read waits at most what remains of it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::Clock::now());
        if (left.count() <= 0) break;
        auto piece = co_await answer.read(left);
        // A Failure (a time-out included) or the empty end piece stops reading; the bytes gathered
        // so far are kept.
        if (!piece || piece->empty()) break;
        body += *piece;
    }
    co_return std::optional<PageText>(PageText{unicode::lossy(body), is_html});
}

Station describe_candidate(const Candidate& candidate, const ProbeResult& probe,
                           const std::optional<std::string>& page_title, const url::Url& start) {
    Station st;
    st.url = candidate.url.href();
    // The id comes from the address alone, so two candidates with the same href get the same id.
    st.id = "url:" + st.url;
    // The name falls back in this order: the probe's icy-name, the link text, the start page's
    // title, the start host, then the stream address. For example, with no icy-name and no link
    // text, a title of "Radio X" gives "Radio X".
    if (probe.name) st.name = *probe.name;
    else if (candidate.link_text) st.name = *candidate.link_text;
    else if (page_title) st.name = *page_title;
    else if (!start.host.empty()) st.name = start.host;
    else st.name = st.url;
    st.source = SourceKind::Tag::Custom;
    std::vector<std::string> parts;
    if (probe.format) parts.push_back(*probe.format);
    if (probe.bitrate_kbps) parts.push_back(std::to_string(*probe.bitrate_kbps) + " kbps");
    std::string info;
    // A format of "MP3" and a bitrate of 128 give "MP3, 128 kbps"; a bitrate alone gives "128
    // kbps"; with neither, info stays unset.
    for (const auto& p : parts) info += (info.empty() ? "" : ", ") + p;
    if (auto trimmed = unicode::trim(info); !trimmed.empty()) st.info = std::string(trimmed);
    Details& d = st.details.edit();
    d.codec = probe.format;
    d.bitrate_kbps = probe.bitrate_kbps;
    // The homepage is always the start page, even for a candidate found in a frame or script.
    d.homepage = start.href();
    return st;
}

void disambiguate_names(std::vector<Station>& stations) {
    // The names are copied before any renaming, so each count uses the original names and every
    // member of a duplicate group gets a suffix, not just the later ones.
    std::vector<std::string> names;
    for (const auto& st : stations) names.push_back(st.name);
    for (auto& st : stations) {
        if (std::ranges::count(names, st.name) < 2) continue;
        std::string_view u = st.url;
        std::string_view piece;
        while (!u.empty()) {
            auto slash = u.rfind('/');
            std::string_view last = slash == std::string_view::npos ? u : u.substr(slash + 1);
            if (!last.empty()) {
                piece = last;
                break;
            }
            u = u.substr(0, slash);
        }
        st.name += " - " + std::string(piece);
    }
}

rt::Async<net::ClientHandle> client_for_start(net::ClientHandle client, url::Url start) {
    // (g++ 12 miscompiles a co_await inside || or ?:, hence the plain steps.)
    if (is_local_address(start)) co_return client;
    // The start address itself is checked first, without a lookup. A start that looks up to a
    // local address keeps the unrestricted client, so a radio on the local network can still be
    // detected.
    bool local = co_await net::resolves_local(client, start.host);
    if (local) co_return client;
    co_return net::refusing_local(client);
}

namespace {

// Candidates from every page crawled, in crawl order; the title comes only from the start page.
struct Crawled {
    std::vector<Candidate> candidates;
    std::optional<std::string> title;
};

// The start page, then its frames (first) and scripts (last), one page at a time.
rt::Async<Result<Crawled>> crawl(net::ClientHandle client, url::Url start) {
    struct Item {
        url::Url address;
        bool is_start;
    };
    const auto& limits = net::timings(client);
    // When the start itself is local, local frames and scripts are followed too.
    const bool start_local = is_local_address(start);
    std::deque<Item> queue;
    queue.push_back({start, true});
    std::unordered_set<std::string> visited;
    Crawled out;
    while (!queue.empty()) {
        Item item = std::move(queue.front());
        queue.pop_front();
        // Every address that passes this point counts toward max_pages: skipped local ones, failed
        // ones and ones that are not text. Using continue rather than break lets the rest of the
        // queue drain without any request.
        if (visited.size() >= limits.max_pages) continue;
        // Deduplication is by href, so a frame listed twice, or one that points back to the start,
        // is fetched once.
        if (!visited.insert(item.address.href()).second) continue;
        if (!item.is_start && !start_local && is_local_address(item.address)) continue;
        auto page = co_await fetch_page(client, item.address);
        if (!page) {
            if (item.is_start) co_return fail(page.error());
            continue;
        }
        if (!*page) continue;
        auto scan =
            co_await find_stream_urls_on_pool(std::move((*page)->text), item.address, (*page)->is_html);
        for (auto& c : scan.candidates) out.candidates.push_back(std::move(c));
        // Frames are pushed to the front in reverse. Frames [A, B] leave A then B at the front, so
        // they are fetched next in page order and before every queued script; scripts go to the
        // back.
        for (auto it = scan.frames.rbegin(); it != scan.frames.rend(); ++it)
            if (is_http(*it)) queue.push_front({std::move(*it), false});
        for (auto& s : scan.scripts)
            if (is_http(s)) queue.push_back({std::move(s), false});
        if (item.is_start) out.title = std::move(scan.title);
    }
    co_return out;
}

}  // namespace

rt::Async<Result<std::vector<Station>>> find_streams(std::string text) {
    co_return co_await find_streams(net::client(), std::move(text));
}

rt::Async<Result<std::vector<Station>>> find_streams(net::ClientHandle client, std::string text) {
    auto start = parse_page_address(text);
    if (!start) co_return fail(start.error());
    const std::string start_text = start->href();

    // A live video page skips probing and the crawl: one station, named by what the helpers
    // report.
    if (live::is_live_url(start_text)) {
        auto live = co_await live::ensure_helpers(client, start_text);
        if (!live) co_return fail(live.error());
        Station st;
        st.id = "url:" + start_text;
        st.name = std::move(live->name);
        st.url = start_text;
        st.source = SourceKind::Tag::Custom;
        co_return std::vector<Station>{std::move(st)};
    }

    // Every later step (the own probe, the crawl and probe_all) uses the client chosen here.
    client = co_await client_for_start(client, *start);
    // The start is probed first, leniently only when address_kind ranks it Direct. If it proves to
    // be audio, it is the only result and no page is fetched.
    if (auto own = co_await probe(client, start_text, address_kind(*start) == CandidateRank::Direct)) {
        Candidate self{*start, std::nullopt, CandidateRank::Direct};
        co_return std::vector<Station>{describe_candidate(self, *own, std::nullopt, *start)};
    }

    auto crawled = co_await crawl(client, *start);
    if (!crawled) co_return fail(crawled.error());
    auto ranked = rank_candidates(std::move(crawled->candidates), *start);
    const std::size_t most = net::timings(client).max_candidates;
    // Ranking comes before the cut, so with 55 ranked candidates and a limit of 40, the first 40
    // are probed.
    if (ranked.size() > most) ranked.resize(most);
    // One shared, const list lets each probe task read its candidate by index.
    auto list = std::make_shared<const std::vector<Candidate>>(std::move(ranked));
    auto found = co_await probe_all(client, list);

    std::vector<Station> stations;
    // found is sorted by index, so the stations keep the ranking order. Candidates that gave
    // nothing or did not finish are absent, and an empty list is still a success.
    for (const auto& [index, result] : found)
        stations.push_back(describe_candidate((*list)[index], result, crawled->title, *start));
    disambiguate_names(stations);
    co_return stations;
}

}  // namespace sm::page
