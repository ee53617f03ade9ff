// Copying text to the clipboard under Xvfb: another program (xclip) reads the CLIPBOARD
// selection while this one serves it, and the primary selection is left alone.

#include "app/controls/clipboard.hpp"

#include "tests/support/wx_env.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sm {
namespace {

using namespace std::chrono_literals;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

// What xclip reads from the selection, read while this program's event loop serves it.
std::string read_selection(const char* selection) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "<pipe>";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"xclip", "-o", "-selection", selection, nullptr};
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return "<spawn>";
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string text;
    int status = 0;
    bool ended = test::run_until(
        [&] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
            return ::waitpid(pid, &status, WNOHANG) == pid;
        },
        10s);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    return text;
}

TEST(Clipboard, CopiedTextIsOnTheClipboardSelection) {
    const std::string url = "http://127.0.0.1:8000/st\u00e4tion?x=1&y=\u65e5\u672c";
    EXPECT_TRUE(clipboard::copy_text(url));
    EXPECT_EQ(read_selection("clipboard"), url);
    EXPECT_NE(read_selection("primary"), url);

    EXPECT_TRUE(clipboard::copy_text("second"));
    EXPECT_EQ(read_selection("clipboard"), "second");
}

}  // namespace
}  // namespace sm
