// A TuneIn station page's address turned into the Tune.ashx request for its streams.

#include "core/net/tunein_link.hpp"

#include "core/net/page.hpp"

namespace sm::tunein {

namespace {
// Fixed on purpose: it does not follow the configurable directory base address.
constexpr std::string_view tune_prefix = "https://opml.radiotime.com/Tune.ashx?id=";
constexpr std::string_view tune_formats = "&formats=mp3,aac,ogg,hls";
}  // namespace

std::optional<std::string> tune_url(std::string_view address) {
    auto station = page::known_site_station(address);
    if (!station || station->site != KnownSite::TuneIn) return std::nullopt;
    return std::string(tune_prefix) + station->id + std::string(tune_formats);
}

}  // namespace sm::tunein
