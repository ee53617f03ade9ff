// The encoded ring's chunks kept within their byte budget, found by stamp and read back, and
// the ReplayReader that follows the ring as a byte stream.

#include "core/media/encoded_ring.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace sm {

void EncodedRing::push(std::uint64_t ts_ms, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    std::lock_guard lock(mu_);
    if (!chunks_.empty()) ts_ms = std::max(ts_ms, chunks_.back().ts_ms);
    total_bytes_ += bytes.size();
    chunks_.push_back(EncodedChunk{ByteVec(bytes.begin(), bytes.end()), next_seq_++, ts_ms});
    while (total_bytes_ > max_bytes_ && chunks_.size() > 1) {
        total_bytes_ -= chunks_.front().data.size();
        chunks_.pop_front();
    }
}

void EncodedRing::trim_before(std::uint64_t ms) {
    std::lock_guard lock(mu_);
    while (chunks_.size() >= 2 && chunks_[1].ts_ms <= ms) {
        total_bytes_ -= chunks_.front().data.size();
        chunks_.pop_front();
    }
}

std::optional<std::uint64_t> EncodedRing::seq_at(std::uint64_t ms) const {
    std::lock_guard lock(mu_);
    std::optional<std::uint64_t> seq;
    for (const auto& c : chunks_) {
        if (c.ts_ms > ms) break;
        seq = c.seq;
    }
    return seq;
}

std::optional<std::uint64_t> EncodedRing::stamp_at(std::uint64_t ms) const {
    std::lock_guard lock(mu_);
    std::optional<std::uint64_t> ts;
    for (const auto& c : chunks_) {
        if (c.ts_ms > ms) break;
        ts = c.ts_ms;
    }
    return ts;
}

std::pair<ByteVec, std::optional<std::uint64_t>> EncodedRing::export_(std::optional<std::uint64_t> after,
                                                                      std::uint64_t up_to) const {
    std::lock_guard lock(mu_);
    ByteVec out;
    std::optional<std::uint64_t> last = after;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        const auto& c = chunks_[i];
        if (after && c.seq <= *after) continue;
        if (i + 1 >= chunks_.size() || chunks_[i + 1].ts_ms > up_to) break;
        out.insert(out.end(), c.data.begin(), c.data.end());
        last = c.seq;
    }
    return {std::move(out), last};
}

ByteVec EncodedRing::slice_bytes(std::uint64_t from, std::uint64_t to) const {
    std::lock_guard lock(mu_);
    ByteVec out;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        const auto& c = chunks_[i];
        std::uint64_t next = i + 1 < chunks_.size() ? chunks_[i + 1].ts_ms : std::numeric_limits<std::uint64_t>::max();
        if (c.ts_ms < to && next > from) out.insert(out.end(), c.data.begin(), c.data.end());
    }
    return out;
}

std::optional<std::pair<ByteVec, std::uint64_t>> EncodedRing::read_from(std::uint64_t ms) const {
    std::lock_guard lock(mu_);
    std::optional<std::size_t> start;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        if (chunks_[i].ts_ms > ms) break;
        start = i;
    }
    if (!start) return std::nullopt;
    ByteVec out;
    for (std::size_t i = *start; i < chunks_.size(); ++i) out.insert(out.end(), chunks_[i].data.begin(), chunks_[i].data.end());
    return std::make_pair(std::move(out), chunks_.back().seq);
}

std::pair<ByteVec, std::uint64_t> EncodedRing::read_after(std::uint64_t seq) const {
    std::lock_guard lock(mu_);
    ByteVec out;
    std::uint64_t last = seq;
    for (const auto& c : chunks_) {
        if (c.seq <= seq) continue;
        out.insert(out.end(), c.data.begin(), c.data.end());
        last = c.seq;
    }
    return {std::move(out), last};
}

std::optional<std::uint64_t> EncodedRing::oldest_ts() const {
    std::lock_guard lock(mu_);
    if (chunks_.empty()) return std::nullopt;
    return chunks_.front().ts_ms;
}

std::uint64_t EncodedRing::total_bytes() const {
    std::lock_guard lock(mu_);
    return total_bytes_;
}

std::uint64_t EncodedRing::next_seq() const {
    std::lock_guard lock(mu_);
    return next_seq_;
}

std::size_t EncodedRing::chunk_count() const {
    std::lock_guard lock(mu_);
    return chunks_.size();
}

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
        cursor_->replay_ahead.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}

}  // namespace sm
