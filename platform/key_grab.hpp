#pragma once
// System-wide key chords on X11: a connection of its own to the display, passive key grabs on the
// root window, and a loop that reports each press of a held chord. One thread owns a grabber from
// opening to closing.
//
// A chord is grabbed four times, with and without CapsLock and with and without the modifier that
// NumLock sets, so it works whatever the lock keys say. The connection is XCB's, not Xlib's, and
// each grab is a checked request whose refusal comes back to the grab itself: no error of it ever
// reaches Xlib's error handler, which is process-wide and which the toolkit's error traps set and
// reset on the GUI thread at any moment.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sm::key_grab {

enum class GrabResult : std::uint8_t {
    Held,
    NoKey,        // the keysym is on no key of the keyboard
    AlreadyHeld,  // this grabber holds the same key and modifiers (X would not object)
    Refused,      // the server refused a grab (another program holds the chord)
};

// The end of a grabber's loop, signalled from any thread.
class QuitSignal {
public:
    QuitSignal();
    ~QuitSignal();
    QuitSignal(const QuitSignal&) = delete;
    QuitSignal& operator=(const QuitSignal&) = delete;

    void post();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

class Grabber {
public:
    // A connection to the display (":1"; the empty name is $DISPLAY); none when it cannot be opened.
    static std::unique_ptr<Grabber> open(const std::string& display_name);
    // Releases every grab, then closes the connection.
    ~Grabber();
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    // Grabs keysym with the modifier masks (X's ShiftMask, ControlMask, Mod1Mask, Mod4Mask)
    // under the four lock combinations; a refused grab releases the others of the chord.
    GrabResult grab(std::uint32_t keysym, std::uint32_t modifiers, std::uint32_t id);

    // Waits until the quit signal is posted, calling on_press with the id of each press of a held
    // chord. A held key repeats, so it is reported again at each repeat.
    void run(const QuitSignal& quit, const std::function<void(std::uint32_t id)>& on_press);

    struct Impl;

private:
    explicit Grabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sm::key_grab
