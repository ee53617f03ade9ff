#pragma once
// The TuneIn client over TuneIn's OPML interface, always asked for JSON:
// browsing its outline trees, searching stations, and describing one.
//
// Node ids carry no page suffix: "tunein" gives five fixed folders, and
// "tunein/{rest}" asks Browse for the rest as a query (or, when it holds no
// "=", as "id=" and the rest as an identifier). Station ids are "tunein:"
// and the outline's guide_id. Rows come in the answer's order; nothing is
// sorted or cached.
//
// Records read from an object or from an array of their values in field
// order; a listed key given twice spoils the whole answer, other keys are
// skipped. The JSON reader's depth limit (127) bounds outlines to 63 levels,
// which bounds the recursion of reading, walking and destroying them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/search.hpp"

namespace sm::tunein {

// One entry of a Browse or Search answer, with the entries grouped under it.
struct Outline {
    std::string type;      // "link", "audio" or anything else
    std::string item;      // "station" for a radio station
    std::string text;      // label or station name
    std::string subtext;   // a station's info line
    std::string guide_id;  // "s..." station, "r..." location
    std::string key;       // "unavailable", "nextStations", "nextShows", "podcast"
    std::string url;       // the key "URL": the OPML address of a link
    std::vector<Outline> children;
};

struct Reply {
    std::vector<Outline> body;
};

// One station description; null reads as absent. As an array it must hold
// all five values.
struct Description {
    std::optional<std::string> genre_name;
    std::optional<std::string> location;
    std::optional<std::string> slogan;
    std::optional<std::string> language;
    std::optional<std::string> url;
};

struct Described {
    std::vector<Description> body;
};

inline constexpr std::string_view formats = "formats=mp3,aac,ogg,hls";

// "{base}/{verb}.ashx?{query}", the base without trailing "/"; nothing encoded.
std::string opml_url(std::string_view base, std::string_view verb, std::string_view query);

// The rows of one "tunein" node, repeated stations left out (the first stays).
rt::Async<sources::BrowseResult> browse(SourcesHandle sources, std::string node_id);

// Appends the rows of the outlines, each outline's own row before those of
// its children, depth first. Never fails.
void outline_items(std::string_view base, std::vector<Outline> outlines, Rows& rows);

// The stations of a Search for the trimmed text, repeats kept.
rt::Async<sources::SearchResult> search(SourcesHandle sources, std::string text);

// The details of one station (the id without "tunein:"): the first
// description's fields, trimmed, those left blank absent.
rt::Async<Result<Details>> describe(SourcesHandle sources, std::string guide_id);

// Removes every station row whose id an earlier station row holds; folder
// and More rows stay, and the order too.
void dedupe_stations(Rows& rows);

}  // namespace sm::tunein

namespace sm::json {

template <>
struct Record<tunein::Outline> {
    using O = tunein::Outline;
    static constexpr auto fields =
        std::make_tuple(field("type", &O::type), field("item", &O::item), field("text", &O::text),
                        field("subtext", &O::subtext), field("guide_id", &O::guide_id), field("key", &O::key),
                        field("URL", &O::url), field("children", &O::children));
};

template <>
struct Record<tunein::Reply> {
    static constexpr auto fields = std::make_tuple(field("body", &tunein::Reply::body));
};

template <>
struct Record<tunein::Description> {
    using D = tunein::Description;
    static constexpr auto fields =
        std::make_tuple(field("genre_name", &D::genre_name), field("location", &D::location),
                        field("slogan", &D::slogan), field("language", &D::language), field("url", &D::url));
};

template <>
struct Record<tunein::Described> {
    static constexpr auto fields = std::make_tuple(field("body", &tunein::Described::body));
};

// A description as an array must hold all five values.
template <>
struct Codec<tunein::Description> {
    static ReadStatus read(const Value& v, tunein::Description& out);
};

}  // namespace sm::json
