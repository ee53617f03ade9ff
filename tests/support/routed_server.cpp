// The routed server's one handler: answers, holds and delays by exact target, 404 otherwise,
// every target seen kept in order.

#include "tests/support/routed_server.hpp"

namespace sm::test {

RoutedServer::RoutedServer() {
    // Registered for every GET target. The target is recorded before any wait, so held and delayed
    // requests show up in seen(). The handler holds mutex_ throughout, except while waiting on
    // released_.
    http_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        seen_.push_back(req.target);
        if (const auto d = delays_.find(req.target); d != delays_.end()) {
            const auto until = std::chrono::steady_clock::now() + d->second;
            released_.wait_until(lock, until, [this] { return stopping_; });
        }
        // The lookup happens after the delay, so an answer set during the wait is used. An unknown
        // target gets 404, with the target named in the body.
        const auto found = answers_.find(req.target);
        if (found == answers_.end()) {
            res.status = 404;
            res.set_content("no route for " + req.target, "text/plain");
            return;
        }
        if (found->second.held) {
            // A held request waits until the destructor sets stopping_, then gets 503.
            released_.wait(lock, [this] { return stopping_; });
            res.status = 503;
            return;
        }
        res.status = found->second.status;
        res.set_content(found->second.body, "application/json");
    });
    http_.start();
}

// stopping_ is set under the lock so that a handler between its predicate check and its wait
// cannot miss it. http_, declared last, is then destroyed first, while the maps still exist.
RoutedServer::~RoutedServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
}

void RoutedServer::answer(const std::string& target, std::string body, int status) {
    std::lock_guard lock(mutex_);
    // held is false here, so an answer replaces an earlier hold on the same target.
    answers_[target] = Answer{std::move(body), status, false};
}

void RoutedServer::hold(const std::string& target) {
    std::lock_guard lock(mutex_);
    answers_[target] = Answer{{}, 0, true};
}

void RoutedServer::delay(const std::string& target, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delays_[target] = delay;
}

std::vector<std::string> RoutedServer::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

// Only the record of seen targets is cleared; answers and delays stay.
void RoutedServer::clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

}  // namespace sm::test
