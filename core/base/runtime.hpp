#pragma once
// The engine's asynchronous runtime: an Asio io_context run by two worker
// threads, a pool of threads for blocking work, tasks that can be awaited,
// cancelled or left running, timers, an async mutex and a counting semaphore.
//
// Coroutines are asio::awaitable. Take coroutine parameters by value: a task
// may outlive whatever its starter holds, and what it touches must be owned
// by the task (a copy or a std::shared_ptr), never a reference into an object
// that may be gone. A coroutine lambda must not capture (its closure is gone
// once spawn returns); pass what it needs as parameters:
//     rt::spawn(runtime, [](std::shared_ptr<State> st) -> rt::Async<void> { ... }(state));
//
// g++ 12 destroys a lambda with captures twice when the lambda is written
// inside a co_await expression (shared_ptr captures are released twice), and
// refuses braced lists there ("array used as initializer"). Bind such
// arguments to locals first:
//     auto job = [keep] { ... };
//     co_await rt::blocking(std::move(job));
// Plain values and named variables as arguments are fine.
//
// Dropping a runtime (Runtime::shutdown) stops the workers, drops every task
// at its current suspension point and does not wait for blocking jobs; those
// finish on their own threads and their results are discarded.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace sm::rt {

template <class T = void>
using Async = asio::awaitable<T>;

using Clock = std::chrono::steady_clock;

class Runtime;
using RuntimeHandle = std::shared_ptr<Runtime>;

namespace detail {

class Io;
class WaitOp;

// Threads for blocking work. They are detached: a job still running when its
// runtime is dropped finishes by itself, holding what it needs.
class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
public:
    explicit BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}
    void submit(std::function<void()> job);
    void stop();

private:
    void worker();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t max_threads_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopped_ = false;
};

// Marks an io_context as one of ours and leads back to it.
class IoMarker : public asio::execution_context::service {
public:
    using key_type = IoMarker;
    static inline asio::execution_context::id id;
    explicit IoMarker(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
    void shutdown() override {}
    Io* io = nullptr;
};

// The io_context of one runtime, with what its waits need at shutdown.
class Io : public asio::io_context, public std::enable_shared_from_this<Io> {
public:
    Io() : asio::io_context(2) { asio::make_service<IoMarker>(*this).io = this; }
    std::shared_ptr<BlockingPool> pool;

    void add_waiter(const std::shared_ptr<WaitOp>& op);
    void remove_waiter(WaitOp* op);
    // Posts the job unless everything was dropped (false then, the job untouched): a
    // job posted after the drop would never run nor go before the runtime's last handle.
    template <class Job>
    bool post_unless_dropped(Job&& job) {
        std::lock_guard lock(waiters_mutex_);
        if (dropped_) return false;
        asio::post(*this, std::forward<Job>(job));
        return true;
    }
    // Drops every pending wait and every queued handler (tasks end there).
    void drop_everything();

private:
    std::mutex waiters_mutex_;
    std::unordered_map<WaitOp*, std::weak_ptr<WaitOp>> waiters_;
    bool dropped_ = false;
};

// The Io behind an executor of one of our runtimes, or null.
Io* io_of(const asio::any_io_executor& ex);

// A completion waiting in a Notify. Completing it posts the handler to its
// own executor; whoever completes first (notify, cancellation, deadline) wins.
class WaitOp : public std::enable_shared_from_this<WaitOp> {
public:
    virtual ~WaitOp() = default;
    // False when the operation was already completed, claimed or dropped.
    bool complete(std::error_code ec);
    // Reserves the operation for a successful completion and nothing else:
    // true when it was still pending. deliver() then completes it, outside
    // whatever lock the claim was made under.
    bool claim();
    void deliver();
    // Destroys the handler without running it (runtime shutdown).
    void drop();
    bool pending();

    struct Erased {
        virtual ~Erased() = default;
        // With `continuation`, from a worker of the handler's own runtime: the handler
        // goes to that thread's own queue instead of waking another thread for it.
        virtual void post(std::error_code ec, std::shared_ptr<asio::steady_timer> timer, bool continuation) = 0;
    };

protected:
    friend class Io;
    bool finish(std::error_code ec, bool claimed);
    std::mutex mutex_;
    std::unique_ptr<Erased> handler_;
    std::shared_ptr<Io> keep_;  // the io_context stays valid while we may post to it
    std::shared_ptr<asio::steady_timer> timer_;
    Io* io_ = nullptr;
    bool claimed_ = false;

    template <class Handler>
    struct Holder : Erased {
        Handler h;
        explicit Holder(Handler&& handler) : h(std::move(handler)) {}
        void post(std::error_code ec, std::shared_ptr<asio::steady_timer> timer, bool continuation) override {
            auto ex = asio::get_associated_executor(h);
            auto run = [h = std::move(h), ec, timer = std::move(timer)]() mutable {
                asio::get_associated_cancellation_slot(h).clear();
                if (timer) timer->cancel();
                h(ec);
            };
            if (continuation)
                asio::defer(ex, std::move(run));
            else
                asio::post(ex, std::move(run));
        }
    };

public:
    template <class Handler>
    void arm(Handler&& handler, std::optional<Clock::time_point> deadline);
};

}  // namespace detail

// A wake-up for coroutines and threads, free of lost wake-ups: read the
// generation under your own lock together with the condition, then wait for
// a generation other than that one.
class Notify {
public:
    Notify() : state_(std::make_shared<State>()) {}

    std::uint64_t generation() const;
    void notify_all();
    // Wakes one waiting task (and every blocked thread, which re-check).
    // With no task waiting, the new generation is what a task that is about
    // to wait finds, so the wake-up is never lost.
    void notify_one();

    // Completes once the generation differs from `seen`; with a deadline it
    // may also end with asio::error::timed_out. Cancellation ends it with
    // operation_aborted.
    template <class Token>
    auto async_wait(std::uint64_t seen, std::optional<Clock::time_point> deadline, Token&& token);

    // Coroutine forms. wait() throws on cancellation like any Asio await;
    // wait_until() gives false when the deadline passed first.
    Async<void> wait(std::uint64_t seen);
    Async<bool> wait_until(std::uint64_t seen, Clock::time_point deadline);

    // Blocking form for plain threads; false when the deadline passed first.
    bool wait_blocking(std::uint64_t seen, std::optional<Clock::time_point> deadline = std::nullopt) const;

private:
    void add_waiter(std::uint64_t seen, std::shared_ptr<detail::WaitOp> op);

    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable cv;
        std::uint64_t generation = 0;
        std::deque<std::shared_ptr<detail::WaitOp>> waiters;  // oldest first
        std::size_t sweep_at = 16;  // waiters gone by cancellation are swept when the list reaches this
    };
    std::shared_ptr<State> state_;
};

struct RuntimeOptions {
    int workers = 2;
    std::size_t blocking_threads = 16;
};

// Gathers the tasks its thread wakes through a Notify and hands them to each
// runtime in one job: one worker is woken for them all instead of one for each
// (on this machine every wake-up of a sleeping thread costs more than the
// task's step). For a thread outside the runtime that ends many waits in quick
// succession: the HTTP client's, when several bodies complete in one round of
// its sockets. `first` is called on the thread when a wake-up finds the batch
// empty; it must see that flush() runs there soon. The destructor flushes.
// While one lives, another made on the same thread gathers nothing. Blocked
// threads are woken at once as ever.
class WakeBatch {
public:
    explicit WakeBatch(std::function<void()> first);
    ~WakeBatch();
    WakeBatch(const WakeBatch&) = delete;
    WakeBatch& operator=(const WakeBatch&) = delete;

    void flush();

private:
    friend class detail::WaitOp;
    // A wake-up of a waiting task that `io` runs.
    void add(std::shared_ptr<detail::Io> io, std::unique_ptr<detail::WaitOp::Erased> handler, std::error_code ec,
             std::shared_ptr<asio::steady_timer> timer);

    struct Wake {
        std::unique_ptr<detail::WaitOp::Erased> handler;
        std::error_code ec;
        std::shared_ptr<asio::steady_timer> timer;
    };
    std::function<void()> first_;
    std::vector<std::pair<std::shared_ptr<detail::Io>, Wake>> gathered_;
    bool active_ = false;
};

// The runtime. Build it once, share it by handle; shutdown() (also run when
// the last handle goes) stops it without waiting for blocking jobs.
class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    static Result<RuntimeHandle> create(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() const { return io_->get_executor(); }
    // A new strand: every task runs on one, so its own steps never overlap.
    asio::any_io_executor new_strand() const { return asio::make_strand(*io_); }
    bool stopped() const { return stopped_.load(); }
    void shutdown();

    // Hands a job to the pool for blocking work; no result.
    void run_blocking(std::function<void()> job) { io_->pool->submit(std::move(job)); }

private:
    Runtime() = default;
    std::shared_ptr<detail::Io> io_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopped_{false};
    std::mutex shutdown_mutex_;
};

namespace detail {

template <class T>
struct TaskState {
    std::mutex mutex;
    Notify done_notify;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    asio::cancellation_signal signal;
    // The io_context outlives the strand, so a handle may outlive its runtime.
    std::shared_ptr<Io> keep;
    asio::any_io_executor strand;
};

}  // namespace detail

// The handle of a spawned task. Dropping it leaves the task running (detach);
// cancel() asks it to stop at its next suspension point; join() waits.
template <class T>
class JoinHandle {
public:
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;

    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}

    bool valid() const { return st_ != nullptr; }
    void detach() { st_.reset(); }

    void cancel() const {
        if (!st_) return;
        asio::post(st_->strand, [st = st_] { st->signal.emit(asio::cancellation_type::all); });
    }

    bool finished() const {
        if (!st_) return true;
        std::lock_guard lock(st_->mutex);
        return st_->done;
    }

    // The task's value; nothing when it was cancelled or ended by an
    // exception. For a task of void the value is true.
    Async<std::optional<Value>> join() const {
        auto st = st_;
        if (!st) co_return std::nullopt;
        for (;;) {
            std::uint64_t gen;
            {
                std::lock_guard lock(st->mutex);
                if (st->done) co_return std::move(st->value);
                gen = st->done_notify.generation();
            }
            co_await st->done_notify.wait(gen);
        }
    }

    // For plain threads (tests, the GUI at quit).
    std::optional<Value> join_blocking(std::optional<Clock::time_point> deadline = std::nullopt) const {
        auto st = st_;
        if (!st) return std::nullopt;
        for (;;) {
            std::uint64_t gen;
            {
                std::lock_guard lock(st->mutex);
                if (st->done) return std::move(st->value);
                gen = st->done_notify.generation();
            }
            if (!st->done_notify.wait_blocking(gen, deadline)) return std::nullopt;
        }
    }

private:
    std::shared_ptr<detail::TaskState<T>> st_;
};

namespace detail {

// Starts a coroutine as a task on the given new strand.
template <class T>
JoinHandle<T> spawn_on_strand(asio::any_io_executor strand, Async<T> task) {
    auto st = std::make_shared<TaskState<T>>();
    st->strand = std::move(strand);
    if (auto* io = io_of(st->strand)) st->keep = io->shared_from_this();
    auto finish = [st](std::exception_ptr e, auto... v) {
        std::lock_guard lock(st->mutex);
        if (!e) {
            if constexpr (std::is_void_v<T>)
                st->value = true;
            else
                st->value.emplace(std::move(v)...);
        }
        st->done = true;
        st->done_notify.notify_all();
    };
    asio::co_spawn(st->strand, std::move(task), asio::bind_cancellation_slot(st->signal.slot(), std::move(finish)));
    return JoinHandle<T>(std::move(st));
}

}  // namespace detail

// Starts a coroutine as a task on its own strand of the runtime.
template <class T>
JoinHandle<T> spawn(const RuntimeHandle& runtime, Async<T> task) {
    return detail::spawn_on_strand(runtime->new_strand(), std::move(task));
}

// Runs fn on the pool for blocking work of the current runtime and resumes
// with its result. Must be awaited inside a task of one of our runtimes.
template <class F>
Async<std::invoke_result_t<F>> blocking(F fn) {
    using R = std::invoke_result_t<F>;
    auto ex = co_await asio::this_coro::executor;
    detail::Io* io = detail::io_of(ex);
    if (!io) throw std::logic_error("rt::blocking outside the runtime");
    struct State {
        std::mutex mutex;
        Notify notify;
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    };
    auto st = std::make_shared<State>();
    io->pool->submit([st, fn = std::move(fn)]() mutable {
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                value = true;
            } else {
                value.emplace(fn());
            }
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(st->mutex);
        st->value = std::move(value);
        st->error = error;
        st->done = true;
        st->notify.notify_all();
    });
    for (;;) {
        std::uint64_t gen;
        {
            std::lock_guard lock(st->mutex);
            if (st->done) break;
            gen = st->notify.generation();
        }
        co_await st->notify.wait(gen);
    }
    if (st->error) std::rethrow_exception(st->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*st->value);
}

// Waits for a while on the current executor (cancellable).
Async<void> sleep(Clock::duration d);

// Runs op with a time limit: its value, or nothing when the limit came
// first (op is then cancelled at its wait).
template <class T>
    requires(!std::is_void_v<T>)
Async<std::optional<T>> with_timeout(Clock::duration limit, Async<T> op) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto result = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    if (result.index() == 0) co_return std::move(std::get<0>(result));
    co_return std::nullopt;
}

// A counting semaphore for tasks. acquire() gives a permit that is returned
// when it is dropped.
class Semaphore {
    struct State;

public:
    explicit Semaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)) {}
        Permit& operator=(Permit&& o) noexcept {
            if (this != &o) {
                release();
                sem_ = std::exchange(o.sem_, nullptr);
            }
            return *this;
        }
        ~Permit() { release(); }
        explicit operator bool() const { return sem_ != nullptr; }

    private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<State> s) : sem_(std::move(s)) {}
        void release();
        std::shared_ptr<State> sem_;
    };

    Async<Permit> acquire() const;
    std::optional<Permit> try_acquire() const;
    std::size_t available() const;

private:
    struct State {
        explicit State(std::size_t n) : permits(n) {}
        std::mutex mutex;
        Notify notify;
        std::size_t permits;
    };
    std::shared_ptr<State> state_;
};

// A mutex for tasks: the lock may be held across awaits without blocking a worker.
class Mutex {
public:
    Mutex() : sem_(1) {}
    using Guard = Semaphore::Permit;
    Async<Guard> lock() const { return sem_.acquire(); }
    std::optional<Guard> try_lock() const { return sem_.try_acquire(); }

private:
    Semaphore sem_;
};

// ---------------------------------------------------------------- inline parts

template <class Handler>
void detail::WaitOp::arm(Handler&& handler, std::optional<Clock::time_point> deadline) {
    auto ex = asio::get_associated_executor(handler);
    Io* io = nullptr;
    if constexpr (std::is_convertible_v<decltype(ex), asio::any_io_executor>) io = io_of(ex);
    auto slot = asio::get_associated_cancellation_slot(handler);
    // The handler is in place before anything that may complete it is set up.
    {
        std::lock_guard lock(mutex_);
        handler_ = std::make_unique<Holder<std::decay_t<Handler>>>(std::move(handler));
        if (io) {
            keep_ = io->shared_from_this();
            io_ = io;
        }
    }
    if (io) io->add_waiter(shared_from_this());
    if (slot.is_connected()) {
        slot.assign([weak = weak_from_this()](asio::cancellation_type) {
            if (auto self = weak.lock()) self->complete(asio::error::operation_aborted);
        });
    }
    if (deadline) {
        auto timer = std::make_shared<asio::steady_timer>(ex, *deadline);
        {
            std::lock_guard lock(mutex_);
            if (handler_) timer_ = timer;
        }
        timer->async_wait(asio::bind_executor(ex, [weak = weak_from_this()](std::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->complete(asio::error::timed_out);
        }));
    }
}

template <class Token>
auto Notify::async_wait(std::uint64_t seen, std::optional<Clock::time_point> deadline, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [self = *this, seen, deadline](auto handler) mutable {
            auto op = std::make_shared<detail::WaitOp>();
            op->arm(std::move(handler), deadline);
            self.add_waiter(seen, std::move(op));
        },
        token);
}

}  // namespace sm::rt
