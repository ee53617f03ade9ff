// The bridge: replies in arrival order, owner flags, completions that close owners or make
// new requests.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/shell/bridge.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;

// Work that finishes when the test sends it its value.
struct Gate {
    // The channel is unbounded, so try_send in a test never blocks. The work waits for exactly one
    // value, and a channel closed without a value yields -1.
    chan::Sender<int> tx;
    chan::Receiver<int> rx;
    Gate() { std::tie(tx, rx) = chan::unbounded<int>(); }
    rt::Async<int> work() const {
        return [](chan::Receiver<int> r) -> rt::Async<int> {
            auto v = co_await r.recv();
            co_return v.value_or(-1);
        }(rx);
    }
};

struct BridgeTest : ::testing::Test {
    test::HeadlessApp h;
    Bridge& bridge() { return h.app->bridge; }
    // Drains until `count` replies have been taken.
    void wait_replies(std::size_t count) {
        // waiting() counts replies that have arrived but are not yet drained. The test fails if
        // the count is not reached within five seconds.
        ASSERT_TRUE(test::wait_until([&] { return bridge().waiting() >= count; }, 5s));
    }
};

TEST_F(BridgeTest, RepliesRunInArrivalOrderWithConsecutiveIds) {
    std::vector<std::string> ran;
    Gate a, b;
    const auto first = bridge().next_id();
    bridge().request<int>(AliveFlag::make(), [&](App&, int v) { ran.push_back("a" + std::to_string(v)); },
                          a.work());
    bridge().request<int>(AliveFlag::make(), [&](App&, int v) { ran.push_back("b" + std::to_string(v)); },
                          b.work());
    // Each request takes the next id, so two requests advance it by exactly 2.
    EXPECT_EQ(bridge().next_id(), first + 2);
    EXPECT_EQ(bridge().pending(), 2u);

    // b's value is sent and taken before a's, so the drain runs b's completion first even though a
    // was requested first.
    b.tx.try_send(2);
    wait_replies(1);
    a.tx.try_send(1);
    wait_replies(2);
    bridge().drain(*h.app);
    EXPECT_EQ(ran, (std::vector<std::string>{"b2", "a1"}));
    EXPECT_EQ(bridge().pending(), 0u);
}

TEST_F(BridgeTest, ClearedOwnerDropsTheReplyUnseen) {
    int ran = 0;
    Gate g;
    AliveFlag dialog = AliveFlag::make();
    bridge().request<int>(dialog, [&](App&, int) { ++ran; }, g.work());
    dialog.clear();  // the dialog closed with the request outstanding
    g.tx.try_send(5);
    wait_replies(1);
    bridge().drain(*h.app);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(bridge().pending(), 0u);  // the entry went with the reply
}

TEST_F(BridgeTest, CompletionClosingItsOwnerDropsTheOwnersLaterReplies) {
    std::vector<int> ran;
    Gate a, b, c;
    AliveFlag dialog = AliveFlag::make();
    // The first completion clears the shared owner flag. b's reply, already waiting in the same
    // drain, is then dropped, while c, owned by a separate flag, still runs.
    bridge().request<int>(dialog, [&](App&, int v) { ran.push_back(v); dialog.clear(); }, a.work());
    bridge().request<int>(dialog, [&](App&, int v) { ran.push_back(v); }, b.work());
    bridge().request<int>(AliveFlag::make(), [&](App&, int v) { ran.push_back(v); }, c.work());
    a.tx.try_send(1);
    wait_replies(1);
    b.tx.try_send(2);
    wait_replies(2);
    c.tx.try_send(3);
    wait_replies(3);
    bridge().drain(*h.app);
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(BridgeTest, RequestMadeInACompletionRunsInALaterDrain) {
    std::vector<std::string> ran;
    Gate a;
    bridge().request<int>(
        AliveFlag::make(),
        [&](App& app, int) {
            ran.push_back("first");
            // This request's work finishes at once, yet its completion does not run in the drain
            // that made it. A second wait and drain are needed.
            app.bridge.request<int>(AliveFlag::make(), [&](App&, int) { ran.push_back("second"); },
                                    []() -> rt::Async<int> { co_return 7; }());
        },
        a.work());
    a.tx.try_send(0);
    wait_replies(1);
    bridge().drain(*h.app);
    EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
    wait_replies(1);
    bridge().drain(*h.app);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST_F(BridgeTest, DroppedBridgeDropsPendingCompletionsUnrun) {
    bool ran = false;
    Gate g;
    bridge().request<int>(AliveFlag::make(), [&](App&, int) { ran = true; }, g.work());
    h.app.reset();  // the program ends with the work still waiting
    // Sending after the app is destroyed must not run the completion, since its owner is gone.
    g.tx.try_send(1);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace sm
