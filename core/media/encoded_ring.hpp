#pragma once
// A window of a stream's compressed bytes as received, in stamped chunks, so a
// past moment can be decoded again, cut out or recorded without re-encoding.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/media/timeshift.hpp"

namespace sm {

using ByteVec = std::vector<std::uint8_t>;

class EncodedRing {
public:
    // The default limit of a stream's ring: 200 MiB.
    static constexpr std::uint64_t default_max_bytes = 209'715'200;

    explicit EncodedRing(std::uint64_t max_bytes) : max_bytes_(max_bytes == 0 ? 1 : max_bytes) {}
    static std::shared_ptr<EncodedRing> make(std::uint64_t max_bytes) { return std::make_shared<EncodedRing>(max_bytes); }

    void push(std::uint64_t ts_ms, std::span<const std::uint8_t> bytes);
    void trim_before(std::uint64_t ms);
    std::optional<std::uint64_t> seq_at(std::uint64_t ms) const;
    // The stamp of the newest chunk stamped no later than ms.
    std::optional<std::uint64_t> stamp_at(std::uint64_t ms) const;
    // Complete chunks after `after` whose successor starts no later than `up_to`.
    std::pair<ByteVec, std::optional<std::uint64_t>> export_(std::optional<std::uint64_t> after, std::uint64_t up_to) const;
    ByteVec slice_bytes(std::uint64_t from, std::uint64_t to) const;
    std::optional<std::pair<ByteVec, std::uint64_t>> read_from(std::uint64_t ms) const;
    std::pair<ByteVec, std::uint64_t> read_after(std::uint64_t seq) const;

    // The stamp of the oldest chunk held.
    std::optional<std::uint64_t> oldest_ts() const;
    std::uint64_t max_bytes() const { return max_bytes_; }
    std::uint64_t total_bytes() const;
    std::uint64_t next_seq() const;
    std::size_t chunk_count() const;

private:
    // A chunk: its stamp and where its bytes begin (a byte count since the ring was made); its
    // sequence number is the first chunk's plus its place, and its bytes end where the next
    // chunk's begin. The bytes of all chunks lie one after another in fixed blocks, so that a
    // window of small chunks (a time-shift window holds an MP3 frame a chunk, some seventy
    // thousand in 30 minutes) costs little more than its bytes.
    struct Entry {
        std::uint64_t ts_ms = 0;
        std::uint64_t begin = 0;
    };
    static constexpr std::size_t block_bytes = 64 * 1024;

    // Under the lock.
    std::uint64_t end_of(std::size_t i) const { return i + 1 < entries_.size() ? entries_[i + 1].begin : end_; }
    std::uint64_t held_bytes() const { return entries_.empty() ? 0 : end_ - entries_.front().begin; }
    void append(std::span<const std::uint8_t> bytes);
    void copy_out(std::uint64_t from, std::uint64_t to, ByteVec& out) const;
    void drop_oldest();

    const std::uint64_t max_bytes_;
    mutable std::mutex mu_;
    std::deque<Entry> entries_;
    std::deque<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::uint64_t base_ = 0;  // where the first block begins
    std::uint64_t end_ = 0;   // one past the newest byte
    std::uint64_t first_seq_ = 0;
};

// A stream's encoded ring and the instant its time axis starts. Copies share
// the ring and the instant.
struct StreamClock {
    std::shared_ptr<EncodedRing> ring;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Whole milliseconds since the clock was made.
    std::uint64_t now_ms() const {
        auto d = std::chrono::steady_clock::now() - start;
        if (d.count() < 0) return 0;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
};

// The ring as a byte stream starting at a stamp and following new chunks;
// the byte source of the time-shift replay's decoder.
class ReplayReader {
public:
    ReplayReader(std::shared_ptr<EncodedRing> ring, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<PlayCursor> cursor, std::uint64_t start_ms)
        : ring_(std::move(ring)), stop_(std::move(stop)), cursor_(std::move(cursor)), start_ms_(start_ms) {}

    // Bytes written to dst; 0 is the end of the data (the stop flag was set).
    std::size_t read(std::span<std::uint8_t> dst);

    // How long to wait for new chunks before looking again.
    static constexpr int poll_ms = 50;

private:
    std::shared_ptr<EncodedRing> ring_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<PlayCursor> cursor_;
    std::uint64_t start_ms_;
    std::optional<std::uint64_t> last_seq_;
    ByteVec buf_;
    std::size_t pos_ = 0;
};

}  // namespace sm
