// The HTTP client's machinery: the libcurl multi handle and its sockets on Asio, transfers,
// the local-network rule and proxies; then the public fetches, redirects and streaming reads.

#include "core/net/net.hpp"

#include <arpa/inet.h>
#include <asio/executor_work_guard.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <curl/curl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/net/endpoints.hpp"
#include "core/net/url.hpp"

namespace sm::net {

namespace {

// The SomaFM network's domain (the host of its site): its "ice<digits>"
// stream hosts get the hyphenated name.
const std::string& somafm_domain() {
    static const std::string domain = url::host_of(SourceEndpoints::defaults().somafm_base).value_or("somafm.com");
    return domain;
}

// How much of a body may wait unread before the transfer is paused.
constexpr std::size_t max_buffered = 512 * 1024;

// libcurl's receive buffer: what one read of a socket may take.
constexpr std::size_t receive_buffer = 128 * 1024;

// Ended transfers' easy handles kept for reuse.
constexpr std::size_t max_spare = 16;

// Idle connections kept for reuse. libcurl's own limit is four for each transfer running when
// one ends, so a burst of downloads closed most of its connections as it ran down, and the
// next burst connected (and over https shook hands) all over again.
constexpr long max_kept_connections = 32;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The proxy libcurl would take from the environment for this address, ""
// for none: "http_proxy" for http (only in lower case), "https_proxy" or
// "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY"; "no_proxy" (or
// "NO_PROXY") names hosts and domains that go direct, "*" all of them.
std::string env_proxy_for(std::string_view address) {
    auto a = url::parse(address);
    if (!a) return {};
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    std::string proxy;
    if (a->scheme == "http") proxy = env("http_proxy");
    else if (a->scheme == "https") {
        proxy = env("https_proxy");
        if (proxy.empty()) proxy = env("HTTPS_PROXY");
    }
    if (proxy.empty()) proxy = env("all_proxy");
    if (proxy.empty()) proxy = env("ALL_PROXY");
    if (proxy.empty()) return {};

    std::string no_proxy = env("no_proxy");
    if (no_proxy.empty()) no_proxy = env("NO_PROXY");
    std::string host = a->host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (host.ends_with('.')) host.pop_back();
    std::size_t pos = 0;
    while (pos < no_proxy.size()) {
        std::size_t end = no_proxy.find_first_of(", ", pos);
        if (end == std::string::npos) end = no_proxy.size();
        std::string token = no_proxy.substr(pos, end - pos);
        pos = end + 1;
        if (token == "*") return {};
        while (token.starts_with('.')) token.erase(0, 1);
        while (token.ends_with('.')) token.pop_back();
        if (token.empty()) continue;
        for (char& c : token) c = ascii_lower(c);
        if (host == token || (host.size() > token.size() && host.ends_with(token) &&
                              host[host.size() - token.size() - 1] == '.'))
            return {};
    }
    return proxy;
}

}  // namespace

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

namespace {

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

bool Pool::counts_as_local(std::string_view ip) const {
    std::string_view bare = ip;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    for (const auto& p : options_.public_addresses)
        if (p == bare) return false;
    return is_local_ip(bare, true);
}

namespace {

// The host a request names, judged without a name lookup (a proxy does that
// lookup): local names and local addresses.
bool names_local_host(const Pool& pool, std::string_view address) {
    auto a = url::parse(address);
    if (!a || a->host.empty()) return true;
    const std::string& h = a->host;
    if (h == "localhost" || h.ends_with(".localhost") || h.ends_with(".local")) return true;
    return pool.counts_as_local(h);
}

// The address of this hop of a transfer (the request's, or where a redirect led).
std::string current_address(const Transfer& t) {
    char* eff = nullptr;
    if (t.easy && curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff && *eff)
        return eff;
    return t.request.url;
}

std::string ip_text(const sockaddr* a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
    else
        return {};
    return buf;
}

}  // namespace

// Before a connection is opened: the address it goes to (or, through a
// proxy, the host asked for). Refusing here sends nothing at all.
curl_socket_t Pool::open_socket_cb(void* p, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(p);
    bool refuse = t->via_proxy ? names_local_host(*t->pool, current_address(*t))
                               : (address->family != AF_INET && address->family != AF_INET6) ||
                                     t->pool->counts_as_local(ip_text(&address->addr));
    if (refuse) return CURL_SOCKET_BAD;
    return t->pool->new_socket(*address);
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

// Before each request goes out, on a new or a reused connection.
int Pool::prereq_cb(void* p, char* primary_ip, char*, int, int) {
    auto* t = static_cast<Transfer*>(p);
    bool refuse = t->via_proxy ? names_local_host(*t->pool, current_address(*t))
                               : !primary_ip || t->pool->counts_as_local(primary_ip);
    return refuse ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// ---------------------------------------------------------------- public side

bool is_local_ip(std::string_view ip, bool mapped) {
    if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
    std::string text(ip);
    unsigned char b[16];
    auto local_v4 = [](const unsigned char* v) {
        return v[0] == 10 || v[0] == 127 || (v[0] == 172 && v[1] >= 16 && v[1] <= 31) ||
               (v[0] == 192 && v[1] == 168) || (v[0] == 169 && v[1] == 254) ||
               (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0);
    };
    if (inet_pton(AF_INET, text.c_str(), b) == 1) return local_v4(b);
    if (inet_pton(AF_INET6, text.c_str(), b) != 1) return false;
    static constexpr unsigned char zero[16] = {};
    if (std::equal(b, b + 15, zero) && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if ((b[0] & 0xFE) == 0xFC) return true;                                   // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                   // fe80::/10
    static constexpr unsigned char v4_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return mapped && std::equal(b, b + 12, v4_prefix) && local_v4(b + 12);
}

bool Failure::too_many_redirects() const { return code == CURLE_TOO_MANY_REDIRECTS; }
bool Failure::timed_out() const { return code == CURLE_OPERATION_TIMEDOUT; }

Error request_error(const Failure& failure) {
    if (failure.too_many_redirects()) return Error::network("Too many redirects");
    return Error::network("Unreachable");
}

Result<ClientHandle> build_client(ClientOptions options) {
    auto pool = std::make_shared<Pool>(std::move(options));
    if (!pool->init()) return fail(Error::network("http client"));
    return std::make_shared<Client>(std::move(pool), false);
}

const Timings& timings(const ClientHandle& client) { return client->timings(); }

ClientHandle refusing_local(const ClientHandle& client) {
    return std::make_shared<Client>(client->pool(), true);
}

rt::Async<bool> resolves_local(ClientHandle client, std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const auto& pool = *client->pool();
    // A fixed answer ("host:port:addresses") stands in for the lookup.
    for (const auto& entry : pool.options().resolve) {
        auto first = entry.find(':');
        auto second = first == std::string::npos ? first : entry.find(':', first + 1);
        if (second == std::string::npos || !iequals(std::string_view(entry).substr(0, first), host)) continue;
        std::string_view addresses = std::string_view(entry).substr(second + 1);
        bool local = false;
        while (!addresses.empty()) {
            auto comma = addresses.find(',');
            local = local || pool.counts_as_local(addresses.substr(0, comma));
            addresses = comma == std::string_view::npos ? std::string_view{} : addresses.substr(comma + 1);
        }
        co_return local;
    }
    auto lookup = [host, client] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        bool local = false;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
            for (addrinfo* a = res; a; a = a->ai_next)
                if (client->pool()->counts_as_local(ip_text(a->ai_addr))) local = true;
            freeaddrinfo(res);
        }
        return local;
    };
    co_return co_await rt::blocking(std::move(lookup));
}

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

namespace {

// Whether the parsed host of this address could name the network at all. An address of
// printable ASCII without "%" gives a host that is a piece of its text (the parser only
// lowers its case), so a text without the domain in it cannot; this spares almost every
// request the whole parse. Escapes, tabs and other characters the parser turns into host
// letters go to the parse.
bool may_name_somafm(std::string_view address) {
    for (char c : address)
        if (c < 0x20 || c > 0x7e || c == '%') return true;
    const std::string& domain = somafm_domain();
    auto same = [](char a, char b) { return ascii_lower(a) == ascii_lower(b); };
    return std::search(address.begin(), address.end(), domain.begin(), domain.end(), same) != address.end();
}

}  // namespace

std::string user_agent_for(std::string_view address) {
    if (!may_name_somafm(address)) return std::string(user_agent);
    auto host = url::host_of(address);
    if (!host) return std::string(user_agent);
    std::string h;
    for (char c : *host) h += ascii_lower(c);
    std::string suffix = "." + somafm_domain();
    if (h.size() <= suffix.size() || !h.ends_with(suffix)) return std::string(user_agent);
    std::string_view first(h.data(), h.size() - suffix.size());
    if (first.size() > 3 && first.starts_with("ice") &&
        first.substr(3).find_first_not_of("0123456789") == std::string_view::npos)
        return std::string(user_agent_hyphenated);
    return std::string(user_agent);
}

namespace {

// Stops a transfer that may still be running. One that ended was taken off
// the client when it ended, so the client's thread is not woken for it.
void stop_unless_done(const ClientHandle& client, std::shared_ptr<Transfer> t) {
    {
        std::lock_guard lock(t->mutex);
        if (t->done) return;
    }
    client->stop(std::move(t));
}

// The next piece of the body once `wake_at` bytes wait unread or the body is
// complete; "" at the end. While gathering (until `gather_end`) the piece waits
// for `gather_bytes` instead; after that, for `wake_at` again.
rt::Async<std::expected<std::string, Failure>> read_piece(std::shared_ptr<Transfer> t, ClientHandle c,
                                                          std::optional<std::chrono::milliseconds> limit,
                                                          std::size_t wake_at,
                                                          std::optional<rt::Clock::time_point> gather_end = {},
                                                          std::size_t gather_bytes = 0) {
    std::optional<rt::Clock::time_point> deadline;
    if (limit) deadline = rt::Clock::now() + *limit;
    for (;;) {
        const bool gathering = gather_end && rt::Clock::now() < *gather_end;
        const std::size_t want = gathering ? std::max(gather_bytes, wake_at) : wake_at;
        std::uint64_t gen;
        std::string piece;
        bool resume = false;
        {
            std::lock_guard lock(t->mutex);
            t->wake_at = want;
            if (t->body.size() >= want || (t->done && !t->body.empty())) {
                piece.swap(t->body);
                resume = std::exchange(t->paused, false);
            } else if (t->done) {
                if (t->failed) co_return std::unexpected(t->failure);
                co_return std::string();
            }
            gen = t->notify.generation();
        }
        if (!piece.empty()) {
            if (resume) c->resume(t);
            co_return piece;
        }
        std::optional<rt::Clock::time_point> until = deadline;
        if (gathering && (!until || *gather_end < *until)) until = gather_end;
        if (!until) {
            co_await t->notify.wait(gen);
        } else if (!co_await t->notify.wait_until(gen, *until) && deadline && rt::Clock::now() >= *deadline) {
            {
                std::lock_guard lock(t->mutex);
                if (t->body.empty()) co_return std::unexpected(Failure{CURLE_OPERATION_TIMEDOUT, false, "no data in time"});
            }
            gather_end.reset();  // the limit ends the gathering: what waits is the piece
        }
    }
}

}  // namespace

Response::Response(std::shared_ptr<Transfer> t, ClientHandle c) : t_(std::move(t)), client_(std::move(c)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
    if (this != &o) {
        if (t_) stop_unless_done(client_, std::move(t_));
        t_ = std::move(o.t_);
        client_ = std::move(o.client_);
    }
    return *this;
}
Response::~Response() {
    if (t_) stop_unless_done(client_, std::move(t_));
}

long Response::status() const { return t_->status; }
const Headers& Response::headers() const { return t_->headers; }
const std::string& Response::url() const { return t_->url; }

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : t_->headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

rt::Async<std::expected<std::string, Failure>> Response::read(std::optional<std::chrono::milliseconds> limit) {
    return read_piece(t_, client_, limit, 1);
}

rt::Async<std::expected<std::string, Failure>> Response::read(std::optional<std::chrono::milliseconds> limit,
                                                               Gather gather) {
    return read_piece(t_, client_, limit, 1, rt::Clock::now() + gather.within, gather.bytes);
}

rt::Async<std::expected<std::string, Failure>> Response::read_all() {
    // Woken only when the body is complete, or when the buffer is full and
    // must be emptied for the transfer to go on.
    std::string all;
    for (;;) {
        auto piece = co_await read_piece(t_, client_, std::nullopt, max_buffered);
        if (!piece) co_return std::unexpected(piece.error());
        if (piece->empty()) co_return all;
        if (all.empty())
            all = std::move(*piece);
        else
            all += *piece;
    }
}

namespace {

// Starts a transfer and waits for the final answer's head; with whole_body,
// for the end of the body instead (or a full buffer), unless the status is
// an error. A fetch of a whole body then wakes its task once, not twice.
rt::Async<std::expected<Response, Failure>> start_one(ClientHandle client, Request request, bool whole_body) {
    auto t = std::make_shared<Transfer>();
    t->request = std::move(request);
    if (client->refuse_local()) t->request.refuse_local = true;
    if (whole_body) {
        t->wake_on_head = false;
        t->wake_at = max_buffered;
    }
    client->start(t);
    // Stops the transfer when this task is dropped while it waits.
    struct Guard {
        std::shared_ptr<Transfer> t;
        ClientHandle c;
        ~Guard() {
            if (t) stop_unless_done(c, std::move(t));
        }
    } guard{t, client};
    for (;;) {
        std::uint64_t gen;
        {
            std::lock_guard lock(t->mutex);
            if (t->head_ready &&
                (!whole_body || t->done || t->status > 399 || t->body.size() >= t->wake_at))
                break;
            if (t->done) co_return std::unexpected(t->failure);
            gen = t->notify.generation();
        }
        co_await t->notify.wait(gen);
    }
    guard.t.reset();
    co_return Response(std::move(t), std::move(client));
}

// As many redirects as libcurl follows for a request under the default rule.
constexpr int max_redirects = 10;

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// start_one, and under the same-origin rule the redirects the rule allows,
// followed here so that a refused one never reaches its target.
rt::Async<std::expected<Response, Failure>> start(ClientHandle client, Request request, bool whole_body) {
    if (request.redirects == Redirects::Follow) co_return co_await start_one(client, std::move(request), whole_body);
    for (int hops = 0;; ++hops) {
        auto answer = co_await start_one(client, request, whole_body);
        if (!answer || !is_redirect(answer->status())) co_return std::move(answer);
        auto location = answer->header("location");
        if (!location) co_return std::move(answer);
        auto target = url::join(answer->url(), *location);
        if (!target || !follows_redirect(request.redirects, answer->url(), *target)) co_return std::move(answer);
        if (hops == max_redirects)
            co_return std::unexpected(Failure{CURLE_TOO_MANY_REDIRECTS, false, "too many redirects"});
        request.url = std::move(*target);
        const long status = answer->status();
        if (status != 307 && status != 308 && (request.post_body || !request.multipart.empty())) {
            request.post_body.reset();
            request.multipart.clear();
            std::erase_if(request.headers, [](const auto& h) { return iequals(h.first, "content-type"); });
        }
    }
}

}  // namespace

bool follows_redirect(Redirects rule, std::string_view from, std::string_view to) {
    auto b = url::parse(to);
    if (!b || (b->scheme != "http" && b->scheme != "https")) return false;
    if (rule == Redirects::Follow) return true;
    auto a = url::parse(from);
    if (!a || (a->scheme == "https" && b->scheme == "http")) return false;
    auto port = [](const url::Url& u) { return u.port ? u.port : url::default_port(u.scheme); };
    return a->host == b->host && port(*a) == port(*b);
}

rt::Async<std::expected<Response, Failure>> open(ClientHandle client, Request request) {
    return start(std::move(client), std::move(request), false);
}

rt::Async<std::expected<Response, Failure>> open_stream(ClientHandle client, std::string url, Headers extra) {
    Request r;
    r.headers = {{"Icy-MetaData", "1"}, {"Accept-Encoding", "identity"}};
    for (auto& h : extra) r.headers.push_back(std::move(h));
    r.url = std::move(url);
    co_return co_await open(std::move(client), std::move(r));
}

rt::Async<Result<std::string>> get_text(ClientHandle client, std::string url) {
    Request r;
    r.url = std::move(url);
    r.timeout = client->timings().fetch;
    auto answer = co_await start(client, std::move(r), true);
    if (!answer) co_return fail(request_error(answer.error()));
    if (answer->status() > 399) co_return fail(Error::network("HTTP " + std::to_string(answer->status())));
    auto body = co_await answer->read_all();
    if (!body) co_return fail(request_error(body.error()));
    co_return std::move(*body);
}

rt::Async<Result<Reply>> fetch(ClientHandle client, Request request) {
    if (!request.timeout) request.timeout = client->timings().fetch;
    auto answer = co_await open(client, std::move(request));
    if (!answer) co_return fail(request_error(answer.error()));
    Reply reply;
    reply.status = answer->status();
    auto body = co_await answer->read_all();
    if (!body) co_return fail(request_error(body.error()));
    reply.body = std::move(*body);
    co_return reply;
}

Request post_request(std::string url, std::string body, std::string_view type) {
    Request r;
    r.url = std::move(url);
    r.headers = {{"Content-Type", std::string(type)}};
    r.post_body = std::move(body);
    return r;
}

rt::Async<Result<Reply>> post_form(ClientHandle client, std::string url, std::string form) {
    auto r = post_request(std::move(url), std::move(form), form_type);
    co_return co_await fetch(std::move(client), std::move(r));
}

rt::Async<void> warm_hosts(std::vector<std::string> hosts) {
    for (const auto& host : hosts) {
        auto lookup = [host] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* res = nullptr;
            if (getaddrinfo(host.c_str(), "80", &hints, &res) == 0 && res) freeaddrinfo(res);
        };
        co_await rt::blocking(std::move(lookup));
    }
}

}  // namespace sm::net
