// The guard's watcher: a small sh script fed over a socket pair, told each group started and
// stopped with its leader's start time, so that an id used again is never killed.

#include "tests/support/guard.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>

#include "platform/process.hpp"
#include "tests/support/proc_scan.hpp"

namespace sm::test {
namespace {

// Reads "+PGID:START" and "-PGID" lines; at end of input kills what is left. A leader gone
// long ago may have had its id given to another process by now (ids wrap at 32768 here): a
// live process of that id is killed only when it started when the guarded one did. With no
// such process the id can only name what is left of our own group.
constexpr const char* watcher_script = R"sh(
pids=
while IFS= read -r l; do
  case $l in
    +*) pids="$pids ${l#+}" ;;
    -*) x=${l#-}; n=; for e in $pids; do [ "${e%%:*}" = "$x" ] || n="$n $e"; done; pids=$n ;;
  esac
done
for e in $pids; do
  p=${e%%:*}; want=${e#*:}
  if stat=$(cat /proc/$p/stat 2>/dev/null); then
    set -- ${stat##*) }
    [ "${20}" = "$want" ] || continue
  fi
  kill -9 -$p 2>/dev/null
done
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

// The process's start time in clock ticks since boot (field 22 of /proc/PID/stat), which
// tells it from a later process given the same id.
std::string start_time(pid_t pid) {
    const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return "?";
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field.empty() ? "?" : field;
}

void tell(char sign, const std::string& what) {
    Watcher& w = watcher();
    std::lock_guard lock(w.mutex);
    if (w.fd < 0) return;
    std::string line = sign + what + "\n";
    (void)::send(w.fd, line.data(), line.size(), MSG_NOSIGNAL);
}

}  // namespace

void guard_group(pid_t pgid) { tell('+', std::to_string(pgid) + ":" + start_time(pgid)); }
void unguard_group(pid_t pgid) { tell('-', std::to_string(pgid)); }

}  // namespace sm::test
