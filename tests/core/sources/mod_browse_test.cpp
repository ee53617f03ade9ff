// The browse dispatcher and the shared whole-list paging.

#include <gtest/gtest.h>

#include <atomic>

#include "core/sources/mod.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using test::run;
using Ids = std::vector<std::string>;

Ids row_ids(const Rows& rows) {
    Ids out;
    for (const auto& r : rows) {
        if (const auto* f = r.as_folder()) out.push_back("folder " + f->id);
        if (const auto* s = r.as_station()) out.push_back("station " + s->id);
        if (const auto* m = r.as_more()) out.push_back("more " + m->id);
    }
    return out;
}

// Every base address of the sources points at one loopback server, so that
// a request by any branch would show in its log.
class Browse : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    void SetUp() override {
        // Counted before the answer goes out: the server's own log is written after it.
        http.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content("[]", "text/json");
        });
        http.start();
        auto client = net::build_client();
        ASSERT_TRUE(client);
        sources = test::sources_at(http.url(""), *client);
    }

    Rows browse(std::string node, std::span<const sources::Branch> registry = sources::branches()) {
        auto r = run(runtime,
                     sources::browse_in(registry, sources, std::move(node), StationOrder::Default, false));
        EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
        return r ? std::move(*r) : Rows{};
    }

    std::atomic<int> hits{0};
    test::HttpServer http;
    rt::RuntimeHandle runtime = test::new_runtime();
    SourcesHandle sources;
};

const Ids all_directories = {
    "folder icecast", "folder iheart", "folder internet-radio", "folder iprd",        "folder live365",
    "folder orb",     "folder rb",     "folder radionet",       "folder recommended", "folder shoutcast",
    "folder smdir",   "folder tunein",
};

TEST_F(Browse, DirectoryRootsAndUnservedKeys) {
    EXPECT_EQ(row_ids(browse("dir")), all_directories);
    EXPECT_EQ(row_ids(browse("dir@100")), all_directories);  // the suffix means nothing there
    EXPECT_EQ(row_ids(browse("dir/whatever")), all_directories);

    sources->set_disabled({"rb", "orb"});
    Ids ten = all_directories;
    std::erase(ten, "folder rb");
    std::erase(ten, "folder orb");
    EXPECT_EQ(row_ids(browse("dir")), ten);

    // Unknown keys, keys in another case and nodes a client does not know
    // list nothing and ask nobody.
    for (const char* node : {"shoutcast/other", "internet-radio/other", "live365/other/x", "orb/other", "RB/top",
                             "ICECAST/all", "rb2/top", "DIR", "", "@5", "/rb"})
        EXPECT_TRUE(browse(node).empty()) << node;
    EXPECT_EQ(hits, 0);
    EXPECT_TRUE(http.targets().empty());

    sources->set_disabled({"dir"});
    EXPECT_TRUE(browse("dir").empty());
}

// A registry of scripted branches that count their calls.
std::atomic<int> rb_calls{0};
std::atomic<int> net_calls{0};

rt::Async<sources::BrowseResult> rb_branch(sources::BrowseCall call) {
    ++rb_calls;
    if (call.node == "rb/fail") co_return fail(sources::bad_reply());
    Rows rows;
    rows.push_back(BrowseItem::folder("rb/genre/x", "X"));
    rows.push_back(BrowseItem::more(call.node + "@100"));
    co_return rows;
}

rt::Async<sources::BrowseResult> net_branch(sources::BrowseCall call) {
    ++net_calls;
    Rows rows;
    if (call.node == "net") {
        for (const char* slug : {"a", "ab", "b"})
            rows.push_back(BrowseItem::folder(std::string("net/") + slug, slug));
        rows.push_back(BrowseItem::more("net@100"));
    } else {
        rows.push_back(BrowseItem::station(test::st("net:" + call.node.substr(4) + ":one")));
    }
    co_return rows;
}

const sources::Branch scripted[] = {{"rb", &rb_branch}, {"net", &net_branch}, {"none", nullptr}};

TEST_F(Browse, SwitchedOffBranchesAreNeverCalled) {
    rb_calls = 0;
    net_calls = 0;
    EXPECT_EQ(row_ids(browse("rb/top", scripted)), (Ids{"folder rb/genre/x", "more rb/top@100"}));
    EXPECT_EQ(rb_calls, 1);
    auto failed =
        run(runtime, sources::browse_in(scripted, sources, "rb/fail", StationOrder::Default, false));
    EXPECT_EQ(failed, sources::BrowseResult(fail(sources::bad_reply())));
    EXPECT_TRUE(browse("none", scripted).empty());

    sources->set_disabled({"rb", "net/a"});
    rb_calls = 0;
    for (const char* node : {"rb", "rb/top", "rb@100", "rb/genre/x@200"})
        EXPECT_TRUE(browse(node, scripted).empty());
    EXPECT_EQ(rb_calls, 0);

    // A switched-off network: its folder goes from "net" (a longer slug
    // stays), its own node lists nothing without asking the branch.
    EXPECT_EQ(row_ids(browse("net", scripted)), (Ids{"folder net/ab", "folder net/b", "more net@100"}));
    EXPECT_EQ(net_calls, 1);
    EXPECT_TRUE(browse("net/a", scripted).empty());
    EXPECT_EQ(net_calls, 1);
    EXPECT_EQ(row_ids(browse("net/ab", scripted)), (Ids{"station net:ab:one"}));
    EXPECT_EQ(net_calls, 2);

    // The real registry has its "dir" branch; the scripted one does not.
    EXPECT_TRUE(browse("dir", scripted).empty());
    EXPECT_EQ(hits, 0);
    EXPECT_TRUE(http.targets().empty());
}

// ---------------------------------------------------------------- whole-list paging

std::vector<SortableStation> numbered(int n) {
    std::vector<SortableStation> out;
    for (int i = 0; i < n; ++i) {
        SortableStation s;
        s.station = test::st(test::numbered_id("s", i));
        s.name = test::numbered_id("Name ", 2000 - i);  // names sort in reverse of the ids
        s.popularity = static_cast<std::uint64_t>(i % 7);
        out.push_back(std::move(s));
    }
    return out;
}

TEST(WholeList, PagesOfAHundred) {
    struct Case {
        std::uint64_t offset;
        std::size_t stations;
        std::string more;
    } cases[] = {
        {0, 100, "iprd/genre/x@100"},
        {100, 100, "iprd/genre/x@200"},
        {200, 50, ""},
        {150, 100, ""},  // exactly the last hundred
        {249, 1, ""},
        {250, 0, ""},
        {1000, 0, ""},
        {UINT64_MAX - 50, 0, ""},  // offset + 100 would wrap
        {UINT64_MAX, 0, ""},
    };
    for (const auto& c : cases) {
        Rows rows = sources::whole_list_page("iprd/genre/x", c.offset, numbered(250), StationOrder::Default,
                                             false, false);
        const bool has_more = !rows.empty() && rows.back().as_more();
        EXPECT_EQ(rows.size() - (has_more ? 1 : 0), c.stations) << c.offset;
        EXPECT_EQ(has_more ? rows.back().as_more()->id : "", c.more) << c.offset;
        if (c.stations > 0) {
            EXPECT_EQ(rows.front().as_station()->id, test::numbered_id("s", c.offset)) << c.offset;
        }
    }
    EXPECT_TRUE(sources::whole_list_page("x", 0, {}, StationOrder::Name, true, true).empty());
}

TEST(WholeList, SortsBeforeCutting) {
    // The name pre-sort first, then the order, then the page.
    Rows by_name =
        sources::whole_list_page("icecast/all", 100, numbered(250), StationOrder::Default, false, true);
    EXPECT_EQ(by_name.front().as_station()->id, "s149");  // names run backwards
    Rows reversed = sources::whole_list_page("icecast/all", 0, numbered(250), StationOrder::Name, true, true);
    EXPECT_EQ(reversed.front().as_station()->id, "s0");
    // Votes with ties: the name pre-sort decides between equal counts.
    Rows votes = sources::whole_list_page("icecast/all", 0, numbered(250), StationOrder::Votes, false, true);
    EXPECT_EQ(votes.front().as_station()->id, "s245");  // count 0, first by name
    Rows random =
        sources::whole_list_page("icecast/all", 0, numbered(250), StationOrder::Random, false, false);
    EXPECT_EQ(random.size(), 101u);
}

}  // namespace
}  // namespace sm
