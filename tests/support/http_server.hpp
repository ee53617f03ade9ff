#pragma once
// A loopback HTTP or HTTPS server (cpp-httplib) on a free port, run on its
// own thread and stopped when dropped. Register routes on server() before
// start(). Include this header rather than httplib.h so that every test
// sees the same TLS setting.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sm::test {

class HttpServer {
public:
    HttpServer();  // plain HTTP
    HttpServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);  // HTTPS
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Binds a loopback address (127.0.0.1 unless given) on a free port and
    // serves until dropped.
    void start(std::string address = "127.0.0.1");
    int port() const { return port_; }
    std::string url(std::string_view path = "/") const;

    // One request as the server saw it.
    struct Logged {
        std::string method;
        std::string target;  // as sent: path and query, still percent-encoded
        httplib::Headers headers;
        std::string body;
        int status = 0;  // the status answered
    };

    // The headers of every request seen so far, in arrival order.
    std::vector<httplib::Headers> requests() const;
    // Every request seen so far, in the order they were answered.
    std::vector<Logged> log() const;
    // The raw targets of log(), for "exactly these requests" checks.
    std::vector<std::string> targets() const;
    void clear_log();

private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::string address_ = "127.0.0.1";
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> served_{false};  // the serving loop has ended
    mutable std::mutex mutex_;
    std::vector<Logged> log_;
};

// A throwaway certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost, written as PEM files into a folder; and server
// certificates no client may accept for those names, all for the same key:
// signed for another host, expired, and signed by itself.
struct TestPki {
    std::filesystem::path ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    std::filesystem::path wrong_host_cert_file;
    std::filesystem::path expired_cert_file;
    std::filesystem::path self_signed_cert_file;
};
TestPki make_test_pki(const std::filesystem::path& dir);

// Answers with `chunk` sent again and again as one chunked body, up to `offered` bytes, adding
// to `sent` what the socket took: for a reader that must stop early. The caller keeps `sent`
// alive while the server runs.
inline void send_endlessly(httplib::Response& res, const std::string& type, std::string chunk,
                           std::atomic<std::size_t>& sent, std::size_t offered = std::size_t{256} << 20) {
    res.set_chunked_content_provider(type, [chunk = std::move(chunk), &sent, offered](std::size_t,
                                                                                    httplib::DataSink& sink) {
        if (sent.load() >= offered) {
            sink.done();
            return true;
        }
        if (!sink.write(chunk.data(), chunk.size())) return false;
        sent += chunk.size();
        return true;
    });
}

}  // namespace sm::test
