#pragma once
// Whether a screen reader runs on the desktop, asked of its buses: the accessibility status on
// the session bus (ScreenReaderEnabled, which a desktop's screen-reader switch sets), or a
// keystroke listener registered with the accessibility registry (a reader takes the keys; Orca
// started on its own sets no status, and its listeners go when it ends).

typedef struct _GDBusConnection GDBusConnection;

namespace osmund::reader {

// One thread's questions, with its bus connections kept between them and made again after a
// bus went away. Nothing is started to answer: no bus, no registry, no reader.
class Probe {
public:
    Probe() = default;
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe();

    // Asked anew at each call, so a reader that starts or stops is followed at once. Blocks
    // for the bus round trips (each given at most a second).
    bool running();

private:
    GDBusConnection* session_ = nullptr;
    GDBusConnection* a11y_ = nullptr;
};

}  // namespace osmund::reader
