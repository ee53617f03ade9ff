#pragma once
// A loopback HLS server for the reader's tests, built on HttpServer: a media
// playlist over a list of segments, served whole (with EXT-X-ENDLIST) or as a
// live sliding window that it advances by hand, once per playlist request, or
// on a clock; it can freeze, answer 404 for chosen segments, encrypt the
// segments with AES-128 (IV: the media sequence number) and answer for the key
// as told. Every request is logged with its arrival time and Range header.
//
//   /live.m3u8        the playlist
//   /seg<N>.ts        segment of media sequence number N
//   /key.bin          the key

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace sm::test {

// AES-128-CBC with PKCS#7 padding (or none, for faulty padding on purpose).
std::string aes128_cbc_encrypt(const std::string& plain, const std::string& key, const std::string& iv,
                               bool pad = true);
// The IV of a segment numbered n: 15 zero bytes and n's bytes, big-endian.
std::string sequence_iv(std::uint64_t n);

// What an HLS reader delivered: its chunks, its titles and its end text
// ("No data" when it was stopped after `max_chunks`).
struct ReaderOutcome {
    std::vector<std::string> chunks;
    std::vector<std::string> titles;
    std::string end_text;
};
// Runs hls::open_reader on the runtime until it ends or gave max_chunks
// chunks, then drops it. Throws when it takes longer than `limit`.
ReaderOutcome read_hls(const rt::RuntimeHandle& runtime, std::string url, std::optional<std::string> text = {},
                       std::size_t max_chunks = SIZE_MAX,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// `seconds` of the 1 kHz test tone as AAC in one-second transport-stream
// segments made by ffmpeg's HLS muxer in `dir`, read back in order.
std::vector<std::string> ffmpeg_segments(const std::filesystem::path& dir, double seconds);

class HlsServer {
public:
    using Clock = std::chrono::steady_clock;
    enum class Advance { Manual, PerRequest, Clock };

    struct Options {
        std::uint64_t first_sequence = 0;  // the number of segments[0]
        std::uint64_t target = 1;          // EXT-X-TARGETDURATION
        bool live = true;                  // false: every segment and EXT-X-ENDLIST
        std::size_t window = 6;            // live: segments listed at once
        Advance advance = Advance::Manual;
        std::chrono::milliseconds every{1000};  // Advance::Clock
        bool loop = false;  // live: the segments again and again, numbered on, never running out
        std::vector<std::optional<std::string>> titles;  // EXTINF titles by segment index
        std::optional<std::string> key;  // 16 bytes: segments are served encrypted
        std::string content_type = "application/vnd.apple.mpegurl";
    };

    struct Hit {
        std::string target;
        Clock::time_point at;
        std::string range;  // the Range header, "" without
        int status = 0;
    };

    HlsServer(std::vector<std::string> segments, Options options);
    ~HlsServer();
    HlsServer(const HlsServer&) = delete;
    HlsServer& operator=(const HlsServer&) = delete;

    std::string url(std::string_view path = "/live.m3u8") const { return http_.url(path); }
    HttpServer& http() { return http_; }

    // Publishes n more segments (live).
    void advance(std::size_t n = 1);
    // Stops the window where it stands; clock and per-request advances stop too.
    void freeze();
    // Segment numbers answered with 404 (every time, or `times` times).
    void fail_segment(std::uint64_t number, int times = 1'000'000);
    // What the next key requests get, in order, before the real key: a body,
    // or nothing for a 404.
    void queue_key_answers(std::vector<std::optional<std::string>> answers);
    // Every key request answers 404.
    void key_missing(bool missing);

    std::vector<Hit> hits() const;
    // The targets of hits() that start with `prefix`.
    std::vector<std::string> targets(std::string_view prefix = "") const;
    std::size_t count(std::string_view prefix) const { return targets(prefix).size(); }
    void clear_hits();

    // The playlist as it would be served now.
    std::string playlist();

private:
    std::size_t published_locked(Clock::time_point now) const;
    void log(const httplib::Request& req, int status);

    std::vector<std::string> segments_;
    Options options_;
    mutable std::mutex mutex_;
    Clock::time_point started_;
    std::size_t published_ = 0;  // before any clock advance
    bool frozen_ = false;
    std::vector<std::pair<std::uint64_t, int>> failing_;
    std::deque<std::optional<std::string>> key_answers_;
    bool key_missing_ = false;
    std::vector<Hit> hits_;
    HttpServer http_;  // last: stopped first, while the handlers' state lives
};

}  // namespace sm::test
