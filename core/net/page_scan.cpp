// The text scan of a page and its markup, and the ranking of the stream addresses it finds.

#include "core/net/page.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/base/unicode.hpp"
#include "core/net/page_checks.hpp"

namespace sm::page {

// ---------------------------------------------------------------- addresses

std::string unescape(std::string_view text) {
    // Copies the text between matches and resumes searching just past each match, so replaced text
    // is never searched again; a pass for `\/` turns `a\/b` into `a/b`.
    auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
        std::string out;
        out.reserve(s.size());
        std::size_t pos = 0;
        for (std::size_t at; (at = s.find(from, pos)) != std::string::npos; pos = at + from.size()) {
            out.append(s, pos, at - pos);
            out += to;
        }
        out.append(s, pos, std::string::npos);
        return out;
    };
    std::string s(text);
    s = replace_all(std::move(s), "\\/", "/");
    s = replace_all(std::move(s), "\\u002F", "/");
    s = replace_all(std::move(s), "\\u002f", "/");
    s = replace_all(std::move(s), "&amp;", "&");
    s = replace_all(std::move(s), "\\u0026", "&");
    return s;
}

// The text is trimmed and unescaped, then parsed against the page address, so a relative
// `/live.mp3` takes the page's scheme and host; text that does not parse or that fails is_http
// yields nothing.
std::optional<url::Url> resolve_address(const url::Url& page_address, std::string_view text) {
    auto a = url::parse(unescape(unicode::trim(text)), &page_address);
    if (!a || !is_http(*a)) return std::nullopt;
    return a;
}

// Classifies an address by its lowercased path and host; the checks run in order and the first
// that fits decides, so an asset extension rules an address out before any keyword is looked at.
std::optional<CandidateRank> address_kind(const url::Url& address) {
    static constexpr std::array<std::string_view, 12> stream_ext{"mp3", "aac",  "m4a",  "ogg",  "oga",  "m3u",
                                                                 "pls", "mp2",  "aacp", "opus", "flac", "m3u8"};
    static constexpr std::array<std::string_view, 19> asset_ext{
        "htm", "mjs", "css", "png", "jpg", "html", "js",    "jpeg", "gif", "svg",
        "webp", "ico", "woff", "woff2", "ttf", "json", "xml", "pdf",  "txt"};
    if (!is_http(address)) return std::nullopt;
    std::string path = unicode::ascii_lower(address.pathname());
    if (path.size() >= 2 && path.ends_with("/;")) return CandidateRank::Direct;
    if (contains(path, ";stream")) return CandidateRank::Direct;
    // Only the last path segment is searched for a dot, so `/a.b/live` has no extension, while
    // `/radio/live.m3u8` gives `m3u8` and ranks Direct.
    std::string_view last = path;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) {
        std::string_view ext = last.substr(dot + 1);
        if (std::ranges::find(stream_ext, ext) != stream_ext.end()) return CandidateRank::Direct;
        // This runs before the keyword checks, so `/stream/logo.png` yields nothing even though
        // its path holds a keyword.
        if (std::ranges::find(asset_ext, ext) != asset_ext.end()) return std::nullopt;
    }
    // `/live` keeps its slash, so `/live/x` counts but `/olive` does not.
    for (std::string_view k : {"stream", "icecast", "shoutcast", "listen", "/live"})
        if (contains(path, k)) return CandidateRank::Keyword;
    std::string host = unicode::ascii_lower(address.host);
    for (std::string_view k : {"stream", "icecast", "shoutcast"})
        if (contains(host, k)) return CandidateRank::Keyword;
    return std::nullopt;
}

bool is_local_address(const url::Url& address) {
    // An address with no host counts as local.
    if (address.host.empty()) return true;
    std::string host = unicode::ascii_lower(address.host);
    if (host == "localhost") return true;
    if (host.ends_with(".local")) return true;
    // The brackets of an IPv6 literal are stripped before the check, so `[::1]` is tested as
    // `::1`.
    std::string_view bare = host;
    while (bare.starts_with('[')) bare.remove_prefix(1);
    while (bare.ends_with(']')) bare.remove_suffix(1);
    return net::is_local_ip(bare, false);  // IPv4 inside IPv6 does not count here
}

// ---------------------------------------------------------------- text scan

namespace detail {

namespace {

// At most this many addresses are parsed out of one unbroken run of text;
// with the length cap this keeps the scan linear in the page size.
constexpr std::size_t max_parses_per_run = 8;

// True where a candidate address in free text must stop: quotes, closing brackets, `<`, `>`,
// comma, backslash, backtick, or any white space that white_space_at recognises at i.
bool ends_candidate(std::string_view text, std::size_t i) {
    switch (text[i]) {
        case '"':
        case '\'':
        case ')':
        case ',':
        case '<':
        case '>':
        case '\\':
        case ']':
        case '`':
        case '}': return true;
        default: return unicode::white_space_at(text, i) != 0;
    }
}

}  // namespace

// Finds each `http` in the text and takes the stretch from it to the next terminator as a
// candidate; when work is given, it receives the count of characters searched and parsed, as a
// cost measure.
std::vector<url::Url> scan_text(std::string_view text, std::size_t* work) {
    std::vector<url::Url> noted;
    std::size_t steps = 0;
    std::size_t run_end = 0;  // first terminator at or after the current match
    bool have_run = false;
    std::size_t parsed_in_run = 0;
    std::size_t pos = 0;
    for (;;) {
        std::size_t p = text.find("http", pos);
        // Counts the characters that find passed over, up to the end of the match or of the text.
        steps += (p == std::string_view::npos ? text.size() : p + 4) - std::min(pos, text.size());
        if (p == std::string_view::npos) break;
        pos = p + 4;
        // Every match inside one run of text ends at the same terminator, so
        // the run's end is searched once, not once per match.
        if (!have_run || p > run_end) {
            std::size_t i = p;
            while (i < text.size() && !ends_candidate(text, i)) ++i;
            steps += i - p;
            run_end = i;
            have_run = true;
            parsed_in_run = 0;
        }
        std::string_view candidate = text.substr(p, run_end - p);
        // Over-long candidates are skipped without counting toward the run's parse cap.
        if (candidate.size() > max_candidate_length) continue;
        if (!candidate.starts_with("http://") && !candidate.starts_with("https://")) continue;
        // Once eight candidates of one run have been parsed, later matches in that run are
        // skipped; a new run resets the count.
        if (parsed_in_run == max_parses_per_run) continue;
        ++parsed_in_run;
        steps += candidate.size();
        // A failed parse is dropped, but it has already counted against the cap and the work.
        if (auto a = url::parse(candidate)) noted.push_back(std::move(*a));
    }
    if (work) *work = steps;
    return noted;
}

}  // namespace detail

// ---------------------------------------------------------------- page scan

PageScan find_stream_urls(std::string_view text, const url::Url& page_address, bool is_html,
                          std::size_t* work) {
    // Gathers candidates from the markup first, in the order below, and then from the raw text;
    // the same address may appear several times, and rank_candidates folds the repeats together.
    PageScan scan;
    std::size_t steps = 0;
    if (is_html) {
        auto doc = html::Document::parse(text);
        // Links nest inside one another in SVG: their texts share one budget.
        const std::size_t budget = detail::text_budget(text.size());
        // left is passed to every text() call below and is drawn down by all of them together.
        std::size_t left = budget;
        // Media sources and og:audio meta are ranked Embedded without address_kind, so any http
        // address there counts whatever its path.
        auto embedded = [&](const html::Element& e, std::string_view attr) {
            if (auto v = e.attr(attr))
                if (auto a = resolve_address(page_address, *v))
                    scan.candidates.push_back({std::move(*a), std::nullopt, CandidateRank::Embedded});
        };
        for (const auto& e : doc.select("audio[src], audio source[src], video source[src]")) embedded(e, "src");
        for (const auto& e : doc.select("meta[property=\"og:audio\"], meta[property=\"og:audio:url\"]"))
            embedded(e, "content");

        for (const auto& e : doc.select("a[href]")) {
            auto a = resolve_address(page_address, *e.attr("href"));
            if (!a) continue;
            auto rank = address_kind(*a);
            if (!rank) continue;
            std::optional<std::string> link_text;
            // Link text is collapsed; text that collapses to nothing leaves the candidate with no
            // text rather than an empty one.
            if (auto t = e.text(left)) {
                std::string link = unicode::collapse(*t);
                if (!link.empty()) link_text = std::move(link);
            }
            scan.candidates.push_back({std::move(*a), std::move(link_text), *rank});
        }

        doc.for_each_element([&](html::Element e) {
            std::string name = e.local_name();
            // Attributes on script and iframe elements are not read here; iframe sources are
            // collected into frames below.
            if (name == "script" || name == "iframe") return true;
            for (auto [attr, value] : e.attributes()) {
                // Only src, data, value and data-* attributes are read, and each address must pass
                // address_kind.
                if (attr != "src" && attr != "data" && attr != "value" && !attr.starts_with("data-")) continue;
                auto a = resolve_address(page_address, value);
                if (!a) continue;
                if (auto rank = address_kind(*a)) scan.candidates.push_back({std::move(*a), std::nullopt, *rank});
            }
            return true;
        });

        if (auto titles = doc.select("title"); !titles.empty()) {
            if (auto text = titles.front().text(left)) {
                std::string t = unicode::collapse(*text);
                if (!t.empty()) scan.title = std::move(t);
            }
        }

        // Frames and scripts are kept in document order up to max_frames and max_scripts, without
        // ranking.
        for (const auto& e : doc.select("iframe[src], frame[src]")) {
            if (scan.frames.size() == max_frames) break;
            if (auto a = resolve_address(page_address, *e.attr("src"))) scan.frames.push_back(std::move(*a));
        }

        for (const auto& e : doc.select("script[src]")) {
            if (scan.scripts.size() == max_scripts) break;
            auto a = url::parse(unescape(unicode::trim(*e.attr("src"))), &page_address);
            if (a && is_http(*a) && a->host == page_address.host) scan.scripts.push_back(std::move(*a));
        }
        // Work is the parser's own count plus the text bytes taken from the budget.
        steps += doc.work() + (budget - left);
    }

    std::size_t scanned = 0;
    // The text scan runs on every page, HTML or not, over the unescaped text, so it also finds
    // addresses inside inline scripts and JSON.
    for (auto& a : detail::scan_text(unescape(text), &scanned))
        if (auto rank = address_kind(a)) scan.candidates.push_back({std::move(a), std::nullopt, *rank});
    if (work) *work = steps + scanned;
    return scan;
}

std::vector<Candidate> rank_candidates(std::vector<Candidate> candidates, const url::Url& page_address) {
    // Sorts by the rank's enum value; stability keeps scan order within a rank, so the first-found
    // copy of an address in the best rank is the one kept.
    std::ranges::stable_sort(candidates, {}, &Candidate::rank);
    const bool page_local = is_local_address(page_address);
    std::unordered_set<std::string> keys;
    std::vector<Candidate> out;
    for (auto& c : candidates) {
        std::string href = c.url.href();
        auto sep = href.find("://");
        std::string key = sep == std::string::npos ? href : href.substr(sep + 3);
        if (!keys.insert(std::move(key)).second) continue;
        // Local addresses are kept only when the page itself is local; a dropped local address has
        // still claimed its key.
        if (!page_local && is_local_address(c.url)) continue;
        out.push_back(std::move(c));
        if (out.size() == max_ranked) break;
    }
    return out;
}

// Turns raw address texts into absolute hrefs relative to the page, rejecting non-http, hostless,
// credentialed and local addresses, the page's own address and repeats; at most limit are
// returned.
std::vector<std::string> clean_addresses(const std::vector<std::string>& texts, const url::Url& page_address,
                                         std::size_t limit) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const std::string page_href = page_address.href();
    for (const auto& text : texts) {
        // The limit counts accepted addresses, not texts read.
        if (out.size() >= limit) break;
        auto a = url::parse(unicode::trim(text), &page_address);
        if (!a || !is_http(*a) || a->host.empty() || !a->username.empty() || !a->password.empty()) continue;
        std::string href = a->href();
        if (is_local_address(*a) || href == page_href) continue;
        if (!seen.insert(href).second) continue;
        out.push_back(std::move(href));
    }
    return out;
}

rt::Async<PageScan> find_stream_urls_on_pool(std::string text, url::Url page_address, bool is_html) {
    // The lambda owns moved copies of the text and the address, so the blocking job does not
    // depend on the caller's storage.
    auto job = [text = std::move(text), page_address = std::move(page_address), is_html] {
        return find_stream_urls(text, page_address, is_html);
    };
    co_return co_await rt::blocking(std::move(job));
}

}  // namespace sm::page
