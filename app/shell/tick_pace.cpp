// The tick's timer paced: every 50 ms while work is under way, else waiting for the next deadline,
// and woken early by the user's events or by another thread.

#include "app/shell/tick_pace.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/eventfilter.h>
#include <wx/timer.h>

#include <glib.h>
#include <glib-unix.h>

#include <atomic>
#include <optional>
#include <utility>

#include "platform/clock_jumps.hpp"

namespace sm::tick_pace {
namespace {

using Clock = std::chrono::steady_clock;

// Events that come by themselves, or as a tick's own doing, and ask the tick for nothing.
bool asks_nothing(wxEventType type) {
    return type == wxEVT_TIMER || type == wxEVT_IDLE || type == wxEVT_UPDATE_UI || type == wxEVT_PAINT ||
           type == wxEVT_NC_PAINT || type == wxEVT_ERASE_BACKGROUND || type == wxEVT_SIZE || type == wxEVT_MOVE ||
           type == wxEVT_MOTION || type == wxEVT_ENTER_WINDOW || type == wxEVT_LEAVE_WINDOW ||
           type == wxEVT_SET_CURSOR;
}

// Every other event may be the user's or change what the tick must step: it wakes the tick.
class Waker : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (!asks_nothing(event.GetEventType())) wake();
        return Event_Skip;
    }
};

struct Pace {
    wxTimer* timer = nullptr;
    std::chrono::milliseconds period = beat;
    Clock::time_point beat_until{};
    Waker waker;
    bool filtering = false;
    std::optional<ClockJumps> jumps;  // watched from the first attach on
    bool jumped = false;              // since the last tick
};

// Never destroyed: a filter still in wx's list at exit must not be gone before it.
Pace& pace() {
    static Pace* p = new Pace;
    return *p;
}

std::atomic<bool> wake_queued{false};

void set_period(std::chrono::milliseconds period) {
    Pace& p = pace();
    if (!p.timer || p.period == period) return;
    p.period = period;
    p.timer->Start(static_cast<int>(period.count()), wxTIMER_CONTINUOUS);
}

// Back to the beat, and a resting tick runs now.
void wake_now() {
    Pace& p = pace();
    const bool was_resting = resting();
    wake();
    if (was_resting && p.timer) p.timer->Notify();  // the tick's own handler, now
}

gboolean on_wake(gpointer) {
    wake_queued.store(false);
    wake_now();
    return G_SOURCE_REMOVE;
}

// The wall clock jumped: the next schedule is at another distance now.
gboolean on_clock_jump(gint, GIOCondition, gpointer) {
    if (pace().jumps->take()) clock_jumped();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void attach(wxTimer* timer) {
    Pace& p = pace();
    p.timer = timer;
    p.period = beat;
    p.beat_until = Clock::now() + linger;
    if (!p.filtering) {
        wxEvtHandler::AddFilter(&p.waker);
        p.filtering = true;
    }
    if (!p.jumps) {
        p.jumps = ClockJumps::open();
        if (p.jumps) g_unix_fd_add(p.jumps->fd(), G_IO_IN, on_clock_jump, nullptr);
    }
    timer->Start(static_cast<int>(beat.count()), wxTIMER_CONTINUOUS);
}

void detach(const wxTimer* timer) {
    Pace& p = pace();
    if (p.timer != timer) return;
    p.timer = nullptr;
    if (p.filtering) {
        wxEvtHandler::RemoveFilter(&p.waker);
        p.filtering = false;
    }
}

void wait_next(std::chrono::milliseconds wait) {
    set_period(wait > beat && Clock::now() >= pace().beat_until ? wait : beat);
}

bool resting() { return pace().timer && pace().period > beat; }

std::chrono::milliseconds longest_rest() {
    using namespace std::chrono_literals;
    return pace().jumps ? std::chrono::milliseconds(1h) : std::chrono::milliseconds(1min);
}

void wake() {
    Pace& p = pace();
    if (!p.timer) return;
    p.beat_until = Clock::now() + linger;
    set_period(beat);
}

void clock_jumped() {
    Pace& p = pace();
    p.jumped = true;
    // One tick now, which looks at the schedules and rests again; the beat goes on as it was.
    if (resting()) p.timer->Notify();
}

bool take_clock_jump() { return std::exchange(pace().jumped, false); }

void wake_from_any_thread() {
    // One wake in flight is enough: it finds everything that came meanwhile.
    if (wake_queued.exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, on_wake, nullptr, nullptr);
}

}  // namespace sm::tick_pace
