// System-wide chords on the GUI bench's own X server: presses arrive with either lock key on and
// repeat while held, a chord another program holds is refused without keeping any part of it,
// and every grab is given back when the grabber closes, also while another thread sets and resets
// Xlib's process-wide error handler as the toolkit's error traps do. Keys come from xdotool, the
// other program is tests/support/hotkey_holder.

#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_grab.hpp"
#include "platform/process.hpp"
#include "tests/support/wait.hpp"

// After ours: X11's macros (None, Bool, Status) break other headers.
#include <X11/Xlib.h>

namespace sm {
namespace {

using namespace std::chrono_literals;
using key_grab::GrabResult;

constexpr std::uint32_t ctrl_alt_shift = ControlMask | Mod1Mask | ShiftMask;

std::string display() {
    const char* d = std::getenv("DISPLAY");
    return d ? d : "";
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto out = process::run(args, {}, 10s);
    ASSERT_TRUE(out) << out.error().fmt();
    ASSERT_TRUE(out->status.ok()) << args[1] << ": " << out->err;
}

// The holder with its chords; what it said about each.
struct Holder {
    process::Child child;
    std::string said;

    explicit Holder(std::vector<std::string> chords) {
        const char* path = std::getenv("SM_HOTKEY_HOLDER");
        if (!path) {
            ADD_FAILURE() << "SM_HOTKEY_HOLDER is not set";
            return;
        }
        chords.insert(chords.begin(), path);
        auto spawned = process::spawn(chords);
        if (!spawned) {
            ADD_FAILURE() << spawned.error().fmt();
            return;
        }
        child = std::move(*spawned);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (said.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd fd{child.stdout_fd(), POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(child.stdout_fd(), buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_NE(said.find("ready\n"), std::string::npos) << said;
    }
    bool holds(const std::string& chord) const { return said.find("held " + chord + "\n") != std::string::npos; }
};

// A grabber's loop on a thread of its own, keeping the ids pressed.
struct Loop {
    key_grab::Grabber& grabber;
    key_grab::QuitSignal quit;
    std::mutex mutex;
    std::vector<std::uint32_t> presses;
    std::thread thread;

    explicit Loop(key_grab::Grabber& g) : grabber(g) {
        thread = std::thread([this] {
            grabber.run(quit, [this](std::uint32_t id) {
                std::lock_guard lock(mutex);
                presses.push_back(id);
            });
        });
    }
    ~Loop() {
        quit.post();
        thread.join();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return presses.size();
    }
    bool reaches(std::size_t n) {
        return test::wait_until([&] { return count() >= n; }, 5s);
    }
};

TEST(KeyGrab, ChordsWorkWithEitherLockAndRepeatWhileHeld) {
    auto grabber = key_grab::Grabber::open(display());
    ASSERT_TRUE(grabber);
    EXPECT_EQ(grabber->grab(XK_n, ctrl_alt_shift, 6), GrabResult::Held);
    // X would take the same chord again without a word: the grabber refuses it itself, lock
    // keys or not.
    EXPECT_EQ(grabber->grab(XK_n, ctrl_alt_shift, 7), GrabResult::AlreadyHeld);
    EXPECT_EQ(grabber->grab(XK_n, ctrl_alt_shift | LockMask, 8), GrabResult::AlreadyHeld);
    EXPECT_EQ(grabber->grab(0x1ffffff, ctrl_alt_shift, 9), GrabResult::NoKey);
    {
        Loop loop(*grabber);
        xdotool({"key", "ctrl+alt+shift+n"});
        ASSERT_TRUE(loop.reaches(1));
        for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
            const std::size_t before = loop.count();
            xdotool({"key", lock});
            xdotool({"key", "ctrl+alt+shift+n"});
            xdotool({"key", lock});
            EXPECT_TRUE(loop.reaches(before + 1)) << lock;
        }
        const std::size_t before_hold = loop.count();
        xdotool({"keydown", "ctrl+alt+shift+n"});
        std::this_thread::sleep_for(1500ms);  // the server's repeat delay and a few repeats
        xdotool({"keyup", "ctrl+alt+shift+n"});
        EXPECT_TRUE(loop.reaches(before_hold + 3)) << loop.count() - before_hold << " presses while held";
        // The same key with other modifiers is not the chord.
        const std::size_t before_other = loop.count();
        xdotool({"key", "ctrl+alt+n"});
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(loop.count(), before_other);
        std::lock_guard lock(loop.mutex);
        for (std::uint32_t id : loop.presses) EXPECT_EQ(id, 6u);
    }
    grabber.reset();
    // Closed: the chord is free for another program, with the lock keys as well.
    Holder after({"ctrl+alt+shift+n", "lock+ctrl+alt+shift+n", "numlock+ctrl+alt+shift+n"});
    EXPECT_TRUE(after.holds("ctrl+alt+shift+n")) << after.said;
    EXPECT_TRUE(after.holds("lock+ctrl+alt+shift+n")) << after.said;
    EXPECT_TRUE(after.holds("numlock+ctrl+alt+shift+n")) << after.said;
}

TEST(KeyGrab, ARefusedChordKeepsNoneOfItsGrabs) {
    // The other program holds the chord only with CapsLock on: the grabber's other three grabs
    // of it went through, and must be given back.
    Holder other({"lock+ctrl+alt+shift+p"});
    ASSERT_TRUE(other.holds("lock+ctrl+alt+shift+p")) << other.said;
    auto grabber = key_grab::Grabber::open(display());
    ASSERT_TRUE(grabber);
    EXPECT_EQ(grabber->grab(XK_p, ctrl_alt_shift, 0), GrabResult::Refused);

    Holder third({"ctrl+alt+shift+p", "numlock+ctrl+alt+shift+p"});
    EXPECT_TRUE(third.holds("ctrl+alt+shift+p")) << third.said;
    EXPECT_TRUE(third.holds("numlock+ctrl+alt+shift+p")) << third.said;
    // The connection goes on after the refusal.
    EXPECT_EQ(grabber->grab(XK_s, ctrl_alt_shift, 1), GrabResult::Held);
}

// The toolkit's error traps on the GUI thread, as another thread of the process: each sets a
// handler of its own, works a moment under it and puts back the one it found.
std::atomic<int> trapped{0};
int on_trapped_error(Display*, XErrorEvent*) {
    ++trapped;
    return 0;
}

TEST(KeyGrab, RefusalsAreReportedWhateverTheProcessWideErrorHandlerDoes) {
    Holder other({"ctrl+alt+shift+p", "ctrl+alt+shift+s"});
    ASSERT_TRUE(other.holds("ctrl+alt+shift+p")) << other.said;
    ASSERT_TRUE(other.holds("ctrl+alt+shift+s")) << other.said;
    std::atomic<bool> done{false};
    std::atomic<int> traps{0};
    std::thread toolkit([&] {
        while (!done) {
            const XErrorHandler found = XSetErrorHandler(on_trapped_error);
            std::this_thread::sleep_for(200us);
            XSetErrorHandler(found);
            ++traps;
        }
    });
    // A grabber opened, its refusals and grabs made, and closed again, beside the traps: a
    // refusal seen by the trap's handler instead would read as held, and one seen by Xlib's
    // own default handler would end the process.
    for (int round = 0; round < 40; ++round) {
        auto grabber = key_grab::Grabber::open(display());
        ASSERT_TRUE(grabber);
        EXPECT_EQ(grabber->grab(XK_p, ctrl_alt_shift, 0), GrabResult::Refused) << "round " << round;
        EXPECT_EQ(grabber->grab(XK_n, ctrl_alt_shift, 1), GrabResult::Held) << "round " << round;
        EXPECT_EQ(grabber->grab(XK_s, ctrl_alt_shift, 2), GrabResult::Refused) << "round " << round;
    }
    done = true;
    toolkit.join();
    EXPECT_GT(traps.load(), 0);
    EXPECT_EQ(trapped.load(), 0) << "errors of the grabbers' connection reached the process-wide handler";
}

TEST(KeyGrab, NoDisplayNoGrabber) { EXPECT_FALSE(key_grab::Grabber::open(":987")); }

}  // namespace
}  // namespace sm
