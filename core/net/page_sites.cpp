// Known station sites: their station addresses, and the stream addresses their pages embed as data.

#include "core/net/page.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/base/unicode.hpp"
#include "core/net/page_checks.hpp"

namespace sm::page {

// ---------------------------------------------------------------- known sites

namespace {

constexpr std::string_view radio_net_host = "radio.net";
constexpr std::string_view tunein_host = "tunein.com";
constexpr std::string_view zeno_host = "zeno.fm";
constexpr std::string_view streema_host = "streema.com";
constexpr std::string_view live_online_radio_host = "liveonlineradio.net";
// This prefix is joined with a bare stream name from page data when no full stream address is
// given.
constexpr std::string_view zeno_stream_base = "https://stream.zeno.fm/";

// Splits a path at slashes after trimming the outer ones: `/s/abc/` gives `s` and `abc`, `/` gives
// one empty segment, and `a//b` keeps an empty middle segment.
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

// An `s` followed by one or more ASCII digits, such as `s24940`.
bool is_tunein_id(std::string_view id) {
    return id.size() >= 2 && id[0] == 's' && std::all_of(id.begin() + 1, id.end(), [](char c) {
               return c >= '0' && c <= '9';
           });
}

}  // namespace

// Matches the address against a fixed path shape for each host and returns the station id taken
// from the path; any other host or shape yields nothing.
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
            // The id follows the last dash of the segment, so `/radio/Some-Name-s123/` gives
            // `s123`.
            auto dash = seg[1].rfind('-');
            if (dash != std::string_view::npos && is_tunein_id(seg[1].substr(dash + 1)))
                found = SiteStation{KnownSite::TuneIn, std::string(seg[1].substr(dash + 1))};
        }
    } else if (host == zeno_host) {
        if (seg.size() == 2 && seg[0] == "radio") found = SiteStation{KnownSite::Zeno, std::string(seg[1])};
    } else if (host == streema_host || (host.size() > streema_host.size() + 1 && host.ends_with(streema_host) &&
                                        host[host.size() - streema_host.size() - 1] == '.')) {
        // This branch is taken for streema_host itself or for any host ending in a dot plus it, so
        // `fr.streema.com` matches and `xstreema.com` does not.
        if (seg.size() == 2 && seg[0] == "radios") found = SiteStation{KnownSite::Streema, std::string(seg[1])};
    } else if (host == live_online_radio_host) {
        // The whole path must be one segment, and that segment becomes the id.
        if (seg.size() == 1) found = SiteStation{KnownSite::LiveOnlineRadio, std::string(seg[0])};
    }
    // An empty id yields nothing; for example, a live_online_radio_host address with path `/`
    // yields one empty segment.
    if (found && found->id.empty()) return std::nullopt;
    return found;
}

bool is_known_site(std::string_view address) { return known_site_station(address).has_value(); }

// ---------------------------------------------------------------- embedded data

namespace {

// A member by name; of repeated names the last counts, as in a map.
const json::Value* member(const json::Value& v, std::string_view name) {
    const auto* obj = v.as_object();
    // A non-object gives nullptr, so callers can look up members on any value.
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
    // Stability keeps duplicate names in source order, so the later of two equal names ends its
    // run: `{"b":1,"a":2,"b":3}` yields 2, then 3.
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
    // Only the unsigned integer type counts; negative, fractional, string and missing references
    // give nullptr, as does any n past the table's end.
    if (!ref || ref->type() != json::Type::UInt) return nullptr;
    auto n = *ref->as_u64();
    if (n >= table.size()) return nullptr;
    return &table[n];
}

const std::string* table_string(const json::Array& table, const json::Value* ref) {
    const json::Value* v = table_ref(table, ref);
    // Gives nullptr when the entry is not a string.
    return v ? v->as_string() : nullptr;
}

// Uses the standard alphabet only, with `=` padding allowed only at the very end; the length must
// be a multiple of four, so unpadded input fails, and an empty string decodes to no bytes.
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
            // Padding positions add zero bits; an `=` anywhere else is outside the alphabet and
            // fails.
            if (last && k >= 4 - pad) {
                v = 0;
            } else {
                v = value(c);
                if (v < 0) return std::nullopt;
            }
            // Four 6-bit values fill 24 bits, which are split into up to three bytes: `TQ==` gives
            // 19 and 16, so n is 0x4D0000 and the single byte 0x4D is written.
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
    // The guard calls inflateEnd on every return from here on.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    std::array<unsigned char, 32 * 1024> buf;
    for (;;) {
        z.next_out = buf.data();
        z.avail_out = buf.size();
        // The whole input is supplied at once; each round drains at most one buffer of output.
        int rc = inflate(&z, Z_NO_FLUSH);
        std::size_t got = buf.size() - z.avail_out;
        // Output that would exceed cap makes the whole call fail rather than being cut short.
        if (out.size() + got > cap) return std::nullopt;
        out.append(reinterpret_cast<const char*>(buf.data()), got);
        if (rc == Z_STREAM_END) return out;
        if (rc != Z_OK) return std::nullopt;  // bad data, or input ended early
    }
}

}  // namespace

namespace detail {

// The base64 text is decoded, inflated up to max_inflated bytes and accepted only as valid UTF-8;
// a failure at any stage gives nothing.
std::optional<std::string> decode_packed_address(std::string_view base64) {
    auto bytes = base64_decode(base64);
    if (!bytes) return std::nullopt;
    auto text = inflate_capped(*bytes, max_inflated);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace detail

// Takes each value's `url` member where it is a string; values without one are skipped.
std::vector<std::string> stream_urls(const std::vector<const json::Value*>& values) {
    std::vector<std::string> out;
    for (const auto* v : values)
        if (const json::Value* url = member(*v, "url"))
            if (const auto* s = url->as_string()) out.push_back(*s);
    return out;
}

// Searches depth-first for the first object whose `id` string equals id and whose `streams` is an
// array; its stream URLs are returned with those of status `VALID` first, each group keeping its
// order.
std::vector<std::string> streams_for_id(const json::Value& value, std::string_view id) {
    if (value.as_object()) {
        const json::Value* vid = member(value, "id");
        const json::Value* streams = member(value, "streams");
        // A matching object returns its list even when that list is empty, and the object's own
        // children are not searched.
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
    // Array items are visited in order and object members by name, so the result does not depend
    // on member order; the first child that yields any URL wins.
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

// Returns the data-stream attribute of each element that has one, in element order.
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
    // budget is the total allowed and left is what remains; left is handed to text() as script
    // contents are read.
    std::size_t budget;
    std::size_t left;
    std::size_t json = 0;  // bytes handed to the JSON reader

    std::optional<json::Value> parse(std::string_view text) {
        // The size is counted before parsing, so text that fails as JSON still adds to the work.
        json += text.size();
        auto v = json::parse(text);
        if (!v) return std::nullopt;
        return std::move(*v);
    }
};

// Gathers stream URLs for the station id from two script forms: push scripts, whose second array
// elements (when strings) are joined into one text, and the `__NEXT_DATA__` script, which is
// parsed whole.
std::vector<std::string> radio_net_texts(const html::Document& doc, std::string_view id,
                                         ScriptTexts& scripts) {
    static constexpr std::string_view push = "self.__next_f.push(";
    std::vector<std::string> texts;
    std::string flight;
    for (const auto& script : doc.select("script")) {
        auto text = script.text(scripts.left);
        // Stops at the first script for which text() gives nothing, so the rest of the page's
        // scripts are not read.
        if (!text) break;
        std::string_view t = *text;
        if (t.size() > push.size() && t.starts_with(push) && t.ends_with(')')) {
            // The text between the prefix and the final `)` is read as a JSON array.
            auto chunk = scripts.parse(t.substr(push.size(), t.size() - push.size() - 1));
            if (chunk && chunk->as_array() && chunk->as_array()->size() >= 2)
                if (const auto* s = (*chunk->as_array())[1].as_string()) flight += *s;
            continue;
        }
        if (script.attr("id") == std::optional<std::string_view>("__NEXT_DATA__")) {
            if (auto data = scripts.parse(t)) append(texts, streams_for_id(*data, id));
        }
    }
    // The chunks are joined before splitting, so a line cut across two push scripts is read whole;
    // each line has the form `key:json`, and only what follows the first colon is parsed, as in
    // `5:{"id":...}`.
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

// Reads `__NUXT_DATA__` payloads: JSON arrays in which object members hold indices into the array
// itself, so every value is looked up through table_string.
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
        // With id `abc` and the table `[{"slug":1,"streamURL":2},"abc","…"]`, entry 0's slug
        // refers to entry 1, which matches, and its streamURL is entry 2.
        for (const auto& entry : table) {
            if (!entry.as_object()) continue;
            const std::string* slug = table_string(table, member(entry, "slug"));
            if (slug && *slug == id) {
                station = &entry;
                break;
            }
        }
        if (!station) continue;
        // For Zeno, a non-empty streamURL is taken first; failing that, a streamName made only of
        // ASCII letters and digits is appended to zeno_stream_base.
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
            // Other sites here carry the address packed as base64 of zlib data, which
            // decode_packed_address unpacks.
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
    // Only known station pages are read: a KnownSite::TuneIn station or any other address gives
    // nothing, whereas a known page with no streams gives an empty list.
    auto station = known_site_station(page_address);
    if (!station || station->site == KnownSite::TuneIn) return std::nullopt;
    auto base = url::parse(page_address);
    if (!base) return std::nullopt;
    auto doc = html::Document::parse(page_text);
    const std::size_t budget = detail::text_budget(page_text.size());
    // The budget starts full; whatever has been taken from it after all reads goes into the work
    // count.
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
    // The texts are resolved against the page and filtered by clean_addresses, keeping at most
    // max_ranked.
    return clean_addresses(texts, *base, max_ranked);
}

rt::Async<std::optional<std::vector<std::string>>> embedded_streams_on_pool(std::string page_address,
                                                                             std::string page_text) {
    // The job owns moved copies of both strings for the blocking call.
    auto job = [page_address = std::move(page_address), page_text = std::move(page_text)] {
        return embedded_streams(page_address, page_text);
    };
    co_return co_await rt::blocking(std::move(job));
}

}  // namespace sm::page
