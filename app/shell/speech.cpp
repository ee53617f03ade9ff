// The speech queue with its hold, and speaking through the speech window.

#include "app/shell/speech.hpp"

#include "app/shell/tick_pace.hpp"
#include "osmund/osmund.hpp"

namespace sm::speech {

std::optional<Said> Queue::offer(Said said, Instant now) {
    if (hold_until_) {
        // The hold ran out but no flush has ended it yet: the text waits a new span.
        if (now >= *hold_until_) hold_until_ = now + hold_span;
        queue_.push_back(std::move(said));
        return std::nullopt;
    }
    if (!queue_.empty()) {
        queue_.push_back(std::move(said));
        return std::nullopt;
    }
    return said;
}

std::vector<Said> Queue::take_due(Instant now) {
    if (hold_until_ && now < *hold_until_) return {};
    return take_all();
}

std::vector<Said> Queue::take_all() {
    hold_until_.reset();
    return std::exchange(queue_, {});
}

namespace {

struct State {
    Queue queue;
    Deliver deliver;
    std::function<Instant()> clock;
};

State& state() {
    thread_local State s;
    return s;
}

Instant now() {
    auto& s = state();
    return s.clock ? s.clock() : std::chrono::steady_clock::now();
}

void deliver(const wxWeakRef<wxWindow>& window, const Said& said) {
    // Copied out: a test's deliverer may replace itself.
    Deliver d = state().deliver;
    if (d)
        d(window, said.text, said.priority);
    else
        osmund::announce(window, said.text, said.priority);
}

}  // namespace

void speak(const wxWeakRef<wxWindow>& window, std::string_view text, std::uint8_t priority) {
    if (osmund::hidden(window)) {
        // The main window is hidden: it has no focus for the reader to speak first, and the
        // texts go to speech-dispatcher, where the reader's words do not cut them off. At once,
        // what waited first.
        flush(window);
        deliver(window, Said{std::string(text), priority});
        return;
    }
    auto said = state().queue.offer(Said{std::string(text), priority}, now());
    if (said)
        deliver(window, *said);
    else
        tick_pace::wake();  // the flush is the tick's: a resting tick must come back for it
}

void flush(const wxWeakRef<wxWindow>& window) {
    auto& queue = state().queue;
    for (const Said& said : osmund::hidden(window) ? queue.take_all() : queue.take_due(now())) deliver(window, said);
}

void hold() {
    state().queue.hold(now());
    tick_pace::wake();
}

void set_deliver(Deliver d) { state().deliver = std::move(d); }

void set_clock(std::function<Instant()> clock) { state().clock = std::move(clock); }

}  // namespace sm::speech
