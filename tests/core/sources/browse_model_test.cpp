// The Browse dialog's model without a toolkit: rows and texts, expanding and paging, the page
// cache, replies that arrive late or for another order, moves, library rows and restoring.

#include "core/sources/browse_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sm {
namespace {

// Builds a station whose name falls back to its id when none is given, so a label in these tests
// equals the id unless a name is passed; the url is built from the id as well.
Station st(const std::string& id, const std::string& name = "") {
    Station s;
    s.id = id;
    s.name = name.empty() ? id : name;
    s.url = "http://127.0.0.1/" + id;
    return s;
}

// An empty name makes the folder's label equal its id, so fo("a") shows as "a" and fo("rb", "Radio
// Browser") shows the given name.
BrowseItem fo(const std::string& id, const std::string& name = "") {
    return BrowseItem::folder(id, name.empty() ? id : name);
}
BrowseItem sta(const std::string& id, const std::string& name = "") { return BrowseItem::station(st(id, name)); }
// A paging item that carries the key of the next page, such as "rb/x@100"; the tests expect it to
// show as "Load More" and expect load_more to hand back exactly this key.
BrowseItem more(const std::string& id) { return BrowseItem::more(id); }

// Yields the stations prefix+from up to prefix+(from+count-1); for example stations("s", 99, 3)
// gives s99, s100 and s101, and the paging test uses this to repeat s99 across two pages.
Rows stations(const std::string& prefix, int from, int count) {
    Rows rows;
    for (int i = from; i < from + count; ++i) rows.push_back(sta(prefix + std::to_string(i)));
    return rows;
}

// The custom collection is the library's first collection, so Library must start with at least
// one. Custom holds two stations and folder F0, which holds custom:3 and the subfolders F00
// (empty) and F01 (custom:4), four stations in all. Rock holds s1 and s2 plus folders A (s3), B
// (empty) and C (s4, s5), five in all; Empty holds nothing. The display counts test relies on
// these totals.
Library library() {
    Library lib;
    Collection& custom = lib.collections.front();
    custom.stations = {st("custom:1", "Mine"), st("custom:2", "Also mine")};
    custom.folders = {Folder{"F0", {st("custom:3")}, {Folder{"F00", {}, {}}, Folder{"F01", {st("custom:4")}, {}}}}};
    Collection rock{"col:rock", "Rock", {st("s1", "Jazz one"), st("s2")}, {}};
    rock.folders = {Folder{"A", {st("s3")}, {}}, Folder{"B", {}, {}}, Folder{"C", {st("s4"), st("s5")}, {}}};
    lib.collections.push_back(rock);
    lib.collections.push_back(Collection{"col:empty", "Empty", {}, {}});
    return lib;
}

// Each test starts from a fresh library and a model built from the root folders, that library and
// an empty page cache, so no directory listing is cached at the start.
struct Fixture : ::testing::Test {
    Library lib = library();
    BrowseModel m = BrowseModel::build(sources::root_folders(), lib, {});

    std::vector<std::string> labels(const std::vector<RowIndex>& list) const {
        std::vector<std::string> out;
        for (auto r : list) out.push_back(m.label(r));
        return out;
    }
    std::vector<std::string> labels_of(RowIndex r) const { return labels(m.children_of(r)); }
    // Only attached rows match, so a row left in m.rows after a library refresh has detached it is
    // skipped, and a key taken over by another row resolves to the live one; a missing key fails
    // the test but returns row 0 so the test can carry on.
    RowIndex find(const std::string& key) const {
        for (RowIndex r = 0; r < m.rows.size(); ++r) {
            if (m.key(r) == key && m.attached(r)) return r;
        }
        ADD_FAILURE() << "no row " << key;
        return 0;
    }
    // Expands a folder that must fetch and answers it with the rows.
    void list(RowIndex r, Rows rows, StationOrder order = StationOrder::Clicks, bool reverse = true) {
        // Every fetch follows the same three steps: expand must report a node to fetch, ticket
        // gives the token of that row's wait under an order and reverse flag, and on_reply must
        // get the same order and flag or the reply is discarded; the defaults, Clicks and
        // reversed, match a fresh BrowseMemory.
        auto node = m.expand(r);
        ASSERT_TRUE(node);
        auto t = m.ticket(r, order, reverse);
        ASSERT_TRUE(t);
        auto out = m.on_reply(*t, order, reverse, std::move(rows));
        ASSERT_EQ(out.kind, ReplyOutcome::Kind::Applied);
    }
    // "Directories" listed with two directories, Radio Browser and TuneIn.
    void directories() {
        // Several tests call this first, because the Radio Browser and TuneIn folders exist only
        // after the Directories root has been listed.
        list(m.roots[0], {fo("rb", "Radio Browser"), fo("tunein", "TuneIn")});
    }
};

// The four roots come in a fixed order, and library rows are built at once from lib. Library
// folder keys are the collection id followed by "/f" and the folder's position at each level, so
// the second subfolder of custom's first folder is "custom/f0/f1". top_row returns the ancestor
// one level below the roots, and a root maps to itself.
TEST_F(Fixture, TopLevelAndLibraryRows) {
    EXPECT_EQ(labels(m.roots), (std::vector<std::string>{"Directories", "Networks", "Collections", "Custom Stations"}));
    EXPECT_TRUE(m.row(m.roots[0]).kind.folder()->children.not_loaded());
    EXPECT_EQ(labels_of(m.collections_row), (std::vector<std::string>{"Rock", "Empty"}));
    EXPECT_EQ(labels_of(m.custom_row), (std::vector<std::string>{"Mine", "Also mine", "F0"}));
    EXPECT_EQ(labels_of(find("custom/f0")), (std::vector<std::string>{"custom:3", "F00", "F01"}));
    EXPECT_EQ(m.key(m.children_of(find("custom/f0"))[2]), "custom/f0/f1");
    EXPECT_TRUE(m.row(find("custom/f0/f0")).kind.folder()->children.loaded());  // library folders never fetch
    EXPECT_EQ(m.top_row(find("custom/f0/f1")), find("custom/f0"));
    EXPECT_EQ(m.top_row(m.custom_row), m.custom_row);
}

// A library folder shows its label plus the number of stations in its whole subtree (custom:
// custom:1, custom:2, custom:3 and custom:4 make 4); the collections root, directory roots and
// stations show the label alone. An expander shows while a folder is unlisted, loading, or listed
// with rows, but not once it is listed empty.
TEST_F(Fixture, TreeTextsAndExpanders) {
    EXPECT_EQ(m.display_text(m.custom_row), "Custom Stations 4") << "sub-folders included";
    EXPECT_EQ(m.display_text(find("col:rock")), "Rock 5");
    EXPECT_EQ(m.display_text(find("col:rock/f1")), "B 0");
    EXPECT_EQ(m.display_text(m.collections_row), "Collections");
    EXPECT_EQ(m.display_text(m.roots[0]), "Directories");
    EXPECT_EQ(m.display_text(m.children_of(m.custom_row)[0]), "Mine");
    EXPECT_TRUE(m.has_expander(m.roots[0])) << "never listed: expanding it fetches";
    EXPECT_FALSE(m.has_expander(find("col:rock/f1"))) << "listed empty";
    EXPECT_TRUE(m.has_expander(find("col:rock")));
    EXPECT_FALSE(m.has_expander(m.children_of(m.custom_row)[0]));
    m.expand(m.roots[0]);
    EXPECT_TRUE(m.has_expander(m.roots[0])) << "loading";
    // Removing s5 from folder C and refreshing the library roots drops Rock's count from 5 to 4
    // without rebuilding the model.
    lib.collection("col:rock")->folders[2].stations.pop_back();
    m.refresh_library_roots(lib.collections);
    EXPECT_EQ(m.display_text(find("col:rock")), "Rock 4");
}

// expand returns the key of the node to fetch and puts a single "Loading" placeholder under the
// folder. The reply's first row reuses the placeholder's row index, so a selection resting on the
// placeholder lands on the first result; the reply is also cached under the node key.
TEST_F(Fixture, ExpandShowsLoadingThenTheListingInPlace) {
    RowIndex dir = m.roots[0];
    auto node = m.expand(dir);
    EXPECT_EQ(node, "dir");
    EXPECT_EQ(labels_of(dir), (std::vector<std::string>{"Loading"}));
    RowIndex placeholder = m.children_of(dir)[0];
    m.selected = placeholder;
    // Only one fetch is asked per wait: expanding again while the placeholder is shown returns
    // nothing.
    EXPECT_FALSE(m.expand(dir)) << "a folder already loading asks nothing";
    auto t = m.ticket(dir, StationOrder::Clicks, true);
    ASSERT_TRUE(t);
    auto out = m.on_reply(*t, StationOrder::Clicks, true, Rows{sta("a"), sta("b"), sta("c")});
    EXPECT_EQ(out.kind, ReplyOutcome::Kind::Applied);
    EXPECT_FALSE(out.message);
    EXPECT_EQ(labels_of(dir), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(m.children_of(dir)[0], placeholder) << "the placeholder's row became the first station";
    EXPECT_EQ(m.selected, placeholder);
    EXPECT_EQ(m.pages.at("dir").size(), 3u);
    // A second reply for the same wait finds the folder listed: dropped.
    EXPECT_EQ(m.on_reply(*t, StationOrder::Clicks, true, Rows{sta("x")}).kind, ReplyOutcome::Kind::Dropped);
    EXPECT_EQ(labels_of(dir), (std::vector<std::string>{"a", "b", "c"}));
}

// An empty reply still counts as a listing, loaded with zero rows, but the folder is collapsed and
// a selection on the vanished placeholder moves up to the folder.
TEST_F(Fixture, EmptyListingLeavesTheFolderListedAndCollapsed) {
    RowIndex dir = m.roots[0];
    m.expand(dir);
    m.selected = m.children_of(dir)[0];
    auto t = m.ticket(dir, StationOrder::Clicks, true);
    m.on_reply(*t, StationOrder::Clicks, true, Rows{});
    auto* f = m.row(dir).kind.folder();
    ASSERT_TRUE(f->children.loaded());
    EXPECT_TRUE(f->children.loaded()->rows.empty());
    EXPECT_FALSE(f->expanded);
    EXPECT_EQ(m.selected, dir);
}

// The first page of 100 stations plus a More item gives 101 children. load_more turns the row into
// "Loading" and returns the next page's key once. The second page brings s99 again, which is
// dropped, then s100, s101 and a new More item, so 100 + 2 + 1 = 103 children. The paging row
// keeps its index and becomes s100, which keeps the selection in place.
TEST_F(Fixture, PagingMergesPagesInPlace) {
    directories();
    RowIndex rb = find("rb");
    Rows first = stations("s", 0, 100);
    first.push_back(more("rb/x@100"));
    list(rb, first);
    auto kids = m.children_of(rb);
    ASSERT_EQ(kids.size(), 101u);
    RowIndex load_more = kids.back();
    EXPECT_EQ(m.label(load_more), "Load More");
    m.selected = load_more;
    EXPECT_EQ(m.load_more(load_more), "rb/x@100");
    EXPECT_EQ(m.label(load_more), "Loading");
    EXPECT_FALSE(m.load_more(load_more)) << "a page already loading is asked once";
    auto t = m.ticket(load_more, StationOrder::Clicks, true);
    ASSERT_TRUE(t);
    // The next page repeats s99: shown once.
    Rows second = stations("s", 99, 3);
    second.push_back(more("rb/x@200"));
    EXPECT_EQ(m.on_reply(*t, StationOrder::Clicks, true, second).kind, ReplyOutcome::Kind::Applied);
    kids = m.children_of(rb);
    ASSERT_EQ(kids.size(), 103u);
    EXPECT_EQ(kids[100], load_more);
    EXPECT_EQ(m.label(load_more), "s100") << "the next page's first new station takes the row";
    EXPECT_EQ(m.selected, load_more);
    EXPECT_EQ(m.label(kids.back()), "Load More");
    // A last page without a More item: no "Load More" stays.
    RowIndex last_more = kids.back();
    // The last page, s102 with no More item, replaces the "Load More" row in place, so the count
    // stays at 103.
    m.load_more(last_more);
    m.on_reply(*m.ticket(last_more, StationOrder::Clicks, true), StationOrder::Clicks, true, stations("s", 102, 1));
    kids = m.children_of(rb);
    EXPECT_EQ(m.label(kids.back()), "s102");
    EXPECT_EQ(kids.size(), 103u);
}

// An empty page removes the paging row instead of replacing it, and a selection on that row moves
// to the previous sibling, here "a".
TEST_F(Fixture, EmptyPageRemovesLoadMoreAndMovesTheSelectionBack) {
    directories();
    RowIndex rb = find("rb");
    list(rb, {sta("a"), more("rb@100")});
    RowIndex load_more = m.children_of(rb)[1];
    m.selected = load_more;
    m.load_more(load_more);
    m.on_reply(*m.ticket(load_more, StationOrder::Clicks, true), StationOrder::Clicks, true, Rows{});
    EXPECT_EQ(labels_of(rb), (std::vector<std::string>{"a"}));
    EXPECT_EQ(m.selected, m.children_of(rb)[0]);
}

// Pages are cached by node key, and later pages use the "@" keys their More items name. expand
// follows the chain dir, dir@1, dir@2 from the cache, merges the pages and drops the repeated "a",
// so the result is Radio Browser, a, b, c and no fetch is asked.
TEST_F(Fixture, CachedPagesComeBackAtOnce) {
    m.pages["dir"] = {fo("rb", "Radio Browser"), sta("a"), more("dir@1")};
    m.pages["dir@1"] = {sta("a"), sta("b"), more("dir@2")};
    m.pages["dir@2"] = {sta("c")};
    EXPECT_FALSE(m.expand(m.roots[0])) << "a cached listing needs no fetch";
    EXPECT_EQ(labels_of(m.roots[0]), (std::vector<std::string>{"Radio Browser", "a", "b", "c"}));
}

// Folders g1 and g2 both fail under the same top row. Only the first failure yields a message,
// "<label> failed: <error>", while its log reads "browse <key>: <error>". A failed folder goes
// back to unlisted and collapsed, and nothing is cached for it.
TEST_F(Fixture, FailuresAnnounceOncePerTopRow) {
    directories();
    RowIndex rb = find("rb");
    list(rb, {fo("rb/g1", "One"), fo("rb/g2", "Two"), fo("rb/g3", "Three")});
    auto kids = m.children_of(rb);
    m.expand(kids[0]);
    m.expand(kids[1]);
    auto t1 = *m.ticket(kids[0], StationOrder::Clicks, true);
    auto t2 = *m.ticket(kids[1], StationOrder::Clicks, true);
    // Each call builds a fresh failed Result holding a network error whose text is "HTTP 500".
    auto fail = [] { return Result<Rows>(std::unexpected(Error::network("HTTP 500"))); };
    auto o1 = m.on_reply(t1, StationOrder::Clicks, true, fail());
    auto o2 = m.on_reply(t2, StationOrder::Clicks, true, fail());
    EXPECT_EQ(o1.message, "One failed: HTTP 500");
    EXPECT_EQ(o1.log, "browse rb/g1: HTTP 500");
    EXPECT_FALSE(o2.message) << "one announcement per top row";
    EXPECT_TRUE(m.row(kids[0]).kind.folder()->children.not_loaded());
    EXPECT_FALSE(m.row(kids[0]).kind.folder()->expanded);
    EXPECT_FALSE(m.pages.contains("rb/g1"));
    // A new load under Radio Browser announces again.
    m.expand(kids[2]);
    auto o3 = m.on_reply(*m.ticket(kids[2], StationOrder::Clicks, true), StationOrder::Clicks, true, fail());
    EXPECT_EQ(o3.message, "Three failed: HTTP 500");
    // A failed paging row reads "Load More" again.
    list(kids[0], {sta("a"), more("rb/g1@100")});
    RowIndex load_more = m.children_of(kids[0])[1];
    m.load_more(load_more);
    auto o4 = m.on_reply(*m.ticket(load_more, StationOrder::Clicks, true), StationOrder::Clicks, true, fail());
    EXPECT_EQ(o4.message, "Load More failed: HTTP 500");
    // After a failed page, the paging row's loading flag is cleared and its label reads "Load
    // More" again, so that page can be asked for once more.
    EXPECT_FALSE(m.row(load_more).kind.more()->loading);
}

// Replies asked under another order: dropped, and a row still waiting for them is reset,
// so nothing stays "Loading" for good.
TEST_F(Fixture, RepliesOfAnotherOrderResetTheirRow) {
    // Only the folders are needed here; neither is listed.
    directories();
    RowIndex tunein = find("tunein");
    // A TuneIn folder (not reset by the sort change) waiting when the order changes.
    m.expand(tunein);
    RowIndex placeholder = m.children_of(tunein)[0];
    m.selected = placeholder;
    auto t = *m.ticket(tunein, StationOrder::Clicks, true);
    // The ticket was taken under Clicks but the reply arrives under Votes. The outcome is
    // Discarded, not Dropped, with no message or log. The row is reset as if it had never been
    // opened, and the selection on its placeholder moves up to the folder.
    auto out = m.on_reply(t, StationOrder::Votes, true, Rows{sta("a")});
    EXPECT_EQ(out.kind, ReplyOutcome::Kind::Discarded);
    EXPECT_FALSE(out.message);
    EXPECT_FALSE(out.log);
    EXPECT_TRUE(m.row(tunein).kind.folder()->children.not_loaded());
    EXPECT_FALSE(m.row(tunein).kind.folder()->expanded);
    EXPECT_EQ(m.selected, tunein);
    EXPECT_FALSE(m.pages.contains("tunein"));
    EXPECT_EQ(m.expand(tunein), "tunein") << "opening it again fetches in the new order";

    // A paging row waiting when the reverse flag changes goes back to "Load More".
    RowIndex rb = find("rb");
    list(rb, {sta("x"), more("rb@100")});
    RowIndex load_more = m.children_of(rb)[1];
    m.load_more(load_more);
    auto tp = *m.ticket(load_more, StationOrder::Clicks, true);
    // A change of the reverse flag alone is treated the same way: the reply is discarded, the page
    // is not cached, and the row goes back to "Load More".
    EXPECT_EQ(m.on_reply(tp, StationOrder::Clicks, false, Rows{sta("y")}).kind, ReplyOutcome::Kind::Discarded);
    EXPECT_EQ(m.label(load_more), "Load More");
    EXPECT_FALSE(m.pages.contains("rb@100"));
}

// After reset_radio_browser, the old ticket no longer matches the row's wait. Its reply is
// discarded without disturbing the newer wait, which stays loading and later applies its own
// reply.
TEST_F(Fixture, AnOldReplyLeavesANewerFetchWaiting) {
    directories();
    RowIndex rb = find("rb");
    m.expand(rb);
    auto old_ticket = *m.ticket(rb, StationOrder::Clicks, true);
    // Sort change: Radio Browser is reset, then opened again in the new order.
    EXPECT_EQ(m.reset_radio_browser(), rb);
    EXPECT_EQ(m.expand(rb), "rb");
    auto new_ticket = *m.ticket(rb, StationOrder::Votes, true);
    EXPECT_EQ(m.on_reply(old_ticket, StationOrder::Votes, true, Rows{sta("old")}).kind,
              ReplyOutcome::Kind::Discarded);
    EXPECT_TRUE(m.row(rb).kind.folder()->children.loading()) << "still waiting for the newer fetch";
    EXPECT_EQ(m.on_reply(new_ticket, StationOrder::Votes, true, Rows{sta("new")}).kind,
              ReplyOutcome::Kind::Applied);
    EXPECT_EQ(labels_of(rb), (std::vector<std::string>{"new"}));
}

// Two resets bring the order back to Clicks, but the folder no longer holds a wait. The reply is
// therefore Dropped even though its order matches, which shows that a ticket belongs to one wait
// and not only to an order.
TEST_F(Fixture, AResetFolderTakesNoReplyEvenWhenTheOrderCameBack) {
    directories();
    RowIndex rb = find("rb");
    m.expand(rb);
    auto t = *m.ticket(rb, StationOrder::Clicks, true);
    m.reset_radio_browser();  // Clicks -> Votes
    m.reset_radio_browser();  // and back to Clicks before the reply
    auto out = m.on_reply(t, StationOrder::Clicks, true, Rows{sta("a")});
    EXPECT_EQ(out.kind, ReplyOutcome::Kind::Dropped);
    EXPECT_TRUE(m.row(rb).kind.folder()->children.not_loaded());
    EXPECT_FALSE(m.pages.contains("rb")) << "nothing cached";
}

// The reset clears Radio Browser and every folder below it: they become unlisted and collapsed,
// and their cached pages "rb" and "rb/g" are removed. TuneIn's listing and the Directories page
// stay. A selection inside the cleared subtree moves to the Radio Browser row.
TEST_F(Fixture, SortChangeResetsRadioBrowserOnly) {
    directories();
    RowIndex rb = find("rb");
    RowIndex tunein = find("tunein");
    list(rb, {fo("rb/g", "Genres"), sta("top")});
    RowIndex genres = find("rb/g");
    list(genres, {sta("a"), sta("b")});
    list(tunein, {sta("t")});
    m.selected = m.children_of(genres)[1];
    EXPECT_EQ(m.reset_radio_browser(), rb);
    EXPECT_TRUE(m.row(rb).kind.folder()->children.not_loaded());
    EXPECT_FALSE(m.row(rb).kind.folder()->expanded);
    EXPECT_TRUE(m.row(genres).kind.folder()->children.not_loaded());
    EXPECT_FALSE(m.row(genres).kind.folder()->expanded);
    EXPECT_EQ(m.selected, rb);
    EXPECT_FALSE(m.pages.contains("rb"));
    EXPECT_FALSE(m.pages.contains("rb/g"));
    EXPECT_TRUE(m.pages.contains("tunein"));
    EXPECT_TRUE(m.pages.contains("dir"));
    EXPECT_EQ(labels_of(tunein), (std::vector<std::string>{"t"}));
    // A selection on "rb" itself or elsewhere stays.
    m.selected = tunein;
    m.reset_radio_browser();
    EXPECT_EQ(m.selected, tunein);
}

// A saved order names a parent's folder ids. The named folders take, in that order, the slots the
// listing's folders held, and stations and More items keep their places. Folders a, b and c sat at
// slots 0, 2 and 4; the saved list gives c then a, and the unnamed b comes last, so the result is
// c, s1, a, s2, b, Load More.
TEST_F(Fixture, SavedFolderOrder) {
    m.folder_order["dir"] = {"c", "a"};
    list(m.roots[0], {fo("a"), sta("s1"), fo("b"), sta("s2"), fo("c"), more("dir@100")});
    EXPECT_EQ(labels_of(m.roots[0]), (std::vector<std::string>{"c", "s1", "a", "s2", "b", "Load More"}));
    // An empty saved list, or none for the parent: the directory's order.
    m.folder_order["net"] = {};
    list(m.roots[1], {fo("y"), fo("x")});
    EXPECT_EQ(labels_of(m.roots[1]), (std::vector<std::string>{"y", "x"}));
    // The top level: every root is a folder; unknown ids are ignored, unlisted ones come last.
    BrowseModel top = BrowseModel::build(sources::root_folders(), lib, {});
    // The empty key orders the top level. custom and net come first, the unknown "gone" is
    // skipped, and dir and collections follow in their built order.
    top.load_folder_order({{"", {"custom", "gone", "net"}}});
    std::vector<std::string> keys;
    for (auto r : top.roots) keys.push_back(*top.key(r));
    EXPECT_EQ(keys, (std::vector<std::string>{"custom", "net", "dir", "collections"}));
}

// Each case appends a folder with that id under Rock and reads back its library place. The path
// comes from the id alone: "f+3" yields {3} although Rock has only three folders, at positions 0
// to 2. A segment other than "f" and digits, a bare "f", a negative number, "f+", a trailing
// slash, the twenty-digit number and the bare collection id all give nothing.
TEST_F(Fixture, FolderLocation) {
    struct Case {
        std::string id;
        std::optional<FolderPath> path;
    };
    const std::vector<Case> cases = {
        {"col:rock/f2/f0", FolderPath{2, 0}},
        {"col:rock/f+3", FolderPath{3}},
        {"col:rock/f2/x", std::nullopt},
        {"col:rock/f", std::nullopt},
        {"col:rock/f-1", std::nullopt},
        {"col:rock/f+", std::nullopt},
        {"col:rock/f1/", std::nullopt},
        {"col:rock/f18446744073709551616", std::nullopt},
        {"col:rock", std::nullopt},
    };
    RowIndex rock = find("col:rock");
    for (const auto& c : cases) {
        // append attaches the row under the given parent and returns its index; the library place
        // then depends on both the id and that parent.
        RowIndex r = m.append(rock, RowKind{RowKind::Folder{c.id, "x", {}, false}});
        auto got = m.folder_location(r);
        if (!c.path) {
            EXPECT_FALSE(got) << c.id;
            continue;
        }
        ASSERT_TRUE(got) << c.id;
        EXPECT_EQ(got->collection, "col:rock");
        EXPECT_EQ(got->path, *c.path) << c.id;
    }
    // The same id under a directory is no library place.
    RowIndex dir_folder = m.append(m.roots[0], RowKind{RowKind::Folder{"col:rock/f2/f0", "x", {}, false}});
    EXPECT_FALSE(m.folder_location(dir_folder));
}

// station_location gives the collection id, the folder path and the station's index among that
// folder's stations only. paste_target gives the container of a collection, folder or station row
// inside the library, and nothing elsewhere. library_item gives a Folder (collection id and path)
// or a Station (collection id and station id).
TEST_F(Fixture, LibraryPlacesOfRows) {
    directories();
    list(find("rb"), {sta("dirstation")});
    RowIndex rock = find("col:rock");
    RowIndex c_folder = find("col:rock/f2");
    RowIndex s5 = m.children_of(c_folder)[1];
    RowIndex mine = m.children_of(m.custom_row)[0];
    RowIndex dir_station = m.children_of(find("rb"))[0];

    EXPECT_EQ(m.station_location(mine), (StationPlace{"custom", {}, 0}));
    EXPECT_EQ(m.station_location(s5), (StationPlace{"col:rock", {2}, 1}));
    EXPECT_EQ(m.station_location(m.children_of(rock)[1]), (StationPlace{"col:rock", {}, 1}));
    // custom/f0 holds a station before two folders: the station counts, not the folders.
    RowIndex f01 = find("custom/f0/f1");
    // custom:4 sits in F01, the second subfolder of F0, which in turn is custom's first folder;
    // that gives the path {0, 1} and index 0.
    EXPECT_EQ(m.station_location(m.children_of(f01)[0]), (StationPlace{"custom", {0, 1}, 0}));
    EXPECT_FALSE(m.station_location(dir_station));

    EXPECT_EQ(m.paste_target(m.custom_row), LibraryLocation::in_collection("custom"));
    EXPECT_EQ(m.paste_target(rock), LibraryLocation::in_collection("col:rock"));
    EXPECT_EQ(m.paste_target(c_folder), LibraryLocation::in_collection("col:rock", {2}));
    EXPECT_EQ(m.paste_target(s5), LibraryLocation::in_collection("col:rock", {2}));
    EXPECT_FALSE(m.paste_target(m.collections_row));
    EXPECT_FALSE(m.paste_target(dir_station));
    EXPECT_FALSE(m.paste_target(m.roots[0]));

    EXPECT_EQ(m.collection_node(rock), (std::pair<std::string, std::string>{"col:rock", "Rock"}));
    EXPECT_FALSE(m.collection_node(c_folder));
    EXPECT_EQ(m.library_item(rock), (LibraryItem{LibraryItem::Folder{"col:rock", {}}}));
    EXPECT_EQ(m.library_item(c_folder), (LibraryItem{LibraryItem::Folder{"col:rock", {2}}}));
    EXPECT_EQ(m.library_item(s5), (LibraryItem{LibraryItem::Station{"col:rock", "s5"}}));
    EXPECT_EQ(m.library_item(m.children_of(f01)[0]), (LibraryItem{LibraryItem::Station{"custom", "custom:4"}}));
    EXPECT_FALSE(m.library_item(m.custom_row));
    EXPECT_FALSE(m.library_item(m.collections_row));
    EXPECT_FALSE(m.library_item(dir_station));
    EXPECT_FALSE(m.library_item(find("rb")));
}

// A refresh matches rows by key, so a row whose key survives keeps its index, its expanded mark
// and any selection inside it. Folder ids follow positions, so deleting a folder shifts the keys
// of the folders after it onto earlier rows.
TEST_F(Fixture, LibraryRefreshKeepsRowsAndMovesALostSelection) {
    RowIndex rock = find("col:rock");
    m.rows[rock].kind.folder()->expanded = true;
    RowIndex b = find("col:rock/f1");
    RowIndex c = find("col:rock/f2");
    m.selected = m.children_of(c)[0];
    RowIndex selected = *m.selected;

    // Renaming keeps the row, its mark and the selection inside it.
    lib.collection("col:rock")->name = "Stone";
    m.refresh_library_roots(lib.collections);
    EXPECT_EQ(find("col:rock"), rock);
    EXPECT_EQ(m.label(rock), "Stone");
    EXPECT_TRUE(m.row(rock).kind.folder()->expanded);
    EXPECT_EQ(m.selected, selected);

    // Deleting folder B: C takes over its id and B's row, and the selection follows its id.
    lib.collection("col:rock")->delete_folder({1});
    m.refresh_library_roots(lib.collections);
    EXPECT_EQ(find("col:rock/f1"), b);
    EXPECT_EQ(m.label(b), "C");
    EXPECT_FALSE(m.attached(c));
    // s4's old row went with C's: the collection's child at C's old position, here its last child.
    EXPECT_EQ(m.selected, b);

    // The selected station gone: the child at its position, else the last child, else the ancestor.
    m.selected = m.children_of(b)[1];  // s5
    // Reducing C, now at f1, to s4 alone removes s5. The selection then goes to the child at s5's
    // old position, 1, which no longer exists, so it falls back to the last child, s4, at index 0.
    // Clearing the folder leaves no child, so the selection goes up to the folder itself.
    lib.collection("col:rock")->folders[1].stations = {st("s4")};
    m.refresh_library_roots(lib.collections);
    EXPECT_EQ(m.selected, m.children_of(b)[0]);
    lib.collection("col:rock")->folders[1].stations.clear();
    m.refresh_library_roots(lib.collections);
    EXPECT_EQ(m.selected, b);

    // The child at the lost row's position.
    m.selected = m.children_of(rock)[0];  // s1
    // s1 was child 0 of Rock. After the removal, child 0 is s2, so the selection stays at the same
    // position.
    lib.remove_from_collection("col:rock", "s1");
    m.refresh_library_roots(lib.collections);
    EXPECT_EQ(m.label(*m.selected), "s2");

    // A deleted collection: its position among the collections.
    m.selected = find("col:empty");
    // Empty was at position 1 among Rock and Empty. After the deletion only Rock remains, so the
    // last child, Rock, is selected.
    lib.delete_collection("col:empty");
    m.refresh_library_roots(lib.collections);
    EXPECT_EQ(m.selected, rock);
}

// The search runs over the selection's siblings, starting after the selection and wrapping around.
// The match ignores case, and "é" matches "Éte". The selected row is never returned, so "r" with
// Rock selected finds nothing. The same search works among the roots, where "c" from Collections
// finds Custom Stations.
TEST_F(Fixture, FindByInitial) {
    list(m.roots[0], {sta("1", "jazz"), sta("2", "Rock"), sta("3", "Jive"), sta("4", "Éte"), sta("5", "éclair")});
    auto kids = m.children_of(m.roots[0]);
    m.selected = kids[1];
    EXPECT_EQ(m.find_by_initial("j"), kids[2]) << "after the current row first";
    m.selected = kids[2];
    EXPECT_EQ(m.find_by_initial("J"), kids[0]) << "wrapping to the first sibling";
    m.selected = kids[0];
    EXPECT_EQ(m.find_by_initial("j"), kids[2]);
    EXPECT_EQ(m.find_by_initial("é"), kids[3]);
    m.selected = kids[1];
    EXPECT_FALSE(m.find_by_initial("r")) << "the selected row itself is never the answer";
    EXPECT_FALSE(m.find_by_initial("z"));
    m.selected = m.roots[2];
    EXPECT_EQ(m.find_by_initial("c"), m.roots[3]);
}

// subtree_stations collects loaded stations in row order, going down into folders. For custom that
// gives custom:1 and custom:2, then F0's custom:3, then F01's custom:4. station_list_at gives a
// row's sibling stations and its index among them: t2 is child 2 but station 1, because the folder
// tunein/a comes first.
TEST_F(Fixture, SubtreeAndStationLists) {
    directories();
    list(find("tunein"), {fo("tunein/a"), sta("t1"), sta("t2")});
    EXPECT_EQ(m.subtree_stations(find("tunein")).size(), 2u) << "a folder never listed adds nothing";
    EXPECT_TRUE(m.subtree_stations(find("rb")).empty());
    auto all = m.subtree_stations(m.custom_row);
    std::vector<std::string> ids;
    for (auto& s : all) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"custom:1", "custom:2", "custom:3", "custom:4"}));

    RowIndex t2 = m.children_of(find("tunein"))[2];
    auto at = m.station_list_at(t2);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->first.size(), 2u);
    EXPECT_EQ(at->second, 1u);
    EXPECT_FALSE(m.station_list_at(find("tunein")));
}

// selected_path lists the keys from the root down to the selection, ending here with the station
// id "deep". restore on a model built with the same pages expands along that path from the cache
// and selects the last row it reaches.
TEST_F(Fixture, RestoreWalksCachedListingsOnly) {
    directories();
    list(find("rb"), {fo("rb/g", "Genres"), sta("x")});
    list(find("rb/g"), {sta("deep")});
    m.selected = m.children_of(find("rb/g"))[0];
    auto path = m.selected_path();
    EXPECT_EQ(path, (std::vector<std::string>{"dir", "rb", "rb/g", "deep"}));

    BrowseModel again = BrowseModel::build(sources::root_folders(), lib, m.pages);
    again.restore(path);
    ASSERT_TRUE(again.selected);
    EXPECT_EQ(again.label(*again.selected), "deep");
    EXPECT_EQ(again.selected_path(), path);
    EXPECT_TRUE(again.row(again.roots[0]).kind.folder()->expanded);

    // A remembered folder is selected, not expanded; a folder that would need a fetch stops the walk.
    BrowseModel folder = BrowseModel::build(sources::root_folders(), lib, m.pages);
    // No page is cached for TuneIn, so the walk stops there: TuneIn is selected, left collapsed
    // and unlisted, and nothing is fetched.
    folder.restore({"dir", "tunein", "tunein/x"});
    EXPECT_EQ(folder.label(*folder.selected), "TuneIn");
    EXPECT_FALSE(folder.row(*folder.selected).kind.folder()->expanded);
    EXPECT_TRUE(folder.row(*folder.selected).kind.folder()->children.not_loaded());

    BrowseModel none = BrowseModel::build(sources::root_folders(), lib, {});
    none.restore({"gone"});
    EXPECT_EQ(none.selected, none.roots[0]);
}

// The folder moves among its sibling folders only, skipping stations. Moving a down swaps it with
// b, giving b, s1, a, c. The place reports position 1 of 3 and that the folder moved. The new
// folder ids go to both the saved order and the model's folder_order, and the selection stays with
// the moved row.
TEST_F(Fixture, DirectoryFolderMoves) {
    SavedFolderOrder saved;
    list(m.roots[0], {fo("a"), sta("s1"), fo("b"), fo("c")});
    auto kids = m.children_of(m.roots[0]);
    m.selected = kids[0];
    auto moved = m.move_folder(lib, saved, false);
    EXPECT_EQ(moved.kind, MoveOutcome::Kind::Directory);
    EXPECT_EQ(moved.parent, m.roots[0]);
    EXPECT_EQ(labels_of(m.roots[0]), (std::vector<std::string>{"b", "s1", "a", "c"})) << "past the station";
    EXPECT_EQ(moved.place, (ListPlace{1, 3, true})) << "the second of three folders";
    EXPECT_EQ(saved.at("dir"), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(m.folder_order.at("dir"), saved.at("dir"));
    EXPECT_EQ(m.selected, kids[0]);

    // The ends, and a directory station, change nothing and save nothing.
    SavedFolderOrder untouched;
    // Moving the last folder down reports {2, 3, false}. Moving the first folder up reports {0, 3,
    // false}. A selected station gets None from move_folder and no place from move_station. In
    // each case nothing is saved.
    m.selected = m.children_of(m.roots[0])[3];
    auto last = m.move_folder(lib, untouched, false);
    EXPECT_EQ(last.kind, MoveOutcome::Kind::None);
    EXPECT_EQ(last.place, (ListPlace{2, 3, false})) << "said to be the last";
    m.selected = m.children_of(m.roots[0])[0];
    auto first = m.move_folder(lib, untouched, true);
    EXPECT_EQ(first.kind, MoveOutcome::Kind::None);
    EXPECT_EQ(first.place, (ListPlace{0, 3, false}));
    m.selected = m.children_of(m.roots[0])[1];
    EXPECT_EQ(m.move_folder(lib, untouched, true).kind, MoveOutcome::Kind::None);
    EXPECT_EQ(m.move_station(lib, true).place, std::nullopt) << "a directory's station never moves";
    EXPECT_TRUE(untouched.empty());

    // The order holds for the next listing of that parent (a reopened dialog).
    BrowseModel next = BrowseModel::build(sources::root_folders(), lib, {});
    // A new model given the saved order applies it to a fresh reply for that parent, placing b and
    // a in the folder slots 0 and 2.
    next.load_folder_order(saved);
    next.expand(next.roots[0]);
    auto t = *next.ticket(next.roots[0], StationOrder::Clicks, true);
    next.on_reply(t, StationOrder::Clicks, true, Rows{fo("a"), sta("s1"), fo("b"), fo("c")});
    std::vector<std::string> shown;
    for (auto r : next.children_of(next.roots[0])) shown.push_back(next.label(r));
    EXPECT_EQ(shown, (std::vector<std::string>{"b", "s1", "a", "c"}));
}

// Networks moves down past the collections root, and the new top-level order is saved under the
// empty key. Custom Stations, the last root, gets None when moved up.
TEST_F(Fixture, TopLevelMovesPastALibraryRoot) {
    SavedFolderOrder saved;
    m.selected = m.roots[1];  // Networks
    EXPECT_EQ(m.move_folder(lib, saved, false).kind, MoveOutcome::Kind::Directory);
    EXPECT_EQ(saved.at(""), (std::vector<std::string>{"dir", "collections", "net", "custom"}));
    m.selected = m.custom_row;
    EXPECT_EQ(m.move_folder(lib, saved, true).kind, MoveOutcome::Kind::None) << "the library roots stay";
}

// Moving a collection changes the library itself (kind Library) rather than a saved order, so
// saved stays empty. Pop, the last collection, moves up past Empty. Rock, the first collection,
// cannot move up because Custom Stations comes before it.
TEST_F(Fixture, LibraryMoves) {
    SavedFolderOrder saved;
    lib.collections.push_back(Collection{"col:pop", "Pop", {}, {}});
    m.refresh_library_roots(lib.collections);
    m.selected = find("col:pop");
    auto moved = m.move_folder(lib, saved, true);
    EXPECT_EQ(moved.kind, MoveOutcome::Kind::Library);
    EXPECT_EQ(labels_of(m.collections_row), (std::vector<std::string>{"Rock", "Pop", "Empty"}));
    EXPECT_EQ(m.selected, find("col:pop"));
    EXPECT_EQ(moved.place, (ListPlace{1, 3, true}));
    m.selected = find("col:rock");
    auto refused = m.move_folder(lib, saved, true);
    EXPECT_EQ(refused.kind, MoveOutcome::Kind::None) << "nothing passes Custom Stations";
    EXPECT_EQ(refused.place, (ListPlace{0, 3, false}));
    EXPECT_TRUE(saved.empty());

    // A folder of a collection: its row follows (folder ids follow positions).
    m.selected = find("col:rock/f0");
    // Folder A moves down to position 1 among A, B and C. Because folder ids follow positions, the
    // selection ends on the row keyed f1, which now reads "A".
    auto folder = m.move_folder(lib, saved, false);
    EXPECT_EQ(folder.kind, MoveOutcome::Kind::Library);
    EXPECT_EQ(folder.place, (ListPlace{1, 3, true})) << "among A, B and C, not past Rock's stations";
    EXPECT_EQ(lib.collection("col:rock")->folders[1].name, "A");
    EXPECT_EQ(m.label(*m.selected), "A");

    // A station in a collection folder keeps the selection.
    m.selected = m.children_of(find("col:rock/f2"))[0];  // s4
    // s4 moves down to index 1 of 2 in the third folder and stays selected; moving it down again
    // reports {1, 2, false} and changes nothing.
    auto station = m.move_station(lib, false);
    EXPECT_EQ(station.kind, MoveOutcome::Kind::Library);
    EXPECT_EQ(station.place, (ListPlace{1, 2, true}));
    EXPECT_EQ(lib.collection("col:rock")->folders[2].stations[1].id, "s4");
    EXPECT_EQ(m.label(*m.selected), "s4");
    auto at_end = m.move_station(lib, false);
    EXPECT_EQ(at_end.kind, MoveOutcome::Kind::None);
    EXPECT_EQ(at_end.place, (ListPlace{1, 2, false}));
}

TEST_F(Fixture, ItemMenusTheDialogGathers) {
    using E = BrowseEntry;
    directories();
    RowIndex rb = find("rb");
    list(rb, {fo("rb/g", "Genres"), more("rb@100")});
    RowIndex genres = find("rb/g");
    RowIndex load_more = m.children_of(rb)[1];

    // A folder never listed: the add entries, no export; the collections have folders, the
    // favorites none.
    EXPECT_EQ(m.own_menu(genres, lib, false),
              (std::vector<E>{E::AddToFavorites, E::AddToCollection, E::AddToCollectionFolder}));
    // Once Genres is listed with a station, Export is offered, and the new favorites folder Jazz
    // adds AddToFavoritesFolder.
    list(genres, {sta("g1")});
    lib.fav_folders.push_back(Folder{"Jazz", {}, {}});
    EXPECT_EQ(m.own_menu(genres, lib, false), (std::vector<E>{E::AddToFavorites, E::AddToCollection,
                                                               E::AddToFavoritesFolder, E::AddToCollectionFolder,
                                                               E::Export}));
    // A directory root: export only once a station below it is loaded.
    EXPECT_EQ(m.own_menu(m.roots[1], lib, false), std::vector<E>{});
    // Networks has nothing loaded below it, so its menu is empty, while Directories has stations
    // loaded below it, so it offers Export.
    EXPECT_EQ(m.own_menu(m.roots[0], lib, false), std::vector<E>{E::Export});
    EXPECT_EQ(m.own_menu(load_more, lib, false), std::vector<E>{});
    // The collections root offers nothing, whatever is loaded below it: "Nothing to do here".
    ASSERT_FALSE(m.subtree_stations(m.collections_row).empty());
    // The third argument tells own_menu whether there is a station to paste; with it, a collection
    // folder offers Paste, and without it, Paste is left out.
    EXPECT_EQ(m.own_menu(m.collections_row, lib, true), std::vector<E>{});
    // A collection folder, with and without a station to paste.
    EXPECT_EQ(m.own_menu(find("col:rock/f0"), lib, true),
              (std::vector<E>{E::NewFolder, E::Paste, E::Rename, E::Delete, E::Export}));
    EXPECT_EQ(m.own_menu(find("col:rock/f0"), lib, false),
              (std::vector<E>{E::NewFolder, E::Rename, E::Delete, E::Export}));
    // The main window's menus serve stations, the custom root and collection nodes.
    EXPECT_FALSE(m.own_menu(m.custom_row, lib, true));
    // Nothing is returned here, as opposed to an empty list.
    EXPECT_FALSE(m.own_menu(find("col:rock"), lib, true));
    EXPECT_FALSE(m.own_menu(m.children_of(genres)[0], lib, true));
}

// open with a fresh memory selects the first root. close_into stores the path and the pages in the
// memory. A second open restores the selection and expanded rows from them, and moves the pages
// into the model, leaving the memory's pages empty. The restore walk shows the cached rows in
// cached order rather than the saved folder order.
TEST_F(Fixture, ReopeningFromMemoryAsksNothing) {
    BrowseMemory memory;
    SavedFolderOrder saved{{"dir", {"tunein", "rb"}}};
    BrowseModel first = BrowseModel::open(sources::root_folders(), lib, memory, saved);
    EXPECT_EQ(first.label(*first.selected), "Directories");
    auto node = first.expand(first.roots[0]);
    ASSERT_EQ(node, "dir");
    first.on_reply(*first.ticket(first.roots[0], memory.order, memory.reverse), memory.order, memory.reverse,
                   Rows{fo("rb", "Radio Browser"), fo("tunein", "TuneIn")});
    first.selected = first.children_of(first.roots[0])[1];
    EXPECT_EQ(first.label(*first.selected), "Radio Browser") << "the saved order puts TuneIn first";
    first.close_into(memory);
    EXPECT_EQ(memory.path, (std::vector<std::string>{"dir", "rb"}));

    BrowseModel again = BrowseModel::open(sources::root_folders(), lib, memory, saved);
    EXPECT_EQ(again.label(*again.selected), "Radio Browser");
    EXPECT_TRUE(again.row(again.roots[0]).kind.folder()->expanded);
    std::vector<std::string> shown;
    for (auto r : again.children_of(again.roots[0])) shown.push_back(again.label(r));
    EXPECT_EQ(shown, (std::vector<std::string>{"Radio Browser", "TuneIn"})) << "the walk lists in the cache's order";
    EXPECT_TRUE(again.pages.contains("dir"));
    EXPECT_TRUE(memory.pages.empty()) << "taken out while the dialog is open";
}

// A fresh memory starts with Clicks, reversed, and forget_listings clears both the remembered path
// and the cached pages.
TEST(BrowseMemory, StartsClicksReversedAndForgetsListings) {
    BrowseMemory memory;
    EXPECT_TRUE(memory.reverse);
    EXPECT_EQ(memory.order, StationOrder::Clicks);
    memory.path = {"dir"};
    memory.pages["dir"] = {};
    memory.forget_listings();
    EXPECT_TRUE(memory.path.empty());
    EXPECT_TRUE(memory.pages.empty());
}

}  // namespace
}  // namespace sm
