// The code host's one route: files served by path with their status, an optional delay, and a
// count of hits per path.

#include "tests/support/code_host.hpp"

#include <algorithm>
#include <thread>

namespace sm::test {

// The route's pattern matches every path, and the handler sees files_ and hits_ only under mutex_,
// so tests may change files while requests run.
CodeHost::CodeHost() : pki_(make_test_pki(dir_.path())) {
    server_ = std::make_unique<HttpServer>(pki_.cert_file, pki_.key_file);
    server_->server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        // The delay comes before the lock, so a held answer does not block put or hits on the
        // test's thread.
        if (auto d = delay_ms_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
        std::lock_guard lock(mutex_);
        // Every request is counted, unknown paths included.
        ++hits_[req.path];
        auto it = files_.find(req.path);
        if (it == files_.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.status = it->second.status;
        if (it->second.sent) {
            const auto& f = it->second;
            // The announced length is the whole body but the captured copy holds only the sent
            // prefix: with a 100-byte body and sent 40, 40 bytes go out and the answer then ends
            // short.
            res.set_content_provider(f.body.size(), "application/octet-stream",
                                     [this, body = f.body.substr(0, *f.sent), hold = f.hold](
                                         std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset < body.size())
                                             return sink.write(body.data() + offset, body.size() - offset);
                                         const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                                         // Stays silent until the host is being destroyed, the
                                         // client leaves or 30 s pass.
                                         while (hold && !stopping_ && sink.is_writable() &&
                                                std::chrono::steady_clock::now() < until)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         return false;  // the rest never comes
                                     });
            return;
        }
        if (it->second.chunked) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [body = it->second.body](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset < body.size())
                                                     sink.write(body.data() + offset, std::min<std::size_t>(4096, body.size() - offset));
                                                 else
                                                     sink.done();
                                                 return true;
                                             });
            return;
        }
        res.set_content(it->second.body, "application/octet-stream");
    });
    server_->start();
}

CodeHost::~CodeHost() {
    // Set before the server stops, so a held answer leaves its wait instead of keeping shutdown
    // waiting up to 30 s.
    stopping_ = true;  // a held answer lets go
    server_.reset();
}

std::string CodeHost::base_url() const {
    // The trailing slash is dropped so that base_url() + "/path" gives one slash.
    std::string u = server_->url("");
    if (!u.empty() && u.back() == '/') u.pop_back();
    return u;
}

void CodeHost::put(const std::string& path, std::string body, int status) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier entry, so chunked or partial settings for the path are cleared.
    files_[path] = File{std::move(body), status};
}

void CodeHost::put_chunked(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = File{std::move(body), 200, true};
}

void CodeHost::put_partial(const std::string& path, std::string body, std::size_t sent, bool hold) {
    // A sent count past the end is clamped to the body's length.
    const std::size_t n = std::min(sent, body.size());
    std::lock_guard lock(mutex_);
    files_[path] = File{std::move(body), 200, false, n, hold};
}

void CodeHost::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

int CodeHost::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    // A path never requested counts 0.
    return it == hits_.end() ? 0 : it->second;
}

std::vector<HttpServer::Logged> CodeHost::requests() const { return server_->log(); }

}  // namespace sm::test
