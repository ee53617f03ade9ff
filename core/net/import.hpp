#pragma once
// Filing playlists into the library: a playlist file the user picks, and the
// maker's starter station list.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/net/net.hpp"
#include "core/net/playlist.hpp"
#include "core/base/runtime.hpp"

namespace sm {

struct Library;

// Where new stations go. Only CustomFolder and NamedCollection carry a name.
struct ImportTarget {
    enum class Tag { CustomRoot, CustomFolder, NamedCollection };
    Tag tag = Tag::CustomRoot;
    std::string name;

    static ImportTarget custom_root() { return {}; }
    static ImportTarget custom_folder(std::string name) { return {Tag::CustomFolder, std::move(name)}; }
    static ImportTarget named_collection(std::string name) { return {Tag::NamedCollection, std::move(name)}; }
    bool operator==(const ImportTarget&) const = default;
};

struct ImportSummary {
    std::size_t added = 0;
    std::size_t had = 0;      // address already in the target collection, or earlier in the playlist
    std::size_t skipped = 0;  // not a web address

    // "Added {}. Had {}. Skipped {}."
    std::string fmt() const;
    bool operator==(const ImportSummary&) const = default;
};

namespace import {

// The collection the starter stations go to, and where the list lives.
inline constexpr std::string_view starter_collection = "Fenwarble";
inline constexpr std::string_view starter_list_url = "https://dunmarrow.github.io/radios.m3u";

// UTF-8 without leading byte-order marks when the bytes are valid UTF-8;
// otherwise every byte read as ISO-8859-1.
std::string decode_text(std::string_view bytes);

// Files the playlist's entries below the target; never fails.
ImportSummary add_entries(Library& library, std::string_view text, PlaylistKind kind, const ImportTarget& target);

// A playlist file larger than this is refused unread: the largest station lists are a few MiB,
// and a device or endless file must not fill the memory.
inline constexpr std::size_t max_playlist_bytes = std::size_t{64} << 20;

// Reads, decodes and recognises a playlist file. CustomRoot means: a folder
// named after the file. The library is untouched on failure.
Result<ImportSummary> import_playlist_file(Library& library, const std::filesystem::path& path,
                                           ImportTarget target);

ImportSummary import_starter_stations(Library& library, std::string_view text);

// Fetches the starter list and decodes it; touches no library. A task on the
// runtime; the text goes to import_starter_stations on the GUI thread. A body
// longer than `max_bytes` fails the fetch unread (the server's answer is
// outside input).
rt::Async<Result<std::string>> fetch_starter_list(net::ClientHandle client,
                                                  std::string url = std::string(starter_list_url),
                                                  std::size_t max_bytes = max_playlist_bytes);

namespace detail {
// Bytes and folder steps examined by add_entries on this thread so far; tests
// read it to show that filing a hostile list stays linear in its size.
std::size_t& work();
}  // namespace detail

}  // namespace import
}  // namespace sm
