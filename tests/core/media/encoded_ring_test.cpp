// The encoded ring's stamps, eviction, trim, slices and reads, and the ReplayReader that
// follows it.

#include "core/media/encoded_ring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/memory.hpp"

namespace sm {
namespace {

// Copies a string's characters into a ByteVec so expected chunks can be written as literals; text
// turns bytes back into a string for readable comparisons.
ByteVec bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }
std::string text(const ByteVec& b) { return std::string(b.begin(), b.end()); }

// Three one-byte chunks "a", "b", "c" stamped 0, 1000 and 2000, which receive sequence numbers 0,
// 1 and 2; each chunk covers the time up to the next chunk's stamp.
std::shared_ptr<EncodedRing> ring_012() {
    auto r = EncodedRing::make(1000);
    r->push(0, bytes("a"));
    r->push(1000, bytes("b"));
    r->push(2000, bytes("c"));
    return r;
}

TEST(EncodedRing, PushStampsAndEmptyBytes) {
    EncodedRing r(100);
    // An empty push stores nothing and takes no sequence number, so x, y and z become 0, 1 and 2.
    r.push(5, {});
    EXPECT_EQ(r.next_seq(), 0u);
    EXPECT_EQ(r.total_bytes(), 0u);
    r.push(1000, bytes("x"));
    r.push(900, bytes("y"));
    r.push(1200, bytes("z"));
    // seq_at gives the last chunk stamped at or before the time; nothing starts by 999.
    EXPECT_EQ(r.seq_at(999), std::nullopt);
    EXPECT_EQ(r.seq_at(1000), 1u);  // the 900 was raised to 1000
    // x and y share a stamp, so x covers no time at all.
    EXPECT_EQ(r.slice_bytes(1000, 1001), bytes("y"));
}

// Eviction drops chunks until the total fits the limit but keeps the newest even when it alone is
// larger, as with 500 bytes under 100 or a limit of 0; 40+40+40 is 120, so one chunk goes and 80
// stay.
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
    // The chunk stamped 0 still covers up to 1000, so a cut at 999 keeps it.
    r->trim_before(999);
    EXPECT_EQ(r->chunk_count(), 3u);
    EXPECT_EQ(r->seq_at(1500), 1u);
    EXPECT_EQ(r->stamp_at(1500), 1000u);
    EXPECT_EQ(r->stamp_at(2000), 2000u);
    // At 1500 only chunk "a" (0 to 1000) ends before the cut; "b" covers 1500 and stays, so 500 is
    // now before the oldest chunk.
    r->trim_before(1500);
    EXPECT_EQ(r->chunk_count(), 2u);
    EXPECT_EQ(r->oldest_ts(), 1000u);
    EXPECT_EQ(r->seq_at(500), std::nullopt);
    EXPECT_EQ(r->stamp_at(500), std::nullopt);
}

TEST(EncodedRing, ExportSliceAndReads) {
    auto r = ring_012();
    // export_ takes the chunks after the given sequence whose end is at or before the limit, and
    // returns the last one taken; "a" ends at 1000, "b" at 2000, and the newest chunk "c" has no
    // end yet, so it is never exported; with nothing taken, the given sequence comes back.
    auto e1 = r->export_(std::nullopt, 1000);
    EXPECT_EQ(text(e1.first), "a");
    EXPECT_EQ(e1.second, 0u);
    auto e2 = r->export_(0, 5000);
    EXPECT_EQ(text(e2.first), "b");
    EXPECT_EQ(e2.second, 1u);
    auto e3 = r->export_(2, 5000);
    EXPECT_TRUE(e3.first.empty());
    EXPECT_EQ(e3.second, 2u);

    // A slice takes every chunk that overlaps the half-open range: 500..1500 touches "a" and "b",
    // the newest chunk reaches past 2500, and an empty range takes nothing.
    EXPECT_EQ(text(r->slice_bytes(500, 1500)), "ab");
    EXPECT_EQ(text(r->slice_bytes(2500, 3000)), "c");
    EXPECT_EQ(text(r->slice_bytes(1000, 1000)), "");

    // read_from starts at the chunk covering the time and runs to the newest, returning the last
    // sequence read; read_after starts after the given sequence.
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

// A time-shift window of MP3-frame-sized chunks (417 bytes, 26 ms apart) trimmed as a full
// window is, or kept within a byte limit: every read gives exactly the chunks' bytes across
// the ring's storage, and the window costs little more than its bytes.
TEST(EncodedRing, ManySmallChunks) {
    constexpr std::size_t size = 417;
    constexpr std::uint64_t count = 20000, keep = 15000, step = 26;
    // Each byte depends on the sequence and position, modulo 251, so a chunk read from the wrong
    // place or in the wrong order does not compare equal.
    const auto chunk = [](std::uint64_t seq) {
        ByteVec b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((seq * 31 + i) % 251);
        return b;
    };
    const auto chunks = [&](std::uint64_t first, std::uint64_t last) {  // first..last, both in
        ByteVec all;
        for (std::uint64_t seq = first; seq <= last; ++seq) {
            const ByteVec b = chunk(seq);
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    };

    const std::size_t heap_before = test::heap_bytes();
    // With no byte limit, only trim_before removes chunks here.
    auto r = EncodedRing::make(~std::uint64_t{0});
    for (std::uint64_t seq = 0; seq < count; ++seq) {
        r->push(seq * step, chunk(seq));
        // At seq 15000 the cut is at 26, the end of chunk 0, so exactly keep chunks remain after
        // every push.
        if (seq >= keep) r->trim_before((seq - keep + 1) * step);
    }
    const std::size_t held = test::heap_bytes() - heap_before;
    ASSERT_EQ(r->chunk_count(), keep);
    EXPECT_EQ(r->total_bytes(), keep * size);
    // (20000 - 15000) * 26 = 130000.
    EXPECT_EQ(r->oldest_ts(), (count - keep) * step);
    EXPECT_EQ(r->next_seq(), count);
    // A vector and a queue entry for each chunk cost a tenth more than the bytes.
    EXPECT_LT(static_cast<double>(held), 1.08 * static_cast<double>(keep * size)) << held;

    // Ten past the stamp of chunk 7000 is still inside chunk 7000.
    auto from = r->read_from(7000 * step + 10);
    ASSERT_TRUE(from);
    EXPECT_TRUE(from->first == chunks(7000, count - 1));
    EXPECT_EQ(from->second, count - 1);
    EXPECT_TRUE(r->read_after(12345).first == chunks(12346, count - 1));
    // Sequence 10 was trimmed long ago, so the read starts at the oldest kept chunk, 5000.
    EXPECT_TRUE(r->read_after(10).first == chunks(count - keep, count - 1)) << "a sequence number already gone";
    EXPECT_TRUE(r->read_after(count - 1).first.empty());
    // Chunk 9100 starts at the limit, so the last chunk that has ended is 9099.
    const auto exported = r->export_(9000, 9100 * step);
    EXPECT_TRUE(exported.first == chunks(9001, 9099));
    EXPECT_EQ(exported.second, 9099u);
    EXPECT_TRUE(r->slice_bytes(10000 * step + 5, 10003 * step) == chunks(10000, 10002));

    auto limited = EncodedRing::make(100000);
    for (std::uint64_t seq = 0; seq < 1000; ++seq) limited->push(seq * step, chunk(seq));
    // 100000 / 417 = 239 chunks fit (99663 bytes); a 240th would make 100080.
    EXPECT_EQ(limited->chunk_count(), 100000 / size);
    EXPECT_TRUE(limited->read_after(0).first == chunks(1000 - 100000 / size, 999));
}

TEST(ReplayReader, StartsAtCoveringChunkAndFollowsNewOnes) {
    auto r = ring_012();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto cursor = std::make_shared<PlayCursor>();
    // The reader starts at the chunk covering stamp 1500, which is "b".
    ReplayReader reader(r, stop, cursor, 1500);
    std::uint8_t small[1];
    std::string got;
    for (int i = 0; i < 2; ++i) {
        // A one-byte buffer gets one byte per call, so reads can end partway through a chunk.
        ASSERT_EQ(reader.read(small), 1u);
        got.push_back(static_cast<char>(small[0]));
    }
    EXPECT_EQ(got, "bc");
    // A chunk pushed after the reader has caught up is returned by the next read.
    r->push(3000, bytes("de"));
    std::uint8_t buf[8];
    ASSERT_EQ(reader.read(buf), 2u);
    EXPECT_EQ(std::string(buf, buf + 2), "de");

    // Waiting for more: the reader clears replay_ahead and stops on the flag.
    cursor->replay_ahead = true;
    // replay_ahead going false shows that the reader has run out of data, and only then is stop
    // raised.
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
    // A start time before the oldest stamp, 5000, begins at the oldest chunk.
    ReplayReader reader(r, stop, std::make_shared<PlayCursor>(), 0);
    std::uint8_t buf[4];
    ASSERT_EQ(reader.read(buf), 1u);
    EXPECT_EQ(buf[0], 'x');
    r->push(6000, bytes("y"));
    // With "y" still unread, the stop flag makes read return 0.
    stop->store(true);
    EXPECT_EQ(reader.read(buf), 0u);
}

}  // namespace
}  // namespace sm
