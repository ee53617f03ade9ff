#pragma once
// MPEG transport streams as they arrive over HTTP: recognising them and
// reading the service name they announce.

#include <optional>
#include <string>
#include <string_view>

namespace sm::hls {

// True when some offset below 188 holds the sync byte 0x47, and so do the
// offsets 188 and 376 bytes later, all inside `bytes`.
bool looks_like_ts(std::string_view bytes);

// The name in the first service descriptor of a service description table
// found in `bytes`, as UTF-8; nothing when there is none (yet).
std::optional<std::string> ts_service_name(std::string_view bytes);

}  // namespace sm::hls
