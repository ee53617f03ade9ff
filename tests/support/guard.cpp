#include "tests/support/guard.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/process.hpp"

namespace sm::test {
namespace {

// Reads "+PGID" and "-PGID" lines; at end of input kills what is left.
constexpr const char* watcher_script = R"sh(
pids=
while IFS= read -r l; do
  case $l in
    +*) pids="$pids ${l#+}" ;;
    -*) x=${l#-}; n=; for p in $pids; do [ "$p" = "$x" ] || n="$n $p"; done; pids=$n ;;
  esac
done
for p in $pids; do kill -9 -$p 2>/dev/null; done
exit 0
)sh";

struct Watcher {
    std::mutex mutex;
    int fd = -1;
    process::Child child;
};

Watcher& watcher() {
    // Never destroyed: the socket must stay open until the process is gone.
    static Watcher* w = [] {
        auto* created = new Watcher;
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return created;
        process::Options o;
        o.capture = false;
        o.stdin_fd = sv[1];
        auto c = process::spawn({"/bin/sh", "-c", watcher_script}, o);
        ::close(sv[1]);
        if (!c) {
            ::close(sv[0]);
            return created;
        }
        created->fd = sv[0];
        created->child = std::move(*c);
        return created;
    }();
    return *w;
}

void tell(char sign, pid_t pgid) {
    Watcher& w = watcher();
    std::lock_guard lock(w.mutex);
    if (w.fd < 0) return;
    std::string line = sign + std::to_string(pgid) + "\n";
    (void)::send(w.fd, line.data(), line.size(), MSG_NOSIGNAL);
}

}  // namespace

void guard_group(pid_t pgid) { tell('+', pgid); }
void unguard_group(pid_t pgid) { tell('-', pgid); }

}  // namespace sm::test
