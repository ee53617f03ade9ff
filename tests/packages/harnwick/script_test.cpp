// The install script: how it is started (a logging stand-in for /bin/sh), what the real one
// does once the old process is gone, the relaunch marker and the exit timer.

#include "harnwick/relaunch.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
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
    const std::vector<std::string> want = {"-c", std::string(harnwick::install_script), "sh", "4242", program, staged, folder};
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

TEST(Script, WaitsForTheProcessThenInstallsAndRelaunches) {
    sm::test::TempDir dir;
    const auto folder = dir / "it's a $dir `x`";
    const auto staged = dir / "cache" / "staging";
    const auto log = dir / "relaunched";
    fs::create_directories(folder);
    fs::create_directories(staged / "data");
    sm::test::write_file(folder / "sundermere", "old program");
    fs::permissions(folder / "sundermere", static_cast<fs::perms>(0755));
    sm::test::write_file(staged / "sundermere", "#!/bin/sh\nprintf '%s\\n' \"HARNWICK_RELAUNCHED=${HARNWICK_RELAUNCHED-unset}\" \"$#\" > '" +
                                                    log.string() + "'\n");
    fs::permissions(staged / "sundermere", static_cast<fs::perms>(0750));
    sm::test::write_file(staged / "data" / "readme.txt", "notes");
    fs::permissions(staged / "data" / "readme.txt", static_cast<fs::perms>(0604));

    // The old program: a process that lives until the test ends it.
    pid_t old = 0;
    char sleep_arg[] = "sleep", forever[] = "60";
    char* argv[] = {sleep_arg, forever, nullptr};
    ASSERT_EQ(posix_spawnp(&old, "sleep", nullptr, nullptr, argv, environ), 0);

    ASSERT_FALSE(harnwick::spawn_update_script("/bin/sh", old, folder / "sundermere", staged, folder));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(sm::test::read_file(folder / "sundermere"), "old program");  // nothing before it ends
    EXPECT_FALSE(fs::exists(folder / "data"));
    EXPECT_TRUE(fs::exists(staged / "sundermere"));

    kill(old, SIGKILL);
    waitpid(old, nullptr, 0);
    ASSERT_TRUE(wait_until([&] { return fs::exists(log) && sm::test::read_file(log).size() > 0; }));
    EXPECT_EQ(sm::test::read_file(log), "HARNWICK_RELAUNCHED=1\n0\n");
    EXPECT_EQ(mode_of(folder / "sundermere"), 0750u);
    EXPECT_EQ(sm::test::read_file(folder / "data" / "readme.txt"), "notes");
    EXPECT_EQ(mode_of(folder / "data" / "readme.txt"), 0604u);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(staged); }));
}

// Present with any value, the empty one too; read once, removed, remembered.
TEST(Relaunch, MarkerReadOnceAndRemoved) {
    setenv("HARNWICK_RELAUNCHED", "", 1);
    EXPECT_TRUE(harnwick::is_relaunched());
    EXPECT_EQ(getenv("HARNWICK_RELAUNCHED"), nullptr);
    EXPECT_TRUE(harnwick::is_relaunched());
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
