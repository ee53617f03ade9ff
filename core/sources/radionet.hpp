#pragma once
// The radio.net client: the top list, local stations, stations by tag, the
// tag lists, and search.
//
// Node ids ("@offset" may follow the two paged forms; a page is 50 records):
//   radionet                     six folders, no request
//   radionet/top                 up to 100 stations, never paged
//   radionet/local               paged
//   radionet/tags/{kind}         one folder per tag of a kind (genres,
//                                countries, languages, topics)
//   radionet/tag/{kind}/{slug}   paged; kind and slug as radio.net sent them
// Stations come in the server's order; nothing is sorted or cached.
//
// Every record reads from an object or from an array of its values in
// field order; null is refused everywhere, and a key given twice anywhere
// spoils the whole answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/search.hpp"

namespace sm::radionet {

struct StreamEntry {
    std::string url;
    std::string status;  // "valid" in any case is preferred
};

struct Playable {
    std::string id;
    std::string name;
    std::vector<std::string> genres;
    std::string city;
    std::string country;
    std::vector<StreamEntry> streams;
};

struct Listing {
    std::vector<Playable> playables;
    std::uint64_t total_count = 0;  // "totalCount": records over all pages
};

struct Tag {
    std::string name;
    std::string slug;
};

struct Tags {
    std::vector<Tag> genres;
    std::vector<Tag> countries;
    std::vector<Tag> languages;
    std::vector<Tag> topics;
};

// ---------------------------------------------------------------- client

// The rows of one "radionet" node; a node of no known form lists nothing
// and asks nobody.
rt::Async<sources::BrowseResult> browse(SourcesHandle sources, std::string node_id);

// One page of 50 records from "{prefix}count=50&offset={offset}", and a More
// row to node@offset+received while the total says more follow.
rt::Async<sources::BrowseResult> fetch(std::string base, net::ClientHandle client, std::string node,
                                       std::string prefix, std::uint64_t offset);

// The first 50 records for the trimmed name; a blank name asks nobody.
rt::Async<sources::SearchResult> search(std::string base, net::ClientHandle client,
                                        sources::SearchQuery query);

// "radionet/tags/{kind}" with the label.
BrowseItem tag_kind_item(std::string_view kind, std::string_view label);

// "radionet/tag/{kind}/{slug}" labelled with the trimmed name; none for a
// blank name or an empty slug.
std::optional<BrowseItem> tag_item(std::string_view kind, const Tag& tag);

// ---------------------------------------------------------------- mapping

// The station of a record; none without a name, an id, or a usable http or
// https stream address (stored in its normalised form).
std::optional<Station> to_station(Playable record);

// The stations of one answer, each stream address once (the first wins).
std::vector<Station> to_stations(std::vector<Playable> records);

}  // namespace sm::radionet

namespace sm::json {

template <>
struct Record<radionet::StreamEntry> {
    static constexpr auto fields = std::make_tuple(field("url", &radionet::StreamEntry::url),
                                                   field("status", &radionet::StreamEntry::status));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<radionet::Playable> {
    using P = radionet::Playable;
    static constexpr auto fields = std::make_tuple(
        field("id", &P::id), field("name", &P::name), field("genres", &P::genres), field("city", &P::city),
        field("country", &P::country), field("streams", &P::streams));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<radionet::Listing> {
    static constexpr auto fields = std::make_tuple(field("playables", &radionet::Listing::playables),
                                                   field("totalCount", &radionet::Listing::total_count));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<radionet::Tag> {
    static constexpr auto fields =
        std::make_tuple(field("name", &radionet::Tag::name), field("slug", &radionet::Tag::slug));
    static constexpr auto duplicates = Duplicates::any;
};

template <>
struct Record<radionet::Tags> {
    using T = radionet::Tags;
    static constexpr auto fields =
        std::make_tuple(field("genres", &T::genres), field("countries", &T::countries),
                        field("languages", &T::languages), field("topics", &T::topics));
    static constexpr auto duplicates = Duplicates::any;
};

}  // namespace sm::json
