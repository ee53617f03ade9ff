#pragma once
// The SHOUTcast directory: station rows come as a JSON array answering a
// form POST (top stations, one genre, a search); the genres are the links
// of the directory's home page. Nothing is cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/net/net.hpp"
#include "core/net/url.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/station_order.hpp"

namespace sm::shoutcast {

// One station of an answer.
struct Row {
    std::uint64_t id = 0;
    std::string name;
    std::string format;  // MIME type of the stream
    std::uint64_t bitrate = 0;
    std::string genre;
    std::uint64_t listeners = 0;

    bool operator==(const Row&) const = default;
};

// The whole answer as rows: a JSON array of objects with the six keys
// ("ID", "Name", "Format", "Bitrate", "Genre", "Listeners", others skipped)
// or of arrays of six values in that order. Nothing for anything else.
std::optional<std::vector<Row>> parse_rows(std::string_view text);

// The text with the five XML entities (&amp; &lt; &gt; &quot; &apos;) and
// numeric character references (&#39; &#x27;) decoded once; a reference to
// no character (0, a surrogate, past U+10FFFF) becomes U+FFFD, and anything
// else is kept as written. The directory sends names HTML-escaped.
std::string decode_entities(std::string_view text);

namespace detail {
// Bytes examined by decode_entities on this thread so far; tests read it to
// show that a hostile name costs work in proportion to its length.
std::size_t& work();
}  // namespace detail

// The station of a row under the tune address (the tune-in playlist), or
// nothing for a row that cannot be shown: ID 0, a blank name, a format
// other than audio/aac, audio/aacp or audio/mpeg. Name and genre are read
// with their entities decoded.
std::optional<SortableStation> row_to_station(const Row& row, const url::Url& tune);

// The rows answering a POST of the form to the base joined with the path.
rt::Async<Result<std::vector<SortableStation>>> stations(std::string base, net::ClientHandle client,
                                                         std::string path, url::FormPairs form);

// The decoded value of the first pair named "name" of a query.
std::optional<std::string> find_name_param(std::string_view query);

// The genre folders of the home page, in page order, each genre once.
Rows genre_links(const url::Url& page, std::string_view html);

// The genre name of a node's encoded part, or "Invalid genre" when its
// bytes are not UTF-8 ("+" stays a "+").
Result<std::string> invalid_genre(std::string_view encoded);

// The browse branch ("shoutcast", "shoutcast/top", "shoutcast/genres",
// "shoutcast/genre/<name>", each with an optional "@offset").
rt::Async<Result<Rows>> browse(sources::BrowseCall call);

// The stations whose names hold the trimmed text, sorted; a blank text asks
// nothing and gives none.
rt::Async<Result<std::vector<Station>>> search(std::string base, net::ClientHandle client, std::string name,
                                               StationOrder order, bool reverse);

}  // namespace sm::shoutcast
