#pragma once
// Reading M3U and PLS playlist text, and writing station lists as M3U.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/model/station.hpp"

namespace sm {

struct Folder;

struct PlaylistEntry {
    std::string url;
    std::optional<std::string> title;  // never empty
    std::optional<std::string> group;  // never empty; M3U only

    bool operator==(const PlaylistEntry&) const = default;
};

struct ParsedPlaylist {
    std::vector<PlaylistEntry> entries;
    std::size_t skipped = 0;  // address lines or files that were not web addresses
};

enum class PlaylistKind : std::uint8_t { Pls = 0, M3u = 1, Hls = 2 };

namespace playlist {

// What kind of playlist the text is; nothing when it is none we know.
std::optional<PlaylistKind> sniff(std::string_view text);

// Begins with "http://" or "https://", ASCII letter case ignored.
bool is_web_url(std::string_view text);

ParsedPlaylist parse_m3u(std::string_view text);

// Every file entry, web address or not.
std::vector<PlaylistEntry> parse_pls(std::string_view text);

// Only the entries that are web addresses; the others are counted.
ParsedPlaylist parse_pls_web(std::string_view text);

// One attribute of an #EXTINF line, e.g. attribute(part, "tvg-name=\"").
std::optional<std::string> attribute(std::string_view attribute_part, std::string_view attribute_text);

// Appends one station's two lines.
void write_entry(std::string& out, const Station& station, const std::optional<std::string>& group);

// Appends a folder tree, each station grouped by its folder path joined with " / ".
void write_folders(std::string& out, const std::vector<Folder>& folders, std::vector<std::string>& path);

// The whole export text.
std::string export_text(const std::vector<Station>& stations, const std::vector<Folder>& folders);

// Writes the export through a ".tmp" file and a rename, so a failed write
// leaves the old file as it was.
Status export_m3u(const std::vector<Station>& stations, const std::vector<Folder>& folders,
                  const std::filesystem::path& path);

}  // namespace playlist
}  // namespace sm
