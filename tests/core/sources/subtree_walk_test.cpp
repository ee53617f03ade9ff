// The walk that collects every station under a node, over a scripted
// directory served on loopback: each listing is one HTTP request, so the
// server's log shows exactly which pages the walk asked for.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <functional>
#include <map>

#include "core/base/json.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/context.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/station_order.hpp"
#include "core/sources/subtree_walk.hpp"
#include "core/sources/whole_list.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using test::run;
using Ids = std::vector<std::string>;

// The rows of a node id, or nothing for a failing page.
using Script = std::function<std::optional<Rows>(const std::string& node)>;

// Rows on the wire: ["f", id, label], ["s", id], ["m", id].
std::string rows_to_json(const Rows& rows) {
    json::Writer w;
    w.begin_array();
    for (const auto& r : rows) {
        w.begin_array();
        if (const auto* f = r.as_folder()) {
            w.string("f");
            w.string(f->id);
            w.string(f->name);
        } else if (const auto* s = r.as_station()) {
            w.string("s");
            w.string(s->id);
        } else if (const auto* m = r.as_more()) {
            w.string("m");
            w.string(m->id);
        }
        w.end_array();
    }
    w.end_array();
    return w.take();
}

rt::Async<sources::BrowseResult> fetch_rows(net::ClientHandle client, std::string base, std::string node) {
    auto body =
        co_await net::get_text(std::move(client), base + "/list?node=" + sources::encode_segment(node));
    if (!body) co_return fail(body.error());
    auto v = json::parse(*body);
    if (!v || !v->as_array()) co_return fail(sources::bad_reply());
    Rows rows;
    for (const json::Value& item : *v->as_array()) {
        const json::Array& a = *item.as_array();
        const std::string& kind = *a[0].as_string();
        const std::string& id = *a[1].as_string();
        if (kind == "f") rows.push_back(BrowseItem::folder(id, *a[2].as_string()));
        if (kind == "s") rows.push_back(BrowseItem::station(test::st(id)));
        if (kind == "m") rows.push_back(BrowseItem::more(id));
    }
    co_return rows;
}

// n stations "<prefix>-<k>", paged by the shared whole-list paging.
Rows paged(const std::string& node_id, const std::string& prefix, int n) {
    auto [node, offset] = sources::split_page(node_id);
    std::vector<SortableStation> all;
    for (int k = 0; k < n; ++k) {
        SortableStation s;
        s.station = test::st(test::numbered_id(prefix + "-", static_cast<std::uint64_t>(k)));
        all.push_back(std::move(s));
    }
    return sources::whole_list_page(node, offset, std::move(all), StationOrder::Default, false, false);
}

class Walk : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    void serve(Script script) {
        script_ = std::move(script);
        http.server().Get("/list", [this](const httplib::Request& req, httplib::Response& res) {
            ++handled_;
            auto rows = script_(req.get_param_value("node"));
            if (!rows) {
                res.status = 500;
                return;
            }
            res.set_content(rows_to_json(*rows), "application/json");
        });
        // Headers and body leave in two writes; without this each answer
        // would wait for the client's delayed acknowledgement.
        http.server().set_tcp_nodelay(true);
        http.start();
        auto c = net::build_client();
        ASSERT_TRUE(c);
        client_ = *c;
    }

    Result<sources::Collected> walk(std::string node, std::uint64_t limit) {
        sources::Lister list = [client = client_, base = http.url("")](std::string id) {
            return fetch_rows(client, base, std::move(id));
        };
        return run(runtime, sources::collect_with(std::move(list), std::move(node), limit),
                   std::chrono::seconds(120));
    }

    // The node ids asked for, in order. The server logs a request after its
    // answer has gone out, so wait for the log to catch up with the handler.
    Ids requested() const {
        std::vector<std::string> targets = http.targets();
        for (int i = 0; i < 400 && targets.size() < handled_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            targets = http.targets();
        }
        Ids out;
        for (const std::string& t : targets) {
            const std::string prefix = "/list?node=";
            EXPECT_EQ(t.rfind(prefix, 0), 0u) << t;
            out.push_back(sources::decode_segment(t.substr(prefix.size())));
        }
        return out;
    }

    void clear_log() {
        requested();
        http.clear_log();
        handled_ = 0;
    }

    void expect_no_page_twice() const {
        Ids seen = requested();
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    }

    // The handler uses these: they outlive the server.
    Script script_;
    std::atomic<std::size_t> handled_{0};
    test::HttpServer http;
    rt::RuntimeHandle runtime = test::new_runtime();
    net::ClientHandle client_;
};

TEST_F(Walk, PagesEndWhereTheListEnds) {
    serve([](const std::string& node) { return paged(node, "big", 250); });
    auto r = walk("big", sources::library_limit);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->stations.size(), 250u);
    EXPECT_EQ(r->stations.back().id, "big-249");
    EXPECT_TRUE(r->folders.empty());
    EXPECT_EQ(requested(), (Ids{"big", "big@100", "big@200"}));
}

TEST_F(Walk, BudgetIsMetExactlyAndThenNothingIsAsked) {
    // 60 folders of 150 stations each (a page of 100 and one of 50).
    serve([](const std::string& node) -> std::optional<Rows> {
        if (node == "root") {
            Rows rows;
            for (int i = 0; i < 60; ++i)
                rows.push_back(BrowseItem::folder(test::numbered_id("f", i), test::numbered_id("F", i)));
            return rows;
        }
        return paged(node, std::string(sources::split_page(node).first), 150);
    });
    auto r = walk("root", sources::library_limit);
    ASSERT_TRUE(r) << r.error().fmt();
    std::size_t total = 0;
    for (const auto& f : r->folders) total += f.stations.size();
    EXPECT_EQ(total, 5000u);
    ASSERT_EQ(r->folders.size(), 34u);
    EXPECT_EQ(r->folders.back().name, "F33");
    EXPECT_EQ(r->folders.back().stations.size(), 50u);
    // The 5000th station came from f33's first page; its second page and
    // the 26 folders after it were never asked for.
    const Ids asked = requested();
    EXPECT_EQ(asked.size(), 1u + 33 * 2 + 1);
    EXPECT_EQ(asked.back(), "f33");
}

TEST_F(Walk, FoldersAreEnteredOnceAndRepeatsDropped) {
    std::map<std::string, Rows> tree;
    tree["tree"] = {BrowseItem::folder("A", "A"), BrowseItem::folder("B", "B"),
                    BrowseItem::folder("tree", "Tree again"), BrowseItem::station(test::st("t1"))};
    tree["A"] = {BrowseItem::station(test::st("a1")), BrowseItem::folder("tree", "Up"),
                 BrowseItem::folder("E", "Empty")};
    tree["E"] = {};
    tree["B"] = {BrowseItem::folder("A", "A again"), BrowseItem::station(test::st("b1")),
                 BrowseItem::station(test::st("b1")), BrowseItem::more("B@100")};
    tree["B@100"] = {BrowseItem::station(test::st("b1")), BrowseItem::station(test::st("a1")),
                     BrowseItem::station(test::st("b2"))};
    tree["two"] = {BrowseItem::more("two@1"), BrowseItem::more("two@2")};
    tree["two@1"] = {BrowseItem::station(test::st("one"))};
    tree["two@2"] = {BrowseItem::station(test::st("two"))};
    serve([tree](const std::string& node) -> std::optional<Rows> {
        auto it = tree.find(node);
        if (it == tree.end()) return std::nullopt;
        return it->second;
    });

    // A budget of exactly the stations kept: a repeat that cost budget would lose t1.
    auto r = walk("tree", 5);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(test::ids(r->stations), Ids{"t1"});
    ASSERT_EQ(r->folders.size(), 2u);
    EXPECT_EQ(r->folders[0].name, "A");
    EXPECT_EQ(test::ids(r->folders[0].stations), Ids{"a1"});
    ASSERT_EQ(r->folders[0].folders.size(), 1u);  // the empty folder is kept
    EXPECT_EQ(r->folders[0].folders[0].name, "Empty");
    EXPECT_TRUE(r->folders[0].folders[0].stations.empty());
    EXPECT_EQ(r->folders[1].name, "B");
    EXPECT_EQ(test::ids(r->folders[1].stations), (Ids{"b1", "a1", "b2"}));  // a1 again: another folder
    EXPECT_TRUE(r->folders[1].folders.empty());
    EXPECT_EQ(requested(), (Ids{"tree", "A", "E", "B", "B@100"}));

    // Of two More rows the later is followed first.
    clear_log();
    auto two = walk("two", sources::no_limit);
    ASSERT_TRUE(two);
    EXPECT_EQ(test::ids(two->stations), (Ids{"two", "one"}));
    EXPECT_EQ(requested(), (Ids{"two", "two@2", "two@1"}));
}

TEST_F(Walk, AFailingPageDeepDownFailsTheWalk) {
    serve([](const std::string& node) -> std::optional<Rows> {
        if (node == "r") return Rows{BrowseItem::station(test::st("r1")), BrowseItem::folder("sub", "Sub")};
        if (node == "sub@200") return std::nullopt;
        return paged(node, "sub", 250);
    });
    auto r = walk("r", sources::no_limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::network("HTTP 500"));
    EXPECT_EQ(requested(), (Ids{"r", "sub", "sub@100", "sub@200"}));
}

TEST_F(Walk, PagesThatLinkBackEnd) {
    // Without a budget (an export): a page that links to itself, and a third
    // page that links back to the first.
    serve([](const std::string& node) -> std::optional<Rows> {
        if (node == "self" || node == "self@100")
            return Rows{BrowseItem::station(test::st(node + "-s")), BrowseItem::more("self@100")};
        if (node == "loop") return Rows{BrowseItem::station(test::st("l1")), BrowseItem::more("loop@100")};
        if (node == "loop@100")
            return Rows{BrowseItem::station(test::st("l2")), BrowseItem::more("loop@200")};
        if (node == "loop@200") return Rows{BrowseItem::station(test::st("l3")), BrowseItem::more("loop")};
        return std::nullopt;
    });
    auto self = walk("self", sources::no_limit);
    ASSERT_TRUE(self);
    EXPECT_EQ(test::ids(self->stations), (Ids{"self-s", "self@100-s"}));
    EXPECT_EQ(requested(), (Ids{"self", "self@100"}));

    clear_log();
    auto loop = walk("loop", sources::no_limit);
    ASSERT_TRUE(loop);
    EXPECT_EQ(test::ids(loop->stations), (Ids{"l1", "l2", "l3"}));
    EXPECT_EQ(requested(), (Ids{"loop", "loop@100", "loop@200"}));
    expect_no_page_twice();
}

// Listed in process: the depth is the point here, not the requests.
rt::Async<sources::BrowseResult> nested_level(std::string node, int depth) {
    const int level = std::stoi(node.substr(1));
    Rows rows{BrowseItem::station(test::st(test::numbered_id("s", level)))};
    if (level + 1 < depth) rows.push_back(BrowseItem::folder(test::numbered_id("d", level + 1), "level"));
    co_return rows;
}

TEST(WalkDepth, DeepTreesComplete) {
    constexpr int depth = 2000;
    auto runtime = test::new_runtime();
    int listed = 0;
    sources::Lister list = [&listed](std::string id) {
        ++listed;
        return nested_level(std::move(id), depth);
    };
    auto r = run(runtime, sources::collect_with(std::move(list), "d0", sources::no_limit));
    ASSERT_TRUE(r) << r.error().fmt();
    int levels = 0;
    std::size_t stations = r->stations.size();
    const Folder* f = r->folders.empty() ? nullptr : &r->folders[0];
    while (f) {
        ++levels;
        stations += f->stations.size();
        f = f->folders.empty() ? nullptr : &f->folders[0];
    }
    EXPECT_EQ(levels, depth - 1);
    EXPECT_EQ(stations, static_cast<std::size_t>(depth));
    EXPECT_EQ(listed, depth);
}

TEST_F(Walk, ThroughTheDispatcher) {
    serve([](const std::string&) { return std::optional<Rows>(Rows{}); });
    SourceEndpoints e;
    e.radio_browser_base = e.tunein_base = e.icecast_base = e.iprd_base = http.url("");
    auto s = Sources::create(client_, e);
    // Every directory has a client now and would ask the server: with all
    // switched off the walk lists the root and asks nobody.
    s->set_disabled({"rb", "tunein", "iheart", "radionet", "icecast", "iprd", "smdir", "recommended",
                     "shoutcast", "orb", "live365", "internet-radio"});
    auto r =
        run(runtime, sources::collect_stations(s, "dir", StationOrder::Name, true, sources::library_limit));
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_TRUE(r->stations.empty());
    EXPECT_TRUE(r->folders.empty());
    EXPECT_EQ(handled_, 0u);
    EXPECT_TRUE(http.targets().empty());
}

}  // namespace
}  // namespace sm
