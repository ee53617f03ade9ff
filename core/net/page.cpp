// Stream addresses in web pages: the text scan and its ranking, known station sites and the
// data they embed, probing each candidate, and the crawl over a page's frames and scripts.

#include "core/net/page.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <unordered_set>

#include "core/base/join_set.hpp"
#include "core/base/unicode.hpp"
#include "core/net/live.hpp"
#include "core/net/resolve.hpp"

namespace sm::page {

// ---------------------------------------------------------------- addresses

namespace {

bool is_http(const url::Url& a) { return a.scheme == "http" || a.scheme == "https"; }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

std::string unescape(std::string_view text) {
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

std::optional<url::Url> resolve_address(const url::Url& page_address, std::string_view text) {
    auto a = url::parse(unescape(unicode::trim(text)), &page_address);
    if (!a || !is_http(*a)) return std::nullopt;
    return a;
}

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
    std::string_view last = path;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) {
        std::string_view ext = last.substr(dot + 1);
        if (std::ranges::find(stream_ext, ext) != stream_ext.end()) return CandidateRank::Direct;
        if (std::ranges::find(asset_ext, ext) != asset_ext.end()) return std::nullopt;
    }
    for (std::string_view k : {"stream", "icecast", "shoutcast", "listen", "/live"})
        if (contains(path, k)) return CandidateRank::Keyword;
    std::string host = unicode::ascii_lower(address.host);
    for (std::string_view k : {"stream", "icecast", "shoutcast"})
        if (contains(host, k)) return CandidateRank::Keyword;
    return std::nullopt;
}

bool is_local_address(const url::Url& address) {
    if (address.host.empty()) return true;
    std::string host = unicode::ascii_lower(address.host);
    if (host == "localhost") return true;
    if (host.ends_with(".local")) return true;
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

std::vector<url::Url> scan_text(std::string_view text, std::size_t* work) {
    std::vector<url::Url> noted;
    std::size_t steps = 0;
    std::size_t run_end = 0;  // first terminator at or after the current match
    bool have_run = false;
    std::size_t parsed_in_run = 0;
    std::size_t pos = 0;
    for (;;) {
        std::size_t p = text.find("http", pos);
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
        if (candidate.size() > max_candidate_length) continue;
        if (!candidate.starts_with("http://") && !candidate.starts_with("https://")) continue;
        if (parsed_in_run == max_parses_per_run) continue;
        ++parsed_in_run;
        steps += candidate.size();
        if (auto a = url::parse(candidate)) noted.push_back(std::move(*a));
    }
    if (work) *work = steps;
    return noted;
}

}  // namespace detail

// ---------------------------------------------------------------- page scan

PageScan find_stream_urls(std::string_view text, const url::Url& page_address, bool is_html,
                          std::size_t* work) {
    PageScan scan;
    std::size_t steps = 0;
    if (is_html) {
        auto doc = html::Document::parse(text);
        // Links nest inside one another in SVG: their texts share one budget.
        const std::size_t budget = detail::text_budget(text.size());
        std::size_t left = budget;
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
            if (auto t = e.text(left)) {
                std::string link = unicode::collapse(*t);
                if (!link.empty()) link_text = std::move(link);
            }
            scan.candidates.push_back({std::move(*a), std::move(link_text), *rank});
        }

        doc.for_each_element([&](html::Element e) {
            std::string name = e.local_name();
            if (name == "script" || name == "iframe") return true;
            for (auto [attr, value] : e.attributes()) {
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

        for (const auto& e : doc.select("iframe[src], frame[src]")) {
            if (scan.frames.size() == max_frames) break;
            if (auto a = resolve_address(page_address, *e.attr("src"))) scan.frames.push_back(std::move(*a));
        }

        for (const auto& e : doc.select("script[src]")) {
            if (scan.scripts.size() == max_scripts) break;
            auto a = url::parse(unescape(unicode::trim(*e.attr("src"))), &page_address);
            if (a && is_http(*a) && a->host == page_address.host) scan.scripts.push_back(std::move(*a));
        }
        steps += doc.work() + (budget - left);
    }

    std::size_t scanned = 0;
    for (auto& a : detail::scan_text(unescape(text), &scanned))
        if (auto rank = address_kind(a)) scan.candidates.push_back({std::move(a), std::nullopt, *rank});
    if (work) *work = steps + scanned;
    return scan;
}

std::vector<Candidate> rank_candidates(std::vector<Candidate> candidates, const url::Url& page_address) {
    std::ranges::stable_sort(candidates, {}, &Candidate::rank);
    const bool page_local = is_local_address(page_address);
    std::unordered_set<std::string> keys;
    std::vector<Candidate> out;
    for (auto& c : candidates) {
        std::string href = c.url.href();
        auto sep = href.find("://");
        std::string key = sep == std::string::npos ? href : href.substr(sep + 3);
        if (!keys.insert(std::move(key)).second) continue;
        if (!page_local && is_local_address(c.url)) continue;
        out.push_back(std::move(c));
        if (out.size() == max_ranked) break;
    }
    return out;
}

std::vector<std::string> clean_addresses(const std::vector<std::string>& texts, const url::Url& page_address,
                                         std::size_t limit) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const std::string page_href = page_address.href();
    for (const auto& text : texts) {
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

// ---------------------------------------------------------------- known sites

namespace {

constexpr std::string_view radio_net_host = "radio.net";
constexpr std::string_view tunein_host = "tunein.com";
constexpr std::string_view zeno_host = "zeno.fm";
constexpr std::string_view streema_host = "streema.com";
constexpr std::string_view live_online_radio_host = "liveonlineradio.net";
constexpr std::string_view zeno_stream_base = "https://stream.zeno.fm/";

std::vector<std::string_view> path_segments(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string_view> segments;
    for (;;) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

bool is_tunein_id(std::string_view id) {
    return id.size() >= 2 && id[0] == 's' && std::all_of(id.begin() + 1, id.end(), [](char c) {
               return c >= '0' && c <= '9';
           });
}

}  // namespace

std::optional<SiteStation> known_site_station(std::string_view address) {
    auto a = url::parse(address);
    if (!a || !is_http(*a) || a->host.empty()) return std::nullopt;
    std::string_view host = a->host;
    if (host.size() > 3 && host.starts_with("www.")) host.remove_prefix(4);
    const std::string path = a->pathname();
    auto seg = path_segments(path);

    std::optional<SiteStation> found;
    if (host == radio_net_host) {
        if (seg.size() == 2 && seg[0] == "s") found = SiteStation{KnownSite::RadioNet, std::string(seg[1])};
    } else if (host == tunein_host) {
        if (seg.size() == 2 && seg[0] == "radio") {
            auto dash = seg[1].rfind('-');
            if (dash != std::string_view::npos && is_tunein_id(seg[1].substr(dash + 1)))
                found = SiteStation{KnownSite::TuneIn, std::string(seg[1].substr(dash + 1))};
        }
    } else if (host == zeno_host) {
        if (seg.size() == 2 && seg[0] == "radio") found = SiteStation{KnownSite::Zeno, std::string(seg[1])};
    } else if (host == streema_host || (host.size() > streema_host.size() + 1 && host.ends_with(streema_host) &&
                                        host[host.size() - streema_host.size() - 1] == '.')) {
        if (seg.size() == 2 && seg[0] == "radios") found = SiteStation{KnownSite::Streema, std::string(seg[1])};
    } else if (host == live_online_radio_host) {
        if (seg.size() == 1) found = SiteStation{KnownSite::LiveOnlineRadio, std::string(seg[0])};
    }
    if (found && found->id.empty()) return std::nullopt;
    return found;
}

bool is_known_site(std::string_view address) { return known_site_station(address).has_value(); }

// ---------------------------------------------------------------- embedded data

namespace {

// A member by name; of repeated names the last counts, as in a map.
const json::Value* member(const json::Value& v, std::string_view name) {
    const auto* obj = v.as_object();
    if (!obj) return nullptr;
    const json::Value* found = nullptr;
    for (const auto& [k, val] : *obj)
        if (k == name) found = &val;
    return found;
}

// The object's members in ascending byte order of their names.
std::vector<const json::Value*> members_by_name(const json::Object& obj) {
    std::vector<const json::Member*> sorted;
    for (const auto& m : obj) sorted.push_back(&m);
    std::ranges::stable_sort(sorted, [](const json::Member* a, const json::Member* b) { return a->first < b->first; });
    std::vector<const json::Value*> out;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i + 1 < sorted.size() && sorted[i + 1]->first == sorted[i]->first) continue;  // the last one counts
        out.push_back(&sorted[i]->second);
    }
    return out;
}

// Entry n of the payload table when `ref` is a plain non-negative integer n.
const json::Value* table_ref(const json::Array& table, const json::Value* ref) {
    if (!ref || ref->type() != json::Type::UInt) return nullptr;
    auto n = *ref->as_u64();
    if (n >= table.size()) return nullptr;
    return &table[n];
}

const std::string* table_string(const json::Array& table, const json::Value* ref) {
    const json::Value* v = table_ref(table, ref);
    return v ? v->as_string() : nullptr;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view s) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (s.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (s.ends_with("==")) pad = 2;
    else if (s.ends_with('=')) pad = 1;
    std::vector<unsigned char> out;
    out.reserve(s.size() / 4 * 3);
    for (std::size_t i = 0; i < s.size(); i += 4) {
        bool last = i + 4 == s.size();
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = s[i + k];
            int v;
            if (last && k >= 4 - pad) {
                v = 0;
            } else {
                v = value(c);
                if (v < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<unsigned char>(n >> 16));
        if (!(last && pad == 2)) out.push_back(static_cast<unsigned char>(n >> 8));
        if (!(last && pad >= 1)) out.push_back(static_cast<unsigned char>(n));
    }
    return out;
}

// zlib-wrapped DEFLATE, inflated through a 32 KiB buffer; nothing beyond `cap` bytes.
std::optional<std::string> inflate_capped(const std::vector<unsigned char>& in, std::size_t cap) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    std::array<unsigned char, 32 * 1024> buf;
    for (;;) {
        z.next_out = buf.data();
        z.avail_out = buf.size();
        int rc = inflate(&z, Z_NO_FLUSH);
        std::size_t got = buf.size() - z.avail_out;
        if (out.size() + got > cap) return std::nullopt;
        out.append(reinterpret_cast<const char*>(buf.data()), got);
        if (rc == Z_STREAM_END) return out;
        if (rc != Z_OK) return std::nullopt;  // bad data, or input ended early
    }
}

}  // namespace

namespace detail {

std::optional<std::string> decode_packed_address(std::string_view base64) {
    auto bytes = base64_decode(base64);
    if (!bytes) return std::nullopt;
    auto text = inflate_capped(*bytes, max_inflated);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace detail

std::vector<std::string> stream_urls(const std::vector<const json::Value*>& values) {
    std::vector<std::string> out;
    for (const auto* v : values)
        if (const json::Value* url = member(*v, "url"))
            if (const auto* s = url->as_string()) out.push_back(*s);
    return out;
}

std::vector<std::string> streams_for_id(const json::Value& value, std::string_view id) {
    if (value.as_object()) {
        const json::Value* vid = member(value, "id");
        const json::Value* streams = member(value, "streams");
        if (vid && vid->as_string() && *vid->as_string() == id && streams && streams->as_array()) {
            std::vector<const json::Value*> ordered;
            for (const auto& s : *streams->as_array()) ordered.push_back(&s);
            std::ranges::stable_partition(ordered, [](const json::Value* s) {
                const json::Value* status = member(*s, "status");
                return status && status->as_string() && *status->as_string() == "VALID";
            });
            return stream_urls(ordered);
        }
    }
    std::vector<const json::Value*> children;
    if (const auto* arr = value.as_array())
        for (const auto& c : *arr) children.push_back(&c);
    else if (const auto* obj = value.as_object())
        children = members_by_name(*obj);
    for (const auto* child : children) {
        auto found = streams_for_id(*child, id);
        if (!found.empty()) return found;
    }
    return {};
}

std::vector<std::string> data_stream_values(const std::vector<html::Element>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements)
        if (auto v = e.attr("data-stream")) out.emplace_back(*v);
    return out;
}

namespace {

void append(std::vector<std::string>& to, std::vector<std::string> more) {
    for (auto& s : more) to.push_back(std::move(s));
}

// Scripts nest inside one another in SVG, each holding the text of those
// inside: their texts share one budget, and only text taken is read as JSON.
struct ScriptTexts {
    std::size_t budget;
    std::size_t left;
    std::size_t json = 0;  // bytes handed to the JSON reader

    std::optional<json::Value> parse(std::string_view text) {
        json += text.size();
        auto v = json::parse(text);
        if (!v) return std::nullopt;
        return std::move(*v);
    }
};

std::vector<std::string> radio_net_texts(const html::Document& doc, std::string_view id,
                                         ScriptTexts& scripts) {
    static constexpr std::string_view push = "self.__next_f.push(";
    std::vector<std::string> texts;
    std::string flight;
    for (const auto& script : doc.select("script")) {
        auto text = script.text(scripts.left);
        if (!text) break;
        std::string_view t = *text;
        if (t.size() > push.size() && t.starts_with(push) && t.ends_with(')')) {
            auto chunk = scripts.parse(t.substr(push.size(), t.size() - push.size() - 1));
            if (chunk && chunk->as_array() && chunk->as_array()->size() >= 2)
                if (const auto* s = (*chunk->as_array())[1].as_string()) flight += *s;
            continue;
        }
        if (script.attr("id") == std::optional<std::string_view>("__NEXT_DATA__")) {
            if (auto data = scripts.parse(t)) append(texts, streams_for_id(*data, id));
        }
    }
    std::string_view rest = flight;
    while (!rest.empty()) {
        auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (auto data = scripts.parse(line.substr(colon + 1))) append(texts, streams_for_id(*data, id));
    }
    return texts;
}

std::vector<std::string> nuxt_texts(const html::Document& doc, KnownSite site, std::string_view id,
                                    ScriptTexts& scripts) {
    std::vector<std::string> texts;
    for (const auto& script : doc.select("script")) {
        if (script.attr("id") != std::optional<std::string_view>("__NUXT_DATA__")) continue;
        auto text = script.text(scripts.left);
        if (!text) break;
        auto payload = scripts.parse(*text);
        if (!payload || !payload->as_array()) continue;
        const json::Array& table = *payload->as_array();
        const json::Value* station = nullptr;
        for (const auto& entry : table) {
            if (!entry.as_object()) continue;
            const std::string* slug = table_string(table, member(entry, "slug"));
            if (slug && *slug == id) {
                station = &entry;
                break;
            }
        }
        if (!station) continue;
        if (site == KnownSite::Zeno) {
            const std::string* url = table_string(table, member(*station, "streamURL"));
            if (url && !url->empty()) {
                texts.push_back(*url);
                continue;
            }
            const std::string* name = table_string(table, member(*station, "streamName"));
            if (name && !name->empty() && std::all_of(name->begin(), name->end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                }))
                texts.push_back(std::string(zeno_stream_base) + *name);
        } else {
            const std::string* packed = table_string(table, member(*station, "encoded_stream_url"));
            if (!packed) continue;
            if (auto url = detail::decode_packed_address(*packed)) texts.push_back(std::move(*url));
        }
    }
    return texts;
}

}  // namespace

std::optional<std::vector<std::string>> embedded_streams(std::string_view page_address,
                                                         std::string_view page_text, std::size_t* work) {
    auto station = known_site_station(page_address);
    if (!station || station->site == KnownSite::TuneIn) return std::nullopt;
    auto base = url::parse(page_address);
    if (!base) return std::nullopt;
    auto doc = html::Document::parse(page_text);
    const std::size_t budget = detail::text_budget(page_text.size());
    ScriptTexts scripts{budget, budget};
    std::vector<std::string> texts;
    switch (station->site) {
        case KnownSite::LiveOnlineRadio: texts = data_stream_values(doc.select("#a-player[data-stream]")); break;
        case KnownSite::RadioNet: texts = radio_net_texts(doc, station->id, scripts); break;
        case KnownSite::Zeno:
        case KnownSite::Streema: texts = nuxt_texts(doc, station->site, station->id, scripts); break;
        case KnownSite::TuneIn: break;
    }
    if (work) *work = doc.work() + (scripts.budget - scripts.left) + scripts.json;
    return clean_addresses(texts, *base, max_ranked);
}

// ---------------------------------------------------------------- on the pool

rt::Async<PageScan> find_stream_urls_on_pool(std::string text, url::Url page_address, bool is_html) {
    auto job = [text = std::move(text), page_address = std::move(page_address), is_html] {
        return find_stream_urls(text, page_address, is_html);
    };
    co_return co_await rt::blocking(std::move(job));
}

rt::Async<std::optional<std::vector<std::string>>> embedded_streams_on_pool(std::string page_address,
                                                                             std::string page_text) {
    auto job = [page_address = std::move(page_address), page_text = std::move(page_text)] {
        return embedded_streams(page_address, page_text);
    };
    co_return co_await rt::blocking(std::move(job));
}

// ---------------------------------------------------------------- probing

namespace {

// A header's value when every byte is visible ASCII or a tab.
std::optional<std::string> visible_header(const net::Response& r, std::string_view name) {
    auto v = r.header(name);
    if (!v) return std::nullopt;
    for (unsigned char c : *v)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    return v;
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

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
    for (const auto& [name, value] : answer.headers())
        if (unicode::ascii_lower(name).starts_with("icy-")) icy = true;
    bool stream = icy || media.starts_with("audio/") || media == "video/mp2t" || media == "application/ogg" ||
                  (lenient && (media.empty() || media == "application/octet-stream"));
    if (!stream) return std::nullopt;
    ProbeResult r;
    if (auto name = visible_header(answer, "icy-name")) {
        std::string_view n = trim_ascii(*name);
        if (!n.empty() && unicode::ascii_lower(n) != "no name") r.name = std::string(n);
    }
    r.format = format_label(media);
    if (auto br = visible_header(answer, "icy-br")) {
        std::string_view b = trim_ascii(*br);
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
    for (const auto& [type, label] : labels)
        if (type == media_type) return std::string(label);
    return std::nullopt;
}

rt::Async<std::optional<ProbeResult>> probe(net::ClientHandle client, std::string address, bool lenient) {
    if (!is_http_address(address)) co_return std::nullopt;
    const auto limit = net::timings(client).probe;
    auto resolved = co_await rt::with_timeout(limit, net::resolve(client, std::move(address), 0));
    if (!resolved || !*resolved) co_return std::nullopt;
    Resolved& r = **resolved;
    if (r.hls()) co_return ProbeResult{std::nullopt, std::string("HLS"), std::nullopt};
    // Dropping the answer closes it unread.
    co_return judge(r.stream()->response, lenient);
}

rt::Async<std::pair<std::size_t, std::optional<ProbeResult>>> probe_task(
    std::shared_ptr<rt::Semaphore> semaphore, std::shared_ptr<const std::vector<Candidate>> candidates,
    std::size_t index, net::ClientHandle client) {
    auto permit = co_await semaphore->acquire();
    const Candidate& c = (*candidates)[index];
    auto found = co_await probe(std::move(client), c.url.href(), c.rank != CandidateRank::Keyword);
    co_return std::pair{index, std::move(found)};
}

// ---------------------------------------------------------------- detection

Result<url::Url> parse_page_address(std::string_view text) {
    std::string t(unicode::trim(text));
    if (t.find("://") == std::string::npos) t = "https://" + t;
    auto a = url::parse(t);
    if (!a || !is_http(*a) || a->host.empty()) return fail(Error::network("Not a web address"));
    return std::move(*a);
}

rt::Async<Result<std::optional<PageText>>> fetch_page(net::ClientHandle client, url::Url address) {
    const auto& limits = net::timings(client);
    net::Request request;
    request.url = address.href();
    request.headers = {{"User-Agent", std::string(detect_user_agent)}};
    auto opened = co_await rt::with_timeout(limits.page_head, net::open(client, std::move(request)));
    if (!opened) co_return fail(Error::network("Unreachable"));
    if (!*opened) co_return fail(net::request_error(opened->error()));
    net::Response answer = std::move(**opened);
    if (answer.status() > 399) co_return fail(Error::network("HTTP " + std::to_string(answer.status())));

    std::string type = unicode::ascii_lower(visible_header(answer, "content-type").value_or(""));
    const bool is_html = contains(type, "html");
    const bool text_page = is_html || type.empty() || type.starts_with("text/") || contains(type, "script") ||
                           contains(type, "json");
    if (!text_page) co_return std::optional<PageText>();

    // A slow or failing body is not an error: what arrived is scanned.
    const auto deadline = rt::Clock::now() + limits.page_body;
    std::string body;
    while (body.size() < limits.page_bytes) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::Clock::now());
        if (left.count() <= 0) break;
        auto piece = co_await answer.read(left);
        if (!piece || piece->empty()) break;
        body += *piece;
    }
    co_return std::optional<PageText>(PageText{unicode::lossy(body), is_html});
}

Station describe_candidate(const Candidate& candidate, const ProbeResult& probe,
                           const std::optional<std::string>& page_title, const url::Url& start) {
    Station st;
    st.url = candidate.url.href();
    st.id = "url:" + st.url;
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
    for (const auto& p : parts) info += (info.empty() ? "" : ", ") + p;
    if (auto trimmed = unicode::trim(info); !trimmed.empty()) st.info = std::string(trimmed);
    Details& d = st.details.edit();
    d.codec = probe.format;
    d.bitrate_kbps = probe.bitrate_kbps;
    d.homepage = start.href();
    return st;
}

void disambiguate_names(std::vector<Station>& stations) {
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
    bool local = co_await net::resolves_local(client, start.host);
    if (local) co_return client;
    co_return net::refusing_local(client);
}

namespace {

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
    const bool start_local = is_local_address(start);
    std::deque<Item> queue;
    queue.push_back({start, true});
    std::unordered_set<std::string> visited;
    Crawled out;
    while (!queue.empty()) {
        Item item = std::move(queue.front());
        queue.pop_front();
        if (visited.size() >= limits.max_pages) continue;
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
        for (auto it = scan.frames.rbegin(); it != scan.frames.rend(); ++it)
            if (is_http(*it)) queue.push_front({std::move(*it), false});
        for (auto& s : scan.scripts)
            if (is_http(s)) queue.push_back({std::move(s), false});
        if (item.is_start) out.title = std::move(scan.title);
    }
    co_return out;
}

// Every candidate probed, at most probes_at_once at a time, until all are
// done or the phase's limit passes; the finds in candidate order.
rt::Async<std::vector<std::pair<std::size_t, ProbeResult>>> probe_all(
    net::ClientHandle client, std::shared_ptr<const std::vector<Candidate>> list) {
    const auto& limits = net::timings(client);
    auto semaphore = std::make_shared<rt::Semaphore>(limits.probes_at_once);
    auto ex = co_await asio::this_coro::executor;
    rt::JoinSet<std::pair<std::size_t, std::optional<ProbeResult>>> probes;
    for (std::size_t i = 0; i < list->size(); ++i) probes.spawn(ex, probe_task(semaphore, list, i, client));
    const auto deadline = rt::Clock::now() + limits.probe_phase;
    std::vector<std::pair<std::size_t, ProbeResult>> found;
    while (probes.size() > 0) {
        auto next = co_await probes.next(deadline);
        if (!next) break;
        if (*next && (*next)->second) found.emplace_back((*next)->first, std::move(*(*next)->second));
    }
    std::ranges::sort(found, {}, &std::pair<std::size_t, ProbeResult>::first);
    co_return found;
}

}  // namespace

rt::Async<Result<std::vector<Station>>> find_streams(std::string text) {
    co_return co_await find_streams(net::client(), std::move(text));
}

rt::Async<Result<std::vector<Station>>> find_streams(net::ClientHandle client, std::string text) {
    auto start = parse_page_address(text);
    if (!start) co_return fail(start.error());
    const std::string start_text = start->href();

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

    client = co_await client_for_start(client, *start);
    if (auto own = co_await probe(client, start_text, address_kind(*start) == CandidateRank::Direct)) {
        Candidate self{*start, std::nullopt, CandidateRank::Direct};
        co_return std::vector<Station>{describe_candidate(self, *own, std::nullopt, *start)};
    }

    auto crawled = co_await crawl(client, *start);
    if (!crawled) co_return fail(crawled.error());
    auto ranked = rank_candidates(std::move(crawled->candidates), *start);
    const std::size_t most = net::timings(client).max_candidates;
    if (ranked.size() > most) ranked.resize(most);
    auto list = std::make_shared<const std::vector<Candidate>>(std::move(ranked));
    auto found = co_await probe_all(client, list);

    std::vector<Station> stations;
    for (const auto& [index, result] : found)
        stations.push_back(describe_candidate((*list)[index], result, crawled->title, *start));
    disambiguate_names(stations);
    co_return stations;
}

}  // namespace sm::page
