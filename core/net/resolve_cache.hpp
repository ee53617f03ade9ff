#pragma once
// For a station address, the stream address that last opened for it, so the
// next start can open the stream directly. Kept in memory, stored in
// resolve.json between runs.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/base/error.hpp"

namespace sm {

class ResolveCache {
public:
    ResolveCache() = default;
    explicit ResolveCache(std::filesystem::path path) : path(std::move(path)) {}

    // Reads resolve.json; never fails (a bad file is set aside with ".bad").
    static ResolveCache load(std::filesystem::path path);

    std::optional<std::string> get(std::string_view address) const;
    // Keeps only results on the station's own host; a live video page is never kept.
    void remember(const std::string& address, const std::string& final_address);
    // Writes the whole map (sorted) to path.
    Status save() const;

    std::unordered_map<std::string, std::string> map;
    std::filesystem::path path;
};

// The one cache of the engine, shared by every stream task. Every access
// holds the mutex for one operation only; never across a wait.
class SharedResolveCache {
public:
    explicit SharedResolveCache(ResolveCache cache) : cache_(std::move(cache)) {}

    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(cache_);
    }

    std::optional<std::string> get(std::string_view address) {
        return with([&](ResolveCache& c) { return c.get(address); });
    }
    void remember(const std::string& address, const std::string& final_address) {
        with([&](ResolveCache& c) { c.remember(address, final_address); });
    }
    void remove(const std::string& address) {
        with([&](ResolveCache& c) { c.map.erase(address); });
    }
    Status save() {
        return with([](ResolveCache& c) { return c.save(); });
    }

private:
    std::mutex mutex_;
    ResolveCache cache_;
};

}  // namespace sm
