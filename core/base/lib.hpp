#pragma once
// The data folder and the one loader and saver of the stored JSON files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace sm::store {

// Sets a bad file aside under its name with ".bad" appended, replacing an older one.
void quarantine(const std::filesystem::path& path);

}  // namespace sm::store

namespace sm::lib {

// The folder of the running program; "." when it cannot be found.
std::filesystem::path exe_dir();

// The data-folder rule; creates nothing.
std::filesystem::path choose_data_dir(const std::filesystem::path& exe_dir,
                                      const std::optional<std::filesystem::path>& roaming);

// The chosen data folder, created with its parents (a failure is ignored).
std::filesystem::path data_dir();

// True when the rule picks `data` beside the program. Ignores SUNDERMERE_DATA.
bool is_portable();

// True when library.json in the folder cannot be looked at (as a rule: it is missing).
bool is_first_run(const std::filesystem::path& data_dir);

// The path with the suffix appended to its file name (not in place of the extension).
std::filesystem::path with_name_suffix(const std::filesystem::path& path, std::string_view suffix);

// Writes every byte to the descriptor, going on after interruptions.
Status write_all(int fd, std::string_view bytes);

// Writes text through name + ".tmp", flushed to the device, then renamed over
// the path. On failure the old file stays as it was.
Status save_text(const std::filesystem::path& path, std::string_view text);

namespace detail {
// The file's tree, parsed as it is read (the bytes are never all in memory);
// nothing when it is missing (then nothing is renamed), or when it cannot be
// read or is not JSON (then it was set aside).
std::optional<json::Value> parse_for_load(const std::filesystem::path& path);
// The file's events, fed to a reader that fills its record as it goes; false when it is
// missing or was set aside (its parse or the reader failed), and then the reader's record
// holds a part of the file, to be dropped.
bool read_for_load(const std::filesystem::path& path, json::Events& events);
}  // namespace detail

// Reads one stored JSON file; never fails: a missing file gives the default,
// a bad one is set aside with ".bad" and gives the default.
template <class T>
T load_json(const std::filesystem::path& path) {
    auto tree = detail::parse_for_load(path);
    if (!tree) return T{};
    T record{};
    // The tree is used up as the record is made: a large library's file, tree
    // and record are never all in memory at once.
    if (!json::read_owned(std::move(*tree), record)) {
        store::quarantine(path);
        return T{};
    }
    return record;
}

// Writes a record in the pretty form through save_text.
template <class T>
Status save_json(const std::filesystem::path& path, const T& record) {
    return save_text(path, json::to_text(record));
}

}  // namespace sm::lib
