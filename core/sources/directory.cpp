// The maker's directory and the recommended streams: the repository's contents listing read,
// a playlist file's group levels turned into folders, and its entries into stations.

#include "core/sources/directory.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

#include "core/base/icu.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/net/playlist.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"

namespace sm {

namespace directory {
namespace {

// A listing's entry as it arrives: both keys must be there, as strings.
struct WireEntry {
    // Both keys are optional here so that after_read can tell a missing key from an empty one.
    std::optional<std::string> name;
    std::optional<std::string> type;
};

}  // namespace
}  // namespace directory

// after_read refuses an element that lacks either key, so `list` can take both values without
// checking them again.
template <>
struct json::Record<directory::WireEntry> {
    static constexpr auto fields = std::make_tuple(field("name", &directory::WireEntry::name),
                                                   field("type", &directory::WireEntry::type));
    static constexpr auto duplicates = Duplicates::any;
    static ReadStatus after_read(directory::WireEntry& e) {
        if (!e.name || !e.type) return read_error("name and type are required");
        return {};
    }
};

namespace directory {

namespace {

// The match is case-sensitive: a file named "x.M3U" is not listed.
constexpr std::string_view playlist_ending = ".m3u";

// The group-title's parts: split at " / ", each trimmed, empty ones dropped.
std::vector<std::string_view> group_parts(const std::optional<std::string>& group) {
    std::vector<std::string_view> parts;
    if (!group) return parts;
    std::string_view rest = *group;
    for (;;) {
        // The parts are split on " / " alone, so "Rock /  / Indie" gives "Rock" and "Indie", while
        // "Rock/Indie" stays one part. The views point into `group` and live only as long as it
        // does.
        const std::size_t cut = rest.find(" / ");
        const std::string_view part = unicode::trim(rest.substr(0, cut));
        if (!part.empty()) parts.push_back(part);
        if (cut == std::string_view::npos) break;
        // Skips the three bytes of the " / " separator.
        rest.remove_prefix(cut + 3);
    }
    return parts;
}

// With base "B" and root "/playlists" this gives "B/contents/playlists".
std::string contents_address(const DirectoryRepo& repo) { return repo.base + "/contents" + repo.root; }

}  // namespace

// Each id is just the prefix and one encoded name, not a path built up from the names before it,
// so the rows are siblings.
Rows encode_path(const DirectoryRepo& repo, const std::vector<std::string>& names) {
    Rows rows;
    rows.reserve(names.size());
    for (const std::string& name : names) {
        std::string id = repo.prefix;
        id += '/';
        id += encode_component(name);
        rows.push_back(BrowseItem::folder_with_id(std::move(id), display_name(name)));
    }
    return rows;
}

// A name keeps its own spelling when it has a space or any upper-case letter. ASCII letters are
// tested directly and other code points through ICU's Uppercase property. Ill-formed bytes leave c
// negative and count as neither, so "jazz-and-blues" becomes "Jazz And Blues" while "Jazz-blues"
// is kept unchanged.
std::string display_name(std::string_view name) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto n = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        const bool upper = c < 0x80 ? c >= 'A' && c <= 'Z' : icu::has_binary_property(c, UCHAR_UPPERCASE);
        if (c == ' ' || (c >= 0 && upper)) return std::string(name);
    }
    std::string out;
    out.reserve(name.size() + 4);
    std::size_t start = 0;
    // The `<=` lets the last piece after the final "-" be read. Empty pieces from a leading,
    // trailing or doubled "-" are skipped, so "a--b-" gives "A B".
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

// A file named just ".m3u" passes the length test and yields an empty name. The stable sort keeps
// listing order among names that name_less_ci ranks equal.
Rows root_items(const DirectoryRepo& repo, std::span<const Entry> entries) {
    std::vector<std::string> names;
    for (const Entry& e : entries)
        if (e.type == "file" && e.name.size() >= playlist_ending.size() && e.name.ends_with(playlist_ending))
            names.push_back(e.name.substr(0, e.name.size() - playlist_ending.size()));
    std::stable_sort(names.begin(), names.end(), text::name_less_ci);
    return encode_path(repo, names);
}

// `level` is this level's own node id, and each folder's id extends it by one encoded group part.
Rows file_items(const DirectoryRepo& repo, std::string_view file, std::string_view text,
                std::span<const std::string> groups) {
    const ParsedPlaylist parsed = playlist::parse_m3u(text);
    std::string level = repo.prefix + "/" + encode_component(file);
    for (const std::string& g : groups) level += "/" + encode_component(g);
    const std::size_t n = groups.size();
    Rows rows;
    std::unordered_set<std::string_view> folders;
    // `i` counts every parsed entry, including those skipped at this level, so a station's index
    // is its position in the whole file whatever level it is shown at.
    for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
        const PlaylistEntry& entry = parsed.entries[i];
        const std::vector<std::string_view> parts = group_parts(entry.group);
        // Only entries whose group path begins with `groups` belong here. One with exactly that
        // path is a station at this level, and one with a longer path gives a subfolder.
        if (parts.size() < n || !std::equal(groups.begin(), groups.end(), parts.begin())) continue;
        if (parts.size() > n) {
            const std::string_view sub = parts[n];
            // `folders` holds views into the parsed entries, which outlive the loop. Only the
            // first entry with a given next part makes its folder, so folders appear in the order
            // they are first met.
            if (folders.insert(sub).second)
                rows.push_back(BrowseItem::folder(level + "/" + encode_component(sub), sub));
            continue;
        }
        // Trailing commas are cut from the address, and an entry without a title is named by that
        // shortened address.
        std::string_view address = entry.url;
        while (address.ends_with(',')) address.remove_suffix(1);
        Station s;
        s.id = repo.prefix;
        s.id += ':';
        s.id += file;
        s.id += ':';
        s.id += std::to_string(i);
        s.name = entry.title ? *entry.title : std::string(address);
        s.url = address;
        s.source = repo.source;
        // The info is the entry's whole group text as it stands, not the trimmed parts.
        s.info = entry.group;
        rows.push_back(BrowseItem::station(std::move(s)));
    }
    return rows;
}

// The root node lists the repository's contents. Any other node is split at "/" and each piece
// decoded. Piece 0 is taken as the prefix without being compared to it, piece 1 is the file, and
// the rest are group parts.
rt::Async<Result<Rows>> list(std::string node, DirectoryRepo repo, net::ClientHandle client) {
    if (node == repo.prefix) {
        auto listing = co_await net::get_json<std::vector<WireEntry>>(client, contents_address(repo));
        if (!listing) co_return fail(std::move(listing.error()));
        std::vector<Entry> entries;
        entries.reserve(listing->size());
        for (WireEntry& e : *listing) entries.push_back(Entry{std::move(*e.name), std::move(*e.type)});
        co_return root_items(repo, entries);
    }
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t slash = node.find('/', start);
        // When no "/" is left, the length becomes huge and substr stops at the end of the node.
        pieces.push_back(sources::decode_segment(std::string_view(node).substr(start, slash - start)));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // A node with no "/" and different from the prefix has a single piece and lists nothing.
    if (pieces.size() < 2) co_return Rows{};
    const std::string& file = pieces[1];
    net::Request request;
    // The Accept header asks the code host's contents interface for the file's raw bytes instead
    // of its JSON description.
    request.url = contents_address(repo) + "/" + encode_component(file + std::string(playlist_ending));
    request.headers = {{"User-Agent", net::user_agent_for(request.url)},
                       {"Accept", "application/vnd.github.raw+json"}};
    request.timeout = file_time_limit;
    auto answer = co_await net::open(client, std::move(request));
    if (!answer) co_return fail(net::request_error(answer.error()));
    // A status of 400 or above becomes an "HTTP <status>" network error, with no body read.
    if (answer->status() > 399) co_return fail(Error::network("HTTP " + std::to_string(answer->status())));
    auto body = co_await answer->read_all();
    if (!body) co_return fail(net::request_error(body.error()));
    // Converted lossily, so bytes that are not valid UTF-8 do not fail the listing.
    const std::string text = unicode::lossy(*body);
    // The group parts are the pieces after the prefix and the file name.
    co_return file_items(repo, file, text, std::span<const std::string>(pieces).subspan(2));
}

}  // namespace directory

}  // namespace sm
