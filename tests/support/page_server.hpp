#pragma once
// A loopback server for the page-reading directory clients: it answers GET
// and POST by raw target (path and query exactly as sent) with pages set by
// the test, 404 for anything else, and logs every request (method, target,
// headers, body) through HttpServer::log().

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/sources/browse.hpp"
#include "core/sources/context.hpp"
#include "core/sources/rows.hpp"
#include "core/sources/station_order.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/sources.hpp"

namespace sm::test {

class PageServer {
public:
    PageServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            const auto found = pages_.find(req.target);
            if (found == pages_.end()) {
                res.status = 404;
                res.set_content("no page", "text/plain");
                return;
            }
            res.status = found->second.status;
            res.set_content(found->second.body, found->second.type);
        };
        http_.server().Get(".*", handler);
        http_.server().Post(".*", handler);
        http_.start();
    }

    // The answer to one raw target; a later call replaces it.
    void page(const std::string& target, std::string body, int status = 200, std::string type = "text/html") {
        std::lock_guard lock(mutex_);
        pages_[target] = Page{std::move(body), status, std::move(type)};
    }

    std::string base() const { return http_.url(""); }
    test::HttpServer& http() { return http_; }
    std::vector<std::string> targets() const { return http_.targets(); }

    // A sources record whose every base address is this server.
    SourcesHandle sources(net::ClientHandle client) const { return sources_at(base(), std::move(client)); }

private:
    struct Page {
        std::string body;
        int status = 200;
        std::string type;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Page> pages_;
    test::HttpServer http_;  // last: stopped first, while the pages live
};

// A listing as "folder <id> <label>", "station <id>" and "more <id>" lines.
inline std::vector<std::string> row_lines(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (const auto* f = r.as_folder()) out.push_back("folder " + f->id + " " + f->name);
        if (const auto* s = r.as_station()) out.push_back("station " + s->id);
        if (const auto* m = r.as_more()) out.push_back("more " + m->id);
    }
    return out;
}

// A client's tests: its pages, a runtime, and the sources record on them.
class PageClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clear_proxy_env(); }

    void SetUp() override {
        auto client = net::build_client();
        ASSERT_TRUE(client);
        sources = server.sources(*client);
    }

    // One node through the client's own browse branch.
    Result<Rows> browse_with(rt::Async<Result<Rows>> (*branch)(sources::BrowseCall), std::string node,
                             StationOrder order = StationOrder::Default, bool reverse = false) {
        return run(runtime, branch(sources::BrowseCall{sources, std::move(node), order, reverse}));
    }

    PageServer server;
    rt::RuntimeHandle runtime = new_runtime();
    SourcesHandle sources;
};

}  // namespace sm::test
