// The station tree's rows made without the control, as the start makes them on the thread that
// reads the library: each row where the control will know it, each station row on its station.

#include <gtest/gtest.h>

#include "tests/support/stations.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/main_window/dial_tree.hpp"

namespace sm {
namespace {

using test::numbered_id;
using test::st;

// 100 folders of 200 stations, each with a text beside its name, and a few at the top.
Library big_library() {
    Library lib;
    Collection c{"col:big", "Big", {st("top1", "Top 1"), st("top2", "Top 2")}, {}};
    for (int f = 0; f < 100; ++f) {
        Folder folder{"Folder " + std::to_string(f), {}, {}};
        for (int i = 0; i < 200; ++i) {
            Station s = st(numbered_id("s", static_cast<std::uint64_t>(f * 200 + i)));
            s.info = "Somewhere far";
            folder.stations.push_back(std::move(s));
        }
        c.folders.push_back(std::move(folder));
    }
    lib.collections.push_back(std::move(c));
    return lib;
}

// The control knows a row by its address: the items a fill lists are its rows where they lie,
// each with its parent's link, however the fill was made (a filter's matches are not counted
// before they are found).
TEST(TreeFill, ItsItemsAreItsRowsWhereTheyLie) {
    Library lib = big_library();
    lib.collections.push_back(Collection{"col:small", "Small", {st("a"), st("b")}, {Folder{"F", {st("c")}, {}}}});
    const struct {
        std::optional<std::string> main_list;
        std::string filter;
        std::size_t stations;
    } cases[] = {
        {"col:big", "", 20002},
        {std::string(dial_tree::all_playlists), "", 20005},
        {"col:big", "s1", 1 + 10 + 100 + 1000 + 10000},  // s1, s10.., s100.., s1000.., s10000..
        {std::string(dial_tree::all_playlists), "top", 2},
    };
    for (const auto& c : cases) {
        const TreeFill fill = dial_tree::make_fill(lib, c.main_list, c.filter);
        std::set<const DialTreeModel::Row*> rows;
        auto walk = [&](auto& self, const std::vector<DialTreeModel::Row>& level, const DialTreeModel::Row* parent) -> void {
            for (std::size_t i = 0; i < level.size(); ++i) {
                EXPECT_EQ(level[i].parent, parent);
                EXPECT_EQ(level[i].index, i);
                rows.insert(&level[i]);
                self(self, level[i].children, &level[i]);
            }
        };
        walk(walk, fill.rows, nullptr);
        ASSERT_EQ(fill.station_items.size(), c.stations) << *c.main_list << " " << c.filter;
        // The list the tree keeps comes with the rows: each station row names the station its
        // index gives there.
        for (const auto& [item, index] : fill.station_items) {
            const auto* row = DialTreeModel::row(item);
            ASSERT_TRUE(rows.contains(row)) << *c.main_list << " " << c.filter << " #" << index;
            EXPECT_EQ(std::get<NodeKey::Station>(row->key.key).index, index);
            ASSERT_LT(index, fill.stations.size());
            EXPECT_TRUE(row->text.starts_with(fill.stations[index].name)) << row->text << " #" << index;
        }
        for (const auto& folder : fill.folder_items)
            EXPECT_TRUE(rows.contains(DialTreeModel::row(folder.item))) << *c.main_list << " " << c.filter;
    }
}

}  // namespace
}  // namespace sm
