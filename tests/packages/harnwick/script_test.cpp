// The install script: how it is started (a logging stand-in for /bin/sh), what the real one
// does once the old process is gone, the relaunch marker and the exit timer.

#include "harnwick/relaunch.hpp"
#include "harnwick/ui.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t nul; (nul = s.find('\0', at)) != std::string::npos; at = nul + 1) out.push_back(s.substr(at, nul - at));
    return out;
}

// Whatever a path may hold reaches the script as one argument, byte for byte, and the script
// runs in its own session with its streams on /dev/null.
TEST(Script, PathsReachItAsArgumentsByteForByte) {
    sm::test::TempDir dir;
    const auto log = dir / "args";
    const auto facts = dir / "facts";
    const auto shell = dir / "sh";
    sm::test::write_file(shell, "#!/bin/sh\n"
                                "{ readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; cut -d' ' -f6 /proc/$$/stat; echo $$; } > '" +
                                    facts.string() + ".part'\n"
                                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + log.string() + ".part'\n"
                                "mv '" + facts.string() + ".part' '" + facts.string() + "'\n"
                                "mv '" + log.string() + ".part' '" + log.string() + "'\n");
    fs::permissions(shell, static_cast<fs::perms>(0755));
    const std::string program = "-dash/it's a $HOME `id`\nline/sundermere";
    const std::string staged = "/tmp/sp ace/$(touch x)/'\"staging";
    const std::string folder = "-rf";
    auto failed = harnwick::spawn_update_script(shell, 4242, program, staged, folder);
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(wait_until([&] { return fs::exists(log) && fs::exists(facts); }));
    const auto paths = harnwick::install_paths(folder, staged);
    const std::vector<std::string> want = {"-c",   std::string(harnwick::install_script), "sh", "4242", program, staged, folder,
                                           paths.fresh, paths.old, paths.note, paths.started};
    EXPECT_EQ(split_nul(sm::test::read_file(log)), want);
    const std::string f = sm::test::read_file(facts);
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = f.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(f.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 4u) << f;
    EXPECT_EQ(lines[0], "/dev/null");
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], lines[3]);  // leads its own session
}

TEST(Script, AShellThatCannotStartIsReported) {
    sm::test::TempDir dir;
    auto failed = harnwick::spawn_update_script(dir / "no-such-shell", 4242, "/p", "/s", "/f");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->starts_with("Failed to launch update script: ")) << *failed;
    EXPECT_GT(failed->size(), std::string("Failed to launch update script: ").size());
}

// Every entry under a folder: its type, mode and bytes (or link target), links not followed.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& folder) {
    Snapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISREG(st.st_mode)) what += sm::test::read_file(it->path());
        else if (S_ISLNK(st.st_mode)) what += fs::read_symlink(it->path()).string();
        out[fs::relative(it->path(), folder).string()] = what;
    }
    return out;
}

// The old program and the release: each program logs which it is; the new one, as every
// release does at the top of main, removes the marker that says it runs.
struct Install {
    fs::path root, folder, staged, log;
    pid_t old = 0;

    // The program's folder under `at`, the cache under `cache` (default: `at` too).
    explicit Install(const fs::path& at, const fs::path& cache = {})
        : root(at), folder(at / "app"), staged((cache.empty() ? at : cache) / "cache" / "staging"), log(at / "ran") {
        fs::create_directories(folder / "data");
        program("old", "");
        sm::test::write_file(folder / "data" / "settings.json", "the user's portable data");
        fs::create_directories(staged / "data");
        fs::create_directories(staged / "lib");
        sm::test::write_file(staged / "data" / "readme.txt", "notes");
        fs::permissions(staged / "data" / "readme.txt", static_cast<fs::perms>(0604));
        sm::test::write_file(staged / "lib" / "libx.so", std::string(256 * 1024, 'x'));
        fs::create_symlink("libx.so", staged / "lib" / "libx.so.1");
        fs::permissions(staged, static_cast<fs::perms>(0700));
        fs::permissions(folder, static_cast<fs::perms>(0750));
        program("new", "#!/bin/sh\nrm -f \"$HARNWICK_STARTED\"\n", staged);
        fs::permissions(staged / "sundermere", static_cast<fs::perms>(0750));
    }
    ~Install() {
        if (old > 0) {
            kill(old, SIGKILL);
            waitpid(old, nullptr, 0);
        }
    }
    // A program that logs its name, whether it was relaunched and its arguments' count.
    void program(const std::string& name, std::string head, const fs::path& in = {}) {
        if (head.empty()) head = "#!/bin/sh\n";
        const fs::path at = (in.empty() ? folder : in) / "sundermere";
        sm::test::write_file(at, head + "printf '%s\\n' " + name + " \"HARNWICK_RELAUNCHED=${HARNWICK_RELAUNCHED-unset}\" " +
                                     "\"HARNWICK_STARTED=${HARNWICK_STARTED-unset}\" \"$#\" > '" + log.string() +
                                     ".part'\nmv '" + log.string() + ".part' '" + log.string() + "'\n");
        fs::permissions(at, static_cast<fs::perms>(0755));
    }
    // What the program folder must hold after a whole install: the old folder's files with the
    // release over them.
    Snapshot installed() const {
        Snapshot want = snapshot(folder);
        for (auto& [name, what] : snapshot(staged)) want[name] = what;
        return want;
    }
    // Starts the old process and the script (through `shell`), ends the old process once the
    // script waits for it, and waits for a program to log and the script to be done.
    std::string run(const fs::path& shell = "/bin/sh") {
        char sleep_arg[] = "sleep", forever[] = "60";
        char* argv[] = {sleep_arg, forever, nullptr};
        if (posix_spawnp(&old, "sleep", nullptr, nullptr, argv, environ) != 0) return "no old process";
        if (auto failed = harnwick::spawn_update_script(shell, old, folder / "sundermere", staged, folder)) return *failed;
        std::this_thread::sleep_for(300ms);
        if (fs::exists(log)) return "a program ran before the old one ended";
        kill(old, SIGKILL);
        waitpid(old, nullptr, 0);
        old = 0;
        const auto paths = harnwick::install_paths(folder, staged);
        if (!wait_until([&] {
                return fs::exists(log) && !fs::exists(staged) && !fs::exists(paths.fresh) && !fs::exists(paths.started) &&
                       (fs::exists(paths.note) || (!fs::exists(paths.old) && !fs::exists(paths.note.string() + ".log")));
            }, 60s))
            return "the script did not finish";
        return sm::test::read_file(log);
    }
};

unsigned mode_and_owner_of(const fs::path& p, uid_t* uid = nullptr, gid_t* gid = nullptr) {
    struct stat st {};
    stat(p.c_str(), &st);
    if (uid) *uid = st.st_uid;
    if (gid) *gid = st.st_gid;
    return st.st_mode & 07777;
}

// The program's folder is wholly the old release or wholly the new one, whatever stops the
// install; it keeps its own mode and owner, and whatever it holds besides the release.
TEST(Script, TheFolderIsWhollyOldOrWhollyNew) {
    struct Case {
        const char* what;
        std::function<void(Install&)> arrange;
        bool installs;
        std::string note;  // the failure note's last line, when it does not install
    };
    sm::test::TempDir limits;
    const auto limited_shell = limits / "sh";
    sm::test::write_file(limited_shell, "#!/bin/sh\nulimit -f 128\nexec /bin/sh \"$@\"\n");  // 64 KiB
    fs::permissions(limited_shell, static_cast<fs::perms>(0755));
    const Case cases[] = {
        {"a whole install", [](Install&) {}, true, ""},
        {"a folder where the release has a file",
         [](Install& i) { fs::create_directories(i.folder / "lib" / "libx.so" / "old"); }, false,
         "cp: cannot overwrite directory"},
        {"a file-size limit", [](Install&) {}, false, ""},
        {"a new program that cannot start",
         [](Install& i) { i.program("new", "#!/nonexistent/interpreter\n", i.staged); }, false,
         "the new program did not start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sm::test::TempDir dir;
        fs::permissions(dir.path(), static_cast<fs::perms>(0755));
        Install install(dir.path());
        c.arrange(install);
        const bool root = geteuid() == 0;
        if (root) chown(install.folder.c_str(), 65534, 65534);
        uid_t uid_before = 0;
        gid_t gid_before = 0;
        mode_and_owner_of(install.folder, &uid_before, &gid_before);
        const Snapshot before = snapshot(install.folder), after = install.installed();

        const std::string ran = install.run(std::string(c.what) == "a file-size limit" ? limited_shell : fs::path("/bin/sh"));
        uid_t uid = 0;
        gid_t gid = 0;
        EXPECT_EQ(mode_and_owner_of(install.folder, &uid, &gid), 0750u);
        EXPECT_EQ(uid, uid_before);
        EXPECT_EQ(gid, gid_before);
        const auto paths = harnwick::install_paths(install.folder, install.staged);
        EXPECT_FALSE(fs::exists(paths.fresh));
        EXPECT_FALSE(fs::exists(paths.old));
        EXPECT_FALSE(fs::exists(install.staged));
        if (c.installs) {
            EXPECT_EQ(ran, "new\nHARNWICK_RELAUNCHED=1\nHARNWICK_STARTED=" + paths.started.string() + "\n0\n");
            EXPECT_EQ(snapshot(install.folder), after);
            EXPECT_FALSE(fs::exists(paths.note));
        } else {
            EXPECT_EQ(ran, "old\nHARNWICK_RELAUNCHED=1\nHARNWICK_STARTED=unset\n0\n");
            EXPECT_EQ(snapshot(install.folder), before);
            ASSERT_TRUE(fs::exists(paths.note));
            EXPECT_NE(sm::test::read_file(paths.note).find(c.note), std::string::npos) << sm::test::read_file(paths.note);
        }
    }
}

// A full disk under the program's folder (a small tmpfs in a mount namespace of a child's own,
// the cache elsewhere): the old folder stays, byte for byte, and the disk is as full as before.
TEST(Script, AFullDiskKeepsTheOldFolder) {
    sm::test::TempDir dir;
    const auto disk = dir / "disk";
    const auto result = dir / "result";
    fs::create_directories(disk);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        auto put = [](const char* file, const std::string& text) {
            int fd = open(file, O_WRONLY);
            bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        if (uid == 0) {
            if (unshare(CLONE_NEWNS) != 0) _exit(77);
        } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
                   !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                   !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            _exit(77);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=192k") != 0)
            _exit(77);
        std::string failures;
        {
            Install install(disk, dir.path());
            const Snapshot before = snapshot(install.folder);
            struct statvfs free_before {}, free_after {};
            statvfs(disk.c_str(), &free_before);
            const std::string ran = install.run();
            statvfs(disk.c_str(), &free_after);
            const auto paths = harnwick::install_paths(install.folder, install.staged);
            if (ran != "old\nHARNWICK_RELAUNCHED=1\nHARNWICK_STARTED=unset\n0\n") failures += "ran: " + ran + "\n";
            if (snapshot(install.folder) != before) failures += "the folder changed\n";
            if (fs::exists(paths.fresh) || fs::exists(paths.old)) failures += "a folder beside it stays\n";
            if (!fs::exists(paths.note)) failures += "no failure noted\n";
            // The log of the program that ran takes a block; nothing else stays.
            if (free_after.f_bfree + 2 < free_before.f_bfree) failures += "the disk stays fuller\n";
        }
        sm::test::write_file(result, failures);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small disk here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sm::test::read_file(result), "");
}

// Present with any value, the empty one too; read once, removed, remembered.
TEST(Relaunch, MarkerReadOnceAndRemoved) {
    setenv("HARNWICK_RELAUNCHED", "", 1);
    EXPECT_TRUE(harnwick::is_relaunched());
    EXPECT_EQ(getenv("HARNWICK_RELAUNCHED"), nullptr);
    EXPECT_TRUE(harnwick::is_relaunched());
}

// The old program, started again after a failed install, learns so once: the note's last line
// is the reason, shown after a fixed text unless it is not UTF-8.
TEST(Relaunch, AFailedInstallIsToldOnce) {
    sm::test::TempDir dir;
    setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    harnwick::UpdateConfig config;
    config.asset_name = "Sundermere";
    EXPECT_FALSE(harnwick::take_install_failure(config));
    const auto update = dir / "sundermere" / "update";
    fs::create_directories(update);
    const auto note = harnwick::install_paths(dir / "app", update / "staging").note;
    EXPECT_EQ(note.parent_path(), update);
    sm::test::write_file(note, "cp: a first complaint\ncp: error writing 'x': No space left on device\n");
    EXPECT_EQ(harnwick::take_install_failure(config), "cp: error writing 'x': No space left on device");
    EXPECT_FALSE(fs::exists(note));
    EXPECT_FALSE(harnwick::take_install_failure(config));
    sm::test::write_file(note, "");
    EXPECT_EQ(harnwick::take_install_failure(config), "");
    unsetenv("XDG_CACHE_HOME");

    const std::string text = "The update could not be installed, so this version was started again.";
    EXPECT_EQ(harnwick::failed_install_text(""), text);
    EXPECT_EQ(harnwick::failed_install_text("No space left"), text + "\n\nNo space left");
    EXPECT_EQ(harnwick::failed_install_text("bad \xff byte"), text);
}

TEST(Relaunch, ExitTimerEndsTheProcessWithStatusZero) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        harnwick::exit_after(50ms);
        std::this_thread::sleep_for(30s);
        _exit(3);
    }
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    waitpid(pid, &status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
