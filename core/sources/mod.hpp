#pragma once
// Directory browse and search, the part every directory client shares:
// node ids and the rows a listing is made of, the request helpers, the
// sources context with its switched-off set, station ordering, query
// matching, the browse dispatcher with the clients' registry, the walk
// that collects every station under a node, and the search across every
// directory with its own registry.
//
// A node id is a source key, optionally "/" and a path, optionally "@" and
// a page number: "rb/genre/rock@200". The key picks the directory client.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/model/library.hpp"
#include "core/model/station.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/net.hpp"
#include "core/sources/played_song.hpp"

namespace sm {

// The entries the two whole-list clients keep in their caches; each client
// defines its own.
namespace icecast {
struct IcecastEntry;
}
namespace iprd {
struct CatalogEntry;
}

// One row of a directory listing. The order of rows is the order shown; a
// More row, when there is one, comes last.
struct BrowseItem {
    struct Folder {
        std::string id;    // node id
        std::string name;  // label shown
        bool operator==(const Folder&) const = default;
    };
    struct More {
        std::string id;  // node id of the next page
        bool operator==(const More&) const = default;
    };

    std::variant<Folder, Station, More> row;

    static BrowseItem folder(std::string_view id, std::string_view name);
    // Takes an id already built.
    static BrowseItem folder_with_id(std::string id, std::string_view name);
    // From an (id, label) pair of a fixed table.
    static BrowseItem folder_from_pair(const std::pair<std::string_view, std::string_view>& pair);
    static BrowseItem station(Station s);
    static BrowseItem more(std::string id);
    // A More row to "node@page".
    static BrowseItem more_at(std::string_view node, std::uint64_t page);

    Folder* as_folder() { return std::get_if<Folder>(&row); }
    const Folder* as_folder() const { return std::get_if<Folder>(&row); }
    Station* as_station() { return std::get_if<Station>(&row); }
    const Station* as_station() const { return std::get_if<Station>(&row); }
    More* as_more() { return std::get_if<More>(&row); }
    const More* as_more() const { return std::get_if<More>(&row); }

    bool operator==(const BrowseItem&) const = default;
};

using Rows = std::vector<BrowseItem>;

// The order a listing's stations are wanted in; the value is the index of
// the Sort choice. Values without a local key exist for Radio Browser's
// server-side sorting and leave a local list as it is.
enum class StationOrder : std::uint8_t {
    Default,
    Name,
    Votes,
    Clicks,
    ClickTrend,
    Bitrate,
    Codec,
    Country,
    State,
    Language,
    Tags,
    Url,
    Homepage,
    Favicon,
    LastCheckOk,
    LastCheckTime,
    LastClicked,
    LastChanged,
    Random,
};

// The Sort choice's labels, in value order.
inline constexpr std::array<std::string_view, 19> station_order_labels{
    "Default",  "Name",    "Votes",         "Clicks",          "Click trend",  "Bitrate",
    "Codec",    "Country", "State",         "Language",        "Tags",         "URL",
    "Homepage", "Favicon", "Last check OK", "Last check time", "Last clicked", "Last changed",
    "Random",
};

// A station of a directory fetched whole, with what it is sorted by locally.
struct SortableStation {
    std::string name;
    std::string codec;
    std::string tags;
    std::string url;
    std::uint64_t popularity = 0;
    std::uint32_t bitrate = 0;
    Station station;
};

// A sort key: a lower-cased text or a number; one order gives one kind.
using SortKey = std::variant<std::string, std::uint64_t>;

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

namespace sources {

// Rows per page of radio-browser, iHeartRadio and the whole-list directories.
inline constexpr std::uint64_t page_size = 100;
// Rows asked of radio.net per page.
inline constexpr std::uint64_t radionet_page_size = 50;
// Budgets of the walk: bringing a branch into the library, and exporting it.
inline constexpr std::uint64_t library_limit = 5000;
inline constexpr std::uint64_t no_limit = UINT64_MAX;

// ---------------------------------------------------------------- node ids and requests

// The source key: the id up to its first "/" or "@".
std::string_view source_key(std::string_view node_id);

// Splits at the last "@": the node before it and the page number after it
// (decimal, one leading "+" allowed, at most 2^64 - 1); a number that does
// not read gives 0. Without "@" the whole id and 0.
std::pair<std::string_view, std::uint64_t> split_page(std::string_view node_id);

// A node id split at every "/"; empty pieces count.
std::vector<std::string_view> split_path(std::string_view node);

// A decimal number with one leading "+" allowed, at most 2^64 - 1; nothing
// for any other text.
std::optional<std::uint64_t> read_decimal(std::string_view text);

// Every byte but ASCII letters and digits as "%XX" (upper-case hex).
std::string encode_segment(std::string_view text);

// "%XX" escapes (either case) decoded, anything else copied; bytes that are
// not UTF-8 then become U+FFFD.
std::string decode_segment(std::string_view text);

// The base without its trailing "/" characters, then the path unchanged.
std::string join_url(std::string_view base, std::string_view path);

// The failure of an answer that cannot be used: "Bad reply".
Error bad_reply();

// The parts that are not empty, in their order (not trimmed).
std::vector<std::string_view> collect_nonempty(std::initializer_list<std::string_view> parts);

// The text with its first character replaced by that character's full
// upper-case mapping, which may be several ("ß" gives "SS").
std::string upper_first(std::string_view text);

// ---------------------------------------------------------------- the directory roots

// ("dir", "Directories"), ("net", "Networks").
Rows root_folders();

// The twelve directory roots sorted by label (`text::name_less_ci`),
// unfiltered; the Settings dialog lists them as they are.
Rows directory_folders();

// The rows without the folder rows whose id is switched off; other rows and
// the order stay.
Rows enabled_folders(Rows items, const Sources& sources);

// ---------------------------------------------------------------- station ordering

// The local sort key of one station under one order; none for the orders
// without a local key and for Random.
std::optional<SortKey> sort_key(const SortableStation& station, StationOrder order);

// Sorts in place, stably, each key computed once. A list whose keys are all
// equal (or that has none) stays as it is, reverse flag or not. Random
// shuffles by a seeded generator, the wall clock's nanoseconds unless
// `seed` is given, and ignores the reverse flag.
void sort_stations(std::span<SortableStation> stations, StationOrder order, bool reverse,
                   std::optional<std::uint64_t> seed = std::nullopt);

// The plain stations, in order.
std::vector<Station> unwrap_sortable(std::vector<SortableStation> stations);

// ---------------------------------------------------------------- query matching

// Letters and digits lower-cased and stripped of accents, without the
// separators between words; `starts` holds the byte offset of each word's
// start and, last, the text's length.
struct FoldedText {
    std::string text;
    std::vector<std::size_t> starts;
    bool operator==(const FoldedText&) const = default;
};

FoldedText fold_text(std::string_view input);

// True when every white-space-separated word of the query, folded, occurs
// in the folded text where a word starts or ends (anywhere, for a word with
// letters outside ASCII). Linear in the text and the query; `work`, when
// given, receives the character comparisons of the substring search.
bool matches_query(std::string_view text, std::string_view query, std::size_t* work = nullptr);

// The station's name, genre and call sign (those present, joined by single
// spaces) matched against the query.
bool station_matches(const Station& station, std::string_view query);

// ---------------------------------------------------------------- browsing

// One browse request as a directory client's branch receives it.
struct BrowseCall {
    SourcesHandle sources;
    std::string node;  // the whole node id, page suffix included
    StationOrder order = StationOrder::Default;
    bool reverse = false;
};

using BrowseResult = Result<Rows>;
using BrowseBranch = rt::Async<BrowseResult> (*)(BrowseCall call);

// A directory client's entry in the dispatcher's registry.
struct Branch {
    std::string_view key;  // source key, compared as exact bytes
    BrowseBranch browse;
};

// The registry (mod.cpp): the built-in "dir" branch and every client's.
std::span<const Branch> branches();

// The rows of one node: empty when its source key or the whole id is
// switched off or no branch has the key; otherwise the branch's rows or
// error. The rows of "net" lose the folders of switched-off networks.
rt::Async<BrowseResult> browse(SourcesHandle sources, std::string node, StationOrder order, bool reverse);

// The same over another registry.
rt::Async<BrowseResult> browse_in(std::span<const Branch> registry, SourcesHandle sources, std::string node,
                                  StationOrder order, bool reverse);

// One page of a directory fetched whole: the stations (first by lower-cased
// name when asked, then by the order), 100 from the offset, and a More row
// to node@offset+100 while stations remain after them.
Rows whole_list_page(std::string_view node, std::uint64_t offset, std::vector<SortableStation> stations,
                     StationOrder order, bool reverse, bool name_first);

// ---------------------------------------------------------------- collecting a subtree

// Every station under a node, in a tree of folders like the directory's.
struct Collected {
    std::vector<Station> stations;
    std::vector<Folder> folders;
};

// Lists one node (or page) for the walk.
using Lister = std::function<rt::Async<BrowseResult>(std::string node)>;

// What the levels of one walk share.
struct Walk {
    Lister list;
    std::set<std::string, std::less<>> visited;  // folders entered
    std::uint64_t remaining = 0;                 // stations still to take
};

// One level: the node's pages and, depth first in row order, every folder
// on them not entered before. A station is kept once per level while the
// budget lasts; a More row already listed or pending at this level is not
// followed again. The first failing listing fails the whole walk.
rt::Async<Result<Collected>> collect_node(std::shared_ptr<Walk> walk, std::string node);

// The walk from a node through the dispatcher, with a budget of stations.
rt::Async<Result<Collected>> collect_stations(SourcesHandle sources, std::string node, StationOrder order,
                                              bool reverse, std::uint64_t limit);

// The same walk over another lister.
rt::Async<Result<Collected>> collect_with(Lister list, std::string node, std::uint64_t limit);

// ---------------------------------------------------------------- searching every directory

// What the Search dialog asks for. Radio Browser reads every field; the
// other directories read only the name.
struct SearchQuery {
    std::string name;                // the words typed, possibly none
    std::optional<std::string> tag;  // genre; absent or empty: not asked for
    std::optional<std::string> country;
    std::optional<std::string> language;
    bool reverse = false;
    StationOrder order = StationOrder::Default;
};

using SearchResult = Result<std::vector<Station>>;
using SearchFn = rt::Async<SearchResult> (*)(SourcesHandle sources, SearchQuery query);

// A directory's entry in the search registry.
struct SearchSlot {
    std::string_view key;  // source key asked of the switched-off set
    bool needs_name;       // asked only when the name is not blank
    SearchFn search;       // none: the client is not built, the list stays empty
};

// The registry (mod.cpp): the ten directories in the order their results
// are merged.
std::span<const SearchSlot> search_slots();

// Time limits of the search; tests shorten them.
struct SearchTimings {
    std::chrono::milliseconds deadline{8'000};  // per directory, from its start
};

// One list per slot, in slot order.
using SearchLists = std::vector<std::vector<Station>>;

// A search of every directory: the lists, and how the directories asked fared.
struct SearchOutcome {
    SearchLists lists;  // one per slot, in slot order
    std::size_t asked = 0;
    std::size_t answered = 0;
    // The text of the first directory in slot order that failed or ran out of time.
    std::optional<std::string> first_failure;

    // Directories were asked and not one answered: an empty result says nothing of stations.
    bool none_answered() const { return asked > 0 && answered == 0; }
};

// What a directory that gives no answer before its deadline has failed with.
inline constexpr std::string_view search_timed_out = "Timed out";

// Every switched-on directory searched at once, each abandoned at its own
// deadline. Never fails: a directory skipped, failing or too slow gives an
// empty list, and the outcome tells which answered.
rt::Async<SearchOutcome> search_every_source(SourcesHandle sources, SearchQuery query, SearchTimings timings = {});
rt::Async<SearchOutcome> search_every_source_in(std::span<const SearchSlot> registry, SourcesHandle sources,
                                                SearchQuery query, SearchTimings timings = {});

// The lists alone.
rt::Async<SearchLists> search_all_sources(SourcesHandle sources, SearchQuery query,
                                          SearchTimings timings = {});

// The same over another registry.
rt::Async<SearchLists> search_all_in(std::span<const SearchSlot> registry, SourcesHandle sources,
                                     SearchQuery query, SearchTimings timings = {});

// The lists, then the networks' stations, as one list in the order met: a
// network station only while its network is switched on, only stations that
// hold every word of the name, and each stream address once (the first wins).
std::vector<Station> merge_search_results(const Sources& sources, const SearchQuery& query, SearchLists lists,
                                          std::vector<Station> networks);

// The Search dialog's choice lists, each its own fetch's names or error.
struct SearchFacets {
    Result<std::vector<std::string>> tags;
    Result<std::vector<std::string>> countries;
    Result<std::vector<std::string>> languages;
};

// The three lists fetched from Radio Browser at once; with "rb" switched
// off three empty lists and no request.
rt::Async<SearchFacets> search_facets(SourcesHandle sources);

// ---------------------------------------------------------------- song history

// One song of a SomaFM channel's list; "date" is seconds since 1970 as text.
struct SomaSong {
    std::string title;
    std::string artist;
    std::string date;
};

struct SomaSongs {
    std::vector<SomaSong> songs;
};

// "Artist - Title" (or the title alone) for each song with a title, dated
// when "date" is an unsigned decimal that a time can hold.
std::vector<PlayedSong> played_lines(std::vector<SomaSong> songs);

// The songs of a SomaFM channel, in the service's order; nothing on any failure.
rt::Async<std::optional<std::vector<PlayedSong>>> soma_history(SourcesHandle sources, std::string channel);

// Time limits of the song history; tests shorten them.
struct HistoryTimings {
    std::chrono::milliseconds orb_deadline{8'000};  // the Online Radio Box road, from its start
};

// The songs a station played lately: its own service's list and Online
// Radio Box's (while "orb" is switched on, abandoned at its deadline),
// looked up at the same time. The service's list when it has songs, with
// the Online Radio Box songs strictly earlier than its last timed one
// after it; otherwise Online Radio Box's. Never fails.
rt::Async<std::optional<std::vector<PlayedSong>>> song_history(SourcesHandle sources, Station station,
                                                               HistoryTimings timings = {});

// The merge of the two roads' lists.
std::optional<std::vector<PlayedSong>> merge_history(std::optional<std::vector<PlayedSong>> service,
                                                     std::optional<std::vector<PlayedSong>> orb);

}  // namespace sources

namespace directory {

// The text percent-encoded for a node id or a request path: every byte but
// ASCII letters, digits and "-._~" as "%XX".
std::string encode_component(std::string_view text);

// One folder row per entry name, in the given order: id prefix "/" and the
// name percent-encoded (letters, digits and "-._~" kept), label the name
// made readable.
Rows encode_path(const DirectoryRepo& repo, const std::vector<std::string>& names);

// A name with a space or a capital letter as it is; otherwise its "-"
// pieces, each with a capital first letter, joined by spaces.
std::string display_name(std::string_view name);

}  // namespace directory

}  // namespace sm

namespace sm::json {

template <>
struct Record<sources::SomaSong> {
    using T = sources::SomaSong;
    static constexpr auto fields =
        std::make_tuple(field("title", &T::title), field("artist", &T::artist), field("date", &T::date));
    static constexpr auto form = Form::object;
};

template <>
struct Record<sources::SomaSongs> {
    static constexpr auto fields = std::make_tuple(field("songs", &sources::SomaSongs::songs));
    static constexpr auto form = Form::object;
};

}  // namespace sm::json
