/*
 * Keeps one process-wide record of the driven timer and its period, and restarts the timer only
 * when the period changes. wake_from_any_thread queues a GLib idle callback so that on_wake runs
 * on the main loop, where it drops back to the beat and fires the tick's handler at once.
 */
#include "app/tick_pace.hpp"

#include <glib.h>

#include <atomic>

namespace sm::tick_pace {
namespace {

struct Pace {
    wxTimer* timer = nullptr;
    std::chrono::milliseconds period = beat;
};

Pace& pace() {
    static Pace p;
    return p;
}

std::atomic<bool> wake_queued{false};

void set_period(std::chrono::milliseconds period) {
    Pace& p = pace();
    // An unchanged period leaves the timer alone, so repeated calls never restart its countdown.
    if (!p.timer || p.period == period) return;
    p.period = period;
    p.timer->Start(static_cast<int>(period.count()), wxTIMER_CONTINUOUS);
}

gboolean on_wake(gpointer) {
    // Cleared first, so a value arriving during this callback queues another wake.
    wake_queued.store(false);
    Pace& p = pace();
    if (p.timer && p.period > beat) {
        set_period(beat);
        p.timer->Notify();  // the tick's own handler, now
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void attach(wxTimer* timer) {
    Pace& p = pace();
    p.timer = timer;
    p.period = beat;
    if (timer) timer->Start(static_cast<int>(beat.count()), wxTIMER_CONTINUOUS);
}

void detach(const wxTimer* timer) {
    if (pace().timer == timer) pace().timer = nullptr;
}

void wait_next(std::chrono::milliseconds wait) { set_period(wait); }

bool resting() { return pace().timer && pace().period > beat; }

void wake() {
    if (pace().period > beat) set_period(beat);
}

void wake_from_any_thread() {
    // One wake in flight is enough: it finds every value that came meanwhile.
    if (wake_queued.exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, on_wake, nullptr, nullptr);
}

}  // namespace sm::tick_pace
