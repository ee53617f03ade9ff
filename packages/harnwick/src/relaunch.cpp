// The install script and its start.

#include "harnwick/relaunch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace harnwick {

// Waits while the old process lives, then copies the staged files (modes kept) over the
// folder, removes the staging and starts the program. Every path is an argument, quoted.
const std::string_view install_script =
    "pid=$1; program=$2; staged=$3; folder=$4\n"
    "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done\n"
    "cp -R -p -- \"$staged\"/. \"$folder\"/ && rm -rf -- \"$staged\"\n"
    "HARNWICK_RELAUNCHED=1\n"
    "export HARNWICK_RELAUNCHED\n"
    "exec \"$program\"\n";

std::optional<std::string> spawn_update_script(const std::filesystem::path& shell, pid_t pid,
                                               const std::filesystem::path& program,
                                               const std::filesystem::path& staged,
                                               const std::filesystem::path& folder) {
    const std::string failed = tr("Failed to launch update script") + ": ";
    std::vector<std::string> args = {"sh", "-c", std::string(install_script), "sh", std::to_string(pid),
                                     program.string(), staged.string(), folder.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Nothing of ours stays open in it: a lock or socket held on would outlive us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t child = 0;
    int rc = posix_spawn(&child, shell.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return failed + std::strerror(rc);
    // It runs on in its own session; a thread of ours reaps it should we still be here.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

std::optional<std::string> launch_update_script(const UpdateConfig& config, const std::filesystem::path& staged) {
    std::filesystem::path program = config.program;
    if (program.empty()) {
        std::error_code ec;
        program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return tr("Failed to get current exe path") + ": " + ec.message();
    }
    std::filesystem::path folder = program.parent_path();
    if (folder.empty()) folder = program;
    return spawn_update_script("/bin/sh", ::getpid(), program, staged, folder);
}

bool is_relaunched() {
    static std::once_flag once;
    static bool relaunched = false;
    std::call_once(once, [] {
        relaunched = std::getenv("HARNWICK_RELAUNCHED") != nullptr;
        if (relaunched) ::unsetenv("HARNWICK_RELAUNCHED");
    });
    return relaunched;
}

void exit_after(std::chrono::milliseconds delay) {
    std::thread([delay] {
        std::this_thread::sleep_for(delay);
        ::_exit(0);
    }).detach();
}

}  // namespace harnwick
