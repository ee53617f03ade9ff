// Playlist import: a file read and decoded, its entries filed into a collection's folders by
// group (one index of folders, no pairwise search), the counts reported; the starter list fetched.

#include "core/net/import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model/library.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace sm {

std::string ImportSummary::fmt() const {
    return "Added " + std::to_string(added) + ". Had " + std::to_string(had) + ". Skipped " +
           std::to_string(skipped) + ".";
}

namespace import {

namespace {

// The folder names of a group text: split at " / ", trimmed, empty pieces
// dropped; no more than the folder depth can hold.
std::vector<std::string> group_pieces(std::string_view group) {
    detail::work() += group.size();
    std::vector<std::string> pieces;
    while (pieces.size() < max_folder_depth) {
        auto at = group.find(" / ");
        auto piece = unicode::trim(group.substr(0, at));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (at == std::string_view::npos) break;
        group.remove_prefix(at + 3);
    }
    return pieces;
}

// The folders of one collection by parent path and lower-cased name, so that a
// list with thousands of groups does not compare every group with every folder.
// Import only appends folders, so the paths it holds stay valid.
class FolderIndex {
public:
    explicit FolderIndex(Collection& collection) : collection_(collection) { add_tree(collection.folders, {}); }

    // Finds or makes the chain of folders, as Collection::ensure_folder_path does.
    FolderPath ensure(const std::vector<std::string>& names) {
        FolderPath path;
        for (const auto& name : names) {
            if (path.size() >= max_folder_depth) break;
            std::string key = key_of(path, name);
            detail::work() += key.size();
            if (auto it = index_.find(key); it != index_.end()) {
                path = it->second;
                continue;
            }
            std::vector<Folder>* list = collection_.folders_mut(path);
            if (!list) break;
            list->push_back(Folder{name, {}, {}});
            path.push_back(list->size() - 1);
            index_.emplace(std::move(key), path);
        }
        return path;
    }

private:
    static std::string key_of(const FolderPath& parent, std::string_view name) {
        std::string key;
        for (std::size_t i : parent) key += std::to_string(i) + ',';
        key += '/';
        key += text::lower(name);
        return key;
    }

    void add_tree(const std::vector<Folder>& list, const FolderPath& at) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            FolderPath path = at;
            path.push_back(i);
            index_.try_emplace(key_of(at, list[i].name), path);  // the first match wins, as in the library
            add_tree(list[i].folders, path);
        }
    }

    Collection& collection_;
    std::unordered_map<std::string, FolderPath> index_;
};

Result<std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::io_errno(errno));
    std::string bytes;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(Error::io_errno(err));
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > max_playlist_bytes) {
            ::close(fd);
            return fail(Error::io(std::string("Playlist too large")));
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

namespace detail {
std::size_t& work() {
    thread_local std::size_t bytes = 0;
    return bytes;
}
}  // namespace detail

std::string decode_text(std::string_view bytes) {
    if (unicode::is_valid_utf8(bytes)) return std::string(unicode::strip_leading_bom(bytes));
    return unicode::latin1_to_utf8(bytes);
}

ImportSummary add_entries(Library& library, std::string_view text, PlaylistKind kind, const ImportTarget& target) {
    ParsedPlaylist parsed = kind == PlaylistKind::Pls ? playlist::parse_pls_web(text) : playlist::parse_m3u(text);
    ImportSummary summary;
    summary.skipped = parsed.skipped;

    std::string collection_id;
    if (target.tag == ImportTarget::Tag::NamedCollection) {
        collection_id = library.ensure_collection(target.name);
    } else {
        library.ensure_custom_collection();
        collection_id = std::string(custom_collection_id);
    }
    Collection* collection = library.collection(collection_id);
    if (!collection) return summary;  // cannot happen: it was just found or made

    std::unordered_set<std::string> known;
    for (const auto& s : collection->all_stations()) known.insert(s.url);

    // The folder names that lead to the base list: the target folder, if any.
    std::vector<std::string> base;
    if (target.tag == ImportTarget::Tag::CustomFolder) {
        base.push_back(target.name);
        collection->ensure_folder(target.name);  // made even when nothing is added
    }

    FolderIndex folders(*collection);
    std::optional<std::string> current_group;
    FolderPath group_path = folders.ensure(base);
    bool group_made = true;  // the group's folders are made for the first entry added under it
    for (auto& entry : parsed.entries) {
        detail::work() += entry.url.size() + (entry.group ? entry.group->size() : 0) + group_path.size() + 1;
        if (entry.group && entry.group != current_group) {
            current_group = entry.group;
            group_made = false;
        }
        if (!known.insert(entry.url).second) {
            ++summary.had;
            continue;
        }
        if (!group_made) {
            std::vector<std::string> names = base;
            for (auto& piece : group_pieces(*current_group)) names.push_back(std::move(piece));
            group_path = folders.ensure(names);
            group_made = true;
        }
        Station station;
        station.id = new_custom_id();
        station.name = entry.title ? *entry.title : entry.url;
        station.url = std::move(entry.url);
        station.source = SourceKind::Tag::Custom;

        // Folders past the library's depth bound are not made; the station
        // then joins the deepest folder reached.
        std::vector<Station>* list = collection->stations_mut(group_path);
        if (!list) list = &collection->stations;
        list->push_back(std::move(station));
        ++summary.added;
    }
    return summary;
}

Result<ImportSummary> import_playlist_file(Library& library, const std::filesystem::path& path,
                                           ImportTarget target) {
    auto bytes = read_file(path);
    if (!bytes) return fail(bytes.error());
    std::string text = decode_text(*bytes);

    std::optional<PlaylistKind> kind;
    std::string ext = path.extension().string();
    if (!ext.empty() && unicode::is_valid_utf8(ext)) {
        std::string lower = unicode::ascii_lower(std::string_view(ext).substr(1));
        if (lower == "pls")
            kind = PlaylistKind::Pls;
        else if (lower == "m3u" || lower == "m3u8" || lower == "m3u_plus")
            kind = PlaylistKind::M3u;
    }
    if (!kind) {
        kind = playlist::sniff(text);
        if (!kind || *kind == PlaylistKind::Hls) return fail(Error::not_playable("Not a playlist"));
    }

    if (target.tag == ImportTarget::Tag::CustomRoot) {
        std::string stem = path.stem().string();
        if (!stem.empty() && unicode::is_valid_utf8(stem)) target = ImportTarget::custom_folder(std::move(stem));
    }
    return add_entries(library, text, *kind, target);
}

ImportSummary import_starter_stations(Library& library, std::string_view text) {
    return add_entries(library, text, PlaylistKind::M3u, ImportTarget::named_collection(std::string(starter_collection)));
}

rt::Async<Result<std::string>> fetch_starter_list(net::ClientHandle client, std::string url, std::size_t max_bytes) {
    // get_text, with the body capped.
    net::Request request;
    request.url = std::move(url);
    request.timeout = net::timings(client).fetch;
    request.max_body = max_bytes;
    auto answer = co_await net::open(client, std::move(request));
    if (!answer) co_return fail(net::request_error(answer.error()));
    if (answer->status() > 399) co_return fail(Error::network("HTTP " + std::to_string(answer->status())));
    auto body = co_await answer->read_all();
    if (!body) co_return fail(net::request_error(body.error()));
    co_return decode_text(*body);
}

}  // namespace import
}  // namespace sm
