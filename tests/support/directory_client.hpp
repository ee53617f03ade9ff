#pragma once
// The fixture of a directory client's tests: a loopback server that answers
// by raw target, a runtime, and a sources context whose every base address
// is that server, given with a trailing "/" that the clients drop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/search.hpp"
#include "core/sources/station_order.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/routed_server.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/sources.hpp"

namespace sm::test {

using Ids = std::vector<std::string>;

// True when the text reads as a T: a record table's strictness in one line.
template <class T>
bool reads(std::string_view text) {
    return json::from_text<T>(text).has_value();
}

// "id | label" for a folder, the id for a station, "more id" for a More row.
inline Ids row_ids(const Rows& rows) {
    Ids out;
    for (const auto& r : rows) {
        if (const auto* f = r.as_folder()) out.push_back(f->id + " | " + f->name);
        if (const auto* s = r.as_station()) out.push_back(s->id);
        if (const auto* m = r.as_more()) out.push_back("more " + m->id);
    }
    return out;
}

class DirectoryClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clear_proxy_env(); }

    void SetUp() override {
        net::ClientOptions options;
        options.timings.fetch = std::chrono::seconds(2);
        auto client = net::build_client(options);
        ASSERT_TRUE(client);
        sources = sources_at(server.base() + "/", *client);
    }

    // Through the dispatcher, so that the client's registration counts.
    sources::BrowseResult browse_result(const std::string& node, StationOrder order = StationOrder::Default,
                                        bool reverse = false) {
        return run(runtime, sources::browse(sources, node, order, reverse));
    }

    Rows browse(const std::string& node, StationOrder order = StationOrder::Default, bool reverse = false) {
        auto r = browse_result(node, order, reverse);
        EXPECT_TRUE(r) << node << ": " << (r ? "" : r.error().fmt());
        return r ? std::move(*r) : Rows{};
    }

    // The search of the registry's slot for `key`, asked for a name.
    sources::SearchResult search_slot(std::string_view key, std::string name) {
        const auto slots = sources::search_slots();
        const auto slot =
            std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.key == key; });
        EXPECT_TRUE(slot != slots.end() && slot->search) << key;
        if (slot == slots.end() || !slot->search) return fail(Error::io(std::string("no search slot")));
        sources::SearchQuery q;
        q.name = std::move(name);
        return run(runtime, slot->search(sources, std::move(q)));
    }

    // The targets asked since the last call.
    Ids asked() {
        Ids out = server.seen();
        server.clear();
        return out;
    }

    RoutedServer server;
    rt::RuntimeHandle runtime = new_runtime();
    SourcesHandle sources;
};

}  // namespace sm::test
