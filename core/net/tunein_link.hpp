#pragma once
// TuneIn station-page addresses the resolver turns into tune requests.

#include <optional>
#include <string>
#include <string_view>

namespace sm::tunein {

// The tune request for a station page of TuneIn's web site; nothing for any
// other address.
std::optional<std::string> tune_url(std::string_view address);

}  // namespace sm::tunein
