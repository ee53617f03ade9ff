#pragma once
// A loopback HTTPS "code host" for tests of downloads: it serves files by
// path with a certificate for 127.0.0.1 issued by a throwaway test CA, and
// counts the requests per path.
//
//   test::CodeHost host;                      // listening on 127.0.0.1:<free port>
//   host.put("/a/b/download/SHA2-256SUMS", sums);
//   host.base_url();                          // "https://127.0.0.1:PORT"
//   host.ca_file();                           // trust this CA in the client under test
//   host.hits("/a/b/download/yt-dlp_linux");  // how often it was fetched
//   host.requests();                          // every request, headers and all

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm::test {

class CodeHost {
public:
    CodeHost();
    ~CodeHost();
    CodeHost(const CodeHost&) = delete;
    CodeHost& operator=(const CodeHost&) = delete;

    std::string base_url() const;
    const std::filesystem::path& ca_file() const { return pki_.ca_file; }

    // Serves `body` at `path` with status 200 (or the given status).
    void put(const std::string& path, std::string body, int status = 200);
    // Serves `body` chunked, without a Content-Length.
    void put_chunked(const std::string& path, std::string body);
    // Announces the whole of `body` but sends its first `sent` bytes only; then drops the
    // connection, or with `hold` keeps it open and silent until the client goes (at most 30 s).
    void put_partial(const std::string& path, std::string body, std::size_t sent, bool hold);
    void remove(const std::string& path);
    // Holds every answer back this long before sending it.
    void set_delay(std::chrono::milliseconds d) { delay_ms_ = d.count(); }
    int hits(const std::string& path) const;
    // Every request so far in arrival order, its target still percent-encoded.
    std::vector<HttpServer::Logged> requests() const;

private:
    struct File {
        std::string body;
        int status = 200;
        bool chunked = false;
        std::optional<std::size_t> sent;  // put_partial
        bool hold = false;
    };
    TempDir dir_;
    TestPki pki_;
    std::atomic<long long> delay_ms_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::map<std::string, int> hits_;
    std::unique_ptr<HttpServer> server_;  // last: stopped before the rest goes
};

}  // namespace sm::test
