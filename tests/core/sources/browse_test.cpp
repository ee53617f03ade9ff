// The browse dispatcher and the directory roots.

#include <gtest/gtest.h>

#include <atomic>

#include "core/sources/browse.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/station_order.hpp"
#include "tests/support/folder_rows.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/sources.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using test::run;
using Ids = std::vector<std::string>;

// Tests the browse dispatcher against the real branch registry and a scripted one, and the helpers
// that build and filter the directory root folders. The fixture points every source at one
// loopback server whose handler counts requests. That lets a test show that an unknown,
// switched-off or unserved node lists nothing without any traffic. The scripted branches bump
// global counters, which shows a switched-off key stops the dispatcher before the branch runs, and
// that switched-off child folders are removed from rows a branch returns. row_ids flattens rows to
// "kind id" strings so a whole listing compares as one vector.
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
    // Runs once before any test of the suite, so it takes effect before SetUp builds a client.
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    void SetUp() override {
        // Counted before the answer goes out: the server's own log is written after it.
        http.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            // Atomic because the handler runs on the server's thread while the test body reads the
            // count.
            ++hits;
            // Every path gets an empty JSON array, so only the counter and the target log reveal
            // that a request was made.
            res.set_content("[]", "text/json");
        });
        http.start();
        auto client = net::build_client();
        ASSERT_TRUE(client);
        // sources_at gives every source the same base: the loopback URL with an empty path.
        sources = test::sources_at(http.url(""), *client);
    }

    // Runs browse_in to completion on the test runtime with the default order. A failure is
    // reported as a test failure and becomes an empty row list, so callers can compare listings
    // directly. The registry defaults to the real branches.
    Rows browse(std::string node, std::span<const sources::Branch> registry = sources::branches()) {
        auto r = run(runtime,
                     sources::browse_in(registry, sources, std::move(node), StationOrder::Default, false));
        EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
        return r ? std::move(*r) : Rows{};
    }

    // Read by EXPECT_EQ after the browses have finished; it is never reset within a test, so it
    // counts every request since SetUp.
    std::atomic<int> hits{0};
    test::HttpServer http;
    rt::RuntimeHandle runtime = test::new_runtime();
    SourcesHandle sources;
};

// The twelve directory folders in the order the dispatcher lists them under "dir". It matches the
// display-name order checked in the Roots test (for example "Icecast", then "iHeartRadio", then
// "Internet-Radio").
const Ids all_directories = {
    "folder icecast", "folder iheart", "folder internet-radio", "folder iprd",        "folder live365",
    "folder orb",     "folder rb",     "folder radionet",       "folder recommended", "folder shoutcast",
    "folder smdir",   "folder tunein",
};

TEST_F(Browse, DirectoryRootsAndUnservedKeys) {
    EXPECT_EQ(row_ids(browse("dir")), all_directories);
    EXPECT_EQ(row_ids(browse("dir@100")), all_directories);  // the suffix means nothing there
    // Anything after "dir/" is ignored as well; the root has no deeper level of its own.
    EXPECT_EQ(row_ids(browse("dir/whatever")), all_directories);

    // Switching off two directory ids removes exactly their folders and leaves the other ten in
    // the same order.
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
    // Zero hits together with an empty target log show that none of these nodes reached a branch
    // that fetches.
    EXPECT_EQ(hits, 0);
    EXPECT_TRUE(http.targets().empty());

    // Switching off "dir" itself empties the whole root listing.
    sources->set_disabled({"dir"});
    EXPECT_TRUE(browse("dir").empty());
}

// A registry of scripted branches that count their calls.
std::atomic<int> rb_calls{0};
// Branches are plain function pointers with nothing captured, so their call counts live in globals
// that each test resets before counting.
std::atomic<int> net_calls{0};

// Fails for "rb/fail". For any other node it answers one folder and a More row built from the node
// it was given, so "rb/top" yields "more rb/top@100" and shows which node the dispatcher passed
// on.
rt::Async<sources::BrowseResult> rb_branch(sources::BrowseCall call) {
    ++rb_calls;
    if (call.node == "rb/fail") co_return fail(sources::bad_reply());
    Rows rows;
    rows.push_back(BrowseItem::folder("rb/genre/x", "X"));
    rows.push_back(BrowseItem::more(call.node + "@100"));
    co_return rows;
}

// At "net" it lists three child folders, where "net/a" is a prefix of "net/ab", then a More row.
// For any other node it returns one station whose id embeds the node minus its first four
// characters, so "net/ab" gives "net:ab:one".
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

// "none" has no function, so browsing it must come back empty rather than call through a null
// pointer.
const sources::Branch scripted[] = {{"rb", &rb_branch}, {"net", &net_branch}, {"none", nullptr}};

TEST_F(Browse, SwitchedOffBranchesAreNeverCalled) {
    rb_calls = 0;
    net_calls = 0;
    // One folder plus a More row whose id echoes the requested node show that "rb/top" reached
    // rb_branch unchanged.
    EXPECT_EQ(row_ids(browse("rb/top", scripted)), (Ids{"folder rb/genre/x", "more rb/top@100"}));
    EXPECT_EQ(rb_calls, 1);
    auto failed =
        run(runtime, sources::browse_in(scripted, sources, "rb/fail", StationOrder::Default, false));
    // The branch's error comes back as it is, not as empty rows.
    EXPECT_EQ(failed, sources::BrowseResult(fail(sources::bad_reply())));
    EXPECT_TRUE(browse("none", scripted).empty());

    // "rb" blocks its whole subtree, including paged and deeper nodes, while "net/a" matches only
    // that exact id.
    sources->set_disabled({"rb", "net/a"});
    rb_calls = 0;
    for (const char* node : {"rb", "rb/top", "rb@100", "rb/genre/x@200"})
        EXPECT_TRUE(browse(node, scripted).empty());
    EXPECT_EQ(rb_calls, 0);

    // A switched-off network: its folder goes from "net" (a longer slug
    // stays), its own node lists nothing without asking the branch.
    EXPECT_EQ(row_ids(browse("net", scripted)), (Ids{"folder net/ab", "folder net/b", "more net@100"}));
    // The branch ran once. The dispatcher dropped "net/a" from its answer afterwards but kept
    // "net/ab", because matching is by whole id.
    EXPECT_EQ(net_calls, 1);
    EXPECT_TRUE(browse("net/a", scripted).empty());
    // "net/a" was refused before the branch could run, so the count is still one.
    EXPECT_EQ(net_calls, 1);
    EXPECT_EQ(row_ids(browse("net/ab", scripted)), (Ids{"station net:ab:one"}));
    // "net/ab" is a different id and still reaches the branch.
    EXPECT_EQ(net_calls, 2);

    // The real registry has its "dir" branch; the scripted one does not.
    EXPECT_TRUE(browse("dir", scripted).empty());
    // Neither the scripted branches nor the refused "dir" node touched the loopback server.
    EXPECT_EQ(hits, 0);
    EXPECT_TRUE(http.targets().empty());
}

// Built with a null client; these tests only read and filter the switched-off set.
SourcesHandle make_sources() { return Sources::create(nullptr, SourceEndpoints::defaults()); }

using test::folder_ids;
using test::folder_names;

// ---------------------------------------------------------------- the directory roots

TEST(Roots, DirectoryRootsSortedAndFiltered) {
    // The display names of the directory roots, sorted without regard to case, so "iHeartRadio"
    // falls between "Icecast" and "Internet-Radio".
    const std::vector<std::string> sorted = {
        "Icecast",
        "iHeartRadio",
        "Internet-Radio",
        "IPRD",
        "Live365",
        "Online Radio Box",
        "Radio Browser",
        "Radio.net",
        "Recommended Radio Streams",
        "SHOUTcast",
        "Sundermere Directory",
        "TuneIn",
    };
    auto s = make_sources();
    // "net/bbc" is not a directory folder, so only two names leave the filtered list below.
    s->set_disabled({"rb", "orb", "net/bbc"});
    // directory_folders itself ignores the switched-off set; enabled_folders applies it.
    EXPECT_EQ(folder_names(sources::directory_folders()), sorted);  // unfiltered
    std::vector<std::string> ten = sorted;
    std::erase(ten, "Radio Browser");
    std::erase(ten, "Online Radio Box");
    EXPECT_EQ(folder_names(sources::enabled_folders(sources::directory_folders(), *s)), ten);

    EXPECT_EQ(folder_ids(sources::root_folders()), (std::vector<std::string>{"dir", "net"}));
    EXPECT_EQ(folder_names(sources::root_folders()), (std::vector<std::string>{"Directories", "Networks"}));

    // Station and More rows pass; only switched-off folders go, the order stays.
    const Rows mixed = {BrowseItem::folder("net/bbc", "BBC"), BrowseItem::station(test::st("a")),
                        BrowseItem::folder("net/bbc2", "BBC 2"), BrowseItem::folder("rb", "RB"),
                        BrowseItem::more("net@100")};
    // mixed[0] ("net/bbc") and mixed[3] ("rb") are switched off and go. "net/bbc2" stays because
    // ids match only in full, and the station and the More row pass untouched, so indices 1, 2 and
    // 4 remain in their order.
    const Rows kept = sources::enabled_folders(mixed, *s);
    EXPECT_EQ(kept, (Rows{mixed[1], mixed[2], mixed[4]}));
    const Rows no_folders = {mixed[1], mixed[4]};
    // With no folders at all, the rows come back equal to the input.
    EXPECT_EQ(sources::enabled_folders(no_folders, *s), no_folders);
}


}  // namespace
}  // namespace sm
