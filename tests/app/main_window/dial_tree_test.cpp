// The station tree's rows made without the control: the fill a start makes without its copy of
// the stations has the same rows as a whole one and holds less than the stations it shows,
// and a single station of the main list is found without the list.

#include <gtest/gtest.h>

#include "tests/support/memory.hpp"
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

// Every row as "depth text key", in tree order.
std::vector<std::string> rows_of(const TreeFill& fill) {
    std::vector<std::string> out;
    auto walk = [&](auto& self, const std::vector<DialTreeModel::Row>& rows, int depth) -> void {
        for (const auto& r : rows) {
            std::string key;
            if (const auto* s = std::get_if<NodeKey::Station>(&r.key.key))
                key = "#" + std::to_string(s->index);
            else
                key = std::get<NodeKey::Folder>(r.key.key).path_label;
            out.push_back(std::to_string(depth) + " " + r.text + " " + key);
            self(self, r.children, depth + 1);
        }
    };
    walk(walk, fill.rows, 0);
    return out;
}

TEST(TreeFill, WithoutItsStationsItHasTheSameRowsAndHoldsLessThanThem) {
    const Library lib = big_library();
    const std::optional<std::string> main_list = "col:big";
    const std::size_t before = test::heap_bytes();
    const TreeFill later = dial_tree::make_fill(lib, main_list, {}, false);
    const std::size_t held = test::heap_bytes() - before;
    const TreeFill whole = dial_tree::make_fill(lib, main_list, {});
    const std::size_t held_whole = test::heap_bytes() - before - held;

    EXPECT_TRUE(later.stations_later);
    EXPECT_TRUE(later.stations.empty());
    EXPECT_FALSE(whole.stations_later);
    ASSERT_EQ(whole.stations.size(), 20002u);
    EXPECT_EQ(rows_of(later), rows_of(whole));
    ASSERT_EQ(later.station_items.size(), 20002u);
    EXPECT_EQ(later.folder_items.size(), 100u);
    EXPECT_EQ(rows_of(later)[2], "0 Folder 0 200 Folder 0");
    EXPECT_EQ(rows_of(later)[3], "1 s0 - Somewhere far #2");
    // The rows' own texts and links, no station again: the whole fill holds a copy of the
    // stations more (at least half of one, for the vectors' spare room either way).
    const std::size_t before_copy = test::heap_bytes();
    const std::vector<Station> copy = whole.stations;
    const std::size_t copied = test::heap_bytes() - before_copy;
    EXPECT_LT(held + copied / 2, held_whole) << held << " bytes held, " << held_whole << " by the whole fill, " << copied
                                             << " by a copy of the stations";

    // A fill of a list with no stations has nothing to take later.
    Library none;
    none.collections.push_back(Collection{"col:empty", "Empty", {}, {Folder{"Nothing", {}, {}}}});
    EXPECT_FALSE(dial_tree::make_fill(none, std::string("col:empty"), {}, false).stations_later);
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
        for (const auto& [item, index] : fill.station_items) {
            const auto* row = DialTreeModel::row(item);
            ASSERT_TRUE(rows.contains(row)) << *c.main_list << " " << c.filter << " #" << index;
            EXPECT_EQ(std::get<NodeKey::Station>(row->key.key).index, index);
        }
        for (const auto& folder : fill.folder_items)
            EXPECT_TRUE(rows.contains(DialTreeModel::row(folder.item))) << *c.main_list << " " << c.filter;
    }
}

TEST(TreeFill, AListedStationIsTheOneTheListHoldsThere) {
    Library lib = big_library();
    lib.collections.push_back(Collection{"col:small", "Small", {st("a"), st("b")}, {Folder{"F", {st("c")}, {}}}});
    for (const std::optional<std::string>& main_list :
         {std::optional<std::string>("col:big"), std::optional<std::string>("col:small"),
          std::optional<std::string>(dial_tree::all_playlists)}) {
        const std::vector<Station> list = dial_tree::list_stations(lib, main_list);
        for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, list.size() - 1}) {
            const Station* found = dial_tree::listed_station(lib, main_list, i);
            ASSERT_NE(found, nullptr) << *main_list << " " << i;
            EXPECT_EQ(found->id, list[i].id) << *main_list << " " << i;
        }
        EXPECT_EQ(dial_tree::listed_station(lib, main_list, list.size()), nullptr) << *main_list;
    }
}

}  // namespace
}  // namespace sm
