// The progress dialog's machinery. Everything that touches the dialog runs on the GUI thread,
// reached from the worker and the ticker only through the toolkit's call-after queue.
// Update() and Pulse() dispatch events while they run, so an update or a finish can arrive
// inside them: the "updating" flag drops the nested update and defers the finish.

#include "brindle/progress.hpp"

#include <wx/app.h>

#include <chrono>
#include <deque>
#include <limits>
#include <thread>

namespace brindle {
namespace {

// The ticker thread posts one update per interval for as long as the job is neither finished nor
// cancelled.
constexpr auto tick_interval = std::chrono::milliseconds(200);

// The completion runs only once two things are both known: how the job ended (set by
// finish_on_gui) and that the dialog's window is gone (set by closed). Whichever of the two
// arrives second calls complete.
enum class Outcome { Unknown, Done, Cancelled };

// There is one deferred slot, so a second finish arriving during the same Update replaces the
// first.
struct Registry {
    ProgressDialogPtr dialog;
    std::function<void()> deferred;
    bool updating = false;
};

struct OutcomeRecord {
    bool closed = false;
    Outcome outcome = Outcome::Unknown;
};

struct Queue {
    bool running = false;
    std::deque<std::function<void()>> waiting;
};

// Each accessor returns the calling thread's own copy, so this state is shared only among code
// that runs on one thread.
Registry& registry() {
    thread_local Registry r;
    return r;
}
OutcomeRecord& outcome() {
    thread_local OutcomeRecord o;
    return o;
}
std::optional<std::function<void(bool)>>& completion_slot() {
    thread_local std::optional<std::function<void(bool)>> slot;
    return slot;
}
Queue& queue() {
    thread_local Queue q;
    return q;
}

// Without an application object the function is dropped, not run.
void call_after(std::function<void()> fn) {
    if (wxTheApp) wxTheApp->CallAfter(std::move(fn));
}

// The queue stays marked running until a job's completion posts this. Only then does the next
// waiting job start, or the queue go idle.
void next_job() {
    auto& q = queue();
    if (q.waiting.empty()) {
        q.running = false;
        return;
    }
    auto start = std::move(q.waiting.front());
    q.waiting.pop_front();
    start();
}

// Moving from the optional leaves it engaged, so the reset is needed to empty the slot. The next
// job is posted rather than started here, so it begins after the current handler has returned.
void complete(bool cancelled) {
    auto callback = std::move(completion_slot());
    completion_slot().reset();
    if (callback && *callback) (*callback)(cancelled);
    call_after(next_job);
}

void closed() {
    auto& o = outcome();
    // Only the first destroy notice counts.
    if (o.closed) return;
    o.closed = true;
    if (o.outcome != Outcome::Unknown) complete(o.outcome == Outcome::Cancelled);
}

void update(const std::shared_ptr<ProgressState>& state) {
    // Ticks that were already queued when the job ended do nothing.
    if (state->finished || state->cancelled) return;
    auto& reg = registry();
    // A tick dispatched from inside Update or Pulse is dropped here.
    if (reg.updating || !reg.dialog) return;
    reg.updating = true;
    // This local reference keeps the dialog alive through Update even after the registry lets go
    // of it below.
    ProgressDialogPtr dialog = reg.dialog;

    std::optional<std::string> message;
    {
        std::lock_guard lock(state->message_mutex);
        // The swap takes the message and leaves the slot empty, so each message is shown once.
        // With no new message, an empty text is passed.
        message.swap(state->message);
    }
    wxString text = message ? wxString::FromUTF8(message->data(), message->size()) : wxString();
    // A percentage is known only when there is a total; otherwise the dialog pulses.
    auto percent = progress_percent(state->done.load(), state->total.load());
    bool go_on = percent ? dialog->Update(*percent, text) : dialog->Pulse(text);
    // A false result from Update or Pulse means the dialog was cancelled. The flag stops the
    // ticker and tells the job.
    if (!go_on) {
        state->cancelled = true;
        reg.dialog.reset();
    }

    dialog.reset();
    reg.updating = false;
    // A finish held back during Update runs now. The updating flag is already cleared, so this
    // finish is not deferred a second time.
    if (reg.deferred) {
        auto action = std::move(reg.deferred);
        reg.deferred = nullptr;
        action();
    }
}

// The outcome is recorded once. If the dialog is already gone, completion happens here; otherwise
// closed() completes it later.
void finish_on_gui(const std::shared_ptr<ProgressState>& state) {
    run_after_update([state] {
        registry().dialog.reset();
        auto& o = outcome();
        if (o.outcome != Outcome::Unknown) return;
        o.outcome = state->cancelled ? Outcome::Cancelled : Outcome::Done;
        if (o.closed) complete(o.outcome == Outcome::Cancelled);
    });
}

}  // namespace

void ProgressState::set(std::uint64_t d, std::optional<std::uint64_t> t) {
    done.store(d);
    // A missing total is stored as 0, which progress_percent reads as unknown.
    total.store(t.value_or(0));
}

void ProgressState::finish() {
    // The flag is set before posting, so the ticker stops even before the GUI thread handles the
    // finish. The captured pointer keeps the state alive until then.
    finished = true;
    call_after([self = shared_from_this()] { finish_on_gui(self); });
}

ProgressDialogPtr share_progress_dialog(wxProgressDialog* dialog) {
    return ProgressDialogPtr(dialog, [](wxProgressDialog* d) { delete d; });
}

// For example, done 50 and total 200 give 5000 / 200 = 25. Done 10 and total 10 give 100, which is
// capped at 99. A done value above max/100 saturates instead of overflowing.
std::optional<int> progress_percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return std::nullopt;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t product = done > max / 100 ? max : done * 100;
    std::uint64_t percent = product / total;
    return static_cast<int>(std::min<std::uint64_t>(percent, 99));
}

void run_progress(std::function<void()> job_start) {
    auto& q = queue();
    // Only one job runs at a time; later starts wait in order.
    if (q.running) {
        q.waiting.push_back(std::move(job_start));
        return;
    }
    q.running = true;
    job_start();
}

void reset_progress_outcome() { outcome() = OutcomeRecord{}; }

void watch_progress_dialog(wxProgressDialog* dialog) {
    // A dialog without a native window will send no destroy event, so it counts as closed already.
    if (!dialog || !dialog->GetHandle()) {
        outcome().closed = true;
        return;
    }
    dialog->Bind(wxEVT_DESTROY, [dialog](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == dialog) call_after(closed);
        e.Skip();
    });
}

void progress_begin(ProgressDialogPtr dialog) { registry().dialog = std::move(dialog); }

void on_progress_complete(std::function<void(bool cancelled)> completion) { completion_slot() = std::move(completion); }

// The detached thread holds its own reference to the state. It stops at most one interval after a
// finish or cancel.
void start_progress_ticker(std::shared_ptr<ProgressState> state) {
    std::thread([state = std::move(state)] {
        while (!state->finished && !state->cancelled) {
            call_after([state] { update(state); });
            std::this_thread::sleep_for(tick_interval);
        }
    }).detach();
}

void run_after_update(std::function<void()> action) {
    auto& reg = registry();
    if (reg.updating) reg.deferred = std::move(action);
    else action();
}

std::shared_ptr<ProgressState> begin_progress_job(ProgressDialogPtr dialog, std::function<void(bool cancelled)> completion) {
    // The outcome is reset before the watch, which may mark it closed at once. The completion is
    // stored before the ticker starts.
    reset_progress_outcome();
    watch_progress_dialog(dialog.get());
    progress_begin(std::move(dialog));
    auto state = ProgressState::create();
    on_progress_complete(std::move(completion));
    start_progress_ticker(state);
    return state;
}

}  // namespace brindle
