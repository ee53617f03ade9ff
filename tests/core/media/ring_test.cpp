// The PCM ring: capacity, order across the wrap, a full push waiting and a closed ring
// discarding, buffered time, and a trim that keeps the longest producer gap.

#include "core/media/ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace sm {
namespace {

using namespace std::chrono_literals;

std::vector<float> ramp(std::size_t n, float from = 0) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(PcmRing, CapacityFollowsTheBufferValues) {
    struct Case {
        uint32_t rate;
        BufferValues values;
        uint64_t capacity;
    };
    for (const auto& c : {
             Case{48000, {}, 1'920'000},
             Case{44100, {}, 1'764'000},
             Case{44100, {30000, 120000}, 2ull * 44100 * 125},
             Case{0, {}, 40},  // a rate of 0 counts as 1
         }) {
        auto ring = PcmRing::create(c.rate, c.values);
        EXPECT_EQ(ring->capacity(), c.capacity) << c.rate;
        EXPECT_GT(ring->rate(), 0u);
    }
}

TEST(PcmRing, KeepsOrderAcrossTheWrapAndDropsAnOddSample) {
    PcmRing ring(10, 8);
    ring.push(ramp(7));  // 6 stored
    std::vector<float> out(4, -1);
    ASSERT_EQ(ring.read(out), 4u);
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3}));
    ring.push(ramp(6, 100));  // wraps around the end of the store
    std::vector<float> all(9, -1);
    ASSERT_EQ(ring.read(all), 8u);  // odd destination: one sample short
    EXPECT_EQ(all, (std::vector<float>{4, 5, 100, 101, 102, 103, 104, 105, -1}));
    EXPECT_EQ(ring.read(all), 0u);
    EXPECT_EQ(all[0], 4);  // an empty read leaves the destination alone
}

TEST(PcmRing, AFullPushWaitsForTheReaderAndAClosedRingDiscards) {
    auto ring = std::make_shared<PcmRing>(48000, 8);
    ring->push(ramp(6));
    std::thread producer([&] { ring->push(ramp(8, 10)); });
    std::vector<float> got;
    std::vector<float> buf(4);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < 14 && std::chrono::steady_clock::now() < deadline) {
        const auto n = ring->read(buf);
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(n));
        std::this_thread::sleep_for(2ms);
    }
    producer.join();
    EXPECT_EQ(got, (std::vector<float>{0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17}));

    ring->push(ramp(8));
    ring->close();
    const auto t0 = std::chrono::steady_clock::now();
    ring->push(ramp(4, 50));  // no room, closed: returns at once
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // an open full ring would wait for ever
    std::vector<float> rest(16);
    EXPECT_EQ(ring->read(rest), 8u);
}

TEST(PcmRing, BufferedTimeAndTrim) {
    auto ring = PcmRing::create(48000);
    ring->push(std::vector<float>(94));
    EXPECT_EQ(ring->buffered_ms(), 0u);
    ring->trim_to_ms(0);  // no gap seen yet: empties
    EXPECT_EQ(ring->buffered_frames(), 0u);

    std::vector<float> five_s(2 * 48000 * 5);
    for (std::size_t i = 0; i < five_s.size(); ++i) five_s[i] = static_cast<float>(i);
    ring->push(five_s);
    EXPECT_EQ(ring->buffered_ms(), 5000u);
    ring->trim_to_ms(1000);
    EXPECT_EQ(ring->buffered_frames(), 48000u);
    std::vector<float> first(2);
    ring->read(first);
    EXPECT_EQ(first[0], static_cast<float>(five_s.size() - 96000));  // the newest second is kept
    ring->trim_to_ms(3000);  // holding less than asked: unchanged
    EXPECT_EQ(ring->buffered_frames(), 47999u);
}

TEST(PcmRing, ATrimKeepsAtLeastTheLongestProducerGap) {
    auto ring = PcmRing::create(1000);
    ring->push(std::vector<float>(2));
    EXPECT_EQ(ring->gap_floor_ms(), 0u);  // the first push records no gap
    std::this_thread::sleep_for(300ms);
    ring->push(std::vector<float>(2 * 10000));  // ten seconds: more than a busy machine's gap
    const uint32_t gap = ring->gap_floor_ms();
    EXPECT_GE(gap, 300u);
    EXPECT_LT(gap, 10000u);
    ring->push(std::vector<float>(2));  // a short gap does not lower it
    EXPECT_EQ(ring->gap_floor_ms(), gap);
    ring->trim_to_ms(100);
    EXPECT_EQ(ring->buffered_frames(), gap);  // 1 frame per ms at 1000 Hz
}

}  // namespace
}  // namespace sm
