#pragma once
// An unbounded multi-producer channel. Senders never block for long (one short
// lock per message); the receiver takes what is waiting without waiting itself.
// Copies of a Sender or Receiver share one queue.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sm::channel {

template <class T>
struct Queue {
    std::mutex lock;
    std::deque<T> items;
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<Queue<T>> q) : q_(std::move(q)) {}
    void send(T value) const {
        std::lock_guard g(q_->lock);
        q_->items.push_back(std::move(value));
    }

private:
    std::shared_ptr<Queue<T>> q_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<Queue<T>> q) : q_(std::move(q)) {}
    std::optional<T> try_recv() const {
        std::lock_guard g(q_->lock);
        if (q_->items.empty()) return std::nullopt;
        std::optional<T> v(std::move(q_->items.front()));
        q_->items.pop_front();
        return v;
    }

private:
    std::shared_ptr<Queue<T>> q_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    auto q = std::make_shared<Queue<T>>();
    return {Sender<T>(q), Receiver<T>(q)};
}

}  // namespace sm::channel
