// The speech-dispatcher route. Nothing of it exists until the first text that needs it: then a
// thread of its own starts, opens libspeechd (its SONAME, OSMUND_LIBSPEECHD, read when the
// package was configured) and connects. That thread alone talks to the server, so a server that
// is missing, gone or stuck never holds up the caller. A text is spoken only while a screen
// reader runs, asked before each one: a listener who uses none must not hear the program read
// aloud, and speech-dispatcher may run without a reader. The server is never started here.
// The connection closes again after a quiet spell, or at once when no reader runs, so it keeps
// no server alive either; our children never inherit it.

#include "dispatcher.hpp"

#include "reader.hpp"

#include <libspeechd.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace osmund::dispatcher {
namespace {

// A stuck server holds texts back: the oldest give way beyond this.
constexpr std::size_t max_waiting = 64;
constexpr auto quiet_spell = std::chrono::seconds(10);
// At exit, how long a thread in the middle of a text is waited for; one held by a stuck
// server is left behind.
constexpr auto exit_wait = std::chrono::milliseconds(500);

struct Library {
    decltype(&::spd_open2) open2;
    decltype(&::spd_close) close;
    decltype(&::spd_say) say;
    decltype(&::spd_cancel) cancel;
};

// libspeechd, opened once; absent when it or one of its functions is missing. Never closed.
const Library* library() {
    static const std::optional<Library> found = []() -> std::optional<Library> {
        void* handle = ::dlopen(OSMUND_LIBSPEECHD, RTLD_LAZY | RTLD_LOCAL);
        if (!handle) return std::nullopt;
        Library lib{
            reinterpret_cast<decltype(&::spd_open2)>(::dlsym(handle, "spd_open2")),
            reinterpret_cast<decltype(&::spd_close)>(::dlsym(handle, "spd_close")),
            reinterpret_cast<decltype(&::spd_say)>(::dlsym(handle, "spd_say")),
            reinterpret_cast<decltype(&::spd_cancel)>(::dlsym(handle, "spd_cancel")),
        };
        if (!lib.open2 || !lib.close || !lib.say || !lib.cancel) return std::nullopt;
        return lib;
    }();
    return found ? &*found : nullptr;
}

struct Text {
    std::string text;
    std::uint8_t priority;
};

bool cuts_in(std::uint8_t priority) { return priority != 10 && priority != 50; }

// What the caller and the speaking thread share; the thread keeps it alive as long as it runs.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Text> waiting;
    bool stopping = false;
    bool done = false;
};

// The speaking thread's connection.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    bool open() const { return connection_ != nullptr; }

    // One text, on the open connection or a new one. A connection that fails is dropped and the
    // text tried once more on a fresh one: the server may have been restarted since. Without a
    // server the text is not spoken.
    void speak(const Text& text) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connection_ && !connect()) return;
            if (send(text)) return;
            close();
        }
    }

    void close() {
        if (connection_) library()->close(connection_);
        connection_ = nullptr;
    }

private:
    bool connect() {
        const Library* lib = library();
        if (!lib) return false;
        char* error = nullptr;
        // No address: SPEECHD_ADDRESS, else the user's own socket. Never started from here.
        connection_ = lib->open2("sundermere", "main", nullptr, SPD_MODE_SINGLE, nullptr, 0, &error);
        std::free(error);
        if (!connection_) return false;
        // libspeechd opens its socket without close-on-exec: a program we start (a browser, a
        // helper) would hold the connection open after we close it.
        const int flags = ::fcntl(connection_->socket, F_GETFD);
        if (flags >= 0) ::fcntl(connection_->socket, F_SETFD, flags | FD_CLOEXEC);
        return true;
    }

    bool send(const Text& text) {
        const Library& lib = *library();
        if (cuts_in(text.priority)) {
            if (lib.cancel(connection_) != 0) return false;
            return lib.say(connection_, SPD_IMPORTANT, text.text.c_str()) >= 0;
        }
        // The priority the reader speaks with: ours wait their turn beside its own words and
        // are not cut off by them.
        return lib.say(connection_, SPD_MESSAGE, text.text.c_str()) >= 0;
    }

    SPDConnection* connection_ = nullptr;
};

void run(const std::shared_ptr<Shared>& shared) {
    // Writing to a server that has gone raises SIGPIPE in the writing thread: here it only
    // fails the write.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    Connection connection;
    reader::Probe reader;
    std::unique_lock lock(shared->mutex);
    const auto woken = [&] { return shared->stopping || !shared->waiting.empty(); };
    while (true) {
        if (connection.open()) {
            if (!shared->changed.wait_for(lock, quiet_spell, woken)) {
                lock.unlock();
                connection.close();
                lock.lock();
                continue;
            }
        } else {
            shared->changed.wait(lock, woken);
        }
        if (shared->stopping) break;
        Text text = std::move(shared->waiting.front());
        shared->waiting.pop_front();
        lock.unlock();
        if (reader.running())
            connection.speak(text);
        else
            connection.close();  // the reader has gone: nothing of ours stays with the server
        lock.lock();
    }
    lock.unlock();
    connection.close();
    lock.lock();
    shared->done = true;
    shared->changed.notify_all();
}

class Speaker {
public:
    Speaker() = default;
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    ~Speaker() {
        if (!thread_.joinable()) return;
        std::unique_lock lock(shared_->mutex);
        shared_->stopping = true;
        shared_->changed.notify_all();
        const bool ended = shared_->changed.wait_for(lock, exit_wait, [&] { return shared_->done; });
        lock.unlock();
        if (ended)
            thread_.join();
        else
            thread_.detach();  // it holds what it uses; the process ends under it
    }

    void say(Text text) {
        std::lock_guard lock(shared_->mutex);
        if (!thread_.joinable() && !start()) return;
        // What waits here has only not been handed over yet: the server keeps every text of ours
        // it has, so a title drops nothing here either. An urgent text cancels ours there too.
        auto& waiting = shared_->waiting;
        if (cuts_in(text.priority))
            waiting.clear();
        else if (waiting.size() >= max_waiting)
            waiting.pop_front();
        waiting.push_back(std::move(text));
        shared_->changed.notify_all();
    }

private:
    bool start() {
        try {
            thread_ = std::thread([shared = shared_] { run(shared); });
            return true;
        } catch (const std::system_error&) {
            return false;  // no thread: nothing is said this way
        }
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};

Speaker& speaker() {
    static Speaker s;
    return s;
}

}  // namespace

void say(std::string text, std::uint8_t priority) { speaker().say(Text{std::move(text), priority}); }

}  // namespace osmund::dispatcher
