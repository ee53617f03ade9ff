#pragma once
// The one channel type of the program: multi-producer, one consumer, bounded
// or unbounded, usable from tasks (co_await) and from plain threads
// (blocking calls) alike; and a one-shot channel for a single value.
//
// The channel closes for the receiver once every Sender is gone and the
// queue is empty; it closes for senders once the Receiver is gone.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/runtime.hpp"

namespace sm::chan {

enum class SendResult { Sent, Full, Closed };

namespace detail {

template <class T>
struct Core {
    explicit Core(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t capacity;  // 0: unbounded
    std::size_t senders = 1;
    bool receiver = true;
    std::size_t receivers = 1;  // copies share the one queue; one thread takes at a time
    rt::Notify notify;  // any change: a value in, a value out, a side gone

    bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
    Sender(const Sender& o) : core_(o.core_) {
        if (core_) {
            std::lock_guard lock(core_->mutex);
            ++core_->senders;
        }
    }
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~Sender() { reset(); }

    // Drops this sender; the last one closes the channel.
    void reset() {
        if (!core_) return;
        auto core = std::move(core_);
        bool last;
        {
            std::lock_guard lock(core->mutex);
            last = --core->senders == 0;
        }
        if (last) core->notify.notify_all();
    }

    explicit operator bool() const { return core_ != nullptr; }

    // Moves from `value` only when it was sent.
    SendResult try_send(T& value) const {
        auto& c = *core_;
        {
            std::lock_guard lock(c.mutex);
            if (!c.receiver) return SendResult::Closed;
            if (c.full()) return SendResult::Full;
            c.queue.push_back(std::move(value));
        }
        c.notify.notify_all();
        return SendResult::Sent;
    }
    SendResult try_send(T&& value) const { return try_send(value); }

    // Waits for room; false when the receiver is gone.
    rt::Async<bool> send(T value) const {
        auto core = core_;
        for (;;) {
            std::uint64_t gen = 0;
            bool sent = false;
            {
                std::lock_guard lock(core->mutex);
                if (!core->receiver) co_return false;
                if (!core->full()) {
                    core->queue.push_back(std::move(value));
                    sent = true;
                } else {
                    gen = core->notify.generation();
                }
            }
            if (sent) {
                core->notify.notify_all();
                co_return true;
            }
            co_await core->notify.wait(gen);
        }
    }

    bool send_blocking(T value) const {
        auto& c = *core_;
        for (;;) {
            std::uint64_t gen;
            {
                std::lock_guard lock(c.mutex);
                if (!c.receiver) return false;
                if (!c.full()) {
                    c.queue.push_back(std::move(value));
                    break;
                }
                gen = c.notify.generation();
            }
            c.notify.wait_blocking(gen);
        }
        c.notify.notify_all();
        return true;
    }

    bool is_closed() const {
        std::lock_guard lock(core_->mutex);
        return !core_->receiver;
    }

private:
    std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
    Receiver(const Receiver& o) : core_(o.core_) {
        if (core_) {
            std::lock_guard lock(core_->mutex);
            ++core_->receivers;
        }
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            reset();
            core_ = std::move(o.core_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    // Drops the receiver: senders see the channel closed, queued values go.
    void reset() {
        if (!core_) return;
        auto core = std::move(core_);
        std::deque<T> dropped;
        {
            std::lock_guard lock(core->mutex);
            if (--core->receivers > 0) return;
            core->receiver = false;
            dropped.swap(core->queue);
        }
        core->notify.notify_all();
    }

    explicit operator bool() const { return core_ != nullptr; }

    std::optional<T> try_recv() const {
        auto& c = *core_;
        std::optional<T> v;
        {
            std::lock_guard lock(c.mutex);
            if (c.queue.empty()) return std::nullopt;
            v.emplace(std::move(c.queue.front()));
            c.queue.pop_front();
        }
        c.notify.notify_all();
        return v;
    }

    // True once every sender is gone and nothing is left to read.
    bool is_closed() const {
        std::lock_guard lock(core_->mutex);
        return core_->senders == 0 && core_->queue.empty();
    }

    std::size_t size() const {
        std::lock_guard lock(core_->mutex);
        return core_->queue.size();
    }

    // The next value; nothing once the channel is closed and drained.
    rt::Async<std::optional<T>> recv() const {
        auto core = core_;
        for (;;) {
            std::uint64_t gen;
            std::optional<T> v;
            {
                std::lock_guard lock(core->mutex);
                if (!core->queue.empty()) {
                    v.emplace(std::move(core->queue.front()));
                    core->queue.pop_front();
                } else if (core->senders == 0) {
                    co_return std::nullopt;
                }
                gen = core->notify.generation();
            }
            if (v) {
                core->notify.notify_all();
                co_return v;
            }
            co_await core->notify.wait(gen);
        }
    }

    // Blocking receive for plain threads. Nothing when the channel is closed
    // and drained, or when the deadline passed (tell them apart with is_closed).
    std::optional<T> recv_blocking(std::optional<rt::Clock::time_point> deadline = std::nullopt) const {
        auto& c = *core_;
        for (;;) {
            std::uint64_t gen;
            std::optional<T> v;
            {
                std::lock_guard lock(c.mutex);
                if (!c.queue.empty()) {
                    v.emplace(std::move(c.queue.front()));
                    c.queue.pop_front();
                } else if (c.senders == 0) {
                    return std::nullopt;
                }
                gen = c.notify.generation();
            }
            if (v) {
                c.notify.notify_all();
                return v;
            }
            if (!c.notify.wait_blocking(gen, deadline)) return std::nullopt;
        }
    }

private:
    std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    auto core = std::make_shared<detail::Core<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(core), Receiver<T>(core)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    auto core = std::make_shared<detail::Core<T>>(0);
    return {Sender<T>(core), Receiver<T>(core)};
}

// One value, once. Dropping the sender unsent closes the channel.
template <class T>
class OneshotSender {
public:
    explicit OneshotSender(Sender<T> s) : s_(std::move(s)) {}
    // False when the receiver is gone.
    bool send(T value) && {
        auto s = std::move(s_);
        return s.try_send(value) == SendResult::Sent;
    }

private:
    Sender<T> s_;
};

template <class T>
using OneshotReceiver = Receiver<T>;

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto [s, r] = bounded<T>(1);
    return {OneshotSender<T>(std::move(s)), std::move(r)};
}

}  // namespace sm::chan
