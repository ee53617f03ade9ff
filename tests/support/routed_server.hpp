#pragma once
// A loopback HTTP server that answers by raw request target (path and
// query exactly as sent), so that a client asking for anything other than
// the expected address gets 404 and its test sees it. An answer may also be
// held: the request is counted and never answered until the server goes; or
// delayed: answered after a while (sooner when the server goes).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/http_server.hpp"

namespace sm::test {

class RoutedServer {
public:
    RoutedServer();
    ~RoutedServer();
    RoutedServer(const RoutedServer&) = delete;
    RoutedServer& operator=(const RoutedServer&) = delete;

    // The answer to one raw target; a later call replaces it.
    void answer(const std::string& target, std::string body, int status = 200);
    // Requests for this target wait until the server is dropped.
    void hold(const std::string& target);
    // Requests for this target are answered after `delay` (its answer set
    // before or after this call); dropping the server cuts the wait short.
    void delay(const std::string& target, std::chrono::milliseconds delay);

    std::string base() const { return http_.url(""); }
    // Every request reached a handler (held ones included), in arrival order.
    std::vector<std::string> seen() const;
    void clear();

private:
    struct Answer {
        std::string body;
        int status = 200;
        bool held = false;
    };
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, Answer> answers_;
    std::map<std::string, std::chrono::milliseconds> delays_;
    std::vector<std::string> seen_;
    HttpServer http_;  // last: stopped first, while the handler's state lives
};

}  // namespace sm::test
