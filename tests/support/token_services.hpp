#pragma once
// Loopback stand-ins for the services that receive the user's tokens
// (recognition, scrobbling): HTTPS servers under a throwaway authority, a
// client that trusts it, and a gate that holds stalled answers.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/net/net.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm::test {

class TokenServices {
public:
    TokenServices() : pki_(make_test_pki(dir_.path())) { clear_proxy_env(); }

    // An HTTPS server with a certificate for 127.0.0.1; routes go on before start().
    std::unique_ptr<HttpServer> https() const { return std::make_unique<HttpServer>(pki_.cert_file, pki_.key_file); }

    // A client of its own that trusts the servers above.
    net::ClientHandle client() const {
        net::ClientOptions o;
        o.ca_file = pki_.ca_file.string();
        auto c = net::build_client(o);
        if (!c) throw std::runtime_error("client: " + c.error().fmt());
        return *c;
    }

private:
    TempDir dir_;
    TestPki pki_;
};

// Holds a handler (a service that never answers) until released or dropped.
// Declare it after the servers, so that it lets their handlers go first.
class Stall {
public:
    ~Stall() { release(); }
    void release() { released_ = true; }
    // Waits until released, for at most a minute.
    void hold() const {
        for (int i = 0; i < 6000 && !released_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    std::atomic<bool> released_{false};
};

// True when any header, the target or the body of a logged request holds the text.
inline bool mentions(const HttpServer::Logged& r, std::string_view text) {
    if (r.body.find(text) != std::string::npos || r.target.find(text) != std::string::npos) return true;
    for (const auto& [k, v] : r.headers)
        if (v.find(text) != std::string::npos || k.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace sm::test
