// The HLS server's playlist window and its request log, AES-128 segment encryption, segments
// cut by ffmpeg, and a reader driven to its end for the tests that only need its output.

#include "tests/support/hls_server.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "core/media/hls_reader.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run_task.hpp"

namespace sm::test {

// Failures throw rather than return an empty string. With padding on, a 20-byte input comes back
// as 32 bytes; with padding off, an input that is not a multiple of 16 bytes makes the final step
// fail, which throws runtime_error.
std::string aes128_cbc_encrypt(const std::string& plain, const std::string& key, const std::string& iv, bool pad) {
    if (key.size() != 16 || iv.size() != 16) throw std::invalid_argument("aes128: key and IV are 16 bytes");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    // Padding adds at most one 16-byte block, so this buffer holds any output; it is cut down to
    // the bytes actually written further on.
    std::string out(plain.size() + 16, '\0');
    int n = 0, tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    bool ok = EVP_EncryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, o + n, &tail) == 1;
    // The context is freed before the failure check, so the throw below does not leave it
    // allocated.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("aes128: encryption failed");
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

std::string sequence_iv(std::uint64_t n) {
    std::string iv(16, '\0');
    // Byte i of n goes to position 15 - i. For example, n = 258 gives iv[14] = 1 and iv[15] = 2,
    // with every other byte zero.
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return iv;
}

namespace {

// Titles are taken after every next_chunk, including the last one that returns nothing, so titles
// that arrive with the end are kept. Stopping at max_chunks leaves the reader unfinished; it is
// dropped when the coroutine returns.
rt::Async<ReaderOutcome> drive_reader(std::string url, std::optional<std::string> text, std::size_t max_chunks) {
    auto reader = hls::open_reader(net::client(), std::move(url), std::move(text));
    reader.start(co_await asio::this_coro::executor);
    ReaderOutcome out;
    while (out.chunks.size() < max_chunks) {
        auto chunk = co_await reader.next_chunk();
        for (auto& t : reader.take_titles()) out.titles.push_back(std::move(t));
        if (!chunk) break;
        out.chunks.emplace_back(chunk->data(), chunk->data() + chunk->size());
    }
    out.end_text = reader.end_text;
    co_return out;
}

}  // namespace

ReaderOutcome read_hls(const rt::RuntimeHandle& runtime, std::string url, std::optional<std::string> text,
                       std::size_t max_chunks, std::chrono::milliseconds limit) {
    return run(runtime, drive_reader(std::move(url), std::move(text), max_chunks), limit);
}

std::vector<std::string> ffmpeg_segments(const std::filesystem::path& dir, double seconds) {
    std::vector<std::string> out;
    // If ffmpeg fails to make the tone, the result is an empty list and nothing throws.
    if (!make_tone(dir / "index.m3u8",
                   {"-c:a", "aac", "-b:a", "96k", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                    "-hls_segment_filename", (dir / "seg%d.ts").string()},
                   seconds))
        return out;
    // Segments are read from seg0.ts upward and stop at the first missing number, so the order
    // follows the muxer's numbering.
    for (int i = 0; std::filesystem::exists(dir / ("seg" + std::to_string(i) + ".ts")); ++i) {
        auto b = read_bytes(dir / ("seg" + std::to_string(i) + ".ts"));
        out.emplace_back(b.begin(), b.end());
    }
    return out;
}

HlsServer::HlsServer(std::vector<std::string> segments, Options options)
    : segments_(std::move(segments)), options_(std::move(options)), started_(Clock::now()) {
    // A live server starts with one full window already listed. With window 6, ten segments give
    // 6, and three segments give 3. A non-live server lists everything.
    published_ = options_.live ? std::min(options_.window, segments_.size()) : segments_.size();
    auto& s = http_.server();
    s.Get("/live.m3u8", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(playlist(), options_.content_type);
        res.status = 200;
        log(req, 200);
        std::lock_guard lock(mutex_);
        // The advance happens after the body is set, so the request that causes it still sees the
        // old window. With loop on, there is no upper bound.
        if (options_.advance == Advance::PerRequest && !frozen_)
            published_ = options_.loop ? published_ + 1 : std::min(published_ + 1, segments_.size());
    });
    s.Get(R"(/seg(\d+)\.ts)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::uint64_t number = std::stoull(req.matches[1].str());
        std::string body;
        bool found = false;
        {
            std::lock_guard lock(mutex_);
            // Only the first entry for this number that still has tries left is used up. Several
            // entries for the same number add their counts together.
            for (auto& [n, times] : failing_)
                if (n == number && times > 0) {
                    --times;
                    res.status = 404;
                    break;
                }
            // Numbers below first_sequence, or any request to a server with no segments, fall
            // through to 404. With first_sequence 100, number 103 maps to index 3. With loop on
            // and four segments, number 105 maps to index 1.
            if (res.status != 404 && number >= options_.first_sequence && !segments_.empty()) {
                const std::uint64_t index = number - options_.first_sequence;
                if (options_.loop || index < segments_.size()) {
                    body = segments_[index % segments_.size()];
                    found = true;
                }
            }
        }
        if (found) {
            // Encryption runs outside the lock. The IV comes from the requested sequence number,
            // not from the index.
            if (options_.key) body = aes128_cbc_encrypt(body, *options_.key, sequence_iv(number));
            res.set_content(body, "video/mp2t");
            res.status = 200;
        } else {
            res.status = 404;
        }
        log(req, res.status);
    });
    s.Get("/key.bin", [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<std::string> answer;
        {
            std::lock_guard lock(mutex_);
            // A missing key takes priority over queued answers, which stay queued. A queued
            // nullopt also gives a 404.
            if (key_missing_) {
                answer.reset();
            } else if (!key_answers_.empty()) {
                answer = key_answers_.front();
                key_answers_.pop_front();
            } else {
                answer = options_.key;
            }
        }
        if (answer) {
            res.set_content(*answer, "application/octet-stream");
            res.status = 200;
        } else
            res.status = 404;
        log(req, res.status);
    });
    http_.start();
}

HlsServer::~HlsServer() = default;

// The caller must hold mutex_. Clock advances are worked out from started_ and never stored: with
// every = 1000 ms and 2.5 s elapsed, two segments are added to published_.
std::size_t HlsServer::published_locked(Clock::time_point now) const {
    if (!options_.live) return segments_.size();
    std::size_t n = published_;
    if (options_.advance == Advance::Clock && !frozen_ && options_.every.count() > 0)
        n += static_cast<std::size_t>((now - started_) / options_.every);
    return options_.loop ? n : std::min(n, segments_.size());
}

std::string HlsServer::playlist() {
    std::lock_guard lock(mutex_);
    const std::size_t published = published_locked(Clock::now());
    // Only the last `window` published segments are listed. With 10 published and window 6, the
    // list starts at 4 and the media sequence is first_sequence + 4.
    const std::size_t first = options_.live && published > options_.window ? published - options_.window : 0;
    std::string p = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(options_.target) +
                    "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(options_.first_sequence + first) + "\n";
    if (options_.key) p += "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
    for (std::size_t i = first; i < published; ++i) {
        p += "#EXTINF:" + std::to_string(options_.target) + ".0,";
        // Titles follow the position within segments, so looping repeats them. The max with 1
        // avoids a modulo by zero when there are no segments.
        const std::size_t t = i % std::max<std::size_t>(segments_.size(), 1);
        if (t < options_.titles.size() && options_.titles[t]) p += *options_.titles[t];
        // The name uses the same first_sequence + index numbering that the segment handler maps
        // back.
        p += "\nseg" + std::to_string(options_.first_sequence + i) + ".ts\n";
    }
    if (!options_.live) p += "#EXT-X-ENDLIST\n";
    return p;
}

void HlsServer::advance(std::size_t n) {
    std::lock_guard lock(mutex_);
    // In clock mode, this adds to the base count, on top of whatever time has added.
    published_ = options_.loop ? published_ + n : std::min(published_ + n, segments_.size());
}

void HlsServer::freeze() {
    std::lock_guard lock(mutex_);
    // The count derived from the clock is folded into published_ before frozen_ stops clock
    // growth, so the window stays exactly where it was being served.
    published_ = published_locked(Clock::now());
    frozen_ = true;
}

void HlsServer::fail_segment(std::uint64_t number, int times) {
    std::lock_guard lock(mutex_);
    failing_.emplace_back(number, times);
}

void HlsServer::queue_key_answers(std::vector<std::optional<std::string>> answers) {
    std::lock_guard lock(mutex_);
    for (auto& a : answers) key_answers_.push_back(std::move(a));
}

void HlsServer::key_missing(bool missing) {
    std::lock_guard lock(mutex_);
    key_missing_ = missing;
}

// This takes mutex_ itself, so the handlers call it only after their own lock is released; a
// second lock on the same std::mutex from the same thread would deadlock.
void HlsServer::log(const httplib::Request& req, int status) {
    std::lock_guard lock(mutex_);
    hits_.push_back({req.target, Clock::now(), req.get_header_value("Range"), status});
}

std::vector<HlsServer::Hit> HlsServer::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

std::vector<std::string> HlsServer::targets(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // An empty prefix matches every hit, which is the default.
    for (const auto& h : hits_)
        if (h.target.starts_with(prefix)) out.push_back(h.target);
    return out;
}

void HlsServer::clear_hits() {
    std::lock_guard lock(mutex_);
    hits_.clear();
}

}  // namespace sm::test
