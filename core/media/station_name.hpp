#pragma once
// The station name lookup behind "Name Automatically": a display name for a
// typed stream address, from the name the station announces in its ICY
// headers, the title of its playlist's first entry, the service name of its
// transport stream, the channel of a live video page, or the address itself.
//
// The operations are the network layer's (net::), but the lookup reads
// transport streams, so the module sits in the media area beside that reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/net/net.hpp"

namespace sm::net {

// The name, or nothing: every failure and the time limit (net::timings:
// name_lookup, name_lookup_live for a live video page) give nothing. When
// the address is public, no connection of the lookup reaches a local address.
rt::Async<std::optional<std::string>> station_name(ClientHandle client, std::string address);

// One step of the walk; nested addresses (playlist entries, a known site's
// streams) go one level deeper, at most two.
rt::Async<Result<std::string>> find_name(ClientHandle client, std::string address, std::uint8_t depth);

// Trimmed; nothing for a placeholder ("Unknown", "n/a", "service01", an address ...).
std::optional<std::string> clean_name(std::string_view candidate);

// "(#3/150) Jazz FM" becomes "Jazz FM"; other text stays.
std::string strip_rank_prefix(std::string_view name);

// The last telling path segment ("jazz_classics.mp3" gives "jazz classics"),
// else the host without "www.", else the text itself.
std::string name_from_address(std::string_view address);

}  // namespace sm::net
