#pragma once
// Small pieces shared by the tests that serve pages and streams on loopback:
// texts served with their address filled in, stand-in audio bytes, the
// IPv4-mapped check, and a stub yt-dlp published on a loopback code host.

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/code_host.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm::test {

// Serves `body` at `path` with a content type, extra headers and a status;
// "{base}" in the body stands for the server's own address (no "/" at the end).
void serve_text(HttpServer& on, const std::string& path, std::string body, const std::string& type,
                httplib::Headers extra = {}, int status = 200);

// An MPEG audio frame header followed by filler: no playlist, no text.
std::string audio_like_bytes(std::size_t n);

// True when an IPv6 socket reaches 127.0.0.2:port through ::ffff:127.0.0.2.
bool mapped_ipv4_works(int port);

// Points the helpers folder at a temporary one and the code host at a
// loopback one that publishes a stub yt-dlp (a shell script printing
// `ytdlp_json`) and a stub deno; all is put back when dropped. A client
// must trust ca_file() to download them.
class LiveStub {
public:
    explicit LiveStub(const std::string& ytdlp_json);
    ~LiveStub();
    LiveStub(const LiveStub&) = delete;
    LiveStub& operator=(const LiveStub&) = delete;

    std::string ca_file() const { return host_.ca_file().string(); }

private:
    TempDir data_;
    std::optional<std::string> old_xdg_;
    std::string old_code_host_;
    CodeHost host_;
};

}  // namespace sm::test
