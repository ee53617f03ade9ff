// The updater's GET over libcurl: the body handed on as it arrives once the status is good, a
// cancel flag watched in the callbacks, and a failure turned into an update error.

#include "http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace harnwick {
namespace {

struct Transfer {
    // Per-request state shared by on_write and on_progress through libcurl's user pointer; it
    // lives on http_get's stack for the whole transfer.
    CURL* curl = nullptr;
    const HttpOptions* options = nullptr;
    const HttpSink* sink = nullptr;
    bool started = false;
    std::uint64_t taken = 0;
    std::optional<HttpFailure> failure;
};

std::uint16_t response_code(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // Codes outside the uint16 range become 0, which ok_status rejects.
    return static_cast<std::uint16_t>(code < 0 || code > 65535 ? 0 : code);
}

bool ok_status(std::uint16_t code) { return code >= 200 && code <= 299; }

// Without a flag the request is never cancelled.
bool cancelled(const Transfer& t) { return t.options->cancel && t.options->cancel->load(); }

// Returning anything but n makes libcurl stop the transfer. The reason is stored in t.failure,
// which http_get reports ahead of libcurl's own code.
std::size_t on_write(char* data, std::size_t, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (cancelled(t)) {
        t.failure = HttpFailure{HttpFailure::Kind::Cancelled, 0, {}};
        return 0;
    }
    // The first block is where the status is judged, since the headers are complete by then.
    if (!t.started) {
        t.started = true;
        // The body of a refused request is never handed on.
        if (auto code = response_code(t.curl); !ok_status(code)) {
            t.failure = HttpFailure{HttpFailure::Kind::Status, code, {}};
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // An unknown length (-1) or a zero one is passed on as 0, meaning none announced.
        if (t.sink->on_start) t.sink->on_start(length > 0 ? static_cast<std::uint64_t>(length) : 0);
    }
    t.taken += n;
    // A max_bytes of 0 means no limit. With a limit of 10, blocks of 8 and then 8 reach 16, so the
    // second block fails without being handed on.
    if (t.options->max_bytes && t.taken > t.options->max_bytes) {
        t.failure = HttpFailure{HttpFailure::Kind::TooLarge, 0, "the answer is larger than expected"};
        return 0;
    }
    if (n && t.sink->on_block && !t.sink->on_block(std::string_view(data, n))) {
        t.failure = HttpFailure{HttpFailure::Kind::Sink, 0, {}};
        return 0;
    }
    return n;
}

// libcurl calls this regularly, even while no data arrives, so a cancel is seen during a stall. A
// nonzero return aborts with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return cancelled(*static_cast<Transfer*>(user)) ? 1 : 0;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<HttpFailure> http_get(const std::string& url, const HttpOptions& options, const HttpSink& sink) {
    static std::once_flag init;
    // curl_global_init must run once, before any handle is made.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return HttpFailure{HttpFailure::Kind::Transport, 0, "the HTTP client could not be made"};
    CURL* c = curl.get();
    Transfer t{c, &options, &sink};
    // The error buffer must outlive curl_easy_perform, which fills it on failure.
    char error[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListFree> headers;
    for (const auto& h : options.headers) {
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        if (!next) return HttpFailure{HttpFailure::Kind::Transport, 0, "out of memory"};
        (void)headers.release();
        headers.reset(next);
    }

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Releases and their signatures come over https only, also after a redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_seconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_seconds);
    // No signals are used for timeouts, which libcurl needs when it runs off the main thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // The buffer size also bounds the size of each block handed to on_write.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(options.block));
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // The transfer-info callback runs only with progress enabled.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = curl_easy_perform(c);
    // A failure recorded by a callback takes precedence over libcurl's generic abort code.
    if (t.failure) return t.failure;
    if (rc == CURLE_ABORTED_BY_CALLBACK && cancelled(t)) return HttpFailure{HttpFailure::Kind::Cancelled, 0, {}};
    if (rc != CURLE_OK) {
        std::string message = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        return HttpFailure{HttpFailure::Kind::Transport, 0, std::move(message)};
    }
    // An answer with an empty body never reached on_write, so its status is judged here, and the
    // sink still gets its start with length 0.
    if (auto code = response_code(c); !ok_status(code)) return HttpFailure{HttpFailure::Kind::Status, code, {}};
    if (!t.started && sink.on_start) sink.on_start(0);
    return std::nullopt;
}

// The whole body is gathered in memory, bounded only by options.max_bytes.
std::expected<std::string, HttpFailure> http_get_text(const std::string& url, const HttpOptions& options) {
    std::string body;
    HttpSink sink{{}, [&](std::string_view b) {
                      body.append(b);
                      return true;
                  }};
    if (auto failure = http_get(url, options, sink)) return std::unexpected(std::move(*failure));
    return body;
}

UpdateError from_http_error(const HttpFailure& failure) {
    using K = UpdateError::Kind;
    switch (failure.kind) {
    case HttpFailure::Kind::Status: return UpdateError{K::HttpStatus, {}, failure.status};
    case HttpFailure::Kind::Cancelled: return UpdateError{K::Cancelled, {}, 0};
    // Transport, TooLarge and Sink all become Transport with the failure's message. For Sink that
    // message is empty.
    default: return UpdateError::make(K::Transport, failure.message);
    }
}

}  // namespace harnwick
