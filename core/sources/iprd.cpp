// The IPRD client's work: the catalogue read as events straight into stations (no tree of the
// whole file), the hourly cache, country and genre folders, paged station lists, the search.

#include "core/sources/iprd.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/whole_list.hpp"

namespace sm::iprd {

namespace {

using namespace std::chrono_literals;

// The two folder nodes are whole ids; a country or genre list id is one of the two prefixes
// followed by an encoded segment, and `browse` may also find a page suffix after it.
constexpr std::string_view countries_node = "iprd/countries";
constexpr std::string_view genres_node = "iprd/genres";
constexpr std::string_view country_prefix = "iprd/country/";
constexpr std::string_view genre_prefix = "iprd/genre/";

}  // namespace

// ---------------------------------------------------------------- records to stations

namespace {

// The stations of records given one at a time.
class StationList {
public:
    // Keeps a record only if its trimmed name is non-empty and it has a stream whose address
    // `sources::stream_address` accepts. It builds the station and its sort fields from the first
    // such stream and hands it to `kept_`, which holds entries by stream address.
    void add(const Raw& r) {
        const std::string_view name = unicode::trim(r.name);
        if (name.empty()) return;
        const RawStream* stream = nullptr;
        std::optional<std::string> address;
        for (const RawStream& s : r.streams) {
            // The loop stops at the first usable stream. If that address was already kept for an
            // earlier record, the record is dropped at the next check, and its later streams are
            // not tried.
            if ((address = sources::stream_address(s.url))) {
                stream = &s;
                break;
            }
        }
        if (!stream || kept_.taken(*address)) return;

        std::string codec(unicode::trim(stream->format));
        // A format of "unknown" in any case is blanked, so it shows neither in `info` nor in
        // `codec`.
        if (unicode::ascii_lower(codec) == "unknown") codec.clear();
        // A bitrate of 128 gives "128k"; 0 gives an empty text, which `join_nonempty` then leaves
        // out.
        const std::string rate = stream->bitrate ? std::to_string(stream->bitrate) + "k" : std::string();
        std::vector<std::string_view> genres;
        for (const std::string& g : r.genres)
            if (std::string_view t = unicode::trim(g); !t.empty()) genres.push_back(t);
        std::string genre_text;
        // At most three genres go into the shown text, while `e.genres` below keeps them all. For
        // example, " Jazz ", "", "Blues", "Soul", "Funk" gives "Jazz, Blues, Soul".
        for (std::size_t i = 0; i < genres.size() && i < 3; ++i) {
            if (i) genre_text += ", ";
            genre_text += genres[i];
        }
        const std::string_view country = unicode::trim(r.country);
        // With codec "MP3" and rate "128k" this gives "MP3 128k". With the codec blanked it gives
        // "128k".
        const std::string format = sources::join_nonempty({codec, rate}, " ");
        std::string language;
        // Languages are joined as given, empty ones included, and only the whole text is trimmed
        // below.
        for (std::size_t i = 0; i < r.language.size(); ++i) {
            if (i) language += ", ";
            language += r.language[i];
        }

        CatalogEntry e;
        Station& s = e.station;
        s.id = "iprd:";
        s.id += unicode::trim(r.id);
        s.name = name;
        s.url = std::move(*address);
        s.source = SourceKind::Tag::Iprd;
        // The info line joins genres, country and format. For example, "Jazz, Blues, Germany, MP3
        // 128k" when all three are present.
        s.info = sources::absent_if_empty(
            std::string(unicode::trim(sources::join_nonempty({genre_text, country, format}, ", "))));
        Details& d = s.details.edit();
        d.genre = sources::absent_if_empty(std::move(genre_text));
        d.country = sources::absent_if_empty(std::string(country));
        d.codec = sources::absent_if_empty(codec);
        d.homepage = sources::absent_if_empty(std::string(unicode::trim(r.website)));
        d.language = sources::absent_if_empty(std::string(unicode::trim(language)));
        if (stream->bitrate) d.bitrate_kbps = stream->bitrate;
        // The entry keeps the country's case, which the country folders and matches depend on.
        e.country = country;
        e.genres.reserve(genres.size());
        // Genres are lower-cased here because `station_page` compares a folder's decoded segment
        // with these exact texts.
        for (std::string_view g : genres) e.genres.push_back(text::lower(g));
        e.codec = std::move(codec);
        e.bitrate = stream->bitrate;
        kept_.keep(std::move(e));
    }

    // Gives the kept entries in the order they were added.
    std::vector<CatalogEntry> take() { return kept_.take(); }

private:
    sources::FirstByAddress<CatalogEntry> kept_;
};

}  // namespace

// Records go through the same `StationList` as the streamed reader, so both paths drop and order
// alike.
std::vector<CatalogEntry> to_stations(std::span<const Raw> records) {
    StationList list;
    for (const Raw& r : records) list.add(r);
    return list.take();
}

// ---------------------------------------------------------------- reading the catalogue

namespace {

// The catalogue read from parser events into one record at a time, each
// turned into its station as soon as it ends. What it accepts is the
// record rules: a record is an object (unknown keys skipped, any key given
// twice refused) or an array of its values in key order; a null or a value
// of another type for a known key refuses the whole catalogue.
class CatalogReader final : public json::Events {
public:
    // `out` must outlive the reader. Each finished record is passed to it at once.
    explicit CatalogReader(StationList& out) : out_(out) {}

    // Nulls, booleans, signed integers and floats are accepted only where the value is skipped:
    // under an unknown key or inside a skipped container. Anywhere else, including the root, they
    // refuse the catalogue.
    bool null() override { return skipped_scalar(); }
    bool boolean(bool) override { return skipped_scalar(); }
    bool integer(std::int64_t) override { return skipped_scalar(); }
    bool floating(double) override { return skipped_scalar(); }

    // Only the bitrate slot takes a number, and only up to UINT32_MAX; 4294967296 there is
    // refused. A number under an unknown key is skipped and advances the level.
    bool unsigned_integer(std::uint64_t value) override {
        if (skipping()) return true;
        const Slot slot = next_slot();
        if (slot == Slot::Unknown) return done();
        if (slot != Slot::Bitrate || value > UINT32_MAX) return false;
        stream_.bitrate = static_cast<std::uint32_t>(value);
        return done();
    }

    // The `default` branch refuses strings where a container or nothing is expected: the root,
    // "stations", a record, "language", "genres", "streams", a stream, a surplus array value.
    bool string(std::string& value) override {
        if (skipping()) return true;
        switch (next_slot()) {
            case Slot::Unknown:
                break;
            case Slot::Id:
                raw_.id = std::move(value);
                break;
            case Slot::Name:
                raw_.name = std::move(value);
                break;
            case Slot::Country:
                raw_.country = std::move(value);
                break;
            case Slot::Website:
                raw_.website = std::move(value);
                break;
            case Slot::Url:
                stream_.url = std::move(value);
                break;
            case Slot::Format:
                stream_.format = std::move(value);
                break;
            case Slot::Text:
                // `strings_` was pointed at the record's language or genre list when that array
                // began.
                strings_->push_back(std::move(value));
                break;
            default:
                return false;
        }
        return done();
    }

    bool begin_object() override { return begin(true); }
    bool begin_array() override { return begin(false); }

    // Known keys are found in the table of the current frame and marked by their table position in
    // `seen`. Unknown keys are remembered by text, so a repeat of either kind fails the parse.
    bool key(std::string& k) override {
        if (skipping()) return true;
        Level& top = stack_.back();
        const std::span<const std::pair<std::string_view, Slot>> known = keys_of(top.frame);
        const auto it = std::find_if(known.begin(), known.end(), [&](const auto& p) { return p.first == k; });
        if (it == known.end()) {
            top.pending = Slot::Unknown;
            return top.unknown.insert(std::move(k)).second;  // false for a key given twice
        }
        // "country" is third in `raw_keys`, so its bit is 1 << 2 = 4. The largest table has seven
        // keys, well inside 32 bits.
        const auto bit = std::uint32_t{1} << (it - known.begin());
        if (top.seen & bit) return false;  // a key given twice
        top.seen |= bit;
        top.pending = it->second;
        return true;
    }

    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    // Whether a whole catalogue was read.
    bool complete() const { return finished_; }

private:
    // The kind of each open container. The plain array frames `Stations`, `Texts` and `Streams`
    // hold records, strings and streams.
    enum class Frame : std::uint8_t {
        CatalogObject,
        CatalogArray,
        Stations,
        RawObject,
        RawArray,
        Texts,
        Streams,
        StreamObject,
        StreamArray,
        Skip,
    };
    // What the next value fills.
    enum class Slot : std::uint8_t {
        None,
        Root,
        Stations,
        Raw,
        Id,
        Name,
        Country,
        Language,
        Genres,
        Website,
        Streams,
        Stream,
        Url,
        Format,
        Bitrate,
        Text,
        Unknown,
        TooMany,
    };

    // One level per open container, pushed by `begin` and popped by `end`.
    struct Level {
        Frame frame;
        Slot pending = Slot::None;                // objects: the slot named by the last key
        std::size_t index = 0;                    // arrays: the values read so far; Skip: the depth
        std::uint32_t seen = 0;                   // objects: the known keys read
        std::unordered_set<std::string> unknown;  // objects: the skipped keys, to find one given twice
    };

    using Keys = std::span<const std::pair<std::string_view, Slot>>;
    // The order of each table is also the order of values in the array form. For example, a record
    // array gives id, name, country, language, genres, website, streams, and may stop early; keys
    // left out stay empty.
    static constexpr std::pair<std::string_view, Slot> catalog_keys[] = {{"stations", Slot::Stations}};
    static constexpr std::pair<std::string_view, Slot> raw_keys[] = {
        {"id", Slot::Id},           {"name", Slot::Name},
        {"country", Slot::Country}, {"language", Slot::Language},
        {"genres", Slot::Genres},   {"website", Slot::Website},
        {"streams", Slot::Streams},
    };
    static constexpr std::pair<std::string_view, Slot> stream_keys[] = {
        {"url", Slot::Url}, {"format", Slot::Format}, {"bitrate", Slot::Bitrate}};

    // The stations, texts and streams frames have no keys, so an empty table is returned for them.
    static Keys keys_of(Frame f) {
        switch (f) {
            case Frame::CatalogObject:
            case Frame::CatalogArray:
                return catalog_keys;
            case Frame::RawObject:
            case Frame::RawArray:
                return raw_keys;
            case Frame::StreamObject:
            case Frame::StreamArray:
                return stream_keys;
            default:
                return {};
        }
    }

    // Inside a skipped container every event but its opening and closing is ignored.
    bool skipping() const { return !stack_.empty() && stack_.back().frame == Frame::Skip; }

    // The slot of the value that starts now.
    Slot next_slot() const {
        // At the root the first value is the catalogue, and any value after it has ended is
        // refused.
        if (stack_.empty()) return finished_ ? Slot::TooMany : Slot::Root;
        const Level& top = stack_.back();
        switch (top.frame) {
            case Frame::CatalogObject:
            case Frame::RawObject:
            case Frame::StreamObject:
                return top.pending;
            case Frame::CatalogArray:
            case Frame::RawArray:
            case Frame::StreamArray: {
                const Keys keys = keys_of(top.frame);
                // A record array at index 7 has used all seven keys, so an eighth value gives
                // `TooMany`.
                return top.index < keys.size() ? keys[top.index].second : Slot::TooMany;
            }
            case Frame::Stations:
                return Slot::Raw;
            case Frame::Texts:
                return Slot::Text;
            case Frame::Streams:
                return Slot::Stream;
            case Frame::Skip:
                return Slot::Unknown;
        }
        // Reached only for a frame value outside the enum. `None` is refused by every caller.
        return Slot::None;
    }

    // A value ended: the enclosing level moves on.
    bool done() {
        // The stack is empty only when the top-level value itself has ended.
        if (stack_.empty()) {
            finished_ = true;
            return true;
        }
        Level& top = stack_.back();
        switch (top.frame) {
            case Frame::CatalogObject:
            case Frame::RawObject:
            case Frame::StreamObject:
                // Clearing `pending` means a value that arrives without a fresh key finds `None`
                // and is refused.
                top.pending = Slot::None;
                break;
            default:
                // Array frames count their values, which moves a record or stream array to its
                // next key.
                ++top.index;
                break;
        }
        return true;
    }

    // A scalar is accepted only when its slot is `Unknown`, and `done` then advances the enclosing
    // level.
    bool skipped_scalar() {
        if (skipping()) return true;
        return next_slot() == Slot::Unknown && done();
    }

    void push(Frame f) { stack_.push_back(Level{f}); }

    // Inside a skipped container a nested container only deepens the skip. Otherwise the slot
    // decides: "stations", "language", "genres" and "streams" must be arrays, while the root,
    // records and streams may be objects or arrays.
    bool begin(bool object) {
        if (skipping()) {
            ++stack_.back().index;
            return true;
        }
        switch (next_slot()) {
            case Slot::Root:
                push(object ? Frame::CatalogObject : Frame::CatalogArray);
                return true;
            case Slot::Stations:
                if (object) return false;
                push(Frame::Stations);
                return true;
            case Slot::Raw:
                // The record is reset before each one, so no field carries over from the previous
                // record.
                raw_ = Raw{};
                push(object ? Frame::RawObject : Frame::RawArray);
                return true;
            case Slot::Language:
            case Slot::Genres:
                if (object) return false;
                // `next_slot` gives the same slot again here, because nothing has changed since
                // the switch.
                strings_ = next_slot() == Slot::Language ? &raw_.language : &raw_.genres;
                push(Frame::Texts);
                return true;
            case Slot::Streams:
                if (object) return false;
                push(Frame::Streams);
                return true;
            case Slot::Stream:
                stream_ = RawStream{};
                push(object ? Frame::StreamObject : Frame::StreamArray);
                return true;
            case Slot::Unknown:
                push(Frame::Skip);
                // A depth of 1 counts the skipped container itself; `end` pops the level when the
                // depth falls back to 0.
                stack_.back().index = 1;
                return true;
            default:
                return false;
        }
    }

    // Ending a record hands it to `out_` at once, so only one record is held at a time. Ending a
    // stream appends it to the record in document order. Either way, `done` then advances the
    // parent.
    bool end() {
        Level& top = stack_.back();
        if (top.frame == Frame::Skip && --top.index > 0) return true;
        const Frame frame = top.frame;
        stack_.pop_back();
        if (frame == Frame::RawObject || frame == Frame::RawArray) out_.add(raw_);
        if (frame == Frame::StreamObject || frame == Frame::StreamArray)
            raw_.streams.push_back(std::move(stream_));
        return done();
    }

    // The list that receives each record; it must outlive the reader.
    StationList& out_;
    std::vector<Level> stack_;
    // The record and stream being read; `strings_` points into `raw_`.
    Raw raw_;
    RawStream stream_;
    std::vector<std::string>* strings_ = nullptr;
    // Set when the top-level value ends; `read_catalog` refuses a parse that never sets it.
    bool finished_ = false;
};

}  // namespace

// A parser refusal and a document that never finished both become "Invalid directory". The
// stations made so far are then discarded with `list`.
Result<std::vector<CatalogEntry>> read_catalog(std::span<const std::string> pieces) {
    StationList list;
    CatalogReader reader(list);
    if (!json::parse_events(pieces, reader) || !reader.complete()) return fail(sources::invalid_directory());
    return list.take();
}

// ---------------------------------------------------------------- the cache

namespace {

// The catalogue file is fetched from the configured base under a size cap and a time limit. A
// failed fetch returns its error unchanged.
rt::Async<Result<std::vector<CatalogEntry>>> download(SourcesHandle sources) {
    sources::CappedRequest request;
    request.url = sources::join_url(sources->iprd_catalog.base, "/site_data/metadata/catalog.json");
    request.headers = {{"User-Agent", net::user_agent_for(request.url)}};
    request.time_limit = catalog_time_limit;
    request.cap = max_catalog_bytes;
    auto body = co_await sources::fetch_capped(sources->client, std::move(request));
    if (!body) co_return fail(std::move(body.error()));
    // Read on the pool: a catalogue of many megabytes takes a while. The
    // body goes as soon as its stations are made.
    auto held = std::make_shared<sources::Body>(std::move(*body));
    auto read = [held] {
        sources::Body text = std::move(*held);
        return read_catalog(text.pieces);
    };
    co_return co_await rt::blocking(std::move(read));
}

}  // namespace

// The member pointer names the cache slot in `Sources`. Within `reuse_window` the stored catalogue
// is reused; otherwise `download` runs.
rt::Async<Result<Catalog>> load_catalog(SourcesHandle sources) {
    return sources::load_cached<CatalogEntry>(std::move(sources), &Sources::iprd_catalog, reuse_window,
                                              &download);
}

// ---------------------------------------------------------------- folders

BrowseItem country_item(std::string_view country) {
    // The id carries the encoded country, while the label keeps the exact text.
    std::string id(country_prefix);
    id += sources::encode_segment(country);
    return BrowseItem::folder_with_id(std::move(id), country);
}

// Duplicates are removed by exact text first. For example, "Germany" and "germany" stay two
// folders, and byte order puts "Germany" first; the stable case-free sort keeps them in that order
// if `name_less_ci` holds them equal.
Rows country_items(std::span<const CatalogEntry> entries) {
    std::vector<std::string_view> countries;
    for (const CatalogEntry& e : entries)
        if (!e.country.empty()) countries.push_back(e.country);
    std::sort(countries.begin(), countries.end());
    countries.erase(std::unique(countries.begin(), countries.end()), countries.end());
    std::stable_sort(countries.begin(), countries.end(), text::name_less_ci);
    Rows rows;
    rows.reserve(countries.size());
    for (std::string_view c : countries) rows.push_back(country_item(c));
    return rows;
}

// The id keeps the lower-cased genre that `station_page` matches, and only the label's first
// letter is raised.
BrowseItem genre_item(std::string_view genre) {
    std::string id(genre_prefix);
    id += sources::encode_segment(genre);
    return BrowseItem::folder_with_id(std::move(id), sources::upper_first(genre));
}

// Each genre is counted once per entry that lists it. The `string_view` keys point into `entries`,
// which outlive the map.
Rows genre_items(std::span<const CatalogEntry> entries) {
    std::unordered_map<std::string_view, std::uint64_t> counts;
    for (const CatalogEntry& e : entries)
        for (const std::string& g : e.genres) ++counts[g];
    std::vector<std::pair<std::string_view, std::uint64_t>> ranked(counts.begin(), counts.end());
    constexpr std::size_t kept = 100;
    auto most_first = [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    // With 150 genres, only the 100 most listed are kept, and a tie at the cutoff keeps the
    // alphabetically earlier genre. The survivors are then ordered by text alone.
    if (ranked.size() > kept) {
        std::partial_sort(ranked.begin(), ranked.begin() + kept, ranked.end(), most_first);
        ranked.resize(kept);
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Rows rows;
    rows.reserve(ranked.size());
    for (const auto& [genre, count] : ranked) rows.push_back(genre_item(genre));
    return rows;
}

// ---------------------------------------------------------------- station lists

namespace {

// The tags join all of the entry's genres, not just the three shown in `info`.
SortableStation sortable(const CatalogEntry& e) {
    SortableStation s;
    s.name = e.station.name;
    s.codec = e.codec;
    for (std::size_t i = 0; i < e.genres.size(); ++i) {
        if (i) s.tags += ", ";
        s.tags += e.genres[i];
    }
    s.url = e.station.url;
    s.bitrate = e.bitrate;
    s.station = e.station;
    return s;
}

}  // namespace

std::vector<SortableStation> sorted_items(std::span<const CatalogEntry* const> chosen) {
    return sources::by_name(chosen, sortable);
}

std::vector<Station> search_entries(std::span<const CatalogEntry> entries, std::string_view name,
                                    StationOrder order, bool reverse) {
    // A query of "  Jazz " becomes "jazz" and matches "Smooth JAZZ Radio", since each name is
    // lower-cased too.
    const std::string query = text::lower(unicode::trim(name));
    if (query.empty()) return {};
    std::vector<const CatalogEntry*> chosen;
    for (const CatalogEntry& e : entries)
        if (text::lower(e.station.name).find(query) != std::string::npos) chosen.push_back(&e);
    std::vector<SortableStation> sorted = sorted_items(chosen);
    // The list is cut after the chosen order is applied, so the first page by that order is kept,
    // not the first by name.
    sources::sort_stations(sorted, order, reverse);
    if (sorted.size() > sources::page_size) sorted.resize(sources::page_size);
    return sources::unwrap_sortable(std::move(sorted));
}

// A blank name returns before the catalogue is loaded, so nothing is downloaded.
rt::Async<Result<std::vector<Station>>> search(SourcesHandle sources, sources::SearchQuery query) {
    if (unicode::trim(query.name).empty()) co_return std::vector<Station>{};
    Result<Catalog> catalog = co_await load_catalog(std::move(sources));
    if (!catalog) co_return fail(std::move(catalog.error()));
    // The catalogue pointer moves into the pool task, keeping the vector alive while it runs.
    auto find = [list = std::move(*catalog), query = std::move(query)] {
        return search_entries(*list, query.name, query.order, query.reverse);
    };
    co_return co_await rt::blocking(std::move(find));
}

namespace {

// One page of the stations of a country or a genre.
Rows station_page(const Catalog& catalog, std::string_view path, std::uint64_t offset, StationOrder order,
                  bool reverse) {
    // Any path without the country prefix is read as a genre path; `browse` passes only one of the
    // two.
    const bool by_country = path.starts_with(country_prefix);
    const std::string wanted =
        sources::decode_segment(path.substr(by_country ? country_prefix.size() : genre_prefix.size()));
    std::vector<SortableStation> kept;
    for (const CatalogEntry& e : *catalog) {
        // Countries match by exact text and genres by the lower-cased texts stored in each entry.
        const bool match = by_country ? e.country == wanted
                                      : std::find(e.genres.begin(), e.genres.end(), wanted) != e.genres.end();
        if (match) kept.push_back(sortable(e));
    }
    return sources::whole_list_page(path, offset, std::move(kept), order, reverse, true);
}

}  // namespace

// "iprd" is answered without the catalogue. For other nodes the page suffix is split off before
// the path is checked.
rt::Async<Result<Rows>> browse(SourcesHandle sources, std::string node, StationOrder order, bool reverse) {
    if (node == "iprd") {
        Rows rows;
        rows.push_back(BrowseItem::folder(countries_node, "By Country"));
        rows.push_back(BrowseItem::folder(genres_node, "By Genre"));
        co_return rows;
    }
    const auto [path, offset] = sources::split_page(node);
    const bool lists = path.starts_with(country_prefix) || path.starts_with(genre_prefix);
    // An unknown node such as "iprd/foo" gives no rows and downloads nothing.
    if (path != countries_node && path != genres_node && !lists) co_return Rows{};
    Result<Catalog> catalog = co_await load_catalog(sources);
    if (!catalog) co_return fail(std::move(catalog.error()));
    // The folder lists are built on the worker; only station pages go to the pool.
    if (path == countries_node) co_return country_items(**catalog);
    if (path == genres_node) co_return genre_items(**catalog);
    // Sorting a long list is work for the pool, not for a worker.
    auto page = [list = *catalog, path = std::string(path), offset, order, reverse] {
        return station_page(list, path, offset, order, reverse);
    };
    co_return co_await rt::blocking(std::move(page));
}

}  // namespace sm::iprd
