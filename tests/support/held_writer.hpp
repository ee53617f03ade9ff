#pragma once
// A recording's writer thread held at its first disk write until the test lets it go, so that a
// test sees what waits for the writer and what does not. A writer held past `limit` goes on by
// itself and says so (gave_up), so a wait for it shows as a failure, not as a hang. Declare it
// before whatever records with its limits: it lets go and waits for every writer as it goes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/media/record.hpp"

namespace sm::test {

class HeldWriter {
public:
    explicit HeldWriter(std::chrono::milliseconds limit = std::chrono::seconds(20)) : limit_(limit) {}
    ~HeldWriter() {
        release();
        record::wait_for_writers();
    }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;

    // Limits for the recordings to hold: every disk write waits while held.
    RecordLimits limits() {
        RecordLimits l;
        l.flush_period = std::chrono::milliseconds(10);
        l.before_disk_write = [this] {
            std::unique_lock lock(mutex_);
            ++arrived_;
            changed_.notify_all();
            if (!changed_.wait_for(lock, limit_, [this] { return released_; })) gave_up_ = true;
        };
        return l;
    }
    // Waits until a writer stands at a disk write; false when none comes within the limit.
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit_, [this] { return arrived_ > 0; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // A writer went on by itself: whatever waited for it waited the whole limit.
    bool gave_up() const { return gave_up_; }

private:
    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool released_ = false;
    std::atomic<bool> gave_up_{false};
};

}  // namespace sm::test
