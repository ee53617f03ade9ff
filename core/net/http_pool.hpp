#pragma once
// The HTTP client's insides that its files share: a transfer, the pool that carries it, the client handle.

#include <asio/executor_work_guard.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/net/net.hpp"

namespace sm::net {

// How much of a body may wait unread before the transfer is paused.
inline constexpr std::size_t max_buffered = 512 * 1024;

// libcurl's receive buffer: what one read of a socket may take.
inline constexpr std::size_t receive_buffer = 128 * 1024;

// Header names and hosts compare without regard to ASCII case.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

class Pool;

// One transfer, shared between the client's thread and the reader.
struct Transfer {
    std::mutex mutex;
    rt::Notify notify;
    // Filled on the client's thread, read under the mutex.
    bool head_ready = false;
    long status = 0;
    Headers headers;
    std::string url;
    std::string body;
    // The reader is woken when the unread body grows to this many bytes (or
    // the transfer ends): a stream reader wants every piece, a whole-body
    // reader only the end, or a full buffer.
    std::size_t wake_at = 1;
    // Set before the transfer starts: whether the head alone wakes the
    // opener (an error status always does).
    bool wake_on_head = true;
    bool paused = false;
    bool done = false;
    Failure failure;  // when done with an error
    bool failed = false;

    // The client's thread only.
    Request request;
    Pool* pool = nullptr;
    bool via_proxy = false;  // with refuse_local: the proxy chosen for the whole transfer
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    std::size_t received = 0;  // body bytes so far, against max_body
    Headers block;  // the header block being read
    bool block_has_location = false;
    bool head_given = false;  // later header lines (trailers) are ignored
    char errbuf[CURL_ERROR_SIZE] = {};
    // Set on the client's thread once a TLS message comes from the server.
    std::shared_ptr<std::atomic<bool>> tls_spoken = std::make_shared<std::atomic<bool>>(false);
};

// The libcurl multi handle and the thread that drives it; every handle of
// one client shares it.
class Pool {
public:
    explicit Pool(ClientOptions options) : options_(std::move(options)), work_(io_.get_executor()), timer_(io_) {}
    ~Pool();

    bool init();
    const ClientOptions& options() const { return options_; }
    const Timings& timings() const { return options_.timings; }
    // The local-network rule for an address the client connects to.
    bool counts_as_local(std::string_view ip) const;

    void start(std::shared_ptr<Transfer> t) {
        asio::post(io_, [this, t = std::move(t)]() mutable { add(std::move(t)); });
    }
    void stop(std::shared_ptr<Transfer> t) {
        asio::post(io_, [this, t = std::move(t)] { remove(*t); });
    }
    void resume(std::shared_ptr<Transfer> t) {
        asio::post(io_, [t = std::move(t)] {
            if (t->easy) curl_easy_pause(t->easy, CURLPAUSE_CONT);
        });
    }

private:
    struct Socket {
        explicit Socket(asio::io_context& io, curl_socket_t fd, std::uint64_t id) : sd(io, fd), id(id) {}
        asio::posix::stream_descriptor sd;
        std::uint64_t id;
        int wanted = 0;
        bool reading = false;
        bool writing = false;
    };

    bool open_multi();
    void add(std::shared_ptr<Transfer> t);
    void remove(Transfer& t);
    void finish(CURL* easy, CURLcode result);
    void check_done();
    void arm(curl_socket_t fd);
    void on_ready(curl_socket_t fd, std::uint64_t id, int direction, std::error_code ec);
    void on_timer(std::error_code ec);
    void run_timeout();

    static int socket_cb(CURL*, curl_socket_t fd, int what, void* self, void*);
    static int timer_cb(CURLM*, long ms, void* self);
    static size_t write_cb(char* data, size_t size, size_t n, void* t);
    static size_t header_cb(char* data, size_t size, size_t n, void* t);
    static curl_socket_t open_socket_cb(void* t, curlsocktype purpose, curl_sockaddr* address);
    static curl_socket_t open_any_socket_cb(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int close_socket_cb(void* self, curl_socket_t fd);
    curl_socket_t new_socket(const curl_sockaddr& address);
    // Off the reactor without closing the descriptor, which curl owns and closes.
    void unregister(std::map<curl_socket_t, std::unique_ptr<Socket>>::iterator it);
    static int prereq_cb(void* t, char* primary_ip, char* local_ip, int primary_port, int local_port);

    ClientOptions options_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::steady_timer timer_;
    // libcurl's one timeout. The timer may be set earlier than it (it is
    // moved later only when it fires), and a timeout due at once is posted,
    // so that libcurl's frequent changes seldom reach the kernel's timer.
    std::optional<std::chrono::steady_clock::time_point> due_;
    std::optional<std::chrono::steady_clock::time_point> armed_;
    bool posted_ = false;
    std::thread thread_;
    CURLM* multi_ = nullptr;
    std::map<curl_socket_t, std::unique_ptr<Socket>> sockets_;
    // The connections' sockets, opened and closed through us (curl's other descriptors,
    // such as its name lookups' socket pairs, it closes by itself).
    std::set<curl_socket_t> connections_;
    std::map<CURL*, std::shared_ptr<Transfer>> active_;
    std::uint64_t next_socket_id_ = 1;
    // Easy handles of ended transfers, reset, for the next ones: a new
    // handle and its receive buffer cost more than the reset.
    std::vector<CURL*> spare_;
    curl_slist* aliases_ = nullptr;  // status lines read as "HTTP/1.0 200 OK"
    curl_slist* connect_to_ = nullptr;
    curl_slist* resolve_ = nullptr;  // fixed name-lookup answers (tests)
};

class Client {
public:
    Client(std::shared_ptr<Pool> pool, bool refuse_local) : pool_(std::move(pool)), refuse_local_(refuse_local) {}

    const std::shared_ptr<Pool>& pool() const { return pool_; }
    bool refuse_local() const { return refuse_local_; }
    const Timings& timings() const { return pool_->timings(); }
    void start(std::shared_ptr<Transfer> t) { pool_->start(std::move(t)); }
    void stop(std::shared_ptr<Transfer> t) { pool_->stop(std::move(t)); }
    void resume(std::shared_ptr<Transfer> t) { pool_->resume(std::move(t)); }

private:
    std::shared_ptr<Pool> pool_;
    bool refuse_local_;
};

}  // namespace sm::net
