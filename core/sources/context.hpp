#pragma once
// The sources context every directory operation shares: base addresses, the
// code-host directories, the whole-list caches, the HTTP client and the set
// of switched-off sources.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/model/station.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/net.hpp"

namespace sm {

// The entries the two whole-list clients keep in their caches; each client
// defines its own.
namespace icecast {
struct IcecastEntry;
}
namespace iprd {
struct CatalogEntry;
}
// A station directory kept as playlist files in a repository on the code host.
struct DirectoryRepo {
    std::string base;    // contents address of the repository, no trailing "/"
    SourceKind source;   // given to every station listed
    std::string prefix;  // source key: first part of node and station ids
    std::string root;    // folder of the playlist files ("" for the root)

    static DirectoryRepo maker(std::string address);
    static DirectoryRepo recommended(std::string address);
};

// The base addresses of the now-playing services of the song-history reader.
struct NowPlayingEndpoints {
    std::string triton;
    std::string live365_api;
    std::string laut;
    std::string bbc;
    std::string kexp;
    std::string radio_paradise;
};

// A directory downloaded whole and then browsed and searched locally. The
// owning client takes `lock` before it looks at `cache` and holds it until
// the fresh list is stored or the download failed, so one download serves
// every caller waiting meanwhile. Filtering and paging run outside the lock
// on the shared list, which nobody changes once stored.
template <class Entry>
struct CachedDirectory {
    struct Cached {
        rt::Clock::time_point fetched_at;
        std::shared_ptr<const std::vector<Entry>> list;
    };

    explicit CachedDirectory(std::string base_address) : base(std::move(base_address)) {}

    std::string base;
    rt::Mutex lock;
    std::optional<Cached> cache;  // only while holding `lock`
    // The monotonic clock the age is read from; tests put their own in place
    // before the first use.
    std::function<rt::Clock::time_point()> clock = [] { return rt::Clock::now(); };

    // The cached list while fewer than `window` whole seconds have passed
    // since it was fetched (a clock that went back counts as no time).
    std::shared_ptr<const std::vector<Entry>> fresh(rt::Clock::time_point now,
                                                    std::chrono::seconds window) const {
        if (!cache) return nullptr;
        auto age = now > cache->fetched_at ? now - cache->fetched_at : rt::Clock::duration::zero();
        if (std::chrono::duration_cast<std::chrono::seconds>(age) >= window) return nullptr;
        return cache->list;
    }
};

// The one context every directory operation shares: base addresses, the two
// code-host directories, the two whole-list caches, the HTTP client and the
// set of switched-off sources. Built once at start-up, shared by handle.
class Sources {
public:
    Sources(net::ClientHandle http, SourceEndpoints endpoints);
    static std::shared_ptr<Sources> create(net::ClientHandle http, SourceEndpoints endpoints);
    Sources(const Sources&) = delete;
    Sources& operator=(const Sources&) = delete;

    std::string rb_base;
    std::string tunein_base;
    std::string iheart_base;
    CachedDirectory<icecast::IcecastEntry> icecast_list;
    std::string shoutcast_base;
    std::string internet_radio_base;
    CachedDirectory<iprd::CatalogEntry> iprd_catalog;
    std::string radionet_base;
    std::string live365_base;
    std::string orb_base;
    NowPlayingEndpoints now_playing;
    DirectoryRepo maker_directory;
    DirectoryRepo recommended_directory;
    std::string somafm_base;
    net::ClientHandle client;

    // True unless the id (a source key, a whole node id, "net/" and a
    // network's slug) is switched off, compared as whole bytes. False for
    // every id once a write of the set failed.
    bool is_enabled(std::string_view id) const;
    // Replaces the whole switched-off set; ignored once a write failed.
    void set_disabled(std::set<std::string> ids);

private:
    friend struct SourcesProbe;  // tests fail a write on purpose

    using IdSet = std::set<std::string, std::less<>>;

    // Runs `edit` on the set under the write lock. The standard locks do not
    // remember a holder that failed, so an exception leaving `edit` marks
    // the set unusable for good: a half-made set must not switch sources on.
    template <class F>
    void write_disabled(F&& edit) {
        std::unique_lock guard(disabled_mutex_);
        if (disabled_failed_) return;
        try {
            edit(disabled_);
        } catch (...) {
            disabled_failed_ = true;
            throw;
        }
    }

    mutable std::shared_mutex disabled_mutex_;
    IdSet disabled_;
    bool disabled_failed_ = false;
};

using SourcesHandle = std::shared_ptr<Sources>;

}  // namespace sm
