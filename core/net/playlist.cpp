// M3U and PLS: sniffing which one a text is, reading its entries (names, groups, skipped
// lines), and writing stations with their folders back out as M3U.

#include "core/net/playlist.hpp"

#include <charconv>
#include <map>

#include "core/base/lib.hpp"
#include "core/model/library.hpp"
#include "core/base/unicode.hpp"

namespace sm::playlist {

namespace {

// The common line treatment: leading byte-order marks dropped, split at LF
// (a CR before it belongs to the break), each line trimmed, empty ones skipped.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    text = unicode::strip_leading_bom(text);
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A final line without LF is still passed on; after it the text is empty and the loop
        // ends.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = unicode::trim(line);
        if (!line.empty()) f(line);
    }
}

// Empty input gives nothing rather than an empty string.
std::optional<std::string> non_empty(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// The number after "file" or "title": an optional "+", then digits, fitting 32 bits.
std::optional<std::uint32_t> pls_index(std::string_view s) {
    // The `+` is stripped here because from_chars does not accept one.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // The digit check rejects signs and any other characters; from_chars then rejects values above
    // 32 bits, so `file4294967296` gives nothing.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

// Checks the scheme only, in any letter case; the rest of the text is not validated.
bool is_web_url(std::string_view text) {
    return unicode::starts_with_ascii_nocase(text, "http://") || unicode::starts_with_ascii_nocase(text, "https://");
}

// The first `[playlist]` or `#EXT-X-` line decides PLS or HLS, and later lines are ignored;
// otherwise any `#EXTM3U` or web-address line makes it M3U, so `#EXTM3U` followed by
// `#EXT-X-VERSION:3` sniffs as HLS.
std::optional<PlaylistKind> sniff(std::string_view text) {
    std::optional<PlaylistKind> decided;
    bool m3u = false;
    for_each_line(text, [&](std::string_view line) {
        if (decided) return;
        if (unicode::ascii_lower(line) == "[playlist]")
            decided = PlaylistKind::Pls;
        else if (line.starts_with("#EXT-X-"))
            decided = PlaylistKind::Hls;
        else if (line.starts_with("#EXTM3U") || is_web_url(line))
            m3u = true;
    });
    if (decided) return decided;
    if (m3u) return PlaylistKind::M3u;
    return std::nullopt;
}

// attr includes the opening `="`, and the value runs from just after its first occurrence to the
// next quote, trimmed; an empty value gives nothing. In `-1 tvg-name="Jazz" group-title="Rock"`,
// the tvg-name value is `Jazz`.
std::optional<std::string> attribute(std::string_view part, std::string_view attr) {
    std::size_t at = part.find(attr);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = part.substr(at + attr.size());
    std::size_t quote = rest.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    return non_empty(unicode::trim(rest.substr(0, quote)));
}

// #EXTINF and #EXTGRP lines are held until the next line that is not a comment, and that line
// takes them whether or not it is accepted.
ParsedPlaylist parse_m3u(std::string_view text) {
    struct Info {
        std::optional<std::string> title;
        std::optional<std::string> group;
    };
    ParsedPlaylist out;
    std::optional<Info> pending_info;
    std::optional<std::string> pending_group;

    for_each_line(text, [&](std::string_view line) {
        if (line.size() >= 8 && line.starts_with("#EXTINF:")) {
            std::string_view rest = line.substr(8);
            std::size_t comma = std::string_view::npos;
            bool quoted = false;
            // The first comma outside double quotes ends the attributes: in `-1 group-title="Rock,
            // Pop",Station` the title is `Station` and the group is `Rock, Pop`.
            for (std::size_t i = 0; i < rest.size(); ++i) {
                if (rest[i] == '"') quoted = !quoted;
                else if (rest[i] == ',' && !quoted) {
                    comma = i;
                    break;
                }
            }
            std::string_view part = rest.substr(0, comma);
            Info info;
            if (comma != std::string_view::npos) info.title = non_empty(unicode::trim(rest.substr(comma + 1)));
            // With no title after the comma, the tvg-name value is used instead.
            if (!info.title) info.title = attribute(part, "tvg-name=\"");
            info.group = attribute(part, "group-title=\"");
            pending_info = std::move(info);
            return;
        }
        if (line.size() >= 8 && line.starts_with("#EXTGRP:")) {
            pending_group = non_empty(unicode::trim(line.substr(8)));
            return;
        }
        // Other comment lines leave the pending info and group in place.
        if (line.starts_with('#')) return;

        std::optional<Info> info = std::exchange(pending_info, std::nullopt);
        std::optional<std::string> group = std::exchange(pending_group, std::nullopt);
        // The pending info and group are already cleared when a non-web line is counted as
        // skipped, so they never reach a later address.
        if (!is_web_url(line)) {
            ++out.skipped;
            return;
        }
        PlaylistEntry entry;
        std::string_view url = line.substr(0, line.find('|'));
        entry.url = std::string(unicode::trim(url));
        if (info) {
            entry.title = std::move(info->title);
            // A group-title from #EXTINF wins over a pending #EXTGRP.
            entry.group = info->group ? std::move(info->group) : std::move(group);
        } else {
            entry.group = std::move(group);
        }
        out.entries.push_back(std::move(entry));
    });
    return out;
}

std::vector<PlaylistEntry> parse_pls(std::string_view text) {
    // The maps are keyed by index, so entries come out in ascending number whatever the order in
    // the file, and a repeated key keeps its last value.
    std::map<std::uint32_t, std::string> files, titles;
    for_each_line(text, [&](std::string_view line) {
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        // Keys are trimmed and lowercased, so `File1` and ` FILE1 ` are both file 1; a key like
        // `filename` fails pls_index and is ignored.
        std::string key = unicode::ascii_lower(unicode::trim(line.substr(0, eq)));
        std::string_view value = unicode::trim(line.substr(eq + 1));
        std::string_view k = key;
        if (k.starts_with("file")) {
            if (auto n = pls_index(k.substr(4))) files[*n] = std::string(value);
        } else if (k.starts_with("title")) {
            if (auto n = pls_index(k.substr(5))) titles[*n] = std::string(value);
        }
    });
    std::vector<PlaylistEntry> out;
    // Empty file values are dropped here, and a title without a matching file is ignored.
    for (auto& [n, url] : files) {
        if (url.empty()) continue;
        PlaylistEntry entry;
        entry.url = std::move(url);
        if (auto t = titles.find(n); t != titles.end()) entry.title = non_empty(t->second);
        out.push_back(std::move(entry));
    }
    return out;
}

ParsedPlaylist parse_pls_web(std::string_view text) {
    ParsedPlaylist out;
    // Entries that parse_pls already dropped for an empty address are not counted as skipped.
    for (auto& entry : parse_pls(text)) {
        if (is_web_url(entry.url))
            out.entries.push_back(std::move(entry));
        else
            ++out.skipped;
    }
    return out;
}

void write_entry(std::string& out, const Station& station, const std::optional<std::string>& group) {
    // Replaces each CR or LF with a space, or drops it when drop is set: `Jazz\r\nFM` becomes
    // `Jazz  FM`, with two spaces.
    auto no_breaks = [](std::string_view s, bool drop) {
        std::string r;
        r.reserve(s.size());
        for (char c : s) {
            if (c == '\r' || c == '\n') {
                if (!drop) r += ' ';
            } else {
                r += c;
            }
        }
        return r;
    };
    if (group) {
        // A break inside a folder name would split the line as well.
        std::string g = no_breaks(*group, false);
        // Double quotes in the folder name become single quotes, since the attribute value ends at
        // the first double quote when it is read back.
        for (char& c : g)
            if (c == '"') c = '\'';
        out += "#EXTINF:-1 group-title=\"";
        out += g;
        out += "\",";
    } else {
        out += "#EXTINF:-1,";
    }
    out += no_breaks(station.name, false);
    out += '\n';
    // A line break inside an address would write extra entries; drop it.
    out += no_breaks(station.url, true);
    out += '\n';
}

// Works depth-first: each folder's own stations come before its subfolders and are tagged with the
// folder names from the root joined by ` / `, as in `Music / Jazz`; path is pushed and popped
// around each folder, so it ends as it started.
void write_folders(std::string& out, const std::vector<Folder>& folders, std::vector<std::string>& path) {
    for (const auto& folder : folders) {
        path.push_back(folder.name);
        std::string group;
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (i > 0) group += " / ";
            group += path[i];
        }
        for (const auto& station : folder.stations) write_entry(out, station, group);
        write_folders(out, folder.folders, path);
        path.pop_back();
    }
}

std::string export_text(const std::vector<Station>& stations, const std::vector<Folder>& folders) {
    // Top-level stations come first, without a group, and then the folder tree.
    std::string out = "#EXTM3U\n";
    for (const auto& station : stations) write_entry(out, station, std::nullopt);
    std::vector<std::string> path;
    write_folders(out, folders, path);
    return out;
}

Status export_m3u(const std::vector<Station>& stations, const std::vector<Folder>& folders,
                  const std::filesystem::path& path) {
    // Returns whatever status save_text reports for writing the text to path.
    return lib::save_text(path, export_text(stations, folders));
}

}  // namespace sm::playlist
