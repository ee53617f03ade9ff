#pragma once
// One blocking GET over https with libcurl, its body handed on in blocks as it arrives.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harnwick/update.hpp"

namespace harnwick {

struct HttpOptions {
    long total_seconds = 15;
    long connect_seconds = 30;
    std::string user_agent;
    std::vector<std::string> headers;
    std::filesystem::path ca_file;
    // Bytes of body taken at most; a longer answer fails.
    std::uint64_t max_bytes = 0;
    // Read between blocks and while waiting; set: the request stops as cancelled.
    const std::atomic<bool>* cancel = nullptr;
    std::size_t block = 8192;
};

struct HttpFailure {
    enum class Kind : std::uint8_t { Status, Transport, TooLarge, Cancelled, Sink };
    Kind kind = Kind::Transport;
    std::uint16_t status = 0;
    std::string message;
};

// `on_body` gets the announced size once (0: none) before the first block... and every block;
// returning false stops the transfer (Sink, its message kept by the caller).
struct HttpSink {
    std::function<void(std::uint64_t expected)> on_start;
    std::function<bool(std::string_view block)> on_block;
};

std::optional<HttpFailure> http_get(const std::string& url, const HttpOptions& options, const HttpSink& sink);

// The whole body as text.
std::expected<std::string, HttpFailure> http_get_text(const std::string& url, const HttpOptions& options);

// HttpStatus for a status outside 200-299, Transport with the client's description otherwise.
UpdateError from_http_error(const HttpFailure& failure);

}  // namespace harnwick
