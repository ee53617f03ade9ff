// The install script and its start.

#include "harnwick/relaunch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "harnwick/download.hpp"

extern char** environ;

namespace harnwick {

// Waits while the old process lives, then builds the new folder beside the program's: a copy
// of the folder (its mode, its owner as far as we may, and whatever it holds besides the
// release, such as a portable copy's data) with the staged release over it, tagged, and every
// file and folder of it synced. Only then are the two swapped, in one exchange done by the old
// program (from wherever its folder is), and the swap synced before anything is removed: the
// folder is at every moment wholly the old or wholly the new one, on the disk too. Whether they
// swapped is told by where the tag lies, never by the swapping process's status: it may die
// after the swap. The tag stays in the new folder until the install ends (the next run removes
// one left), so that putting the old folder back writes nothing before it swaps. Where the file
// system cannot swap two folders in one step, nothing is swapped and the verified release is
// kept: the old program starts again and, told by the refusal note, says where it lies. The old
// folder stays until the new program's window has shown (it removes the marker); should the
// copy, the swap or that start fail, the old folder is put back by the same exchange, the
// failure noted for the old program, and the old program started. cp's complaint is held until
// its partial copy is gone: on a full disk it could not be written before. A parent folder that
// may be written but not read is synced as its whole file system. An earlier release
// set the old folder aside as $old between two renames: one left so is put back first. Every
// path is an argument, quoted.
const std::string_view install_script =
    "pid=$1; program=$2; release=$3; staged=$4; folder=$5; new=$6; old=$7; note=$8; refused=$9; mark=${10}\n"
    "tag=.harnwick-new\n"
    "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done\n"
    "HARNWICK_RELAUNCHED=1\n"
    "export HARNWICK_RELAUNCHED\n"
    "[ -d \"$folder\" ] || [ ! -d \"$old\" ] || mv -T -- \"$old\" \"$folder\"\n"
    "[ -d \"$folder\" ] || exit 1\n"
    "rm -rf -- \"$new\" \"$old\" \"$note\" \"$refused\" \"$mark\" \"$folder/$tag\"\n"
    "command exec 2>\"$note.log\"\n"
    "case $folder in */*) parent=${folder%/*}; parent=${parent:-/} ;; *) parent=. ;; esac\n"
    "failed() {\n"
    "  rm -rf -- \"$new\" \"$staged\" \"$release\" \"$mark\"\n"
    "  [ -z \"$1\" ] || printf '%s\\n' \"$1\" | tail -n 1 >&2\n"
    "  mv -f -- \"$note.log\" \"$note\" || : >\"$note\"\n"
    "  exec \"$program\" 2>/dev/null\n"
    "}\n"
    "refuse() {\n"
    "  rm -rf -- \"$new\" \"$staged\" \"$mark\" \"$note.log\"\n"
    "  : >\"$refused\"\n"
    "  exec \"$program\" 2>/dev/null\n"
    "}\n"
    "swap() { \"$1/${program##*/}\" --harnwick-exchange \"$new\" \"$folder\"; }\n"
    "sync_parent() { sync -- \"$parent\" 2>/dev/null || sync -f -- \"$folder\"; }\n"
    "put_back() {\n"
    "  swap \"$new\"\n"
    "  [ -e \"$new/$tag\" ] ||\n"
    "    { echo 'the old program could not be put back' >&2; mv -f -- \"$note.log\" \"$note\"; exit 1; }\n"
    "  sync_parent\n"
    "}\n"
    "why=$({ cp -R -p -- \"$folder\" \"$new\" && cp -R -p -- \"$staged\"/. \"$new\"/ &&\n"
    "  chmod --reference=\"$folder\" -- \"$new\"; } 2>&1) || failed \"$why\"\n"
    "chown --reference=\"$folder\" -- \"$new\" 2>/dev/null || chgrp --reference=\"$folder\" -- \"$new\" 2>/dev/null\n"
    "why=$({ : >\"$new/$tag\" && : >\"$mark\" && find \"$new\" ! -type l -exec sync -- {} +; } 2>&1) || failed \"$why\"\n"
    "swap \"$folder\"\n"
    "status=$?\n"
    "if [ ! -e \"$folder/$tag\" ]; then\n"
    "  [ \"$status\" != 3 ] || refuse\n"
    "  failed\n"
    "fi\n"
    "sync_parent || { put_back; failed; }\n"
    "HARNWICK_STARTED=$mark \"$program\" 2>/dev/null &\n"
    "child=$!\n"
    "while [ -e \"$mark\" ] && kill -0 \"$child\" 2>/dev/null; do sleep 0.05; done\n"
    "if [ -e \"$mark\" ]; then\n"
    "  put_back\n"
    "  failed 'the new program did not start'\n"
    "fi\n"
    "rm -rf -- \"$folder/$tag\" \"$new\" \"$old\" \"$staged\" \"$release\" \"$note.log\"\n";

std::filesystem::path InstallJob::folder() const {
    std::filesystem::path f = program.parent_path();
    return f.empty() ? program : f;
}

InstallPaths install_paths(const std::filesystem::path& folder, const std::filesystem::path& staged) {
    // Appended, not "." + ...: g++ 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string name = ".";
    name += folder.filename().string();
    const auto work = staged.parent_path();
    return {folder.parent_path() / (name + ".update-new"), folder.parent_path() / (name + ".update-old"),
            work / install_note_name, work / install_refused_name, work / "started"};
}

std::vector<std::string> install_script_args(pid_t pid, const InstallJob& job) {
    const auto folder = job.folder();
    const InstallPaths paths = install_paths(folder, job.staged);
    return {std::to_string(pid),  job.program.string(), job.release.string(), job.staged.string(),
            folder.string(),      paths.fresh.string(), paths.old.string(),   paths.note.string(),
            paths.refused.string(), paths.started.string()};
}

std::expected<pid_t, std::string> start_update_script(const std::filesystem::path& shell, pid_t pid,
                                                      const InstallJob& job) {
    const std::string failed = tr("Failed to launch update script") + ": ";
    std::vector<std::string> args = {"sh", "-c", std::string(install_script), "sh"};
    std::ranges::move(install_script_args(pid, job), std::back_inserter(args));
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
    if (rc != 0) return std::unexpected(failed + std::strerror(rc));
    return child;
}

std::optional<std::string> spawn_update_script(const std::filesystem::path& shell, pid_t pid, const InstallJob& job) {
    const auto started = start_update_script(shell, pid, job);
    if (!started) return started.error();
    // It runs on in its own session; a thread of ours reaps it should we still be here.
    std::thread([child = *started] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

std::optional<std::string> launch_update_script(const UpdateConfig& config, const std::filesystem::path& release,
                                                const std::filesystem::path& staged) {
    const auto program = program_path(config);
    if (!program) return program.error().message;
    return spawn_update_script("/bin/sh", ::getpid(), {*program, release, staged});
}

namespace {

// What the environment said at the start, taken from it before any thread runs.
struct Relaunch {
    bool relaunched = false;
    std::string started;  // the install script's marker, when it started this program
};

const Relaunch& relaunch() {
    static const Relaunch taken = [] {
        Relaunch r;
        r.relaunched = std::getenv("HARNWICK_RELAUNCHED") != nullptr;
        if (r.relaunched) ::unsetenv("HARNWICK_RELAUNCHED");
        if (const char* started = std::getenv("HARNWICK_STARTED")) {
            r.started = started;
            ::unsetenv("HARNWICK_STARTED");
        }
        return r;
    }();
    return taken;
}

}  // namespace

bool is_relaunched() { return relaunch().relaunched; }

void confirm_started() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (const auto& started = relaunch().started; !started.empty()) ::unlink(started.c_str());
    });
}

bool take_install_refusal(const UpdateConfig& config) {
    auto dir = update_dir_path(config);
    return dir && ::unlink((*dir / install_refused_name).c_str()) == 0;
}

std::optional<std::string> take_install_failure(const UpdateConfig& config) {
    auto dir = update_dir_path(config);
    if (!dir) return std::nullopt;
    const auto note = *dir / install_note_name;
    int fd = ::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text(max_install_note_bytes, '\0');
    ssize_t n;
    while ((n = ::read(fd, text.data(), text.size())) < 0 && errno == EINTR) {
    }
    ::close(fd);
    ::unlink(note.c_str());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // Its last line says why, as the failing command put it.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    return text;
}

void exit_after(std::chrono::milliseconds delay) {
    std::thread([delay] {
        std::this_thread::sleep_for(delay);
        ::_exit(0);
    }).detach();
}

}  // namespace harnwick
