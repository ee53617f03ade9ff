// The raw server: a loopback listener, one thread per connection running the test's handler,
// and the connection's reads, writes, pauses and wait for the client to close.

#include "tests/support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace sm::test {

namespace {

int listen_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// Reads in 100 ms poll slices so a server stop is noticed even when the client sends nothing. It
// returns "" on stop, on EOF or on a recv error. Bytes that arrive after the blank line in the
// same recv stay in the result.
std::string RawConnection::read_request() {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (stopping()) return {};
        if (r <= 0) continue;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return {};
        req.append(buf, static_cast<std::size_t>(n));
    }
    return req;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a closed peer produce an
// error (false) instead of a SIGPIPE that would end the test program.
bool RawConnection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping()) return false;
        pollfd p{fd_, POLLOUT, 0};
        int r = ::poll(&p, 1, 100);
        if (r <= 0) continue;
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sleeps in 5 ms steps, so a stop is seen within about 5 ms. It still returns false when the stop
// lands just as the time runs out.
bool RawConnection::pause(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        if (stopping()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping();
}

// Data the client keeps sending is read and thrown away. Only a zero-byte recv (an orderly close)
// or a hard error counts as closed.
bool RawConnection::wait_for_close(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end && !stopping()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

// port_ is set by listen_loopback before the acceptor thread starts, so port() and url() are valid
// as soon as construction ends.
RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = listen_loopback(port_);
    ::listen(listen_fd_, 64);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Shutting down the listener wakes the acceptor's poll. Joining the acceptor
// means no new fd or thread is added afterwards. Shutting down each connection under the lock
// wakes handlers blocked in poll or recv. The fds are closed only after every handler has joined,
// so no fd number is reused while a handler still uses it.
RawServer::~RawServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
}

std::string RawServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        // After the handler returns, the write side is shut down so the client sees the end of the
        // response. The fd itself stays open until the server is dropped.
        threads_.emplace_back([this, fd] {
            RawConnection c(fd, stopping_);
            handler_(c);
            ::shutdown(fd, SHUT_WR);
        });
    }
}

// The socket is bound to a kernel-chosen loopback port but never listened on, so a connection
// attempt to that port is refused.
int closed_port() {
    // Without SO_REUSEADDR, so that nobody else binds the port while we hold it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("bind");
    return ntohs(addr.sin_port);  // the socket stays open, on purpose
}

}  // namespace sm::test
