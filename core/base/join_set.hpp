#pragma once
// A set of tasks started beside the current one whose outcomes are taken in
// the order they finish. Dropping the set cancels every task still running.
//
//     rt::JoinSet<int> set;
//     set.spawn(co_await asio::this_coro::executor, work(1));
//     while (set.size() > 0) {
//         auto next = co_await set.next(deadline);
//         if (!next) break;        // the deadline came first
//         if (*next) use(**next);  // an empty one: the task was cancelled or threw
//     }

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/base/task.hpp"

namespace sm::rt {

template <class T>
class JoinSet {
public:
    JoinSet() : state_(std::make_shared<State>()) {}
    ~JoinSet() {
        for (auto& h : handles_) h.cancel();
    }
    JoinSet(const JoinSet&) = delete;
    JoinSet& operator=(const JoinSet&) = delete;

    // Starts the task on a new strand of the io_context behind `ex`.
    void spawn(const asio::any_io_executor& ex, Async<T> task) {
        handles_.push_back(spawn_on(ex, report(state_, std::move(task))));
        ++pending_;
    }

    // Tasks whose outcome has not been taken yet.
    std::size_t size() const { return pending_; }

    // The next outcome: the task's value, or an empty optional for a task
    // that ended without one. Nothing when the deadline passed first or no
    // task is left.
    Async<std::optional<std::optional<T>>> next(std::optional<Clock::time_point> deadline = std::nullopt) {
        auto st = state_;
        if (pending_ == 0) co_return std::nullopt;
        for (;;) {
            std::uint64_t gen;
            {
                std::lock_guard lock(st->mutex);
                if (!st->finished.empty()) {
                    auto outcome = std::move(st->finished.front());
                    st->finished.pop_front();
                    --pending_;
                    co_return std::optional<std::optional<T>>(std::move(outcome));
                }
                gen = st->notify.generation();
            }
            if (!deadline) co_await st->notify.wait(gen);
            else if (!co_await st->notify.wait_until(gen, *deadline)) co_return std::nullopt;
        }
    }

private:
    struct State {
        std::mutex mutex;
        Notify notify;
        std::deque<std::optional<T>> finished;
    };

    // Leaves the task's outcome in the state however the task ends.
    static Async<void> report(std::shared_ptr<State> st, Async<T> task) {
        struct Report {
            std::shared_ptr<State> st;
            std::optional<T> outcome;
            ~Report() {
                std::lock_guard lock(st->mutex);
                st->finished.push_back(std::move(outcome));
                st->notify.notify_all();
            }
        } r{st, std::nullopt};
        r.outcome.emplace(co_await std::move(task));
    }

    std::shared_ptr<State> state_;
    std::vector<JoinHandle<void>> handles_;
    std::size_t pending_ = 0;
};

}  // namespace sm::rt
