// One running copy: the lock, the raise socket, a second process, a stale socket, names.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "app/shell/single_instance.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;

// Claims the name as the first copy and returns its guard. It throws if the claim gave anything
// else, so a test fails at setup rather than on a later check.
InstanceGuard first_copy(const std::filesystem::path& dir, const std::string& name) {
    auto claim = SingleInstance::claim(dir, name);
    if (!std::holds_alternative<InstanceGuard>(claim)) throw std::runtime_error("no guard");
    return std::move(std::get<InstanceGuard>(claim));
}

TEST(SingleInstance, SecondCopyRaisesTheFirst) {
    test::TempDir dir;
    InstanceGuard guard = first_copy(dir.path(), "Sundermere-me");
    auto second = SingleInstance::claim(dir.path(), "Sundermere-me");
    // The second claim of the same name in the same folder finds the first copy and asks it to
    // come to the front.
    ASSERT_TRUE(std::holds_alternative<SingleInstance::OtherCopy>(second));
    EXPECT_TRUE(std::get<SingleInstance::OtherCopy>(second).raised);
    // The guard records raise requests as they arrive, not during the claim call, so the test
    // polls for up to five seconds.
    ASSERT_TRUE(test::wait_until([&] { return guard.raise_requests.size() == 1; }, 5s));
    // Three quick starts: three requests, taken one at a time.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(SingleInstance::send_raise(dir.path(), "Sundermere-me"));
    ASSERT_TRUE(test::wait_until([&] { return guard.raise_requests.size() == 4; }, 5s));
}

TEST(SingleInstance, OtherNamesDoNotMeet) {
    test::TempDir dir;
    // The lock and socket are per name, so two names in one folder both get guards.
    InstanceGuard a = first_copy(dir.path(), "Sundermere-anna");
    auto b = SingleInstance::claim(dir.path(), "Sundermere-bert");
    EXPECT_TRUE(std::holds_alternative<InstanceGuard>(b));
}

TEST(SingleInstance, ASecondProcessEndsAfterRaising) {
    test::TempDir dir;
    InstanceGuard guard = first_copy(dir.path(), "Sundermere-p");
    // The second claim runs in a child process. The child reports through its exit status, and
    // _exit skips the gtest teardown and exit handlers it inherited from the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto claim = SingleInstance::claim(dir.path(), "Sundermere-p");
        auto* other = std::get_if<SingleInstance::OtherCopy>(&claim);
        _exit(other && other->raised ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(test::wait_until([&] { return guard.raise_requests.size() == 1; }, 5s));
}

TEST(SingleInstance, StaleSocketIsReplacedAndTheLockFreedOnDrop) {
    test::TempDir dir;
    // The socket path the test expects a guard to use: the folder, then the name with ".socket".
    const auto socket_path = dir / "Sundermere-s.socket";
    {
        // A copy that ended without cleaning up: its socket file is left, nobody listens.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket_path.c_str());
        // bind creates the socket file, and closing without unlinking leaves it on disk with no
        // listener behind it.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    // A raise to a socket with no listener reports failure instead of waiting.
    EXPECT_FALSE(SingleInstance::send_raise(dir.path(), "Sundermere-s"));
    {
        // The claim must replace the stale file, since the raise right after it reaches this
        // guard.
        InstanceGuard guard = first_copy(dir.path(), "Sundermere-s");
        EXPECT_TRUE(SingleInstance::send_raise(dir.path(), "Sundermere-s"));
        EXPECT_TRUE(test::wait_until([&] { return guard.raise_requests.size() == 1; }, 5s));
    }
    // Dropping the guard removes its socket file and releases the lock, so a later claim is first
    // again.
    EXPECT_FALSE(std::filesystem::exists(socket_path));
    // The lock went with the guard: a new copy is the first again.
    auto again = SingleInstance::claim(dir.path(), "Sundermere-s");
    EXPECT_TRUE(std::holds_alternative<InstanceGuard>(again));
}

TEST(SingleInstance, NoLockFolderRunsUnguarded) {
    // A folder that cannot be used gives NoGuard, and the program then runs without the
    // single-copy check.
    auto claim = SingleInstance::claim("/nonexistent/folder", "Sundermere-x");
    EXPECT_TRUE(std::holds_alternative<SingleInstance::NoGuard>(claim));
}

TEST(SingleInstance, InstanceNameFromTheEnvironment) {
    struct Case {
        const char* username;
        const char* user;
        const char* name;
    };
    // The name is "Sundermere-" plus USERNAME if it is set and valid UTF-8, otherwise USER,
    // otherwise nothing.
    const Case cases[] = {
        {"anna", "bert", "Sundermere-anna"},
        {nullptr, "bert", "Sundermere-bert"},
        {"\xff\xfe", "bert", "Sundermere-bert"},  // not UTF-8: the next one
        {nullptr, nullptr, "Sundermere-"},
    };
    const char* saved_username = std::getenv("USERNAME");
    const char* saved_user = std::getenv("USER");
    // The values are copied into strings, because the pointers getenv returns may not survive the
    // setenv calls that follow.
    std::string keep_username = saved_username ? saved_username : "";
    std::string keep_user = saved_user ? saved_user : "";
    // setenv changes the whole test process, so the saved values are put back after the loop.
    for (const auto& c : cases) {
        c.username ? setenv("USERNAME", c.username, 1) : unsetenv("USERNAME");
        c.user ? setenv("USER", c.user, 1) : unsetenv("USER");
        EXPECT_EQ(SingleInstance::instance_name(), c.name);
    }
    saved_username ? setenv("USERNAME", keep_username.c_str(), 1) : unsetenv("USERNAME");
    saved_user ? setenv("USER", keep_user.c_str(), 1) : unsetenv("USER");
}

TEST(SingleInstance, FallbackFolderIsOursAndPrivate) {
    test::TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string keep = saved ? saved : "";
    // With XDG_RUNTIME_DIR unset, folder() falls back to a "sundermere" folder under
    // XDG_CACHE_HOME. Its permissions must be exactly owner read, write and execute, with nothing
    // for group or others.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    auto folder = SingleInstance::folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, dir / "sundermere");
    EXPECT_EQ(std::filesystem::status(*folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace sm
