#include "core/media/timeshift.hpp"

namespace sm {

uint64_t PlayCursor::behind_live_frames(const TimeshiftSource& buffer) const {
    const uint64_t total = buffer.total_frames();
    if (replay_ahead.load(std::memory_order_relaxed)) return total;
    const uint64_t off = offset.load(std::memory_order_relaxed);
    return total > off ? total - off : 0;
}

}  // namespace sm
