// The resolve cache loaded from and saved to resolve.json; only a stream on the station's own
// host is kept, and nothing for a live video page.

#include "core/net/resolve_cache.hpp"

#include <map>

#include "core/base/lib.hpp"
#include "core/net/live.hpp"
#include "core/net/url.hpp"

namespace sm {

ResolveCache ResolveCache::load(std::filesystem::path path) {
    ResolveCache c(path);
    for (auto& [k, v] : lib::load_json<std::map<std::string, std::string>>(path)) c.map.emplace(k, std::move(v));
    return c;
}

std::optional<std::string> ResolveCache::get(std::string_view address) const {
    auto it = map.find(std::string(address));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

void ResolveCache::remember(const std::string& address, const std::string& final_address) {
    if (live::is_live_url(address)) {
        map.erase(address);
        return;
    }
    if (auto final_host = url::host_of(final_address)) {
        auto station_host = url::host_of(address);
        if (!station_host || *station_host != *final_host) {
            map.erase(address);
            return;
        }
    }
    map[address] = final_address;
}

Status ResolveCache::save() const {
    std::map<std::string, std::string> sorted(map.begin(), map.end());
    return lib::save_json(path, sorted);
}

}  // namespace sm
