// The pool: libcurl's multi handle and its sockets on Asio, on a thread of its own, and its transfers.

#include "core/net/http_pool.hpp"

#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/net/local_network.hpp"

namespace sm::net {

namespace {

// Ended transfers' easy handles kept for reuse.
constexpr std::size_t max_spare = 16;

// Idle connections kept for reuse. libcurl's own limit is four for each transfer running when
// one ends, so a burst of downloads closed most of its connections as it ran down, and the
// next burst connected (and over https shook hands) all over again.
constexpr long max_kept_connections = 32;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Whether the server speaks TLS at all, told by OpenSSL's message callback:
// any handshake message or alert it sends. The flag is owned by the SSL_CTX
// (libcurl makes one per connection), so a connection kept for reuse never
// reaches a finished transfer.
using TlsFlag = std::shared_ptr<std::atomic<bool>>;

void free_tls_flag(void*, void* flag, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<TlsFlag*>(flag);
}

int tls_flag_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_tls_flag);
    return index;
}

void on_tls_message(int write_p, int, int content_type, const void*, size_t, SSL*, void* flag) {
    if (write_p == 0 && (content_type == SSL3_RT_HANDSHAKE || content_type == SSL3_RT_ALERT))
        (*static_cast<TlsFlag*>(flag))->store(true);
}

CURLcode watch_tls(CURL*, void* ssl_ctx, void* transfer) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    auto* flag = new TlsFlag(static_cast<Transfer*>(transfer)->tls_spoken);
    if (SSL_CTX_set_ex_data(ctx, tls_flag_index(), flag) != 1) {
        delete flag;
        return CURLE_OK;
    }
    SSL_CTX_set_msg_callback(ctx, &on_tls_message);
    SSL_CTX_set_msg_callback_arg(ctx, flag);
    return CURLE_OK;
}

}  // namespace

namespace {

// Bodies of a few hundred KiB are allocated on the client's thread and freed
// on the readers' threads. Under glibc's sliding defaults each such body is
// either mapped and unmapped afresh or trimmed off the top of its arena, and
// the page faults and cross-thread TLB shootdowns that follow cost more than
// the transfer itself once several run at once. Fixed thresholds keep bodies
// up to a page's limit in the heap and freed memory there for the next one.
void keep_bodies_in_the_heap() {
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

}  // namespace

bool Pool::init() {
    static std::once_flag heap;
    std::call_once(heap, keep_bodies_in_the_heap);
    try {
        thread_ = std::thread([this] {
            // The readers woken while the sockets that became ready together are handled
            // go to their runtime at once, after those sockets: one worker woken, not one
            // for each.
            rt::WakeBatch batch([&] { asio::post(io_, [&] { batch.flush(); }); });
            io_.run();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// libcurl is first called here, on the pool's thread, at the first transfer: a client made
// at start-up opens nothing before the window shows (curl.hpp).
bool Pool::open_multi() {
    if (multi_) return true;
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    if (!multi_) return false;
    // Shoutcast-style servers answer "ICY 200 OK".
    aliases_ = curl_slist_append(nullptr, "ICY 200 OK");
    for (const auto& entry : options_.connect_to) connect_to_ = curl_slist_append(connect_to_, entry.c_str());
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Pool::socket_cb);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Pool::timer_cb);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, max_kept_connections);
    for (const auto& entry : options_.resolve) resolve_ = curl_slist_append(resolve_, entry.c_str());
    return true;
}

Pool::~Pool() {
    if (thread_.joinable()) {
        asio::post(io_, [this] {
            while (!active_.empty()) remove(*active_.begin()->second);
            timer_.cancel();
            io_.stop();
        });
        thread_.join();
    }
    for (auto& [fd, s] : sockets_) s->sd.release();  // curl closes its own descriptors
    sockets_.clear();
    // A pool that never made a transfer never opened libcurl, and does not now.
    if (!multi_) return;
    for (CURL* e : spare_) curl_easy_cleanup(e);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(aliases_);
    curl_slist_free_all(connect_to_);
    curl_slist_free_all(resolve_);
}

void Pool::add(std::shared_ptr<Transfer> t) {
    auto fail_now = [&](const char* why) {
        std::lock_guard lock(t->mutex);
        t->done = t->failed = true;
        t->failure = Failure{CURLE_FAILED_INIT, true, why};
        t->notify.notify_all();
    };
    if (!open_multi()) return fail_now("curl_multi_init");
    CURL* e = nullptr;
    if (!spare_.empty()) {
        e = spare_.back();
        spare_.pop_back();
    } else {
        e = curl_easy_init();
    }
    if (!e) return fail_now("curl_easy_init");
    t->easy = e;
    t->pool = this;
    const auto& r = t->request;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Under the same-origin rule the task follows redirects itself (start()).
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.redirects == Redirects::Follow ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timings.connect.count()));
    if (r.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout->count()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_for(r.url).c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP200ALIASES, aliases_);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(receive_buffer));
    if (options_.ca_file) {
        curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file->c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if (connect_to_) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to_);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &watch_tls);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
    bool expect_given = false;
    for (const auto& [name, value] : r.headers) {
        std::string line = name + ": " + value;
        t->header_list = curl_slist_append(t->header_list, line.c_str());
        expect_given = expect_given || iequals(name, "expect");
    }
    // A large body goes at once, without waiting for "100 Continue".
    if ((r.post_body || !r.multipart.empty()) && !expect_given)
        t->header_list = curl_slist_append(t->header_list, "Expect:");
    if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    if (resolve_) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_);
    if (r.refuse_local) {
        // One proxy choice for the whole transfer, so that the checks below
        // know whether a connection goes to the proxy or to the host itself.
        std::string proxy = env_proxy_for(r.url);
        t->via_proxy = !proxy.empty();
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Pool::open_socket_cb);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Pool::prereq_cb);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
    } else {
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Pool::open_any_socket_cb);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    }
    if (r.post_body) {
        // The body lives in the transfer as long as libcurl needs it.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.post_body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.post_body->data());
    } else if (!r.multipart.empty()) {
        t->mime = curl_mime_init(e);
        for (const auto& p : r.multipart) {
            curl_mimepart* part = curl_mime_addpart(t->mime);
            curl_mime_name(part, p.name.c_str());
            curl_mime_data(part, p.data.data(), p.data.size());
            if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
            if (p.type) curl_mime_type(part, p.type->c_str());
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    }
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Pool::close_socket_cb);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Pool::write_cb);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Pool::header_cb);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    active_.emplace(e, t);
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
        active_.erase(e);
        curl_easy_cleanup(e);
        t->easy = nullptr;
        fail_now("curl_multi_add_handle");
    }
}

void Pool::remove(Transfer& t) {
    if (!t.easy) return;
    CURL* e = t.easy;
    curl_multi_remove_handle(multi_, e);
    if (spare_.size() < max_spare) {
        curl_easy_reset(e);  // nothing of this transfer reaches the next
        spare_.push_back(e);
    } else {
        curl_easy_cleanup(e);
    }
    t.easy = nullptr;
    if (t.header_list) curl_slist_free_all(std::exchange(t.header_list, nullptr));
    if (t.mime) curl_mime_free(std::exchange(t.mime, nullptr));
    active_.erase(e);  // may drop the last reference to t
}

void Pool::finish(CURL* e, CURLcode result) {
    auto it = active_.find(e);
    if (it == active_.end()) return;
    auto t = it->second;
    {
        std::lock_guard lock(t->mutex);
        t->done = true;
        if (result != CURLE_OK) {
            t->failed = true;
            curl_off_t connect_us = 0;
            curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_us);
            bool before_answer = !t->head_ready;
            bool connect_error = result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY ||
                                 result == CURLE_COULDNT_CONNECT || result == CURLE_SSL_CONNECT_ERROR ||
                                 result == CURLE_PEER_FAILED_VERIFICATION ||
                                 (result == CURLE_OPERATION_TIMEDOUT && connect_us == 0);
            std::string detail = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(result));
            const bool tls = t->tls_spoken->load() || result == CURLE_PEER_FAILED_VERIFICATION;
            t->failure =
                Failure{static_cast<int>(result), before_answer && connect_error, std::move(detail), tls};
        } else if (!t->head_ready) {
            // An answer without a header block we could see (should not happen).
            long code = 0;
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
            char* eff = nullptr;
            curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff);
            t->status = code;
            t->url = eff ? eff : t->request.url;
            t->head_ready = true;
        }
    }
    t->notify.notify_all();
    remove(*t);
}

void Pool::check_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
}

size_t Pool::write_cb(char* data, size_t size, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    size_t len = size * n;
    bool wake = false;
    {
        std::lock_guard lock(t->mutex);
        if (t->body.size() >= max_buffered) {
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;  // the same data comes again
        }
        t->received += len;
        if (t->request.max_body && t->received > *t->request.max_body) return 0;  // fails the transfer
        // Only the piece that reaches the mark wakes the reader; it takes
        // whatever has arrived by the time it runs.
        wake = t->body.size() < t->wake_at && t->body.size() + len >= t->wake_at;
        t->body.append(data, len);
    }
    if (wake) t->notify.notify_all();
    return len;
}

size_t Pool::header_cb(char* data, size_t size, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    size_t len = size * n;
    if (t->head_given) return len;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/") || line.starts_with("ICY ")) {
        t->block.clear();
        t->block_has_location = false;
        return len;
    }
    if (trim(line).empty()) {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        bool following = t->request.redirects == Redirects::Follow;
        bool interim = code / 100 == 1 || (following && code / 100 == 3 && t->block_has_location);
        if (!interim) {
            t->head_given = true;
            char* eff = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &eff);
            curl_off_t length = -1;
            curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            {
                std::lock_guard lock(t->mutex);
                t->status = code;
                t->headers = std::move(t->block);
                t->url = eff ? eff : t->request.url;
                t->head_ready = true;
                // Room for the announced body, as far as it may wait unread.
                if (length > 0) t->body.reserve(std::min(static_cast<std::size_t>(length), max_buffered + receive_buffer));
            }
            if (t->wake_on_head || code > 399) t->notify.notify_all();
        }
        t->block.clear();
        return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    auto name = trim(line.substr(0, colon));
    auto value = trim(line.substr(colon + 1));
    if (iequals(name, "location")) t->block_has_location = true;
    t->block.emplace_back(std::string(name), std::string(value));
    return len;
}

int Pool::socket_cb(CURL*, curl_socket_t fd, int what, void* p, void*) {
    auto* self = static_cast<Pool*>(p);
    if (what == CURL_POLL_REMOVE) {
        auto it = self->sockets_.find(fd);
        if (it == self->sockets_.end()) return 0;
        if (self->connections_.contains(fd)) {
            // A connection going idle between transfers stays registered with the reactor
            // until curl closes it (close_socket_cb): its next transfer then costs no
            // registration, only the waits it wants.
            it->second->wanted = 0;
            it->second->sd.cancel();
        } else {
            self->unregister(it);
        }
        return 0;
    }
    auto& s = self->sockets_[fd];
    if (!s) s = std::make_unique<Socket>(self->io_, fd, self->next_socket_id_++);
    s->wanted = what;
    self->arm(fd);
    return 0;
}

void Pool::arm(curl_socket_t fd) {
    auto it = sockets_.find(fd);
    if (it == sockets_.end()) return;
    Socket& s = *it->second;
    if ((s.wanted & CURL_POLL_IN) && !s.reading) {
        s.reading = true;
        s.sd.async_wait(asio::posix::stream_descriptor::wait_read,
                        [this, fd, id = s.id](std::error_code ec) { on_ready(fd, id, CURL_CSELECT_IN, ec); });
    }
    if ((s.wanted & CURL_POLL_OUT) && !s.writing) {
        s.writing = true;
        s.sd.async_wait(asio::posix::stream_descriptor::wait_write,
                        [this, fd, id = s.id](std::error_code ec) { on_ready(fd, id, CURL_CSELECT_OUT, ec); });
    }
}

void Pool::on_ready(curl_socket_t fd, std::uint64_t id, int direction, std::error_code ec) {
    auto it = sockets_.find(fd);
    if (it == sockets_.end() || it->second->id != id) return;  // the socket went meanwhile
    Socket& s = *it->second;
    if (direction == CURL_CSELECT_IN)
        s.reading = false;
    else
        s.writing = false;
    if (ec == asio::error::operation_aborted) {
        // Cancelled when curl stopped watching; it may want the socket again already.
        arm(fd);
        return;
    }
    int running = 0;
    curl_multi_socket_action(multi_, fd, ec ? CURL_CSELECT_ERR : direction, &running);
    check_done();
    // Wait again for what curl still wants of this socket.
    it = sockets_.find(fd);
    if (it != sockets_.end() && it->second->id == id) arm(fd);
}

// curl closes every socket it opened here (a connection dropped or the client
// gone): its registration goes first, so a descriptor number used again
// starts afresh.
int Pool::close_socket_cb(void* p, curl_socket_t fd) {
    auto* self = static_cast<Pool*>(p);
    self->connections_.erase(fd);
    if (auto it = self->sockets_.find(fd); it != self->sockets_.end()) self->unregister(it);
    return ::close(fd);
}

void Pool::unregister(std::map<curl_socket_t, std::unique_ptr<Socket>>::iterator it) {
    it->second->sd.release();
    sockets_.erase(it);
}

int Pool::timer_cb(CURLM*, long ms, void* p) {
    auto* self = static_cast<Pool*>(p);
    if (ms < 0) {
        self->due_.reset();  // an armed timer finds nothing due and stops
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    self->due_ = now + std::chrono::milliseconds(ms);
    if (ms == 0) {
        if (!std::exchange(self->posted_, true))
            asio::post(self->io_, [self] {
                self->posted_ = false;
                self->run_timeout();
            });
        return 0;
    }
    if (!self->armed_ || *self->armed_ > *self->due_) {
        self->armed_ = self->due_;
        self->timer_.expires_at(*self->due_);
        self->timer_.async_wait([self](std::error_code ec) { self->on_timer(ec); });
    }
    return 0;
}

void Pool::on_timer(std::error_code ec) {
    if (ec) return;  // re-armed earlier, or the pool is going
    armed_.reset();
    if (due_ && *due_ > std::chrono::steady_clock::now()) {
        armed_ = due_;
        timer_.expires_at(*due_);
        timer_.async_wait([this](std::error_code e) { on_timer(e); });
        return;
    }
    run_timeout();
}

void Pool::run_timeout() {
    if (!due_ || *due_ > std::chrono::steady_clock::now()) return;  // moved or gone meanwhile
    due_.reset();
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    check_done();
}

curl_socket_t Pool::open_any_socket_cb(void* p, curlsocktype, curl_sockaddr* address) {
    return static_cast<Pool*>(p)->new_socket(*address);
}

// A connection's socket, closed on exec like every descriptor of ours.
curl_socket_t Pool::new_socket(const curl_sockaddr& address) {
    const curl_socket_t fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (fd != CURL_SOCKET_BAD) connections_.insert(fd);
    return fd;
}

Result<ClientHandle> build_client(ClientOptions options) {
    auto pool = std::make_shared<Pool>(std::move(options));
    if (!pool->init()) return fail(Error::network("http client"));
    return std::make_shared<Client>(std::move(pool), false);
}

const Timings& timings(const ClientHandle& client) { return client->timings(); }

ClientHandle client() {
    static ClientHandle* shared = [] {
        auto built = build_client();
        if (!built) {
            std::fputs("http client\n", stderr);
            std::exit(1);
        }
        return new ClientHandle(std::move(*built));  // lives to the end of the process
    }();
    return *shared;
}

}  // namespace sm::net
