// Serving a text with "{base}" filled in, stand-in audio bytes, the check that IPv4-mapped
// addresses connect here, and the stub yt-dlp published on its own code host.

#include "tests/support/loopback_web.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "core/net/live.hpp"
#include "tests/support/zip.hpp"

namespace sm::test {

// Registers a GET handler at `path`; the body is copied into it, and the server address is worked
// into the text afresh on each request.
void serve_text(HttpServer& on, const std::string& path, std::string body, const std::string& type,
                httplib::Headers extra, int status) {
    // Everything but `on` is captured by value, so the body, type, headers and status outlive this
    // call; `on` is held by reference and must outlive the handler.
    on.server().Get(path, [=, &on](const httplib::Request&, httplib::Response& res) {
        std::string text = body;
        std::string base = on.url("");
        if (base.ends_with("/")) base.pop_back();
        // Each "{base}" (6 characters) is replaced. The search restarts from the start of the text
        // each time.
        for (auto p = text.find("{base}"); p != std::string::npos; p = text.find("{base}")) text.replace(p, 6, base);
        res.status = status;
        for (const auto& [k, v] : extra) res.set_header(k, v);
        res.set_content(text, type);
    });
}

// The four fixed bytes come first even when n is below 4. After them come letters counted from the
// index: n = 6 gives the four bytes, then 'e' (i = 4) and 'f' (i = 5).
std::string audio_like_bytes(std::size_t n) {
    std::string s = "\xFF\xFB\x90\x64";
    for (std::size_t i = 4; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

bool mapped_ipv4_works(int port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr.s6_addr[10] = a.sin6_addr.s6_addr[11] = 0xFF;
    a.sin6_addr.s6_addr[12] = 127;
    a.sin6_addr.s6_addr[15] = 2;
    // The connect blocks. Any failure, such as a refusal, gives false, and the socket is closed
    // either way.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The old values are saved before they are overwritten, so the destructor can put them back.
LiveStub::LiveStub(const std::string& ytdlp_json) {
    if (const char* v = std::getenv("XDG_DATA_HOME")) old_xdg_ = v;
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    old_code_host_ = live::settings().code_host;
    live::settings().code_host = host_.base_url();
    auto publish = [this](const live::HelperFile& h, const std::string& bytes) {
        // Assumes release_base begins with the host's base URL; what is left is the path the host
        // serves it under.
        std::string base = h.release_base.substr(host_.base_url().size());
        host_.put(base + "/" + h.asset, bytes);
        // The sums file holds one line, "<hex>  <asset>", with two spaces between the digest and
        // the asset name.
        host_.put(base + "/" + h.sums_file, live::sha256_hex(bytes) + "  " + h.asset + "\n");
    };
    auto rows = live::helpers_for(live::LiveSite::YouTube);
    // The heredoc marker is quoted, so the shell prints the JSON as it is, with no $ or backquote
    // expansion.
    publish(rows[0], "#!/bin/sh\ncat <<'EOF'\n" + ytdlp_json + "\nEOF\n");
    publish(rows[1], make_zip({{rows[1].file, "#!/bin/sh\n"}}));
}

// Restores both values. XDG_DATA_HOME is unset when it was not set before.
LiveStub::~LiveStub() {
    live::settings().code_host = old_code_host_;
    if (old_xdg_) ::setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace sm::test
