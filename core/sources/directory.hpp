#pragma once
// The maker's station directory and the recommended streams: M3U files in
// two repositories on the code host, read through its contents interface
// each time a node is opened (nothing is cached).
//
// Node ids: "<prefix>" lists the playlist files; "<prefix>/<file>" a file's
// top level; "<prefix>/<file>/<group>/..." the level below a group path,
// every part percent-encoded. Station ids: "<prefix>:<file>:<index>", the
// entry's position in the file.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/net/net.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"

namespace sm::directory {

// One element of a contents listing.
struct Entry {
    std::string name;
    std::string type;  // "file", "dir", ...
};

// One folder row per entry name, in the given order: id prefix "/" and the
// name percent-encoded (letters, digits and "-._~" kept), label the name
// made readable.
Rows encode_path(const DirectoryRepo& repo, const std::vector<std::string>& names);

// A name with a space or a capital letter as it is; otherwise its "-"
// pieces, each with a capital first letter, joined by spaces.
std::string display_name(std::string_view name);

// The time one file's request may take.
inline constexpr std::chrono::seconds file_time_limit{8};

// The playlist files of a listing ("<name>.m3u" files only), sorted by name
// without regard to case, as folders.
Rows root_items(const DirectoryRepo& repo, std::span<const Entry> entries);

// One level of a playlist file: below the group path `groups`, its stations
// and one folder per next group part, in file order.
Rows file_items(const DirectoryRepo& repo, std::string_view file, std::string_view text,
                std::span<const std::string> groups);

// The whole client: the rows of one node id (page suffix and all), or the
// error of its request.
rt::Async<Result<Rows>> list(std::string node, DirectoryRepo repo, net::ClientHandle client);

}  // namespace sm::directory
