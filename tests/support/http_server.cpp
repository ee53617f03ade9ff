// The test HTTP server's start on a free port with its request log, and the throwaway test
// PKI (a CA, a server certificate for 127.0.0.1, an expired one) made with OpenSSL.

#include "tests/support/http_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace sm::test {

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}

HttpServer::HttpServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())), tls_(true) {
    if (!server_->is_valid()) throw std::runtime_error("https test server: bad certificate");
}

HttpServer::~HttpServer() {
    // A stop before the thread reached its loop does nothing, and the join would wait for good: a
    // thread that a busy machine started late is waited for.
    while (thread_.joinable() && !served_ && !server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void HttpServer::start(std::string address) {
    address_ = std::move(address);
    // Logged before the answer is written, so a client that has its answer
    // always finds its request in the log.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        log_.push_back({req.method, req.target, req.headers, req.body, res.status});
    });
    // An idle kept-alive connection holds up stop() for this long.
    server_->set_keep_alive_timeout(1);
    // Headers and body go out in two writes; without this each answer waits
    // for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // The library's compiled listen() takes a backlog of 5, below the
    // connections a test may open at once (each one over it waits out a SYN
    // retransmission); the bound socket is listened on again with a real one.
    socket_t listening = INVALID_SOCKET;
    server_->set_socket_options([&listening](socket_t s) {
        httplib::default_socket_options(s);
        listening = s;
    });
    port_ = server_->bind_to_any_port(address_);
    server_->set_socket_options(httplib::default_socket_options);
    if (port_ <= 0) throw std::runtime_error("test server: no port");
    if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        served_ = true;
    });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string HttpServer::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<httplib::Headers> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    std::vector<httplib::Headers> out;
    for (const auto& r : log_) out.push_back(r.headers);
    return out;
}

std::vector<HttpServer::Logged> HttpServer::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> HttpServer::targets() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : log_) out.push_back(r.target);
    return out;
}

void HttpServer::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

namespace {

struct Key {
    EVP_PKEY* p = EVP_EC_gen("P-256");
    ~Key() { EVP_PKEY_free(p); }
};

struct Cert {
    X509* x = X509_new();
    ~Cert() { X509_free(x); }
};

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("x509 extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

void fill(X509* x, long serial, const char* cn, X509* issuer, EVP_PKEY* subject_key, bool expired = false) {
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), expired ? -3600L * 48 : -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), expired ? -3600L * 24 : 3600L * 24);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(x, subject_key);
}

void write_pem(const std::filesystem::path& p, auto writer) {
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + p.string());
    writer(f);
    std::fclose(f);
}

}  // namespace

TestPki make_test_pki(const std::filesystem::path& dir) {
    Key ca_key, server_key;
    Cert ca, server;
    fill(ca.x, 1, "Sundermere Test CA", nullptr, ca_key.p);
    add_ext(ca.x, ca.x, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.x, ca.x, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca.x, ca.x, NID_subject_key_identifier, "hash");
    X509_sign(ca.x, ca_key.p, EVP_sha256());

    // A server certificate for the names, issued by `issuer` (itself when null).
    const auto server_cert = [&](Cert& c, long serial, const char* names, X509* issuer, EVP_PKEY* issuer_key,
                                 bool expired) {
        fill(c.x, serial, "127.0.0.1", issuer, server_key.p, expired);
        X509* by = issuer ? issuer : c.x;
        add_ext(c.x, by, NID_basic_constraints, "CA:FALSE");
        add_ext(c.x, by, NID_subject_alt_name, names);
        add_ext(c.x, by, NID_ext_key_usage, "serverAuth");
        X509_sign(c.x, issuer_key, EVP_sha256());
    };
    const char* names = "IP:127.0.0.1,DNS:localhost";
    Cert wrong_host, expired, self_signed;
    server_cert(server, 2, names, ca.x, ca_key.p, false);
    server_cert(wrong_host, 3, "DNS:elsewhere.test", ca.x, ca_key.p, false);
    server_cert(expired, 4, names, ca.x, ca_key.p, true);
    server_cert(self_signed, 5, names, nullptr, server_key.p, false);

    TestPki pki{dir / "ca.pem",         dir / "server.pem",  dir / "server.key",
                dir / "wrong-host.pem", dir / "expired.pem", dir / "self-signed.pem"};
    write_pem(pki.ca_file, [&](FILE* f) { PEM_write_X509(f, ca.x); });
    write_pem(pki.cert_file, [&](FILE* f) { PEM_write_X509(f, server.x); });
    write_pem(pki.wrong_host_cert_file, [&](FILE* f) { PEM_write_X509(f, wrong_host.x); });
    write_pem(pki.expired_cert_file, [&](FILE* f) { PEM_write_X509(f, expired.x); });
    write_pem(pki.self_signed_cert_file, [&](FILE* f) { PEM_write_X509(f, self_signed.x); });
    write_pem(pki.key_file, [&](FILE* f) { PEM_write_PrivateKey(f, server_key.p, nullptr, nullptr, 0, nullptr, nullptr); });
    return pki;
}

}  // namespace sm::test
