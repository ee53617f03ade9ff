#pragma once
// The rows a directory listing is made of: folders, stations and the More
// row that leads to the next page.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/station.hpp"

namespace sm {

// One row of a directory listing. The order of rows is the order shown; a
// More row, when there is one, comes last.
struct BrowseItem {
    struct Folder {
        std::string id;    // node id
        std::string name;  // label shown
        bool operator==(const Folder&) const = default;
    };
    struct More {
        std::string id;  // node id of the next page
        bool operator==(const More&) const = default;
    };

    std::variant<Folder, Station, More> row;

    static BrowseItem folder(std::string_view id, std::string_view name);
    // Takes an id already built.
    static BrowseItem folder_with_id(std::string id, std::string_view name);
    // From an (id, label) pair of a fixed table.
    static BrowseItem folder_from_pair(const std::pair<std::string_view, std::string_view>& pair);
    static BrowseItem station(Station s);
    static BrowseItem more(std::string id);
    // A More row to "node@page".
    static BrowseItem more_at(std::string_view node, std::uint64_t page);

    Folder* as_folder() { return std::get_if<Folder>(&row); }
    const Folder* as_folder() const { return std::get_if<Folder>(&row); }
    Station* as_station() { return std::get_if<Station>(&row); }
    const Station* as_station() const { return std::get_if<Station>(&row); }
    More* as_more() { return std::get_if<More>(&row); }
    const More* as_more() const { return std::get_if<More>(&row); }

    bool operator==(const BrowseItem&) const = default;
};

using Rows = std::vector<BrowseItem>;

}  // namespace sm
