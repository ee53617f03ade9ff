// The encoded ring's chunks kept within their byte budget, found by stamp and read back, and
// the ReplayReader that follows the ring as a byte stream.

#include "core/media/encoded_ring.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace sm {

// Positions are byte counts since the ring was made, and `end_ - base_` is the offset into the
// held blocks. A new block is added when `end_` reaches the end of the last block, which includes
// the case of no blocks at all. Example with 65536-byte blocks, `base_` 0, `end_` 65000 and 1000
// new bytes: 536 bytes go to block 0, then `end_` is 65536, a block is added, and 464 bytes go to
// block 1.
void EncodedRing::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (end_ == base_ + blocks_.size() * block_bytes)
            blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(block_bytes));
        const std::uint64_t at = end_ - base_;
        const std::size_t in_block = static_cast<std::size_t>(at % block_bytes);
        const std::size_t n = std::min(block_bytes - in_block, bytes.size());
        std::memcpy(blocks_[static_cast<std::size_t>(at / block_bytes)].get() + in_block, bytes.data(), n);
        end_ += n;
        bytes = bytes.subspan(n);
    }
}

// Appends to `out` rather than replacing it, so `export_` and `slice_bytes` can gather several
// chunks into one vector. `from` and `to` must lie between `base_` and `end_`. Each pass copies up
// to the end of the current block.
void EncodedRing::copy_out(std::uint64_t from, std::uint64_t to, ByteVec& out) const {
    out.reserve(out.size() + static_cast<std::size_t>(to - from));
    while (from < to) {
        const std::uint64_t at = from - base_;
        const std::size_t in_block = static_cast<std::size_t>(at % block_bytes);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes - in_block, to - from));
        const std::uint8_t* p = blocks_[static_cast<std::size_t>(at / block_bytes)].get() + in_block;
        out.insert(out.end(), p, p + n);
        from += n;
    }
}

// Drops the oldest chunk, and the blocks that held only bytes before the next one.
void EncodedRing::drop_oldest() {
    // `first_seq_` moves up with the pop, so the chunks that remain keep their sequence numbers. A
    // block is freed only when all of its bytes lie before the new first chunk's start. Example:
    // with `base_` 0 and the next chunk beginning at 70000, block 0 goes and `base_` becomes
    // 65536; block 1 stays.
    entries_.pop_front();
    ++first_seq_;
    const std::uint64_t keep = entries_.empty() ? end_ : entries_.front().begin;
    while (!blocks_.empty() && base_ + block_bytes <= keep) {
        blocks_.pop_front();
        base_ += block_bytes;
    }
}

// An empty chunk is ignored. Stamps are raised to the newest one so they never decrease, which the
// stamp scans below rely on to stop early. Eviction always keeps the newest chunk, so one chunk
// larger than `max_bytes_` is held whole.
void EncodedRing::push(std::uint64_t ts_ms, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    std::lock_guard lock(mu_);
    if (!entries_.empty()) ts_ms = std::max(ts_ms, entries_.back().ts_ms);
    entries_.push_back(Entry{ts_ms, end_});
    append(bytes);
    while (held_bytes() > max_bytes_ && entries_.size() > 1) drop_oldest();
}

// Drops a chunk only while the next one is stamped at or before `ms`, so the chunk that covers
// `ms` stays first. Example: with stamps 100, 200, 300 and `ms` 250, only 100 goes. The newest
// chunk is never dropped.
void EncodedRing::trim_before(std::uint64_t ms) {
    std::lock_guard lock(mu_);
    while (entries_.size() >= 2 && entries_[1].ts_ms <= ms) drop_oldest();
}

// Returns the newest chunk stamped at or before `ms`; among equal stamps, the last one wins.
// Returns nullopt when the ring is empty or every stamp is later.
std::optional<std::uint64_t> EncodedRing::seq_at(std::uint64_t ms) const {
    std::lock_guard lock(mu_);
    std::optional<std::uint64_t> seq;
    for (std::size_t i = 0; i < entries_.size() && entries_[i].ts_ms <= ms; ++i) seq = first_seq_ + i;
    return seq;
}

std::optional<std::uint64_t> EncodedRing::stamp_at(std::uint64_t ms) const {
    std::lock_guard lock(mu_);
    std::optional<std::uint64_t> ts;
    for (std::size_t i = 0; i < entries_.size() && entries_[i].ts_ms <= ms; ++i) ts = entries_[i].ts_ms;
    return ts;
}

// A chunk is complete once a successor exists, since its bytes end where the successor's begin, so
// the newest chunk is never exported. Example: with seqs 5 to 8 stamped 100, 200, 300, 400,
// `after` 5 and `up_to` 300, seq 6 is copied and seq 7 stops the scan. With nothing exported,
// `after` comes back unchanged.
std::pair<ByteVec, std::optional<std::uint64_t>> EncodedRing::export_(std::optional<std::uint64_t> after,
                                                                      std::uint64_t up_to) const {
    std::lock_guard lock(mu_);
    ByteVec out;
    std::optional<std::uint64_t> last = after;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint64_t seq = first_seq_ + i;
        if (after && seq <= *after) continue;
        if (i + 1 >= entries_.size() || entries_[i + 1].ts_ms > up_to) break;
        copy_out(entries_[i].begin, entries_[i + 1].begin, out);
        last = seq;
    }
    return {std::move(out), last};
}

// Chunk i covers its stamp up to the next chunk's stamp, and the newest chunk is open-ended. Any
// chunk overlapping [from, to) is copied whole. Example: with stamps 100, 200, 300 and the range
// 150 to 250, the chunks stamped 100 and 200 are copied.
ByteVec EncodedRing::slice_bytes(std::uint64_t from, std::uint64_t to) const {
    std::lock_guard lock(mu_);
    ByteVec out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint64_t next =
            i + 1 < entries_.size() ? entries_[i + 1].ts_ms : std::numeric_limits<std::uint64_t>::max();
        if (entries_[i].ts_ms < to && next > from) copy_out(entries_[i].begin, end_of(i), out);
    }
    return out;
}

// Copies from the chosen chunk through the newest one, and returns the newest chunk's seq for
// `read_after` to continue from.
std::optional<std::pair<ByteVec, std::uint64_t>> EncodedRing::read_from(std::uint64_t ms) const {
    std::lock_guard lock(mu_);
    std::optional<std::size_t> start;
    for (std::size_t i = 0; i < entries_.size() && entries_[i].ts_ms <= ms; ++i) start = i;
    if (!start) return std::nullopt;
    ByteVec out;
    copy_out(entries_[*start].begin, end_, out);
    return std::make_pair(std::move(out), first_seq_ + entries_.size() - 1);
}

std::pair<ByteVec, std::uint64_t> EncodedRing::read_after(std::uint64_t seq) const {
    std::lock_guard lock(mu_);
    // The first chunk after `seq`: none when `seq` is the newest or later.
    if (entries_.empty() || (seq >= first_seq_ && seq - first_seq_ + 1 >= entries_.size())) return {ByteVec{}, seq};
    // A `seq` older than `first_seq_` means its successors were evicted, so the copy restarts at
    // the oldest chunk held.
    const std::size_t start = seq < first_seq_ ? 0 : static_cast<std::size_t>(seq - first_seq_ + 1);
    ByteVec out;
    copy_out(entries_[start].begin, end_, out);
    return {std::move(out), first_seq_ + entries_.size() - 1};
}

std::optional<std::uint64_t> EncodedRing::oldest_ts() const {
    std::lock_guard lock(mu_);
    if (entries_.empty()) return std::nullopt;
    return entries_.front().ts_ms;
}

std::uint64_t EncodedRing::total_bytes() const {
    std::lock_guard lock(mu_);
    return held_bytes();
}

std::uint64_t EncodedRing::next_seq() const {
    std::lock_guard lock(mu_);
    return first_seq_ + entries_.size();
}

std::size_t EncodedRing::chunk_count() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

// Hands out the buffer before fetching more. `stop_` is read only when the buffer is drained, so
// bytes already fetched are still delivered after a stop. The first fetch clamps `start_ms_` up to
// the oldest stamp, so a start older than the ring still finds a chunk. Each later fetch takes
// every chunk newer than `last_seq_` at once.
std::size_t ReplayReader::read(std::span<std::uint8_t> dst) {
    for (;;) {
        if (pos_ < buf_.size()) {
            std::size_t n = std::min(dst.size(), buf_.size() - pos_);
            std::memcpy(dst.data(), buf_.data() + pos_, n);
            pos_ += n;
            return n;
        }
        if (stop_->load()) return 0;
        std::pair<ByteVec, std::uint64_t> got;
        if (last_seq_) {
            got = ring_->read_after(*last_seq_);
        } else {
            // The oldest stamp and the read are two lock takes; a chunk evicted in
            // between only moves the start to the next one, which read_from handles.
            std::uint64_t from = std::max(start_ms_, ring_->oldest_ts().value_or(start_ms_));
            if (auto r = ring_->read_from(from)) got = std::move(*r);
        }
        if (!got.first.empty()) {
            buf_ = std::move(got.first);
            pos_ = 0;
            last_seq_ = got.second;
            continue;
        }
        // Each time nothing new is found, the cursor's `replay_ahead` is set false before the
        // wait.
        cursor_->replay_ahead.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}

}  // namespace sm
