#include "tests/support/code_host.hpp"

#include <httplib.h>

#include <stdexcept>

#include "platform/process.hpp"

namespace sm::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = process::run(argv, {}, 30s);
    if (!r || r->end != process::RunEnd::Exited || !r->status.ok())
        throw std::runtime_error("openssl " + args[0] + " failed: " + (r ? r->err : r.error().fmt()));
}

}  // namespace

TestCa make_test_ca(const fs::path& dir) {
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    auto ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             ca_key.string(), "-out", ca.ca_file.string(), "-days", "2", "-subj", "/CN=Sundermere Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             ca.key_file.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
    write_file(ext, "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                    "extendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature\n");
    openssl({"x509", "-req", "-in", csr.string(), "-CA", ca.ca_file.string(), "-CAkey", ca_key.string(),
             "-CAcreateserial", "-out", ca.cert_file.string(), "-days", "2", "-extfile", ext.string()});
    return ca;
}

CodeHost::CodeHost() : ca_(make_test_ca(dir_.path())) {
    server_ = std::make_unique<httplib::SSLServer>(ca_.cert_file.c_str(), ca_.key_file.c_str());
    if (!server_->is_valid()) throw std::runtime_error("code host: TLS setup failed");
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        if (auto d = delay_ms_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
        std::lock_guard lock(mutex_);
        ++hits_[req.path];
        auto it = files_.find(req.path);
        if (it == files_.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.status = it->second.status;
        res.set_content(it->second.body, "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("code host: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing until the loop runs, so wait for it.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(1ms);
}

CodeHost::~CodeHost() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string CodeHost::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void CodeHost::put(const std::string& path, std::string body, int status) {
    std::lock_guard lock(mutex_);
    files_[path] = File{std::move(body), status};
}

void CodeHost::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

int CodeHost::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

}  // namespace sm::test
