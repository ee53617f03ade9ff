#pragma once
// A loopback TCP server for answers no proper HTTP server gives: odd status
// lines, stalls, bodies that never end. Each connection runs the handler on
// its own thread; dropping the server closes every connection and joins.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sm::test {

class RawConnection {
public:
    RawConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    // Reads up to the blank line after the request headers ("" when the peer went).
    std::string read_request();
    // False once the peer is gone or the server stops.
    bool write(std::string_view bytes);
    // Sleeps, waking early when the server stops; false then.
    bool pause(std::chrono::milliseconds d);
    // Waits until the peer closes the connection or the time is up; true when it closed.
    bool wait_for_close(std::chrono::milliseconds d);
    bool stopping() const { return stopping_.load(); }

private:
    int fd_;
    const std::atomic<bool>& stopping_;
};

class RawServer {
public:
    using Handler = std::function<void(RawConnection&)>;
    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "/") const;
    int connections() const { return connections_.load(); }

private:
    void accept_loop();
    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
};

// A loopback port on which nothing listens: held bound, never listened on, until the program
// ends, so that no other program's server can take it meanwhile and a connection is refused.
int closed_port();

}  // namespace sm::test
