// The runtime's machinery: the blocking pool's threads, the wait operations behind Notify and
// timers, and the start and orderly shutdown of the worker threads.

#include "core/base/runtime.hpp"

#include <asio/redirect_error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/query.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

namespace sm::rt {

namespace detail {

// The WakeBatch gathering this thread's wake-ups, if any.
thread_local WakeBatch* gathering = nullptr;

void BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_ < max_threads_) {
        ++threads_;
        std::thread([self = shared_from_this()] { self->worker(); }).detach();
    }
    lock.unlock();
    cv_.notify_one();
}

void BlockingPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
        --idle_;
        if (stopped_) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job held goes before we sleep again
        lock.lock();
    }
    --threads_;
}

void Io::add_waiter(const std::shared_ptr<WaitOp>& op) {
    std::unique_lock lock(waiters_mutex_);
    if (dropped_) {
        lock.unlock();
        op->drop();
        return;
    }
    waiters_[op.get()] = op;
}

void Io::remove_waiter(WaitOp* op) {
    std::lock_guard lock(waiters_mutex_);
    waiters_.erase(op);
}

void Io::drop_everything() {
    std::unordered_map<WaitOp*, std::weak_ptr<WaitOp>> waiters;
    {
        std::lock_guard lock(waiters_mutex_);
        dropped_ = true;
        waiters.swap(waiters_);
    }
    for (auto& [p, w] : waiters)
        if (auto op = w.lock()) op->drop();
    // Every queued handler, timer wait and strand goes now; coroutine frames
    // are destroyed with them.
    shutdown();
}

Io* io_of(const asio::any_io_executor& ex) {
    if (!ex) return nullptr;
    auto& ctx = asio::query(ex, asio::execution::context);
    if (!asio::has_service<IoMarker>(ctx)) return nullptr;
    return asio::use_service<IoMarker>(ctx).io;
}

bool WaitOp::complete(std::error_code ec) { return finish(ec, false); }

bool WaitOp::claim() {
    std::lock_guard lock(mutex_);
    if (!handler_ || claimed_) return false;
    claimed_ = true;
    return true;
}

void WaitOp::deliver() { finish({}, true); }

// Completes the operation: an unclaimed one by whoever comes first, a claimed
// one only by its claimer.
bool WaitOp::finish(std::error_code ec, bool claimed) {
    std::unique_ptr<Erased> h;
    std::shared_ptr<asio::steady_timer> timer;
    std::shared_ptr<Io> keep;
    Io* io = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!handler_ || claimed_ != claimed) return false;
        h = std::move(handler_);
        timer = std::move(timer_);
        keep = std::move(keep_);
        io = std::exchange(io_, nullptr);
    }
    if (io) io->remove_waiter(this);
    if (io && gathering) {
        gathering->add(std::move(keep), std::move(h), ec, std::move(timer));
        return true;
    }
    h->post(ec, std::move(timer), false);
    return true;
}

void WaitOp::drop() {
    std::unique_ptr<Erased> h;
    std::shared_ptr<asio::steady_timer> timer;
    std::shared_ptr<Io> keep;
    {
        std::lock_guard lock(mutex_);
        h = std::move(handler_);
        timer = std::move(timer_);
        keep = std::move(keep_);
        io_ = nullptr;
    }
    h.reset();
    timer.reset();
}

bool WaitOp::pending() {
    std::lock_guard lock(mutex_);
    return handler_ != nullptr && !claimed_;
}

}  // namespace detail

namespace {

// The tasks' handlers go before the runtime they came from: their executors and the frames
// they still post as they go live in its io_context.
template <class Job>
void drop_elsewhere(Job job, std::shared_ptr<detail::Io> io) {
    const auto drop = [](Job& j, std::shared_ptr<detail::Io>& keep) {
        { Job gone = std::move(j); }
        keep.reset();
    };
    try {
        std::thread([drop](Job j, std::shared_ptr<detail::Io> keep) { drop(j, keep); }, std::move(job), std::move(io))
            .detach();
    } catch (const std::system_error&) {
        // No thread to be had: dropped here after all.
        drop(job, io);
    }
}

}  // namespace

WakeBatch::WakeBatch(std::function<void()> first) : first_(std::move(first)) {
    if (detail::gathering) return;
    active_ = true;
    detail::gathering = this;
}

WakeBatch::~WakeBatch() {
    if (!active_) return;
    detail::gathering = nullptr;
    flush();
}

void WakeBatch::add(std::shared_ptr<detail::Io> io, std::unique_ptr<detail::WaitOp::Erased> handler,
                    std::error_code ec, std::shared_ptr<asio::steady_timer> timer) {
    const bool was_empty = gathered_.empty();
    gathered_.emplace_back(std::move(io), Wake{std::move(handler), ec, std::move(timer)});
    if (was_empty && first_) first_();
}

void WakeBatch::flush() {
    auto gathered = std::exchange(gathered_, {});
    // One job for each runtime, in the order of the wake-ups. It holds the handlers but not
    // the runtime's io_context, which holds the job until it runs or is shut down.
    for (std::size_t first = 0; first < gathered.size(); ++first) {
        std::shared_ptr<detail::Io> io = std::move(gathered[first].first);
        if (!io) continue;  // went with an earlier runtime's
        std::vector<Wake> wakes;
        for (std::size_t i = first; i < gathered.size(); ++i) {
            auto& [owner, wake] = gathered[i];
            if (i != first && owner != io) continue;
            owner.reset();
            wakes.push_back(std::move(wake));
        }
        auto job = [wakes = std::move(wakes)]() mutable {
            for (auto& w : wakes) w.handler->post(w.ec, std::move(w.timer), true);
        };
        // A runtime shut down meanwhile drops the tasks, as it dropped its waiting ones; but
        // not on this thread, which may be what the tasks' frames keep alive (the HTTP
        // client's, when a frame holds its last handle, could not join itself).
        if (!io->post_unless_dropped(std::move(job))) drop_elsewhere(std::move(job), std::move(io));
    }
}

std::uint64_t Notify::generation() const {
    std::lock_guard lock(state_->mutex);
    return state_->generation;
}

void Notify::notify_all() {
    std::deque<std::shared_ptr<detail::WaitOp>> waiters;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->generation;
        waiters.swap(state_->waiters);
    }
    state_->cv.notify_all();
    for (auto& op : waiters) op->complete({});
}

void Notify::notify_one() {
    std::shared_ptr<detail::WaitOp> woken;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->generation;
        // The oldest waiter still pending takes the wake-up. It is claimed
        // here, under the lock, so that a second notify at the same moment
        // finds the next waiter rather than an emptied list.
        auto& waiters = state_->waiters;
        while (!waiters.empty() && !woken) {
            if (waiters.front()->claim()) woken = waiters.front();
            waiters.pop_front();
        }
    }
    state_->cv.notify_all();
    if (woken) woken->deliver();
}

Async<void> Notify::wait(std::uint64_t seen) {
    auto self = *this;
    co_await self.async_wait(seen, std::nullopt, asio::use_awaitable);
}

Async<bool> Notify::wait_until(std::uint64_t seen, Clock::time_point deadline) {
    auto self = *this;
    std::error_code ec;
    co_await self.async_wait(seen, deadline, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::timed_out) co_return false;
    if (ec) throw std::system_error(ec, "wait");
    co_return true;
}

bool Notify::wait_blocking(std::uint64_t seen, std::optional<Clock::time_point> deadline) const {
    std::unique_lock lock(state_->mutex);
    auto changed = [&] { return state_->generation != seen; };
    if (!deadline) {
        state_->cv.wait(lock, changed);
        return true;
    }
    return state_->cv.wait_until(lock, *deadline, changed);
}

void Notify::add_waiter(std::uint64_t seen, std::shared_ptr<detail::WaitOp> op) {
    std::unique_lock lock(state_->mutex);
    if (state_->generation != seen) {
        lock.unlock();
        op->complete({});
        return;
    }
    auto& waiters = state_->waiters;
    if (waiters.size() >= state_->sweep_at) {
        std::erase_if(waiters, [](const std::shared_ptr<detail::WaitOp>& w) { return !w->pending(); });
        state_->sweep_at = std::max<std::size_t>(16, 2 * waiters.size());
    }
    waiters.push_back(std::move(op));
}

Result<RuntimeHandle> Runtime::create(RuntimeOptions options) {
    RuntimeHandle rt(new Runtime);
    try {
        rt->io_ = std::make_shared<detail::Io>();
        rt->io_->pool = std::make_shared<detail::BlockingPool>(std::max<std::size_t>(1, options.blocking_threads));
        auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
            rt->io_->get_executor());
        for (int i = 0; i < std::max(1, options.workers); ++i) {
            rt->workers_.emplace_back([io = rt->io_, guard] {
                for (;;) {
                    try {
                        io->run();
                        return;
                    } catch (...) {
                        // A task's exception never reaches here; anything that
                        // does must not take the worker down.
                    }
                }
            });
        }
    } catch (const std::system_error& e) {
        rt->shutdown();
        return fail(Error::io(e.code()));
    }
    return rt;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    std::lock_guard lock(shutdown_mutex_);
    if (stopped_.exchange(true)) return;
    if (!io_) return;
    io_->stop();
    bool on_worker = false;
    for (auto& t : workers_) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id()) {
            on_worker = true;  // the last handle went inside a task: that worker ends by itself
            t.detach();
        } else {
            t.join();
        }
    }
    workers_.clear();
    io_->pool->stop();
    // From inside a task the queue cannot be emptied under our feet; the
    // workers hold the io_context, and its destructor drops the rest once
    // the last of them has left run().
    if (!on_worker) io_->drop_everything();
}

Async<void> sleep(Clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

void Semaphore::Permit::release() {
    if (!sem_) return;
    auto st = std::move(sem_);
    {
        std::lock_guard lock(st->mutex);
        ++st->permits;
    }
    st->notify.notify_one();
}

Async<Semaphore::Permit> Semaphore::acquire() const {
    auto st = state_;
    for (;;) {
        std::uint64_t gen;
        {
            std::lock_guard lock(st->mutex);
            if (st->permits > 0) {
                --st->permits;
                co_return Permit(st);
            }
            gen = st->notify.generation();
        }
        co_await st->notify.wait(gen);
    }
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() const {
    std::lock_guard lock(state_->mutex);
    if (state_->permits == 0) return std::nullopt;
    --state_->permits;
    return Permit(state_);
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(state_->mutex);
    return state_->permits;
}

}  // namespace sm::rt
