/*
 * Keeps one running copy per user. A non-blocking exclusive lock on a file in a per-user folder
 * decides which copy runs. The copy holding it binds a Unix socket beside the lock, and a listener
 * thread turns each connection from the same user into a RaiseRequest on a channel, waking the
 * tick. A copy that finds the lock taken connects to that socket and sends a short text instead.
 * The guard owns the lock and listener, and frees them in an order that leaves a later copy's
 * socket alone.
 */
#include "app/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/tick_pace.hpp"
#include "core/base/unicode.hpp"
#include "platform/folders.hpp"

namespace sm {
namespace {

constexpr std::string_view raise_text = "raise";

// sun_path must hold the path and its terminating NUL, so a path as long as sun_path or longer
// gives nullopt; claim then runs without a server and send_raise returns false.
std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.size() >= sizeof(a.sun_path)) return std::nullopt;
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    return a;
}

// SO_PEERCRED gives the uid of the process at the other end; a failed query counts as another
// user. Both sides check it: the listener ignores other users, and the sender will not talk to
// another user's socket.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and one that is not valid UTF-8 both count as absent.
    if (!v || !unicode::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

// Accepts connections on its own thread and turns each from our user into a raise request.
struct InstanceGuard::Listener {
    int socket_fd = -1;
    int stop_fd = -1;
    std::filesystem::path path;
    std::thread thread;

    // The eventfd write wakes the thread's poll so that join returns; the socket file is removed
    // only after the thread has ended.
    ~Listener() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!write(stop_fd, &one, sizeof one);
            thread.join();
        }
        if (socket_fd >= 0) {
            close(socket_fd);
            unlink(path.c_str());
        }
        if (stop_fd >= 0) close(stop_fd);
    }

    static void run(int socket_fd, int stop_fd, chan::Sender<RaiseRequest> tx) {
        pollfd fds[2] = {{socket_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            // No timeout: the thread sleeps until a connection or the stop signal. EINTR retries;
            // any other poll error ends the thread for good.
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The stop signal wins over a connection waiting at the same time.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int conn = accept4(socket_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            // What the peer writes is not looked at: each connection is one request. It is still
            // read (briefly) before closing, or the peer's write can meet a closed socket and the
            // second copy would think nobody heard it.
            if (peer_is_us(conn)) {
                timeval limit{1, 0};
                setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                char request[16];
                (void)recv(conn, request, sizeof request, 0);
                // Queued before the wake, so the tick the wake brings finds the request.
                tx.try_send(RaiseRequest{});
                tick_pace::wake_from_any_thread();
            }
            close(conn);
        }
    }
};

InstanceGuard::InstanceGuard(InstanceGuard&& o) noexcept
    : raise_requests(std::move(o.raise_requests)),
      listener_(std::move(o.listener_)),
      lock_fd_(std::exchange(o.lock_fd_, -1)) {}

InstanceGuard::~InstanceGuard() {
    // The listener goes while the lock is still held. If the lock went first, a new copy could
    // bind its own socket at the same path, and this listener would then unlink it.
    listener_.reset();
    if (lock_fd_ >= 0) close(lock_fd_);  // releases the lock
}

std::string SingleInstance::instance_name() {
    auto user = env_text("USERNAME");
    if (!user) user = env_text("USER");
    // With neither variable set, the name is "Sundermere-" alone.
    return "Sundermere-" + user.value_or("");
}

std::optional<std::filesystem::path> SingleInstance::folder() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return std::filesystem::path(run);
    std::filesystem::path cache;
    if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c)
        cache = c;
    else if (const char* home = std::getenv("HOME"); home && *home)
        cache = std::filesystem::path(home) / ".cache";
    else
        return std::nullopt;
    auto dir = cache / "sundermere";
    if (!folders::make_private(dir)) return std::nullopt;
    return dir;
}

SingleInstance::Claim SingleInstance::claim(const std::filesystem::path& folder, const std::string& name) {
    const auto lock_path = folder / (name + ".lock");
    const auto socket_path = folder / (name + ".socket");
    // O_NOFOLLOW refuses a lock path that is a symbolic link.
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return NoGuard{};
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(lock_fd);
        // Only EWOULDBLOCK means another copy holds the lock; any other failure runs this copy
        // without a guard.
        if (err != EWOULDBLOCK) return NoGuard{};
        return OtherCopy{send_raise(folder, name)};
    }

    InstanceGuard guard;
    guard.lock_fd_ = lock_fd;
    auto [tx, rx] = chan::unbounded<RaiseRequest>();
    guard.raise_requests = std::move(rx);

    // A server that cannot start leaves the guard without one: later copies still end, but
    // cannot raise this one.
    auto addr = address_of(socket_path);
    int fd = addr ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) return guard;
    auto listener = std::make_unique<InstanceGuard::Listener>();
    listener->path = socket_path;
    // We hold the lock, so a socket left there is stale: its copy has ended.
    unlink(socket_path.c_str());
    // The umask is process-wide; 077 is set only around bind, so the socket file is created for
    // its owner alone.
    const mode_t old_mask = umask(077);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0;
    umask(old_mask);
    if (!bound || listen(fd, 8) != 0) {
        close(fd);
        return guard;
    }
    listener->socket_fd = fd;
    listener->stop_fd = eventfd(0, EFD_CLOEXEC);
    if (listener->stop_fd < 0) return guard;  // the listener's destructor closes and removes the socket
    listener->thread = std::thread(&InstanceGuard::Listener::run, fd, listener->stop_fd, std::move(tx));
    guard.listener_ = std::move(listener);
    return guard;
}

bool SingleInstance::send_raise(const std::filesystem::path& folder, const std::string& name) {
    auto addr = address_of(folder / (name + ".socket"));
    if (!addr) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Success needs the connect, the same user at the other end and the whole text sent.
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0 && peer_is_us(fd) &&
                send(fd, raise_text.data(), raise_text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raise_text.size());
    close(fd);
    return sent;
}

}  // namespace sm
