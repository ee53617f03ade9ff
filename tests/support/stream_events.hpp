#pragma once
// Collects a stream's events with the time each arrived, for tests of the
// stream task and the decode thread; and counts this process's "decode" threads.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/stream/engine.hpp"

namespace sm::test {

class EventLog : public std::enable_shared_from_this<EventLog> {
public:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point at;
        StreamEvent event;
    };

    // The callback to hand to a stream; it keeps the log alive.
    std::function<void(StreamEvent)> callback() {
        return [self = shared_from_this()](const StreamEvent& e) { self->add(e); };
    }
    // Out of line and by reference: g++ 12 at -O3 warns of maybe-uninitialised
    // members when the event variant is moved through the callback inline.
    [[gnu::noinline]] void add(const StreamEvent& e) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back({Clock::now(), e});
        }
        cv_.notify_all();
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Waits until some event satisfies pred; returns its entry.
    std::optional<Entry> wait_for(const std::function<bool(const StreamEvent&)>& pred,
                                  std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        std::optional<Entry> hit;
        cv_.wait_for(lock, limit, [&] {
            for (const auto& e : entries_)
                if (pred(e.event)) {
                    hit = e;
                    return true;
                }
            return false;
        });
        return hit;
    }
    template <class E>
    std::optional<Entry> wait_for(std::chrono::milliseconds limit) const {
        return wait_for([](const StreamEvent& e) { return std::holds_alternative<E>(e); }, limit);
    }
    template <class E>
    int count() const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : entries_) n += std::holds_alternative<E>(e.event);
        return n;
    }
    // The event kinds in order, e.g. "Info Playing Title".
    std::string kinds() const {
        static const char* names[] = {"Playing", "Title", "Info", "Buffering", "Resumed", "Failed"};
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& e : entries_) {
            if (!out.empty()) out += ' ';
            out += names[e.event.index()];
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Entry> entries_;
};

inline std::string failed_text(const EventLog::Entry& e) { return std::get<stream_event::Failed>(e.event).text; }

// Threads of this process whose name is `name`.
inline int threads_named(const std::string& name) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        n += comm == name;
    }
    return n;
}

// Waits until no more than `n` threads carry the name; returns the last count.
inline int wait_threads_named(const std::string& name, int n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int c = threads_named(name);
    while (c > n && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c = threads_named(name);
    }
    return c;
}

}  // namespace sm::test
