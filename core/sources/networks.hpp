#pragma once
// The built-in broadcaster networks: data/networks.json, compiled into the
// program and parsed once at first use, then read without a lock. Shown
// under the browse root's "net" folder (one folder per network, its
// stations inside), searched with the directories, and used to tie a
// station to its network entry for the song history.
//
// Node ids: "net" and "net/<network slug>". Station ids:
// "net:<network slug>:<station slug>".

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/station.hpp"
#include "core/sources/rows.hpp"

namespace sm::networks {

struct NetStation {
    std::string slug;  // the station's key within its network
    std::string name;
    std::string url;                     // the stream or playlist address played
    std::optional<std::string> info;     // a one-line description, such as "MP3 128k"
    std::optional<std::string> history;  // the song-history key, "somafm:<channel>"
};

struct Network {
    std::string name;  // the folder's label
    std::string slug;  // its key in node and station ids
    bool listed = false;
    std::vector<NetStation> stations;

    // Shown in "net" and searched: more than one station, or listed.
    bool shown() const { return listed || stations.size() > 1; }
};

// The document compiled in, as bytes.
std::string_view document();

// A network document read strictly: an array of networks, unknown keys
// skipped, a missing required key, a key given twice or a wrong type
// refusing the whole document. The error says where.
std::expected<std::vector<Network>, std::string> parse(std::string_view text);

// The compiled-in list in document order, parsed on the first call (once,
// whatever the threads). A document that does not parse is a fault of the
// build: the program ends at once with "data/networks.json".
const std::vector<Network>& all();

// "net": a folder per shown network; "net/<slug>": that network's stations
// (shown or not); anything else nothing. Sorted by label without regard to
// case, equal labels in document order.
Rows browse(std::string_view node);
Rows browse_in(std::span<const Network> list, std::string_view node);

// The stations of the shown networks whose lower-cased name holds the
// query (trimmed and lower-cased; empty finds nothing), in document order.
std::vector<Station> search(std::string_view query);
std::vector<Station> search_in(std::span<const Network> list, std::string_view query);

// The station of an entry: id "net:<network>:<station>", the entry's name,
// address and description, source Network with the network's name.
Station to_station(const Network& network, const NetStation& station);

// True when the station is that entry by id, or else by stream address.
bool station_matches(const Station& station, const Network& network, const NetStation& entry);

}  // namespace sm::networks
