#pragma once
// What the directories downloaded whole (the IPRD catalogue, the Icecast
// directory) share: the capped download of the list and the cache it is
// kept in.
//
//     co_return co_await sources::load_cached(sources, &Sources::iprd_catalog, 3600s, &download);
//
// `download` runs under the cache's lock, so one download serves every
// caller that waits meanwhile; a failure stores nothing, and a caller
// dropped while it waits or downloads frees the lock with the cache as it
// was.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/net/net.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/station_order.hpp"

namespace sm::sources {

// A body as it arrived, in its pieces: never copied into one buffer, so it
// costs its own size and no more.
struct Body {
    std::vector<std::string> pieces;
    std::size_t size = 0;

    // The pieces as one text (the pieces are released as they are copied).
    std::string join() &&;
};

struct CappedRequest {
    std::string url;
    net::Headers headers;
    std::chrono::milliseconds time_limit{0};  // the whole exchange, the body's last byte included
    std::size_t cap = 0;                      // the most bytes of body held
    // Refuse a declared Content-Length above the cap before reading any of
    // the body. Otherwise the declared length is not looked at.
    bool refuse_declared = false;
};

// One GET whose body may not grow past the cap: the running total is checked
// before each piece is kept. A failure to send or read gives
// net::request_error, a status outside 200 to 299 "HTTP <status>" (the body
// unread), a body past the cap "Directory too large".
rt::Async<Result<Body>> fetch_capped(net::ClientHandle client, CappedRequest request);

// The address, trimmed and parsed, in the parser's written form when it is
// a stream we take from a directory: http or https, a host, no user name and
// no password.
std::optional<std::string> stream_address(std::string_view text);

// The text, or nothing when it is empty.
std::optional<std::string> absent_if_empty(std::string text);

// The texts that are not empty, joined by the separator.
std::string join_nonempty(std::initializer_list<std::string_view> parts, std::string_view separator);

// "Directory too large" and "Invalid directory", the failures of the lists
// downloaded whole.
Error directory_too_large();
Error invalid_directory();

// The entries of one download in order, each stream address kept once: the
// first entry with an address wins. Every entry has `station.url`; the set
// refers to the entries by position, so an address is held once.
template <class Entry>
class FirstByAddress {
public:
    FirstByAddress() = default;
    FirstByAddress(const FirstByAddress&) = delete;  // the set points at `entries_`
    FirstByAddress& operator=(const FirstByAddress&) = delete;

    bool taken(std::string_view address) const { return seen_.contains(address); }
    // The caller has checked that the address is not taken.
    void keep(Entry entry) {
        entries_.push_back(std::move(entry));
        seen_.insert(entries_.size() - 1);
    }
    std::vector<Entry> take() {
        seen_.clear();
        return std::move(entries_);
    }

private:
    struct Hash {
        using is_transparent = void;
        const std::vector<Entry>* entries;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
        std::size_t operator()(std::size_t i) const {
            return (*this)(std::string_view((*entries)[i].station.url));
        }
    };
    struct Equal {
        using is_transparent = void;
        const std::vector<Entry>* entries;
        std::string_view at(std::string_view s) const { return s; }
        std::string_view at(std::size_t i) const { return (*entries)[i].station.url; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return at(a) == at(b);
        }
    };

    std::vector<Entry> entries_;
    std::unordered_set<std::size_t, Hash, Equal> seen_{0, Hash{&entries_}, Equal{&entries_}};
};

// The chosen entries as sortable stations (`sortable` makes one), sorted by
// lower-cased name, ties in the order given.
template <class Entry, class MakeSortable>
std::vector<SortableStation> by_name(std::span<const Entry* const> chosen, MakeSortable sortable) {
    std::vector<SortableStation> out;
    out.reserve(chosen.size());
    for (const Entry* e : chosen) out.push_back(sortable(*e));
    sort_stations(out, StationOrder::Name, false);
    return out;
}

// One page of a directory fetched whole: the stations (first by lower-cased
// name when asked, then by the order), 100 from the offset, and a More row
// to node@offset+100 while stations remain after them.
Rows whole_list_page(std::string_view node, std::uint64_t offset, std::vector<SortableStation> stations,
                     StationOrder order, bool reverse, bool name_first);

template <class Entry>
using SharedList = std::shared_ptr<const std::vector<Entry>>;

template <class Entry>
using ListDownload = rt::Async<Result<std::vector<Entry>>> (*)(SourcesHandle sources);

// The cached list while it is younger than `window` (in whole seconds of the
// cache's clock); otherwise `download`, whose list is stored with the time it
// was stored. The lock is held from the look at the cache until the list is
// stored or the download failed.
template <class Entry>
rt::Async<Result<SharedList<Entry>>> load_cached(SourcesHandle sources,
                                                 CachedDirectory<Entry> Sources::*member,
                                                 std::chrono::seconds window, ListDownload<Entry> download) {
    CachedDirectory<Entry>& directory = (*sources).*member;
    auto held = co_await directory.lock.lock();
    if (SharedList<Entry> list = directory.fresh(directory.clock(), window)) co_return list;
    Result<std::vector<Entry>> fetched = co_await download(sources);
    if (!fetched) co_return fail(std::move(fetched.error()));
    auto list = std::make_shared<const std::vector<Entry>>(std::move(*fetched));
    directory.cache = typename CachedDirectory<Entry>::Cached{directory.clock(), list};
    co_return list;
}

}  // namespace sm::sources
