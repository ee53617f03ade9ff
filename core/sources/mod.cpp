/*
 * Holds the shared machinery of the directory sources: browse rows and their ids, the Sources
 * context with its switched-off set, node-id and URL helpers, station sorting, Unicode folding for
 * query matching, browse dispatch, subtree collection, searching every directory, and song
 * history. A browse goes through browse_in, which checks the switched-off set for both the source
 * key and the whole node, runs the matching branch from the registry, and filters the folders of
 * "net" afterwards. collect_node drives the same listing depth-first, with one Walk shared by
 * every level. Searches start one task per eligible slot on the current executor and then join
 * them in registry order against per-slot deadlines; Started cancels whatever is still running
 * when the coroutine ends.
 */
#include "core/sources/mod.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <unordered_set>

#include "core/base/task.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/net/url.hpp"
#include "core/sources/directory.hpp"
#include "core/sources/icecast.hpp"
#include "core/sources/iheart.hpp"
#include "core/sources/internet_radio.hpp"
#include "core/sources/iprd.hpp"
#include "core/sources/live365.hpp"
#include "core/sources/networks.hpp"
#include "core/sources/orb.hpp"
#include "core/sources/played.hpp"
#include "core/sources/radio_browser.hpp"
#include "core/sources/radionet.hpp"
#include "core/sources/shoutcast.hpp"
#include "core/sources/tunein.hpp"

namespace sm {

namespace {

// Indexed by a nibble (0 to 15), giving upper-case hex digits.
constexpr char hex_digits[] = "0123456789ABCDEF";

// ASCII only, so every byte of a multi-byte UTF-8 sequence counts as not alphanumeric and gets
// encoded.
bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Percent-encodes every byte for which `keep` is false.
template <class Keep>
std::string percent_encode(std::string_view text, Keep keep) {
    // Works on bytes, with no regard to characters. For example, encode_segment("a b/é") gives
    // "a%20b%2F%C3%A9", because é is the two UTF-8 bytes C3 A9.
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex_digits[c >> 4]);
            out.push_back(hex_digits[c & 0xF]);
        }
    }
    return out;
}

// RFC 3986's unreserved characters: what an entry name keeps in a node id.
bool is_unreserved(unsigned char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Appends the UTF-16 text as UTF-8.
void append_utf16(std::string& out, const UChar* s, std::int32_t n) {
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        // U16_NEXT advances i by one unit, or by two for a surrogate pair.
        U16_NEXT(s, i, n, c);
        unicode::append(out, static_cast<char32_t>(c));
    }
}

// The full lower- or upper-case mapping of one code point alone (root
// locale), appended as UTF-8.
void append_case_mapped(std::string& out, UChar32 c, bool upper) {
    UChar src[2];
    std::int32_t n = 0;
    // Two UTF-16 units hold any code point. U16_APPEND_UNSAFE does not check c, so callers pass
    // code points they have already decoded.
    U16_APPEND_UNSAFE(src, n, c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t len =
        upper ? u_strToUpper(dst, 8, src, n, "", &status) : u_strToLower(dst, 8, src, n, "", &status);
    // On any ICU failure, a result longer than 8 units included, the code point is appended
    // unmapped.
    if (U_FAILURE(status)) {
        unicode::append(out, static_cast<char32_t>(c));
        return;
    }
    append_utf16(out, dst, len);
}

}  // namespace

// ---------------------------------------------------------------- rows

BrowseItem BrowseItem::folder(std::string_view id, std::string_view name) {
    return BrowseItem{Folder{std::string(id), std::string(name)}};
}

BrowseItem BrowseItem::folder_with_id(std::string id, std::string_view name) {
    return BrowseItem{Folder{std::move(id), std::string(name)}};
}

BrowseItem BrowseItem::folder_from_pair(const std::pair<std::string_view, std::string_view>& pair) {
    return folder(pair.first, pair.second);
}

BrowseItem BrowseItem::station(Station s) { return BrowseItem{std::move(s)}; }

BrowseItem BrowseItem::more(std::string id) { return BrowseItem{More{std::move(id)}}; }

// The reserved 21 bytes cover '@' plus the 20 digits of the largest 64-bit number. more_at("rb/x",
// 100) gives "rb/x@100", which split_page turns back into ("rb/x", 100).
BrowseItem BrowseItem::more_at(std::string_view node, std::uint64_t page) {
    std::string id;
    id.reserve(node.size() + 21);
    id += node;
    id += '@';
    id += std::to_string(page);
    return more(std::move(id));
}

// ---------------------------------------------------------------- code-host directories

namespace {

// Strips every trailing slash, so "a//" becomes "a".
std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

// The two factories differ only in the kind tag and the two texts they set; both strip the
// address's trailing slashes.
DirectoryRepo DirectoryRepo::maker(std::string address) {
    return {without_trailing_slashes(std::move(address)), SourceKind::Tag::Directory, "smdir", ""};
}

DirectoryRepo DirectoryRepo::recommended(std::string address) {
    return {without_trailing_slashes(std::move(address)), SourceKind::Tag::Recommended, "recommended",
            "/playlists"};
}

// ---------------------------------------------------------------- the sources context

Sources::Sources(net::ClientHandle http, SourceEndpoints e)
    : rb_base(std::move(e.radio_browser_base)),
      tunein_base(std::move(e.tunein_base)),
      iheart_base(std::move(e.iheart_base)),
      icecast_list(std::move(e.icecast_base)),
      shoutcast_base(std::move(e.shoutcast_base)),
      internet_radio_base(std::move(e.internet_radio_base)),
      iprd_catalog(std::move(e.iprd_base)),
      radionet_base(std::move(e.radionet_base)),
      live365_base(std::move(e.live365_base)),
      orb_base(std::move(e.orb_base)),
      now_playing{std::move(e.triton_base), std::move(e.live365_api_base), std::move(e.laut_base),
                  std::move(e.bbc_base),    std::move(e.kexp_base),        std::move(e.radio_paradise_base)},
      maker_directory(DirectoryRepo::maker(std::move(e.directory_base))),
      recommended_directory(DirectoryRepo::recommended(std::move(e.recommended_base))),
      somafm_base(std::move(e.somafm_base)),
      client(std::move(http)) {}

std::shared_ptr<Sources> Sources::create(net::ClientHandle http, SourceEndpoints endpoints) {
    return std::make_shared<Sources>(std::move(http), std::move(endpoints));
}

// Readers share the lock. While disabled_failed_ is set, every id reads as switched off whatever
// the set holds. Otherwise an id is on unless the set holds it exactly: there is no prefix test,
// which is why browse_in checks the source key and the whole node separately.
bool Sources::is_enabled(std::string_view id) const {
    std::shared_lock guard(disabled_mutex_);
    if (disabled_failed_) return false;
    return !disabled_.contains(id);
}

void Sources::set_disabled(std::set<std::string> ids) {
    // The new set is made before the lock and the old one dropped after it.
    IdSet fresh;
    fresh.merge(ids);
    write_disabled([&](IdSet& set) { set.swap(fresh); });
}

namespace sources {

// ---------------------------------------------------------------- node ids and requests

std::string_view source_key(std::string_view node_id) {
    // The text up to the first '/' or '@', or the whole id if it has neither:
    // "live365/genre/x@100" gives "live365", "rb@200" gives "rb", and "dir" gives "dir".
    return node_id.substr(0, std::min(node_id.find_first_of("/@"), node_id.size()));
}

// Only ASCII digits are accepted, after at most one leading '+'. Empty text, a lone "+", "++1", a
// '-' or a space give nothing, and so does a value above 2^64−1, which from_chars reports as out
// of range. "+42" gives 42.
std::optional<std::uint64_t> read_decimal(std::string_view number) {
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Always yields at least one piece, and empty pieces are kept: "a//b/" gives "a", "", "b", "", and
// "" gives a single empty piece.
std::vector<std::string_view> split_path(std::string_view node) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = node.find('/', start);
        out.push_back(node.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

// Splits at the last '@'. A suffix that is not a decimal still cuts the node but gives offset 0,
// so "rb/x@abc" gives ("rb/x", 0) and "a@b@300" gives ("a@b", 300).
std::pair<std::string_view, std::uint64_t> split_page(std::string_view node_id) {
    const std::size_t at = node_id.rfind('@');
    if (at == std::string_view::npos) return {node_id, 0};
    return {node_id.substr(0, at), read_decimal(node_id.substr(at + 1)).value_or(0)};
}

// Stricter than encode_component: '-', '.', '_' and '~' are encoded here as well.
std::string encode_segment(std::string_view text) { return percent_encode(text, is_ascii_alnum); }

// Bytes that percent-decode to invalid UTF-8 are passed through unicode::lossy instead of being
// returned as they stand.
std::string decode_segment(std::string_view text) {
    std::string bytes = url::percent_decode(text);
    if (unicode::is_valid_utf8(bytes)) return bytes;
    return unicode::lossy(bytes);
}

// Only the base loses its trailing slashes, and the path is appended as it is, so it must carry
// its own leading '/': "x/" joined with "/y" gives "x/y".
std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out;
    out.reserve(base.size() + path.size());
    out += base;
    out += path;
    return out;
}

Error bad_reply() { return Error::network("Bad reply"); }

// Keeps the non-empty parts in their given order.
std::vector<std::string_view> collect_nonempty(std::initializer_list<std::string_view> parts) {
    std::vector<std::string_view> out;
    for (std::string_view part : parts)
        if (!part.empty()) out.push_back(part);
    return out;
}

// Only the first code point is mapped, using the full upper-case mapping, and the rest is copied:
// "élan" gives "Élan". The 2 spare bytes allow for a mapping that grows.
std::string upper_first(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(text.size() + 2);
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
    // U8_NEXT gives a negative c when the leading bytes are not valid UTF-8. i still moves past
    // them, and they are copied unchanged.
    if (c >= 0)
        append_case_mapped(out, c, true);
    else
        out += text.substr(0, static_cast<std::size_t>(i));  // not UTF-8: left as it is
    out += text.substr(static_cast<std::size_t>(i));
    return out;
}

// ---------------------------------------------------------------- the directory roots

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr Pair browse_roots[] = {{"dir", "Directories"}, {"net", "Networks"}};

// Each key here is the source key that browse_in looks up in the registry and tests against the
// switched-off set.
constexpr Pair directory_roots[] = {
    {"rb", "Radio Browser"},
    {"tunein", "TuneIn"},
    {"iheart", "iHeartRadio"},
    {"icecast", "Icecast"},
    {"shoutcast", "SHOUTcast"},
    {"internet-radio", "Internet-Radio"},
    {"iprd", "IPRD"},
    {"radionet", "Radio.net"},
    {"live365", "Live365"},
    {"orb", "Online Radio Box"},
    {"smdir", "Sundermere Directory"},
    {"recommended", "Recommended Radio Streams"},
};

}  // namespace

// Kept in table order and not filtered by the switched-off set.
Rows root_folders() {
    Rows rows;
    for (const Pair& p : browse_roots) rows.push_back(BrowseItem::folder_from_pair(p));
    return rows;
}

Rows directory_folders() {
    Rows rows;
    rows.reserve(std::size(directory_roots));
    for (const Pair& p : directory_roots) rows.push_back(BrowseItem::folder_from_pair(p));
    // Sorted by display name without regard to case; the stable sort keeps names that compare
    // equal in table order. as_folder is never null here, because every row was built as a folder.
    std::stable_sort(rows.begin(), rows.end(), [](const BrowseItem& a, const BrowseItem& b) {
        return text::name_less_ci(a.as_folder()->name, b.as_folder()->name);
    });
    return rows;
}

// Compacts in place and keeps order. Rows that are not folders are always kept, and a folder is
// dropped when its exact id is switched off. For example, [A (off), station S, folder B] becomes
// [S, B].
Rows enabled_folders(Rows items, const Sources& sources) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BrowseItem::Folder* f = items[i].as_folder();
        if (f && !sources.is_enabled(f->id)) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
    return items;
}

// ---------------------------------------------------------------- station ordering

std::optional<SortKey> sort_key(const SortableStation& station, StationOrder order) {
    // Votes, Clicks and ClickTrend all sort by the one popularity number, and text keys are
    // lower-cased. Any order not listed, Random among them, gives no key, and sort_stations then
    // leaves the list as it is.
    switch (order) {
        case StationOrder::Name:
            return SortKey(text::lower(station.name));
        case StationOrder::Votes:
        case StationOrder::Clicks:
        case StationOrder::ClickTrend:
            return SortKey(station.popularity);
        case StationOrder::Bitrate:
            return SortKey(static_cast<std::uint64_t>(station.bitrate));
        case StationOrder::Codec:
            return SortKey(text::lower(station.codec));
        case StationOrder::Tags:
            return SortKey(text::lower(station.tags));
        case StationOrder::Url:
            return SortKey(text::lower(station.url));
        default:
            return std::nullopt;
    }
}

namespace {

// Moves the stations so that position i receives the one that stood at
// order[i], by swaps along each cycle: every record moves once.
void apply_order(std::span<SortableStation> stations, const std::vector<std::size_t>& order) {
    // order must be a permutation of the positions. For [a,b,c] and order [2,0,1], position 0
    // swaps with 2, giving [c,b,a], then 2 swaps with 1, giving [c,a,b]. The cycle ends on
    // reaching start again, and each position received the station from order[i].
    std::vector<bool> placed(order.size(), false);
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (placed[start]) continue;
        std::size_t at = start;
        for (;;) {
            placed[at] = true;
            const std::size_t from = order[at];
            if (from == start) break;
            std::swap(stations[at], stations[from]);
            at = from;
        }
    }
}

// The pairs are taken by value, and each compares by key and then by position.
template <class Key>
void sort_by_keys(std::span<SortableStation> stations, std::vector<std::pair<Key, std::size_t>> keyed) {
    // Positions make every pair distinct, so an unstable sort gives the stable order.
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (const auto& k : keyed) order.push_back(k.second);
    apply_order(stations, order);
}

std::uint64_t clock_seed() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock before the epoch gives a negative count, and then the seed 1 is used instead.
    if (ns < 0) return 1;
    return static_cast<std::uint64_t>(ns);
}

}  // namespace

// Random gives each position a key from a 64-bit linear congruential step that wraps on overflow,
// and sorts by those keys. The same seed always gives the same order, and reverse is ignored for
// Random. Any other order sorts stably by sort_key and then reverses if asked.
void sort_stations(std::span<SortableStation> stations, StationOrder order, bool reverse,
                   std::optional<std::uint64_t> seed) {
    if (order == StationOrder::Random) {
        // With fewer than two stations there is nothing to shuffle.
        if (stations.size() < 2) return;
        std::uint64_t state = seed ? *seed : clock_seed();
        std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
        keyed.reserve(stations.size());
        for (std::size_t i = 0; i < stations.size(); ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top 31 bits of the state are the key, and equal keys fall back to position.
            keyed.emplace_back(state >> 33, i);
        }
        sort_by_keys(stations, std::move(keyed));
        return;
    }
    if (stations.empty()) return;
    std::optional<SortKey> first = sort_key(stations[0], order);
    // An order with no key leaves the list untouched; it is not even reversed.
    if (!first) return;
    std::vector<std::pair<SortKey, std::size_t>> keyed;
    keyed.reserve(stations.size());
    bool all_equal = true;
    keyed.emplace_back(std::move(*first), 0);
    for (std::size_t i = 1; i < stations.size(); ++i) {
        // Dereferenced without a test, because sort_key's result depends only on the order, which
        // already gave a key for station 0.
        keyed.emplace_back(*sort_key(stations[i], order), i);
        if (keyed.back().first != keyed.front().first) all_equal = false;
    }
    // When every key is equal the list is neither sorted nor reversed. For example, with Votes,
    // reverse set and every popularity 0, the list keeps its order.
    if (all_equal) return;
    sort_by_keys(stations, std::move(keyed));
    // The reversal follows the stable sort, so stations with equal keys also end up in reverse
    // order of position.
    if (reverse) std::reverse(stations.begin(), stations.end());
}

std::vector<Station> unwrap_sortable(std::vector<SortableStation> stations) {
    std::vector<Station> out;
    out.reserve(stations.size());
    for (SortableStation& s : stations) out.push_back(std::move(s.station));
    return out;
}

// ---------------------------------------------------------------- query matching

namespace {

// Canonical decomposition of valid UTF-8, as UTF-16.
std::u16string nfd_utf16(std::string_view utf8) {
    // The cap keeps the int32 casts below in range, and text over it folds as empty. UTF-16 never
    // needs more units than the UTF-8 has bytes, so the buffer is sized to the byte count.
    // Malformed sequences become U+FFFD.
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX / 4)) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::u16string wide(utf8.size(), u'\0');
    std::int32_t wide_len = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<std::int32_t>(wide.size()),
                         &wide_len, utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    if (U_FAILURE(status)) return {};
    wide.resize(static_cast<std::size_t>(wide_len));
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    // Without the NFD instance the text is returned undecomposed.
    if (U_FAILURE(status)) return wide;
    // The first attempt allows 16 units of growth. On overflow ICU reports the length it needs,
    // and one retry is made at that size.
    std::u16string out(wide.size() + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const std::int32_t len = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(wide.data()), wide_len,
                                                  reinterpret_cast<UChar*>(out.data()),
                                                  static_cast<std::int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(len), u'\0');
            continue;
        }
        if (U_FAILURE(status)) return wide;
        out.resize(static_cast<std::size_t>(len));
        return out;
    }
    // Reached only if the retry overflows as well; the undecomposed text is then returned.
    return wide;
}

// Builds a FoldedText one decomposed code point at a time.
class Fold {
public:
    // Words are tracked as offsets into the folded text. For "Hello, WorldFM" the text is
    // "helloworldfm" and the word starts are 0, 5 and 10: 'W' follows separators and 'F' follows
    // the small 'd'. finish then adds the end, 12.
    explicit Fold(std::size_t reserve) { out_.text.reserve(reserve); }

    void add(UChar32 c) {
        // ASCII letters and digits are kept, with capitals lowered by arithmetic, and every other
        // ASCII character is a separator.
        if (c < 0x80) {
            const bool lower = c >= 'a' && c <= 'z';
            const bool upper = c >= 'A' && c <= 'Z';
            const bool digit = c >= '0' && c <= '9';
            if (!lower && !upper && !digit) return separator();
            letter(upper, lower);
            out_.text.push_back(static_cast<char>(upper ? c - 'A' + 'a' : c));
            return;
        }
        const auto category = static_cast<UCharCategory>(u_charType(c));
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
            category == U_COMBINING_SPACING_MARK)
            return;  // dropped, and not the previous character either
        // Letters, digits, letter numbers and other numbers count as word characters and are
        // lower-cased with the full mapping, which may add more than one code point. Everything
        // else separates words.
        const bool alnum = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER ||
                           category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
        if (!alnum) return separator();
        // A character with neither case property, such as a digit or a CJK ideograph, clears
        // prev_lower_, so a capital right after it does not start a word.
        letter(u_hasBinaryProperty(c, UCHAR_UPPERCASE), u_hasBinaryProperty(c, UCHAR_LOWERCASE));
        append_case_mapped(out_.text, c, false);
    }

    FoldedText finish() {
        // The end offset lets a match that ends at the end of the text count as ending on a
        // boundary.
        out_.starts.push_back(out_.text.size());
        return std::move(out_);
    }

private:
    void separator() {
        // A separator adds no text; it only makes the next letter start a word.
        has_prev_ = true;
        prev_alnum_ = false;
        prev_lower_ = false;
    }
    // A word starts after a separator, at the start, or at a capital after a small letter.
    void letter(bool upper, bool lower) {
        // Digits count as word characters, so "abc123" is one word. In "a1B", 'B' follows '1',
        // whose lower flag is false, so no new word starts.
        if (!has_prev_ || !prev_alnum_ || (prev_lower_ && upper)) out_.starts.push_back(out_.text.size());
        has_prev_ = true;
        prev_alnum_ = true;
        prev_lower_ = lower;
    }

    FoldedText out_;
    bool has_prev_ = false;
    bool prev_alnum_ = false;
    bool prev_lower_ = false;
};

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first occurrence of the needle from the left, occurrences taken
// without overlap, that `accept` takes; Knuth-Morris-Pratt, so the text is
// read once whatever it holds. `work` counts character comparisons.
template <class Accept>
bool find_accepted(std::string_view text, std::string_view needle, Accept accept, std::size_t& work) {
    // The needle must not be empty, because step reads needle[k]; matches_query skips empty
    // needles. Occurrences are tried without overlap: for the text "aaa" and the needle "aa", the
    // match at 0 is tried, and if it is refused the one at 1 is never tried, because j restarts at
    // 0 after the refusal.
    const std::size_t m = needle.size();
    // Steps on at character c from a matched length of k to the new one;
    // every comparison either ends the step or lowers k.
    auto step = [&](const std::vector<std::size_t>& border, char c, std::size_t k) {
        for (;;) {
            ++work;
            if (needle[k] == c) return k + 1;
            if (k == 0) return k;
            k = border[k - 1];
        }
    };
    // border[i] is the length of the longest proper prefix of needle[0..i] that is also its
    // suffix, built with the same step used for the scan.
    std::vector<std::size_t> border(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        k = step(border, needle[i], k);
        border[i] = k;
    }
    std::size_t j = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        j = step(border, text[i], j);
        if (j == m) {
            if (accept(i + 1 - m)) return true;
            j = 0;  // the next occurrence starts after this one
        }
    }
    return false;
}

}  // namespace

// All-ASCII input skips normalization. Other input is made valid UTF-8, decomposed to NFD so that
// accents become separate marks that Fold drops, and fed one code point at a time.
FoldedText fold_text(std::string_view input) {
    Fold fold(input.size());
    if (all_ascii(input)) {
        for (char c : input) fold.add(static_cast<unsigned char>(c));
        return fold.finish();
    }
    const std::u16string nfd =
        nfd_utf16(unicode::is_valid_utf8(input) ? std::string(input) : unicode::lossy(input));
    const auto* s = reinterpret_cast<const UChar*>(nfd.data());
    const auto n = static_cast<std::int32_t>(nfd.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(s, i, n, c);
        fold.add(c);
    }
    return fold.finish();
}

// The query is split at the white space unicode::white_space_at reports, and every word must be
// found. A query with no words matches any text. An ASCII needle must start or end on a word
// boundary, while any other needle may sit anywhere. For example, "Jazz FM Radio" folds to
// "jazzfmradio" with starts 0, 4, 6 and 11: "fm rad" matches, "azz" matches by its end at 4, and
// "zzf" does not.
bool matches_query(std::string_view text, std::string_view query, std::size_t* work) {
    std::vector<std::string_view> words;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < query.size();) {
        if (std::size_t ws = unicode::white_space_at(query, i)) {
            if (i > begin) words.push_back(query.substr(begin, i - begin));
            i += ws;
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin < query.size()) words.push_back(query.substr(begin));
    if (words.empty()) return true;

    const FoldedText folded = fold_text(text);
    // One slot past the end, because finish records the text length and accept tests p plus the
    // needle length, which can reach it.
    std::vector<bool> boundary(folded.text.size() + 1, false);
    for (std::size_t s : folded.starts) boundary[s] = true;
    // Comparisons add up across words and stop at the first word not found. They are written out
    // only when the caller passes a pointer.
    std::size_t steps = 0;
    bool all = true;
    for (std::string_view word : words) {
        const std::string needle = fold_text(word).text;
        if (needle.empty()) continue;  // punctuation only
        const bool anywhere = !all_ascii(needle);
        auto accept = [&](std::size_t p) { return anywhere || boundary[p] || boundary[p + needle.size()]; };
        if (!find_accepted(folded.text, needle, accept, steps)) {
            all = false;
            break;
        }
    }
    if (work) *work = steps;
    return all;
}

bool station_matches(const Station& station, std::string_view query) {
    // The name is followed by the genre and the call sign, each after a space when present, so a
    // query word can match any of the three.
    std::string text = station.name;
    for (const auto* part : {&station.details.genre, &station.details.call_sign}) {
        if (!*part) continue;
        text += ' ';
        text += **part;
    }
    return matches_query(text, query);
}

// ---------------------------------------------------------------- browsing

namespace {

// "dir": the directory roots that are switched on; a suffix is ignored.
rt::Async<BrowseResult> directory_roots_branch(BrowseCall call) {
    co_return enabled_folders(directory_folders(), *call.sources);
}

// "net": the networks, given the whole node id (they have no pages, so an id
// with a suffix lists nothing and cannot slip past the switched-off test);
// the dispatcher then drops the folders of switched-off networks.
rt::Async<BrowseResult> networks_branch(BrowseCall call) { co_return networks::browse(call.node); }

// The browse branches by source key. A directory client registers with one
// line here (and its header at the top of this file); a lambda without
// captures adapts the client's own arguments, which it takes by value:
//     {"iheart", [](BrowseCall c) { return iheart::browse(c.sources->iheart_base, c.sources->client, c.node);
//     }},
// A key without a line lists nothing. The dispatcher has checked the
// switched-off set before a branch runs; the "net" branch's folders are
// filtered by it afterwards.
constexpr Branch registry[] = {
    {"dir", &directory_roots_branch},
    {"rb",
     [](BrowseCall c) {
         return radio_browser::browse(std::move(c.sources), std::move(c.node), c.order, c.reverse);
     }},
    {"icecast",
     [](BrowseCall c) {
         return icecast::browse(std::move(c.sources), std::move(c.node), c.order, c.reverse);
     }},
    {"iprd",
     [](BrowseCall c) { return iprd::browse(std::move(c.sources), std::move(c.node), c.order, c.reverse); }},
    {"smdir",
     [](BrowseCall c) {
         // Both code-host directories are listed by the same function and differ only in the repo
         // passed.
         return directory::list(std::move(c.node), c.sources->maker_directory, c.sources->client);
     }},
    {"recommended",
     [](BrowseCall c) {
         return directory::list(std::move(c.node), c.sources->recommended_directory, c.sources->client);
     }},
    {"net", &networks_branch},
    {"shoutcast", &shoutcast::browse},
    {"orb", &orb::browse},
    {"live365", &live365::browse},
    {"internet-radio", &internet_radio::browse},
    {"tunein", [](BrowseCall c) { return tunein::browse(std::move(c.sources), std::move(c.node)); }},
    {"iheart",
     [](BrowseCall c) {
         return iheart::browse(c.sources->iheart_base, c.sources->client, std::move(c.node));
     }},
    {"radionet", [](BrowseCall c) { return radionet::browse(std::move(c.sources), std::move(c.node)); }},
};

}  // namespace

std::span<const Branch> branches() { return registry; }

// Dispatches through the built-in registry; browse_in accepts any registry.
rt::Async<BrowseResult> browse(SourcesHandle sources, std::string node, StationOrder order, bool reverse) {
    return browse_in(branches(), std::move(sources), std::move(node), order, reverse);
}

rt::Async<BrowseResult> browse_in(std::span<const Branch> registry_in, SourcesHandle sources,
                                  std::string node, StationOrder order, bool reverse) {
    // Copied into a string, because the node is moved into the call below and a view into it would
    // be left dangling.
    const std::string key(source_key(node));
    // Both checks run: with "net/x" switched off, browsing "net/x" lists nothing while "net" is
    // still listed, and its "net/x" folder is removed later.
    if (!sources->is_enabled(key) || !sources->is_enabled(node)) co_return Rows{};
    const auto branch =
        std::find_if(registry_in.begin(), registry_in.end(), [&](const Branch& b) { return b.key == key; });
    // An unknown key, or an entry without a function, lists nothing rather than failing.
    if (branch == registry_in.end() || !branch->browse) co_return Rows{};
    BrowseCall call;
    call.sources = sources;
    call.node = std::move(node);
    call.order = order;
    call.reverse = reverse;
    BrowseResult rows = co_await branch->browse(std::move(call));
    // Only a successful "net" listing is filtered; failures are passed on as they are.
    if (rows && key == "net") *rows = enabled_folders(std::move(*rows), *sources);
    co_return rows;
}

Rows whole_list_page(std::string_view node, std::uint64_t offset, std::vector<SortableStation> stations,
                     StationOrder order, bool reverse, bool name_first) {
    // Sorting by name first, stably, leaves stations with equal keys under the chosen order in
    // name order.
    if (name_first) sort_stations(stations, StationOrder::Name, false);
    sort_stations(stations, order, reverse);
    Rows rows;
    const std::uint64_t count = stations.size();
    // With 250 stations, an offset of 100 takes 100 and adds a More row to "node@200". An offset
    // of 200 takes the last 50 with no More row, and an offset of 300 gives no rows.
    if (offset >= count) return rows;
    // Written as a difference: offset + 100 would wrap for an offset near 2^64.
    const std::uint64_t left = count - offset;
    const std::uint64_t take = std::min(left, page_size);
    rows.reserve(static_cast<std::size_t>(take) + 1);
    // offset plus take cannot wrap, because take is at most count minus offset.
    for (std::uint64_t i = offset; i < offset + take; ++i)
        rows.push_back(BrowseItem::station(std::move(stations[static_cast<std::size_t>(i)].station)));
    if (left > page_size) rows.push_back(BrowseItem::more_at(node, offset + page_size));
    return rows;
}

// ---------------------------------------------------------------- collecting a subtree

rt::Async<Result<Collected>> collect_node(std::shared_ptr<Walk> walk, std::string node) {
    // Folders are walked depth-first as they are met, while More pages queue on pending and are
    // taken last in, first out. The Walk is shared by every level: remaining caps the stations
    // kept across the whole subtree, and visited holds every folder id entered. A failed listing
    // anywhere fails the whole collection.
    Collected out;
    // Duplicate station ids are dropped only across the pages of one folder; a station listed
    // under two folders appears in both.
    std::set<std::string, std::less<>> seen;  // station ids kept at this level
    // Pages listed or pending at this level: a More row back to one of them
    // would be fetched forever.
    std::set<std::string, std::less<>> pages{node};
    std::vector<std::string> pending{std::move(node)};
    while (!pending.empty()) {
        std::string id = std::move(pending.back());
        pending.pop_back();
        // Once the limit is reached, pages still pending are left unlisted.
        if (walk->remaining == 0) break;
        BrowseResult rows = co_await walk->list(std::move(id));
        if (!rows) co_return fail(rows.error());
        for (BrowseItem& row : *rows) {
            if (BrowseItem::Folder* f = row.as_folder()) {
                // The id is marked before recursing, so a folder that lists itself or an ancestor
                // is entered only once.
                if (walk->remaining == 0 || !walk->visited.insert(f->id).second) continue;
                Result<Collected> sub = co_await collect_node(walk, f->id);
                if (!sub) co_return fail(sub.error());
                out.folders.push_back(
                    Folder{std::move(f->name), std::move(sub->stations), std::move(sub->folders)});
            } else if (Station* s = row.as_station()) {
                if (walk->remaining == 0 || !seen.insert(s->id).second) continue;
                out.stations.push_back(std::move(*s));
                --walk->remaining;
            } else if (BrowseItem::More* m = row.as_more()) {
                if (pages.insert(m->id).second) pending.push_back(std::move(m->id));
            }
        }
    }
    co_return out;
}

// The root is marked as visited first, so a folder row pointing back to it is skipped. A limit of
// 0 ends at once with nothing collected.
rt::Async<Result<Collected>> collect_with(Lister list, std::string node, std::uint64_t limit) {
    auto walk = std::make_shared<Walk>();
    walk->list = std::move(list);
    walk->remaining = limit;
    walk->visited.insert(node);
    co_return co_await collect_node(std::move(walk), std::move(node));
}

rt::Async<Result<Collected>> collect_stations(SourcesHandle sources, std::string node, StationOrder order,
                                              bool reverse, std::uint64_t limit) {
    // order and reverse are captured so that every page in the subtree is sorted the same way.
    Lister list = [sources, order, reverse](std::string id) {
        return browse(sources, std::move(id), order, reverse);
    };
    return collect_with(std::move(list), std::move(node), limit);
}

// ---------------------------------------------------------------- searching every directory

namespace {

// The searches in the order their results are merged. A directory client
// registers by filling its slot (and its header at the top of this file); a
// lambda without captures adapts the client's own arguments, which it takes
// by value:
//     {"tunein", true,
//      [](SourcesHandle s, SearchQuery q) { return tunein::search(std::move(s), std::move(q)); }},
// An empty slot gives an empty list and asks nobody. Only Radio Browser
// searches by genre, country or language alone; every other directory
// needs a name.
constexpr SearchSlot search_registry[] = {
    {"rb", false,
     [](SourcesHandle s, SearchQuery q) {
         return radio_browser::search(s->rb_base, s->client, std::move(q));
     }},
    {"tunein", true,
     [](SourcesHandle s, SearchQuery q) { return tunein::search(std::move(s), std::move(q.name)); }},
    {"iheart", true,
     [](SourcesHandle s, SearchQuery q) { return iheart::search(s->iheart_base, s->client, std::move(q)); }},
    {"icecast", true,
     [](SourcesHandle s, SearchQuery q) { return icecast::search(std::move(s), std::move(q)); }},
    {"shoutcast", true,
     [](SourcesHandle s, SearchQuery q) {
         return shoutcast::search(s->shoutcast_base, s->client, std::move(q.name), q.order, q.reverse);
     }},
    {"internet-radio", true,
     [](SourcesHandle s, SearchQuery q) {
         return internet_radio::search(s->internet_radio_base, s->client, std::move(q.name));
     }},
    {"iprd", true, [](SourcesHandle s, SearchQuery q) { return iprd::search(std::move(s), std::move(q)); }},
    {"radionet", true,
     [](SourcesHandle s, SearchQuery q) {
         return radionet::search(s->radionet_base, s->client, std::move(q));
     }},
    {"live365", true,
     [](SourcesHandle s, SearchQuery q) {
         return live365::search(s->live365_base, s->client, std::move(q.name));
     }},
    {"orb", true,
     [](SourcesHandle s, SearchQuery q) { return orb::search(s->orb_base, s->client, std::move(q.name)); }},
};

// Tasks started beside the current one. Whatever still runs when the owner
// goes (its deadline passed, or the caller was dropped) is cancelled.
template <class T>
struct Started {
    std::vector<rt::JoinHandle<T>> tasks;
    // Handles start empty; a slot left unstarted stays invalid, and the join loops skip it.
    explicit Started(std::size_t n) : tasks(n) {}
    // Not copyable, so a single owner cancels each task once.
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() {
        for (auto& t : tasks) t.cancel();
    }
};

}  // namespace

std::span<const SearchSlot> search_slots() { return search_registry; }

rt::Async<SearchOutcome> search_every_source(SourcesHandle sources, SearchQuery query, SearchTimings timings) {
    return search_every_source_in(search_slots(), std::move(sources), std::move(query), timings);
}

rt::Async<SearchOutcome> search_every_source_in(std::span<const SearchSlot> registry, SourcesHandle sources,
                                                SearchQuery query, SearchTimings timings) {
    // A name that is only white space counts as no name, so only slots that do not need one run.
    const bool has_name = !unicode::trim(query.name).empty();
    const auto ex = co_await asio::this_coro::executor;
    Started<SearchResult> running(registry.size());
    std::vector<rt::Clock::time_point> deadlines(registry.size());
    // Every task is started before any is joined, so the searches run side by side. Each deadline
    // runs from its own start. A slot without a function, one that needs a name when there is
    // none, or one whose key is switched off starts nothing, is not counted as asked, and leaves
    // its list empty.
    for (std::size_t i = 0; i < registry.size(); ++i) {
        const SearchSlot& slot = registry[i];
        if (!slot.search || (slot.needs_name && !has_name) || !sources->is_enabled(slot.key)) continue;
        deadlines[i] = rt::Clock::now() + timings.deadline;
        running.tasks[i] = rt::spawn_on(ex, slot.search(sources, query));
    }
    SearchOutcome outcome;
    outcome.lists.resize(registry.size());
    for (std::size_t i = 0; i < registry.size(); ++i) {
        rt::JoinHandle<SearchResult>& task = running.tasks[i];
        if (!task.valid()) continue;
        ++outcome.asked;
        const auto now = rt::Clock::now();
        // Deadlines are absolute, so time spent waiting on earlier slots uses up later ones' time
        // rather than adding to it. With a 5 s deadline, if the first search takes 4 s, the second
        // has about 1 s left.
        const auto left = deadlines[i] > now ? deadlines[i] - now : rt::Clock::duration::zero();
        // Waiting for the task's end, not inside it: a search that ignores
        // cancellation still loses only its own results.
        auto done = co_await rt::with_timeout(left, task.join());
        // A search that timed out is cancelled here rather than left running until the owner goes.
        task.cancel();
        std::optional<std::string> failure;
        // There are three layers: no value means the wait timed out, an empty join means the task
        // threw, and a failed result carries the search's own error.
        if (!done)
            failure = std::string(search_timed_out);
        else if (!*done)
            failure = bad_reply().fmt();  // the search threw
        else if (!**done)
            failure = (**done).error().fmt();
        if (failure) {
            // Only the first failure, in registry order, is kept; later ones just skip their slot.
            if (!outcome.first_failure) outcome.first_failure = std::move(failure);
            continue;
        }
        ++outcome.answered;
        // Lists are indexed like the registry, so slot i's stations always sit at lists[i].
        outcome.lists[i] = std::move(***done);
    }
    co_return outcome;
}

rt::Async<SearchLists> search_all_sources(SourcesHandle sources, SearchQuery query, SearchTimings timings) {
    return search_all_in(search_slots(), std::move(sources), std::move(query), timings);
}

rt::Async<SearchLists> search_all_in(std::span<const SearchSlot> registry, SourcesHandle sources,
                                     SearchQuery query, SearchTimings timings) {
    SearchOutcome outcome = co_await search_every_source_in(registry, std::move(sources), std::move(query), timings);
    // The asked and answered counts and the first failure are dropped here.
    co_return std::move(outcome.lists);
}

std::vector<Station> merge_search_results(const Sources& sources, const SearchQuery& query, SearchLists lists,
                                          std::vector<Station> networks) {
    // Directory lists are taken in registry order, then network stations. The first station seen
    // with a given address wins, and every station, directory results included, must match the
    // query name.
    std::size_t total = networks.size();
    for (const auto& list : lists) total += list.size();
    std::vector<Station> out;
    // Room for every station up front: the set keeps views of kept addresses.
    out.reserve(total);
    std::unordered_set<std::string_view> taken;
    taken.reserve(total);
    auto offer = [&](Station& s) {
        // Matching is tested first, so a station that does not match does not claim its address.
        if (!station_matches(s, query.name) || taken.contains(s.url)) return;
        out.push_back(std::move(s));
        taken.insert(out.back().url);
    };
    for (auto& list : lists)
        for (Station& s : list) offer(s);
    for (Station& s : networks) {
        // "net:" network ":" station: the station goes with its network.
        if (const std::size_t colon = s.id.find(':'); colon != std::string::npos) {
            const std::size_t end = s.id.find(':', colon + 1);
            std::string id = "net/";
            id += std::string_view(s.id).substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
            if (!sources.is_enabled(id)) continue;
        }
        offer(s);
    }
    return out;
}

rt::Async<SearchFacets> search_facets(SourcesHandle sources) {
    // With Radio Browser switched off, all three lists come back empty as successes and nothing is
    // fetched. Otherwise the three fetches run side by side, and each list succeeds or fails on
    // its own.
    SearchFacets facets{std::vector<std::string>{}, std::vector<std::string>{}, std::vector<std::string>{}};
    if (!sources->is_enabled("rb")) co_return facets;
    const auto ex = co_await asio::this_coro::executor;
    Result<std::vector<std::string>>* results[] = {&facets.tags, &facets.countries, &facets.languages};
    const char* kinds[] = {"tags", "countries", "languages"};
    Started<Result<std::vector<std::string>>> running(3);
    for (std::size_t i = 0; i < 3; ++i)
        running.tasks[i] =
            rt::spawn_on(ex, radio_browser::top_list(sources->rb_base, sources->client, kinds[i]));
    for (std::size_t i = 0; i < 3; ++i) {
        auto done = co_await running.tasks[i].join();
        // A fetch ends without a value only when it threw.
        *results[i] = done ? std::move(*done) : Result<std::vector<std::string>>(fail(bad_reply()));
    }
    co_return facets;
}

// ---------------------------------------------------------------- song history

std::vector<PlayedSong> played_lines(std::vector<SomaSong> songs) {
    // Each song's date text goes through read_decimal, so a date that is not decimal reaches
    // song_at_seconds as nothing. Songs it turns down are left out, and the order is kept.
    std::vector<PlayedSong> out;
    for (const SomaSong& s : songs)
        if (auto song = played::song_at_seconds(s.artist, s.title, read_decimal(s.date)))
            out.push_back(std::move(*song));
    return out;
}

rt::Async<std::optional<std::vector<PlayedSong>>> soma_history(SourcesHandle sources, std::string channel) {
    // The path is "/songs/" + channel + ".json". Any failure of the fetch or the decode gives
    // nothing, which is distinct from an empty history.
    auto answer = co_await net::get_json<SomaSongs>(
        sources->client, join_url(sources->somafm_base, "/songs/" + channel + ".json"));
    if (!answer) co_return std::nullopt;
    co_return played_lines(std::move(answer->songs));
}

std::optional<std::vector<PlayedSong>> merge_history(std::optional<std::vector<PlayedSong>> service,
                                                     std::optional<std::vector<PlayedSong>> orb) {
    // A missing or empty service list yields the Online Radio Box list as it is. Otherwise Online
    // Radio Box songs timed strictly before the service's last song are appended in their own
    // order, and those without a time are dropped. For example, with the last service song at
    // 10:00 and Online Radio Box songs at 10:05, 9:50 and 9:40, the two earlier ones are appended.
    // If the last service song has no time, the Online Radio Box list is not used.
    if (!service || service->empty()) return orb;
    if (const std::optional<played::Time> last = service->back().played_at; last && orb) {
        for (PlayedSong& song : *orb)
            if (song.played_at && *song.played_at < *last) service->push_back(std::move(song));
    }
    return service;
}

rt::Async<std::optional<std::vector<PlayedSong>>> song_history(SourcesHandle sources, Station station,
                                                               HistoryTimings timings) {
    // The Online Radio Box road runs as a task of its own beside the service
    // road, so that its deadline is kept whatever the service road does.
    const auto deadline = rt::Clock::now() + timings.orb_deadline;
    // The Online Radio Box task starts before the service history is awaited, so the two overlap.
    // Started cancels it if it is still running when this coroutine ends.
    const auto ex = co_await asio::this_coro::executor;
    Started<std::optional<std::vector<PlayedSong>>> orb_road(1);
    if (sources->is_enabled("orb"))
        orb_road.tasks[0] = rt::spawn_on(ex, orb::played(sources->orb_base, sources->client, station));
    std::optional<std::vector<PlayedSong>> service = co_await played::station_history(sources, station);
    std::optional<std::vector<PlayedSong>> orb;
    if (orb_road.tasks[0].valid()) {
        const auto now = rt::Clock::now();
        const auto left = deadline > now ? deadline - now : rt::Clock::duration::zero();
        // A timeout or a thrown fetch both leave orb empty, and the service history is still
        // returned.
        auto done = co_await rt::with_timeout(left, orb_road.tasks[0].join());
        if (done && *done) orb = std::move(**done);
    }
    co_return merge_history(std::move(service), std::move(orb));
}

}  // namespace sources

// ---------------------------------------------------------------- code-host directory rows

namespace directory {

// Keeps RFC 3986's unreserved characters, so "Jazz & Blues" becomes "Jazz%20%26%20Blues".
std::string encode_component(std::string_view text) { return percent_encode(text, is_unreserved); }

Rows encode_path(const DirectoryRepo& repo, const std::vector<std::string>& names) {
    Rows rows;
    rows.reserve(names.size());
    for (const std::string& name : names) {
        // The id is the repo's prefix, a '/', and the encoded name. The folder shows display_name
        // of the raw name.
        std::string id = repo.prefix;
        id += '/';
        id += encode_component(name);
        rows.push_back(BrowseItem::folder_with_id(std::move(id), display_name(name)));
    }
    return rows;
}

std::string display_name(std::string_view name) {
    // A name holding a space or any upper-case letter is shown as it stands. Otherwise it is split
    // at '-', empty pieces are dropped, and each piece's first code point is upper-cased, so
    // "smooth-jazz--fm" shows as "Smooth Jazz Fm". A malformed sequence (c < 0) is not tested for
    // case.
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto n = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c == ' ' || (c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE))) return std::string(name);
    }
    std::string out;
    out.reserve(name.size() + 4);
    std::size_t start = 0;
    // The loop runs while start ≤ size, so the piece after the last '-' is read, even an empty
    // one. start then steps past the end and the loop stops.
    while (start <= name.size()) {
        std::size_t end = name.find('-', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view piece = name.substr(start, end - start);
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += sources::upper_first(piece);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace directory

}  // namespace sm
