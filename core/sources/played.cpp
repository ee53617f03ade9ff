// The song-history readers: artist-and-title lines and time stamps, Triton's XML, which
// service speaks for an address, and each service's fetch, newest song first.

#include "core/sources/played.hpp"

#include <algorithm>
#include <limits>
#include <pugixml.hpp>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/net/net.hpp"
#include "core/net/url.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/iheart.hpp"
#include "core/sources/live365.hpp"
#include "core/sources/networks.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/query_match.hpp"
#include "core/sources/song_history.hpp"
#include "core/sources/xml_text.hpp"

namespace sm::played {

// Checked at compile time: the bytes of live365::stream_base from byte 8 on begin with
// hosts::live365, so that service_for_url's host test on hosts::live365 matches the stream
// addresses the Live365 client builds.
static_assert(live365::stream_base.substr(8, hosts::live365.size()) == hosts::live365,
              "the Live365 streaming host is the one its client plays from");

namespace {

using Ms = std::chrono::milliseconds;

// `time` moved by `count` units of `unit_ms` milliseconds; none when a step overflows.
std::optional<Time> moved(Time time, std::int64_t count, std::int64_t unit_ms) {
    // Both steps are checked: count × unit_ms first, then the sum with the time's milliseconds;
    // either overflow gives none. For example, moved(Time{}, 90, 1000) is 90000 ms past the epoch.
    std::int64_t delta = 0;
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(count, unit_ms, &delta) ||
        __builtin_add_overflow(time.time_since_epoch().count(), delta, &ms))
        return std::nullopt;
    return Time(Ms(ms));
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar, the
// month first carried into the year (month 13 is January of the next).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    const std::int64_t m0 = m - 1;
    // C++ division truncates toward zero, so negative months need this form to round down: month 0
    // gives carry −1 (December of the year before), and month 13 gives carry 1 (January of the
    // next).
    const std::int64_t carry = m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);  // floor division
    y += carry;
    m = m0 - carry * 12 + 1;
    // Counts the year from March, so that February, with its leap day, falls at the end of the
    // counted year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the March-based year. For a date in January, (153 × 10 + 2) / 5 = 306 days after
    // March 1.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count of 1970-01-01 in this March-based reckoning. Tracing 1970-01-01: y
    // becomes 1969, era 4, yoe 369, doy 306, doe 135080; 4 × 146097 + 135080 − 719468 + 0 = 0.
    return era * 146097 + doe - 719468 + (d - 1);
}

// A signed decimal of exactly the field's bytes: a sign counts as one of them.
std::optional<std::int64_t> fixed_field(std::string_view text, std::size_t at, std::size_t width) {
    const std::string_view f = text.substr(at, width);
    std::size_t i = 0;
    bool negative = false;
    // A sign fills one byte of the width, so "+5" read with width 2 is 5, and "-" alone has no
    // digits and gives none.
    if (f[0] == '+' || f[0] == '-') {
        negative = f[0] == '-';
        i = 1;
    }
    if (i == f.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < f.size(); ++i) {
        if (f[i] < '0' || f[i] > '9') return std::nullopt;
        value = value * 10 + (f[i] - '0');
    }
    return negative ? -value : value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first `most` pieces of a text between runs of Unicode white space.
std::vector<std::string_view> first_words(std::string_view s, std::size_t most) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // Stops once `most` pieces are found, so the rest of a long label is never scanned.
    while (i < s.size() && out.size() < most) {
        // white_space_at gives the byte length of the white-space character at i, or 0 when there
        // is none, so multibyte spaces are stepped over whole.
        if (std::size_t w = unicode::white_space_at(s, i)) {
            i += w;
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && !unicode::white_space_at(s, j)) ++j;
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Up to the first occurrence of `c`, or the whole text.
std::string_view cut_at(std::string_view s, char c) { return s.substr(0, std::min(s.find(c), s.size())); }

}  // namespace

// ---------------------------------------------------------------- lines and times

std::optional<std::string> song_line(std::string_view artist, std::string_view title) {
    // Both parts are trimmed first, so a title of only spaces counts as empty and gives no line.
    // For example, ("  A ", "B") gives "A - B", and ("", "B") gives "B".
    title = unicode::trim(title);
    artist = unicode::trim(artist);
    if (title.empty()) return std::nullopt;
    if (artist.empty()) return std::string(title);
    std::string out(artist);
    out += " - ";
    out += title;
    return out;
}

std::optional<Time> parse_iso_time(std::string_view text) {
    text = unicode::trim(text);
    // Nineteen bytes is the shortest form read, "YYYY-MM-DDTHH:MM:SS". The six fields are taken by
    // position, and the bytes between them are not looked at.
    if (text.size() < 19) return std::nullopt;
    static constexpr std::pair<std::size_t, std::size_t> at[] = {{0, 4},  {5, 2},  {8, 2},
                                                                 {11, 2}, {14, 2}, {17, 2}};
    std::int64_t f[6];
    for (std::size_t i = 0; i < 6; ++i) {
        auto v = fixed_field(text, at[i].first, at[i].second);
        if (!v) return std::nullopt;
        f[i] = *v;
    }
    // Day count and clock added into seconds as if the stamp were UTC. The zone below then
    // corrects it.
    std::int64_t total = days_from_civil(f[0], f[1], f[2]) * 86400 + f[3] * 3600 + f[4] * 60 + f[5];
    // Whatever follows the seconds: fractions and a "Z" carry no sign and leave the time as UTC.
    const std::string_view zone = text.substr(19);
    // A sign must be followed by four digits, which may be split by other bytes. "+05:30" gives 5
    // × 3600 + 30 × 60 = 19800. A time east of UTC is ahead of it, so '+' subtracts the offset.
    if (const std::size_t sign = zone.find_first_of("+-"); sign != std::string_view::npos) {
        int digits[4];
        int n = 0;
        for (char c : zone.substr(sign + 1))
            if (is_digit(c) && n < 4) digits[n++] = c - '0';
        if (n < 4) return std::nullopt;
        const std::int64_t offset = (digits[0] * 10 + digits[1]) * 3600 + (digits[2] * 10 + digits[3]) * 60;
        total += zone[sign] == '+' ? -offset : offset;
    }
    // Times before the epoch give none here.
    return unix_seconds(total);
}

std::optional<Time> unix_seconds(std::int64_t seconds) {
    if (seconds < 0) return std::nullopt;
    // Seconds are taken to milliseconds through moved, so a count whose product overflows gives
    // none instead of wrapping.
    return moved(Time{}, seconds, 1000);
}

std::optional<Time> unix_millis(std::uint64_t millis) {
    // Time counts signed milliseconds, so anything above the signed maximum is refused.
    if (millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return Time(Ms(static_cast<std::int64_t>(millis)));
}

std::optional<Time> add_seconds(Time time, std::int64_t seconds) { return moved(time, seconds, 1000); }

std::optional<PlayedSong> song_at_seconds(std::string_view artist, std::string_view title,
                                          std::optional<std::uint64_t> seconds) {
    // Without an artist or title line there is no song at all, whatever the time.
    std::optional<std::string> line = song_line(artist, title);
    if (!line) return std::nullopt;
    std::optional<Time> at;
    // A count too large for a signed value leaves the song untimed rather than dropping it.
    if (seconds && *seconds <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        at = unix_seconds(static_cast<std::int64_t>(*seconds));
    return PlayedSong{std::move(*line), at};
}

// Truncated to whole milliseconds, the unit every Time here is built from.
Time now() { return std::chrono::floor<Ms>(std::chrono::system_clock::now()); }

// ---------------------------------------------------------------- Triton's XML

namespace {

bool is_blank(std::string_view s) {
    // Only the four XML white-space bytes count. Other Unicode spaces are text.
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

bool is_text(const pugi::xml_node& n) {
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// Text that is white space once its references are decoded, as "&#32;" is.
bool is_blank_text(const pugi::xml_node& n) {
    // The raw value is tried first; references are decoded only when it is not already blank.
    if (is_blank(n.value())) return true;
    std::string text;
    xml_text::append_text(text, n);
    return is_blank(text);
}

// Walks the children of `parent` named `name`, which must stand in one run:
// another element or text that is not white space ends it, and a further
// one after that refuses the document. False when it does.
template <class Each>
bool each_in_run(const pugi::xml_node& parent, std::string_view name, Each&& each) {
    // before: no matching child seen yet. inside: within the run. after: the run has ended.
    // Comments and other node kinds change nothing.
    enum { before, inside, after } state = before;
    for (pugi::xml_node n : parent.children()) {
        if (n.type() == pugi::node_element) {
            if (name == n.name()) {
                // A second run refuses the whole parent. For example, <a/><a/><b/><a/> returns
                // false at the third a.
                if (state == after) return false;
                state = inside;
                // The callback's false stops the walk and is passed on as the result.
                if (!each(n)) return false;
            } else if (state == inside) {
                state = after;
            }
        } else if (is_text(n) && state == inside && !is_blank_text(n)) {
            state = after;
        }
    }
    return true;
}

// Only the five predefined entities and character references are decoded
// (by xml_text), and a document type is passed over, so its entities never
// expand. White space is kept as written; read as a fragment, so that text
// beside the root element is seen and refuses the document.
constexpr unsigned triton_options =
    xml_text::without_references(pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment);

// pugixml passes bytes that are not UTF-8 through: they may not reach a title.
std::string valid_text(std::string text) { return unicode::is_valid_utf8(text) ? text : unicode::lossy(text); }

}  // namespace

std::expected<TritonList, std::string> read_triton(std::string_view body) {
    pugi::xml_document doc;
    // encoding_auto lets pugixml choose the encoding, and a load error becomes the error text.
    if (auto r = doc.load_buffer(body.data(), body.size(), triton_options, pugi::encoding_auto); !r)
        return std::unexpected(std::string(r.description()));
    pugi::xml_node root;
    for (pugi::xml_node n : doc.children()) {
        if (n.type() == pugi::node_element) {
            if (root) return std::unexpected("two root elements");
            root = n;
        } else if (is_text(n) && (n.type() == pugi::node_cdata || !is_blank_text(n))) {
            return std::unexpected("text beside the root element");
        }
    }
    if (!root) return std::unexpected("no root element");
    TritonList list;
    std::string error;
    // The callbacks set `error` for a malformed property. When it stays empty, a false result can
    // only come from a run that resumed, and the fallback messages below say so.
    const bool read = each_in_run(root, "nowplaying-info", [&](const pugi::xml_node& info_node) {
        TritonInfo info;
        const bool ok = each_in_run(info_node, "property", [&](const pugi::xml_node& p) {
            pugi::xml_attribute name;
            // Every attribute is walked, so a second "name" is caught even after the first one is
            // found.
            for (pugi::xml_attribute a : p.attributes()) {
                if (std::string_view(a.name()) != "name") continue;
                if (name) {
                    error = "a property names itself twice";
                    return false;
                }
                name = a;
            }
            if (!name) {
                error = "a property without a name";
                return false;
            }
            TritonProperty property{valid_text(xml_text::decode(name.value())), {}};
            // The property's text joins the text of all its children, with references decoded by
            // xml_text.
            for (pugi::xml_node c : p.children()) xml_text::append_text(property.text, c);
            property.text = valid_text(std::move(property.text));
            info.properties.push_back(std::move(property));
            return true;
        });
        if (!ok) {
            if (error.empty()) error = "a run of property elements resumed";
            return false;
        }
        list.infos.push_back(std::move(info));
        return true;
    });
    if (!read) return std::unexpected(error.empty() ? "a run of nowplaying-info elements resumed" : error);
    return list;
}

// ---------------------------------------------------------------- which service

namespace {

struct ParadiseChannel {
    std::string_view name;
    std::uint32_t channel;
};

// Maps the part of the first path segment before '-' to the channel number the playlist API takes.
// Several names share channel 0.
constexpr ParadiseChannel paradise_channels[] = {
    {"aac", 0},    {"mp3", 0},    {"flac", 0},      {"mellow", 1},       {"rock", 2},
    {"global", 3}, {"beyond", 5}, {"serenity", 42}, {"radio2050", 2050},
};

}  // namespace

std::optional<HistoryService> service_for_url(std::string_view address) {
    const std::optional<url::Url> u = url::parse(address);
    if (!u || u->host.empty()) return std::nullopt;
    // Only the matching uses the lower-cased host. The AzuraCast origin below keeps the host as
    // written.
    const std::string host = unicode::ascii_lower(u->host);
    std::vector<std::string_view> segments;
    // Empty segments are dropped, so "//" or a trailing "/" does not shift the first segment.
    for (const std::string& s : u->path)
        if (!s.empty()) segments.push_back(s);
    const std::string_view first = segments.empty() ? std::string_view() : segments.front();
    const auto host_is = [&](std::string_view h) { return host == h; };
    const auto host_ends = [&](std::string_view d) { return std::string_view(host).ends_with(d); };
    // True for a subdomain of the laut host: it must end in "." followed by that host, so a host
    // that merely ends in the same letters does not count.
    const bool laut_under = host.size() > hosts::laut.size() && host_ends(hosts::laut) &&
                            host[host.size() - hosts::laut.size() - 1] == '.';

    // The checks run in this order, and the first match decides. The mount is the last path
    // segment up to its first '.', so ".../ABCAAC.aac" gives the mount "ABCAAC".
    if (host_ends(hosts::triton)) {
        if (segments.empty()) return std::nullopt;
        const std::string_view mount = cut_at(segments.back(), '.');
        if (mount.empty()) return std::nullopt;
        return service::Triton{std::string(mount)};
    }
    if (host_is(hosts::laut) && !first.empty()) return service::LautFm{std::string(first)};
    if (host_is(hosts::live365) && !first.empty()) return service::Live365{std::string(first)};
    if (laut_under && !first.empty()) return service::LautFm{std::string(first)};
    // Both are required: "kexp" somewhere in the host, and the host ending in the streamguys or
    // kexp host.
    if (host.find("kexp") != std::string::npos && (host_ends(hosts::streamguys) || host_ends(hosts::kexp)))
        return service::Kexp{};
    if (host_is(hosts::paradise)) {
        // For example, a first segment "mellow-128" gives "mellow", which is channel 1. An unknown
        // name gives no service, not a fallback.
        const std::string_view name = cut_at(first, '-');
        for (const ParadiseChannel& c : paradise_channels)
            if (c.name == name) return service::RadioParadise{c.channel};
        return std::nullopt;
    }
    if (host_ends(hosts::akamai) || host_ends(hosts::bbc)) {
        // The first segment whose part before '.' starts with "bbc_" names the service. No such
        // segment means no service.
        for (std::string_view s : segments)
            if (const std::string_view id = cut_at(s, '.'); id.starts_with("bbc_"))
                return service::Bbc{std::string(id)};
        return std::nullopt;
    }
    if (segments.size() >= 3 && first == "listen") {
        std::string origin = u->scheme + "://" + u->host;
        if (u->port) origin += ":" + std::to_string(*u->port);
        return service::AzuraCast{std::move(origin), std::string(segments[1])};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- the services

std::vector<std::string> triton_mounts(std::string_view mount) {
    // The mount as given always comes first. For example, "XAAC_SC" gives ["XAAC_SC", "XAAC",
    // "X"], and "X" gives just ["X"].
    std::vector<std::string> out{std::string(mount)};
    auto add = [&](std::string_view name) {
        // Skips a name that is already listed, so no mount is fetched twice.
        if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    };
    std::string_view base = mount;
    if (mount.ends_with("_SC")) {
        base = mount.substr(0, mount.size() - 3);
        add(base);
    }
    if (base.ends_with("AAC")) add(base.substr(0, base.size() - 3));
    return out;
}

std::optional<PlayedSong> triton_song(const TritonInfo& info) {
    const std::string* artist = nullptr;
    const std::string* title = nullptr;
    const std::string* start = nullptr;
    for (const TritonProperty& p : info.properties) {
        // The first property of each name wins; later duplicates are passed over.
        if (!artist && p.name == "track_artist_name") artist = &p.text;
        if (!title && p.name == "cue_title") title = &p.text;
        if (!start && p.name == "cue_time_start") start = &p.text;
    }
    auto line = song_line(artist ? *artist : "", title ? *title : "");
    if (!line) return std::nullopt;
    PlayedSong song{std::move(*line), std::nullopt};
    // Real answers pretty-print the time or pad its CDATA with spaces.
    if (start)
        if (auto ms = sources::read_decimal(unicode::trim_ascii(*start))) song.played_at = unix_millis(*ms);
    return song;
}

History parse_triton(std::string_view body) {
    auto list = read_triton(body);
    // A refused document gives none. A well-formed one with no usable entries gives an empty list,
    // which callers treat differently.
    if (!list) return std::nullopt;
    std::vector<PlayedSong> out;
    for (const TritonInfo& info : list->infos)
        if (auto song = triton_song(info)) out.push_back(std::move(*song));
    return out;
}

std::optional<Time> bbc_offset_time(std::string_view label, Time now) {
    // "now playing" in any ASCII case means the current instant.
    if (unicode::equals_ascii_nocase(label, "now playing")) return now;
    const std::vector<std::string_view> pieces = first_words(label, 2);
    if (pieces.size() < 2) return std::nullopt;
    const auto n = sources::read_decimal(pieces[0]);
    if (!n) return std::nullopt;
    std::string_view unit_name = pieces[1];
    const std::string lowered = unicode::ascii_lower(unit_name);
    unit_name = lowered;
    while (unit_name.ends_with('s')) unit_name.remove_suffix(1);
    std::int64_t unit = 0;
    if (unit_name == "hour")
        unit = 3600;
    else if (unit_name == "minute")
        unit = 60;
    else
        return std::nullopt;
    // moved also catches a product or difference that overflows, so a huge count gives none.
    if (*n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return moved(now, -static_cast<std::int64_t>(*n), unit * 1000);
}

namespace {

void push_song(std::vector<PlayedSong>& out, std::optional<std::string> line, std::optional<Time> at) {
    // Entries with no song line are dropped. An entry with no time is kept untimed.
    if (line) out.push_back(PlayedSong{std::move(*line), at});
}

// The answer at base + path read as a T; nothing on any failure.
template <class T>
rt::Async<std::optional<T>> fetch_record(net::ClientHandle client, std::string base, std::string path) {
    // A failed request or an answer that does not decode as T both come back empty here.
    auto record = co_await net::get_json<T>(std::move(client), sources::join_url(base, path));
    if (!record) co_return std::nullopt;
    co_return std::move(*record);
}

void add_live365(std::vector<PlayedSong>& out, const Live365Track& t) {
    push_song(out, song_line(t.artist, t.title), parse_iso_time(t.start));
}

}  // namespace

rt::Async<History> triton_history(SourcesHandle sources, std::string mount) {
    // Mounts are tried in the order triton_mounts gives. A failed fetch, a refused document or an
    // empty list moves on to the next mount, and the first one with songs wins.
    for (const std::string& name : triton_mounts(mount)) {
        const std::string address =
            sources::join_url(sources->now_playing.triton,
                              "/public/nowplaying?mountName=" + name + "&numberToFetch=50&eventType=track");
        auto body = co_await net::get_text(sources->client, address);
        if (!body) continue;
        if (History songs = parse_triton(*body); songs && !songs->empty()) co_return songs;
    }
    co_return std::nullopt;
}

rt::Async<History> live365_history(SourcesHandle sources, std::string station) {
    auto answer = co_await fetch_record<Live365Station>(sources->client, sources->now_playing.live365_api,
                                                        "/station/" + station);
    if (!answer) co_return std::nullopt;
    std::vector<PlayedSong> out;
    // The current track is put ahead of the last-played list, and the list keeps the API's order.
    if (answer->current_track) add_live365(out, *answer->current_track);
    for (const Live365Track& t : answer->last_played) add_live365(out, t);
    co_return out;
}

rt::Async<History> laut_history(SourcesHandle sources, std::string station) {
    auto answer = co_await fetch_record<std::vector<LautSong>>(sources->client, sources->now_playing.laut,
                                                               "/station/" + station + "/last_songs");
    if (!answer) co_return std::nullopt;
    std::vector<PlayedSong> out;
    for (const LautSong& s : *answer)
        push_song(out, song_line(s.artist ? s.artist->name : "", s.title), parse_iso_time(s.started_at));
    co_return out;
}

rt::Async<History> kexp_history(SourcesHandle sources) {
    auto answer = co_await fetch_record<KexpPlays>(sources->client, sources->now_playing.kexp,
                                                   "/v2/plays/?limit=50&ordering=-airdate");
    if (!answer) co_return std::nullopt;
    std::vector<PlayedSong> out;
    for (const KexpPlay& p : answer->results) {
        // Only plays of type "trackplay" that carry a song are kept. Other play types are skipped.
        if (p.play_type != "trackplay" || !p.song) continue;
        push_song(out, song_line(p.artist.value_or(""), *p.song), parse_iso_time(p.airdate));
    }
    co_return out;
}

rt::Async<History> bbc_history(SourcesHandle sources, std::string service_id) {
    auto answer =
        co_await fetch_record<BbcSegments>(sources->client, sources->now_playing.bbc,
                                           "/v2/services/" + service_id + "/segments/latest?limit=10");
    if (!answer) co_return std::nullopt;
    // One instant is read for the whole answer, so every segment's offset label is measured from
    // the same "now".
    const Time at = now();
    std::vector<PlayedSong> out;
    for (const BbcSegment& s : answer->data) {
        if (s.segment_type != "music") continue;
        push_song(out, song_line(s.titles.primary.value_or(""), s.titles.secondary.value_or("")),
                  bbc_offset_time(s.offset.label, at));
    }
    co_return out;
}

rt::Async<History> azuracast_history(SourcesHandle sources, std::string base, std::string short_name) {
    auto answer = co_await fetch_record<AzuraNow>(sources->client, base, "/api/nowplaying/" + short_name);
    if (!answer) co_return std::nullopt;
    std::vector<PlayedSong> out;
    auto add = [&](const AzuraPlay& p) {
        std::optional<std::string> line = song_line(p.song.artist, p.song.title);
        // When both artist and title are blank, the song's own trimmed text is used instead.
        if (!line)
            if (const std::string_view text = unicode::trim(p.song.text); !text.empty())
                line = std::string(text);
        push_song(out, std::move(line), unix_seconds(p.played_at));
    };
    if (answer->now_playing) add(*answer->now_playing);
    for (const AzuraPlay& p : answer->song_history) add(p);
    co_return out;
}

rt::Async<History> paradise_history(SourcesHandle sources, std::uint32_t channel) {
    auto answer = co_await fetch_record<ParadiseList>(
        sources->client, sources->now_playing.radio_paradise,
        "/api/nowplaying_list_v2022?chan=" + std::to_string(channel) + "&list_num=50");
    if (!answer) co_return std::nullopt;
    std::vector<PlayedSong> out;
    for (const ParadiseSong& s : answer->song)
        push_song(out, song_line(s.artist, s.title), s.play_time ? unix_millis(*s.play_time) : std::nullopt);
    co_return out;
}

void sort_newest_first(std::vector<PlayedSong>& songs) {
    std::stable_sort(songs.begin(), songs.end(), [](const PlayedSong& a, const PlayedSong& b) {
        // Timed songs sort ahead of untimed ones. The sort is stable, so untimed songs, and songs
        // with equal times, keep their order: [untimed A, 10, 20] becomes [20, 10, A].
        if (!a.played_at || !b.played_at) return a.played_at.has_value() && !b.played_at.has_value();
        return *a.played_at > *b.played_at;
    });
}

namespace {

// Sends each kind of service to its fetcher. A kind not handled here gives none.
rt::Async<History> service_history(SourcesHandle sources, HistoryService service) {
    if (auto* s = std::get_if<service::Triton>(&service))
        co_return co_await triton_history(sources, s->mount);
    if (auto* s = std::get_if<service::Live365>(&service))
        co_return co_await live365_history(sources, s->station);
    if (auto* s = std::get_if<service::LautFm>(&service))
        co_return co_await laut_history(sources, s->station);
    if (std::holds_alternative<service::Kexp>(service)) co_return co_await kexp_history(sources);
    if (auto* s = std::get_if<service::Bbc>(&service)) co_return co_await bbc_history(sources, s->service_id);
    if (auto* s = std::get_if<service::AzuraCast>(&service))
        co_return co_await azuracast_history(sources, s->base, s->short_name);
    if (auto* s = std::get_if<service::RadioParadise>(&service))
        co_return co_await paradise_history(sources, s->channel);
    co_return std::nullopt;
}

}  // namespace

rt::Async<History> station_history(SourcesHandle sources, Station station) {
    std::optional<std::string> iheart_id;
    // An iHeart station's id is used after any "iheart:" prefix. Any other station is looked up by
    // its stream address instead.
    if (station.source.tag == SourceKind::Tag::IHeart) {
        std::string_view id = station.id;
        if (id.starts_with("iheart:")) id.remove_prefix(7);
        iheart_id = std::string(id);
    } else {
        iheart_id = iheart::stream_station_id(station.url);
    }
    // iHeart's answer is returned as it is, even an empty one. No other source is tried.
    if (iheart_id) co_return co_await iheart::track_history(sources, *iheart_id);

    if (auto service = service_for_url(station.url)) {
        History songs = co_await service_history(sources, std::move(*service));
        // An empty or failed service answer falls through to the network lists rather than ending
        // the search.
        if (songs && !songs->empty()) {
            sort_newest_first(*songs);
            co_return songs;
        }
    }
    for (const networks::Network& network : networks::all()) {
        for (const networks::NetStation& entry : network.stations) {
            // The first network entry that matches the station decides. Only a "somafm:" history
            // is read, using the text after the prefix; any other match ends the search with
            // nothing.
            if (!networks::station_matches(station, network, entry)) continue;
            if (entry.history && entry.history->starts_with("somafm:"))
                co_return co_await sources::soma_history(sources, entry.history->substr(7));
            co_return std::nullopt;
        }
    }
    co_return std::nullopt;
}

}  // namespace sm::played
