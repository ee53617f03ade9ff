// The child with mounts of its own: forked, moved into new namespaces, its answer sent back
// through a pipe.

#include "tests/support/private_mounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>

namespace sm::test {
namespace {

// Exit code the child uses when it cannot enter the namespaces; the parent turns it into nullopt.
// It must differ from the 0 and 1 of the child's other exits.
constexpr int no_namespace = 77;

// A short write counts as a failure, just like a failed open.
bool put(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return ok;
}

// Root needs only a new mount namespace. Anyone else also gets a user namespace in which their
// effective uid and gid map to 0, so uid 1000 writes "0 1000 1". "deny" must go to setgroups
// before gid_map, or the kernel refuses an unprivileged gid map.
bool enter_namespaces() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
               !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
               !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return false;
    }
    // Nothing mounted here reaches the machine's own mounts.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

// Forks. The child enters the namespaces, runs `work` and writes its answer into the pipe. The
// parent reads to end of file before it waits, so a large answer cannot block the child on a full
// pipe.
std::optional<std::string> in_private_mounts(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe: " + std::string(std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) return "no child: " + std::string(std::strerror(errno));
    if (pid == 0) {
        ::close(fds[0]);
        // _exit ends the child without running the parent's exit handlers or flushing its copied
        // stdio buffers.
        if (!enter_namespaces()) ::_exit(no_namespace);
        const std::string answer = work();
        const char* at = answer.data();
        std::size_t left = answer.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], at, left);
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes, or an error other than EINTR, ends the child with 1, which the
            // parent then reports.
            if (n <= 0) ::_exit(1);
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent closed its own write end just above, so the loop sees end of file once the child
    // has ended.
    std::string answer;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(block, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // `status` is the raw waitpid value. A child killed by a signal also lands in the second case,
    // with whatever answer it had sent so far.
    if (WIFEXITED(status) && WEXITSTATUS(status) == no_namespace) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return answer + "the child ended with status " + std::to_string(status) + "\n";
    return answer;
}

// Splits the comma list. For example, "size=64k,noexec" gives flags MS_NOEXEC and data "size=64k".
// A failure to create the folder is ignored here; the mount reports it.
std::string mount_tmpfs(const std::string& at, const std::string& options) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    // "noexec" is a flag of the mount, the rest the file system's own options.
    unsigned long flags = 0;
    std::string data;
    // Running to from == size also handles the last item, which has no comma after it. Empty
    // items, as in "a,,b", are skipped.
    for (std::size_t from = 0; from <= options.size();) {
        const std::size_t comma = std::min(options.find(',', from), options.size());
        const std::string option = options.substr(from, comma - from);
        if (option == "noexec") flags |= MS_NOEXEC;
        else if (!option.empty()) data += (data.empty() ? "" : ",") + option;
        from = comma + 1;
    }
    if (::mount("tmpfs", at.c_str(), "tmpfs", flags, data.c_str()) != 0)
        return "cannot mount a tmpfs (" + options + ") at " + at + ": " + std::strerror(errno) + "\n";
    return "";
}

}  // namespace sm::test
