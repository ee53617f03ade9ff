// The encoded ring's stamps, eviction, trim, slices and reads, and the ReplayReader that
// follows it.

#include "core/media/encoded_ring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace sm {
namespace {

ByteVec bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }
std::string text(const ByteVec& b) { return std::string(b.begin(), b.end()); }

std::shared_ptr<EncodedRing> ring_012() {
    auto r = EncodedRing::make(1000);
    r->push(0, bytes("a"));
    r->push(1000, bytes("b"));
    r->push(2000, bytes("c"));
    return r;
}

TEST(EncodedRing, PushStampsAndEmptyBytes) {
    EncodedRing r(100);
    r.push(5, {});
    EXPECT_EQ(r.next_seq(), 0u);
    EXPECT_EQ(r.total_bytes(), 0u);
    r.push(1000, bytes("x"));
    r.push(900, bytes("y"));
    r.push(1200, bytes("z"));
    EXPECT_EQ(r.seq_at(999), std::nullopt);
    EXPECT_EQ(r.seq_at(1000), 1u);  // the 900 was raised to 1000
    // x and y share a stamp, so x covers no time at all.
    EXPECT_EQ(r.slice_bytes(1000, 1001), bytes("y"));
}

TEST(EncodedRing, EvictionTable) {
    struct Case {
        std::uint64_t limit;
        std::vector<std::size_t> pushes;
        std::size_t kept_chunks;
        std::uint64_t kept_bytes;
    };
    const Case cases[] = {
        {100, {40, 40, 40}, 2, 80},
        {100, {60, 60, 60}, 1, 60},
        {100, {500}, 1, 500},
        {0, {1, 1, 1}, 1, 1},
    };
    for (const auto& c : cases) {
        EncodedRing r(c.limit);
        for (auto n : c.pushes) r.push(0, ByteVec(n, 1));
        EXPECT_EQ(r.chunk_count(), c.kept_chunks) << c.limit;
        EXPECT_EQ(r.total_bytes(), c.kept_bytes) << c.limit;
    }
}

TEST(EncodedRing, TrimAndSeqAt) {
    auto r = ring_012();
    r->trim_before(999);
    EXPECT_EQ(r->chunk_count(), 3u);
    EXPECT_EQ(r->seq_at(1500), 1u);
    EXPECT_EQ(r->stamp_at(1500), 1000u);
    EXPECT_EQ(r->stamp_at(2000), 2000u);
    r->trim_before(1500);
    EXPECT_EQ(r->chunk_count(), 2u);
    EXPECT_EQ(r->oldest_ts(), 1000u);
    EXPECT_EQ(r->seq_at(500), std::nullopt);
    EXPECT_EQ(r->stamp_at(500), std::nullopt);
}

TEST(EncodedRing, ExportSliceAndReads) {
    auto r = ring_012();
    auto e1 = r->export_(std::nullopt, 1000);
    EXPECT_EQ(text(e1.first), "a");
    EXPECT_EQ(e1.second, 0u);
    auto e2 = r->export_(0, 5000);
    EXPECT_EQ(text(e2.first), "b");
    EXPECT_EQ(e2.second, 1u);
    auto e3 = r->export_(2, 5000);
    EXPECT_TRUE(e3.first.empty());
    EXPECT_EQ(e3.second, 2u);

    EXPECT_EQ(text(r->slice_bytes(500, 1500)), "ab");
    EXPECT_EQ(text(r->slice_bytes(2500, 3000)), "c");
    EXPECT_EQ(text(r->slice_bytes(1000, 1000)), "");

    auto from = r->read_from(1500);
    ASSERT_TRUE(from);
    EXPECT_EQ(text(from->first), "bc");
    EXPECT_EQ(from->second, 2u);
    auto after = r->read_after(0);
    EXPECT_EQ(text(after.first), "bc");
    auto none = r->read_after(2);
    EXPECT_TRUE(none.first.empty());
    EXPECT_EQ(none.second, 2u);
}

TEST(ReplayReader, StartsAtCoveringChunkAndFollowsNewOnes) {
    auto r = ring_012();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto cursor = std::make_shared<PlayCursor>();
    ReplayReader reader(r, stop, cursor, 1500);
    std::uint8_t small[1];
    std::string got;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(reader.read(small), 1u);
        got.push_back(static_cast<char>(small[0]));
    }
    EXPECT_EQ(got, "bc");
    r->push(3000, bytes("de"));
    std::uint8_t buf[8];
    ASSERT_EQ(reader.read(buf), 2u);
    EXPECT_EQ(std::string(buf, buf + 2), "de");

    // Waiting for more: the reader clears replay_ahead and stops on the flag.
    cursor->replay_ahead = true;
    std::thread stopper([&] {
        while (cursor->replay_ahead.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop->store(true);
    });
    EXPECT_EQ(reader.read(buf), 0u);
    stopper.join();
    EXPECT_FALSE(cursor->replay_ahead.load());
}

TEST(ReplayReader, EarlyStartBeginsAtOldestAndStopWins) {
    auto r = EncodedRing::make(1000);
    r->push(5000, bytes("x"));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    ReplayReader reader(r, stop, std::make_shared<PlayCursor>(), 0);
    std::uint8_t buf[4];
    ASSERT_EQ(reader.read(buf), 1u);
    EXPECT_EQ(buf[0], 'x');
    r->push(6000, bytes("y"));
    stop->store(true);
    EXPECT_EQ(reader.read(buf), 0u);
}

}  // namespace
}  // namespace sm
