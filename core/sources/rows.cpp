// Making the rows of a directory listing.

#include "core/sources/rows.hpp"

namespace sm {

// Both views are copied into owned strings in the Folder.
BrowseItem BrowseItem::folder(std::string_view id, std::string_view name) {
    return BrowseItem{Folder{std::string(id), std::string(name)}};
}

// Moves a caller-built id in instead of copying it.
BrowseItem BrowseItem::folder_with_id(std::string id, std::string_view name) {
    return BrowseItem{Folder{std::move(id), std::string(name)}};
}

// The pair is (id, label), in that order.
BrowseItem BrowseItem::folder_from_pair(const std::pair<std::string_view, std::string_view>& pair) {
    return folder(pair.first, pair.second);
}

BrowseItem BrowseItem::station(Station s) { return BrowseItem{std::move(s)}; }

BrowseItem BrowseItem::more(std::string id) { return BrowseItem{More{std::move(id)}}; }

// node@page, for example ("radionet/local", 100) gives "radionet/local@100".
BrowseItem BrowseItem::more_at(std::string_view node, std::uint64_t page) {
    std::string id;
    // 21 bytes covers the '@' plus the 20 digits of the largest uint64.
    id.reserve(node.size() + 21);
    id += node;
    id += '@';
    id += std::to_string(page);
    return more(std::move(id));
}

}  // namespace sm
