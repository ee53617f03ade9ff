// The async runtime and the channels: joining, cancelling and detaching tasks, blocking jobs,
// semaphore, mutex and notify, time limits, and shutdown with tasks still waiting.

#include "core/base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/channel.hpp"
#include "tests/support/wait.hpp"

using namespace std::chrono_literals;
using namespace sm;

namespace {

rt::RuntimeHandle make_runtime() {
    auto r = rt::Runtime::create();
    EXPECT_TRUE(r.has_value());
    return *r;
}

auto deadline(std::chrono::milliseconds d) { return rt::Clock::now() + d; }

}  // namespace

TEST(Runtime, TaskValueIsJoinedFromThreadAndFromTask) {
    auto runtime = make_runtime();
    auto inner = rt::spawn(runtime, []() -> rt::Async<int> {
        co_await rt::sleep(5ms);
        co_return 41;
    }());
    auto outer = rt::spawn(runtime, [](rt::JoinHandle<int> h) -> rt::Async<int> {
        auto v = co_await h.join();
        co_return v.value_or(0) + 1;
    }(inner));
    EXPECT_EQ(outer.join_blocking(deadline(5s)), 42);
    EXPECT_EQ(inner.join_blocking(deadline(5s)), 41);
}

TEST(Runtime, CancelStopsTaskAtItsWait) {
    auto runtime = make_runtime();
    auto reached_end = std::make_shared<std::atomic<bool>>(false);
    auto h = rt::spawn(runtime, [](auto flag) -> rt::Async<void> {
        co_await rt::sleep(60s);
        *flag = true;
    }(reached_end));
    std::this_thread::sleep_for(20ms);
    auto t0 = rt::Clock::now();
    h.cancel();
    EXPECT_EQ(h.join_blocking(deadline(5s)), std::nullopt);
    EXPECT_TRUE(h.finished());
    EXPECT_LT(rt::Clock::now() - t0, 2s);
    EXPECT_FALSE(*reached_end);
}

TEST(Runtime, CancelWakesTaskWaitingOnNotifyAndSemaphore) {
    auto runtime = make_runtime();
    rt::Notify never;
    rt::Semaphore sem(0);
    auto a = rt::spawn(runtime, [](rt::Notify n) -> rt::Async<void> { co_await n.wait(n.generation()); }(never));
    auto b = rt::spawn(runtime, [](rt::Semaphore s) -> rt::Async<void> { auto p = co_await s.acquire(); }(sem));
    std::this_thread::sleep_for(20ms);
    a.cancel();
    b.cancel();
    EXPECT_EQ(a.join_blocking(deadline(5s)), std::nullopt);
    EXPECT_EQ(b.join_blocking(deadline(5s)), std::nullopt);
    EXPECT_TRUE(a.finished() && b.finished());
    // The cancelled waiter took no permit.
    EXPECT_EQ(sem.available(), 0u);
}

TEST(Runtime, DetachedTaskKeepsRunning) {
    auto runtime = make_runtime();
    auto [tx, rx] = chan::unbounded<int>();
    {
        auto h = rt::spawn(runtime, [](chan::Sender<int> s) -> rt::Async<void> {
            co_await rt::sleep(20ms);
            s.try_send(7);
        }(tx));
        h.detach();
    }
    tx.reset();
    EXPECT_EQ(rx.recv_blocking(deadline(5s)), 7);
}

// More blocking jobs than workers, each held until a timer task has finished: were they run on
// the workers, the timer task could never run.
TEST(Runtime, BlockingJobRunsOffTheWorkers) {
    auto runtime = make_runtime();
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto h = rt::spawn(runtime, [](std::shared_ptr<std::atomic<bool>> gate) -> rt::Async<std::thread::id> {
        auto job = [gate] {
            while (!*gate) std::this_thread::sleep_for(1ms);
            return std::this_thread::get_id();
        };
        auto id = co_await rt::blocking(std::move(job));
        co_return id;
    }(gate));
    std::vector<rt::JoinHandle<void>> sleepers;
    for (int i = 0; i < 4; ++i)
        sleepers.push_back(rt::spawn(runtime, [](std::shared_ptr<std::atomic<bool>> gate) -> rt::Async<void> {
            auto job = [gate] {
                while (!*gate) std::this_thread::sleep_for(1ms);
            };
            co_await rt::blocking(std::move(job));
        }(gate)));
    auto quick = rt::spawn(runtime, []() -> rt::Async<int> {
        co_await rt::sleep(1ms);
        co_return 1;
    }());
    EXPECT_EQ(quick.join_blocking(deadline(10s)), 1);
    *gate = true;
    auto id = h.join_blocking(deadline(10s));
    ASSERT_TRUE(id);
    EXPECT_NE(*id, std::this_thread::get_id());
    for (auto& s : sleepers) EXPECT_EQ(s.join_blocking(deadline(10s)), true);
}

TEST(Runtime, SemaphoreBoundsConcurrencyAndMutexSerialises) {
    auto runtime = make_runtime();
    struct Shared {
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        int counter = 0;  // guarded by the async mutex only
    };
    auto shared = std::make_shared<Shared>();
    rt::Semaphore sem(3);
    rt::Mutex mutex;
    // The first permit holders wait for the third, so that the bound is reached however slowly
    // the tasks start.
    rt::Notify full;
    std::vector<rt::JoinHandle<void>> tasks;
    for (int i = 0; i < 12; ++i) {
        tasks.push_back(rt::spawn(runtime, [](auto sh, rt::Semaphore s, rt::Mutex m,
                                              rt::Notify full) -> rt::Async<void> {
            {
                auto permit = co_await s.acquire();
                const auto seen = full.generation();
                int now = ++sh->running;
                int peak = sh->peak.load();
                while (now > peak && !sh->peak.compare_exchange_weak(peak, now)) {
                }
                if (now == 3) full.notify_all();
                if (sh->peak.load() < 3) co_await full.wait_until(seen, rt::Clock::now() + 10s);
                co_await rt::sleep(30ms);
                --sh->running;
            }
            auto guard = co_await m.lock();
            int v = sh->counter;
            co_await rt::sleep(1ms);  // held across a wait
            sh->counter = v + 1;
        }(shared, sem, mutex, full)));
    }
    for (auto& t : tasks) EXPECT_EQ(t.join_blocking(deadline(30s)), true);
    EXPECT_EQ(shared->peak.load(), 3);
    EXPECT_EQ(shared->counter, 12);
    EXPECT_EQ(sem.available(), 3u);
}

// Many tasks under a small semaphore, each holding its permit across a hop to
// the blocking pool: releases race with each other and with new waiters, and
// no wake-up may be lost (a stuck task with permits free is the fault). The
// mutex, a semaphore of one, is driven the same way. Ends with a failure at a
// deadline, never a hang.
TEST(Runtime, NoWakeUpIsLostUnderManyReleasesAtOnce) {
    auto runtime = make_runtime();
    constexpr int rounds = 60;
    constexpr int tasks_per_round = 200;
    for (int round = 0; round < rounds; ++round) {
        rt::Semaphore sem(8);
        rt::Mutex mutex;
        auto counter = std::make_shared<int>(0);  // guarded by the async mutex only
        std::vector<rt::JoinHandle<void>> tasks;
        for (int i = 0; i < tasks_per_round; ++i) {
            tasks.push_back(rt::spawn(runtime, [](rt::Semaphore s, rt::Mutex m, std::shared_ptr<int> c,
                                                  int i) -> rt::Async<void> {
                {
                    auto permit = co_await s.acquire();
                    co_await rt::blocking([] {});
                }
                if (i % 4 != 0) co_return;
                auto guard = co_await m.lock();
                int v = *c;
                co_await rt::blocking([] {});
                *c = v + 1;
            }(sem, mutex, counter, i)));
        }
        auto until = deadline(10s);
        int stuck = 0;
        for (auto& t : tasks)
            if (t.join_blocking(until) != true) ++stuck;
        ASSERT_EQ(stuck, 0) << "round " << round << ": " << stuck << " tasks stuck with " << sem.available()
                            << " of 8 permits free";
        ASSERT_EQ(*counter, tasks_per_round / 4);
        ASSERT_EQ(sem.available(), 8u);
    }
}

TEST(Runtime, NotifyWaitUntilTimesOut) {
    auto runtime = make_runtime();
    rt::Notify n;
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    auto h = rt::spawn(runtime, [](rt::Notify n, auto timed_out) -> rt::Async<int> {
        bool first = co_await n.wait_until(n.generation(), rt::Clock::now() + 20ms);
        auto gen = n.generation();
        *timed_out = true;  // a notify from now on is one the second wait sees
        bool second = co_await n.wait_until(gen, rt::Clock::now() + 30s);
        co_return (first ? 1 : 0) + (second ? 10 : 0);
    }(n, timed_out));
    ASSERT_TRUE(test::wait_until([&] { return timed_out->load(); }, 10s));
    n.notify_all();
    EXPECT_EQ(h.join_blocking(deadline(30s)), 10);
}

TEST(Channel, BoundedChannelHoldsBackTheSenderUntilRoom) {
    auto runtime = make_runtime();
    auto [tx, rx] = chan::bounded<int>(2);
    auto producer = rt::spawn(runtime, [](chan::Sender<int> s) -> rt::Async<int> {
        int sent = 0;
        for (int i = 0; i < 5; ++i)
            if (co_await s.send(i)) ++sent;
        co_return sent;
    }(tx));
    tx.reset();
    ASSERT_TRUE(test::wait_until([&] { return rx.size() >= 2; }, 10s));
    std::this_thread::sleep_for(50ms);  // room for a sender not held back to overrun
    EXPECT_EQ(rx.size(), 2u);
    EXPECT_FALSE(producer.finished());
    std::vector<int> got;
    while (auto v = rx.recv_blocking(deadline(5s))) got.push_back(*v);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(rx.is_closed());
    EXPECT_EQ(producer.join_blocking(deadline(5s)), 5);
}

TEST(Channel, ManyThreadsAndTasksSendOneReceiverAwaits) {
    auto runtime = make_runtime();
    auto [tx, rx] = chan::bounded<int>(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([s = tx, t] {
            for (int i = 0; i < 100; ++i) s.send_blocking(t * 1000 + i);
        });
    auto task_sender = rt::spawn(runtime, [](chan::Sender<int> s) -> rt::Async<void> {
        for (int i = 0; i < 100; ++i) co_await s.send(9000 + i);
    }(tx));
    tx.reset();
    auto consumer = rt::spawn(runtime, [](chan::Receiver<int> r) -> rt::Async<long> {
        long sum = 0;
        int last[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        while (auto v = co_await r.recv()) {
            int src = *v / 1000;
            if (*v <= last[src]) co_return -1;  // out of order within one sender
            last[src] = *v;
            sum += *v;
        }
        co_return sum;
    }(std::move(rx)));
    for (auto& t : threads) t.join();
    long expected = 0;
    for (int t : {0, 1, 2, 9})
        for (int i = 0; i < 100; ++i) expected += t * 1000 + i;
    EXPECT_EQ(consumer.join_blocking(deadline(10s)), expected);
    EXPECT_EQ(task_sender.join_blocking(deadline(5s)), true);
}

TEST(Channel, DroppedReceiverClosesForSendersAndOneshotDelivers) {
    auto [tx, rx] = chan::bounded<int>(1);
    int v = 1;
    EXPECT_EQ(tx.try_send(v), chan::SendResult::Sent);
    int w = 2;
    EXPECT_EQ(tx.try_send(w), chan::SendResult::Full);
    EXPECT_EQ(w, 2);  // not moved from when not sent
    rx.reset();
    EXPECT_EQ(tx.try_send(w), chan::SendResult::Closed);
    EXPECT_FALSE(tx.send_blocking(3));

    auto [os, orx] = chan::oneshot<std::string>();
    std::thread t([s = std::move(os)]() mutable { std::move(s).send("done"); });
    EXPECT_EQ(orx.recv_blocking(deadline(5s)), "done");
    t.join();
    EXPECT_TRUE(orx.is_closed());

    auto [unsent, waiting] = chan::oneshot<int>();
    { auto gone = std::move(unsent); }
    EXPECT_EQ(waiting.recv_blocking(deadline(5s)), std::nullopt);
    EXPECT_TRUE(waiting.is_closed());
}

// Dropping the runtime while tasks wait on timers, channels and blocking jobs
// must return at once and leave nothing touching freed memory (ASan).
TEST(Runtime, ShutdownDropsWaitingTasksWithoutWaitingForBlockingJobs) {
    auto runtime = make_runtime();
    auto [tx, rx] = chan::unbounded<int>();
    // The blocking job runs until the gate opens, which happens only once the shutdown returned
    // (or, should the shutdown wait for the job, after 10 s, so that the test ends).
    struct Job {
        std::atomic<bool> started{false};
        std::atomic<bool> gate{false};
        std::atomic<bool> done{false};
    };
    auto job_state = std::make_shared<Job>();
    auto shared = std::make_shared<int>(5);
    std::weak_ptr<int> watch = shared;
    rt::spawn(runtime, [](chan::Receiver<int> r, std::shared_ptr<int> keep) -> rt::Async<void> {
        co_await r.recv();
        ++*keep;
    }(std::move(rx), shared)).detach();
    rt::spawn(runtime, [](std::shared_ptr<Job> j, std::shared_ptr<int> keep) -> rt::Async<void> {
        auto job = [j, keep] {
            j->started = true;
            while (!j->gate) std::this_thread::sleep_for(1ms);
            j->done = true;
        };
        co_await rt::blocking(std::move(job));
    }(job_state, shared)).detach();
    rt::spawn(runtime, []() -> rt::Async<void> { co_await rt::sleep(60s); }()).detach();
    shared.reset();
    ASSERT_TRUE(test::wait_until([&] { return job_state->started.load(); }, 10s));
    std::atomic<bool> returned{false};
    std::thread opener([&] {
        test::wait_until([&] { return returned.load(); }, 10s);
        job_state->gate = true;
    });
    runtime.reset();
    returned = true;
    EXPECT_FALSE(job_state->done) << "the shutdown waited for the blocking job";
    opener.join();
    // The task waiting on the channel is gone; a late send is harmless.
    EXPECT_EQ(tx.try_send(1), chan::SendResult::Closed);
    // The blocking job still owns its share and finishes by itself.
    EXPECT_TRUE(test::wait_until([&] { return job_state->done.load(); }, 10s));
    EXPECT_TRUE(test::wait_until([&] { return watch.expired(); }, 10s));
}

// A detached task may hold the last handle of its own runtime.
TEST(Runtime, LastHandleDroppedInsideATask) {
    auto runtime = make_runtime();
    auto [tx, rx] = chan::oneshot<int>();
    auto task = [](rt::RuntimeHandle self, chan::OneshotSender<int> done) -> rt::Async<void> {
        co_await rt::sleep(10ms);
        self.reset();  // not the last yet: the test still holds one
        std::move(done).send(1);
    };
    rt::spawn(runtime, task(runtime, std::move(tx))).detach();
    EXPECT_EQ(rx.recv_blocking(deadline(5s)), 1);

    auto [tx2, rx2] = chan::oneshot<int>();
    auto holder = std::make_shared<rt::RuntimeHandle>(runtime);
    runtime.reset();
    auto last = [](std::shared_ptr<rt::RuntimeHandle> h, chan::OneshotSender<int> done) -> rt::Async<void> {
        co_await rt::sleep(10ms);
        std::move(done).send(2);
        h->reset();  // the last handle: the runtime shuts down from inside
    };
    rt::spawn(*holder, last(holder, std::move(tx2))).detach();
    holder.reset();
    EXPECT_EQ(rx2.recv_blocking(deadline(5s)), 2);
    std::this_thread::sleep_for(50ms);
}

TEST(Runtime, TaskHandleMayOutliveItsRuntime) {
    rt::JoinHandle<void> handle;
    {
        auto runtime = make_runtime();
        handle = rt::spawn(runtime, rt::sleep(60s));
        runtime->shutdown();
    }
    // The runtime is gone; cancelling and dropping the handle touch no freed memory.
    handle.cancel();
    EXPECT_TRUE(handle.valid());
    handle = {};
}

TEST(Runtime, TimeLimitCancelsTheSlowSide) {
    auto runtime = make_runtime();
    rt::Notify never;
    auto h = rt::spawn(runtime, [](rt::Notify n) -> rt::Async<int> {
        auto slow = [](rt::Notify n) -> rt::Async<int> {
            co_await n.wait(n.generation());
            co_return 1;
        };
        auto fast = []() -> rt::Async<int> {
            co_await rt::sleep(1ms);
            co_return 2;
        };
        auto t0 = rt::Clock::now();
        auto a = co_await rt::with_timeout(30ms, slow(n));
        if (a || rt::Clock::now() - t0 > 2s) co_return -1;
        auto b = co_await rt::with_timeout(5s, fast());
        co_return b.value_or(-2);
    }(never));
    EXPECT_EQ(h.join_blocking(deadline(5s)), 2);
}

namespace {

// A task waiting on `n` from the generation it had when the test took it, spawned on a strand
// of its own; once `waiting` returns, the task is certainly parked in the notify.
struct Waiter {
    rt::JoinHandle<bool> handle;
    asio::any_io_executor strand;
    std::shared_ptr<int> token;

    Waiter(const rt::RuntimeHandle& runtime, rt::Notify n, std::shared_ptr<int> held = std::make_shared<int>(0))
        : strand(runtime->new_strand()), token(std::move(held)) {
        handle = rt::detail::spawn_on_strand(strand, [](rt::Notify n, std::uint64_t seen, std::shared_ptr<int> keep)
                                                         -> rt::Async<bool> {
            co_await n.wait(seen);
            co_return keep != nullptr;
        }(n, n.generation(), token));
    }
    // The strand runs its steps in turn, so a step posted after the task's first one runs
    // once that one has reached its wait.
    void waiting() {
        std::atomic<bool> reached{false};
        asio::post(strand, [&] { reached = true; });
        ASSERT_TRUE(test::wait_until([&] { return reached.load(); }, 10s));
    }
};

}  // namespace

TEST(Runtime, WakeUpsGatheredOnAThreadReachTheirTasksOnlyWhenFlushedAndBlockedThreadsAtOnce) {
    auto runtime = make_runtime();
    std::vector<rt::Notify> notifies(3);
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (auto& n : notifies) waiters.push_back(std::make_unique<Waiter>(runtime, n));
    for (auto& w : waiters) w->waiting();
    rt::Notify for_thread;
    const auto seen = for_thread.generation();
    std::atomic<bool> thread_woken{false};
    std::thread blocked([&] { thread_woken = for_thread.wait_blocking(seen, deadline(20s)); });

    std::thread gatherer([&] {
        int firsts = 0;
        {
            rt::WakeBatch batch([&] { ++firsts; });
            for (auto& n : notifies) n.notify_all();
            for_thread.notify_all();
            // A blocked thread does not wait for the flush.
            blocked.join();
            EXPECT_TRUE(thread_woken.load());
            for (auto& w : waiters) EXPECT_FALSE(w->handle.finished()) << "a task ran before the flush";
            EXPECT_EQ(firsts, 1);
            batch.flush();
            for (auto& w : waiters) EXPECT_EQ(w->handle.join_blocking(deadline(20s)), true);
            // The next wake-up finds the batch empty again.
            Waiter next(runtime, notifies[0]);
            next.waiting();
            notifies[0].notify_all();
            EXPECT_EQ(firsts, 2);
            batch.flush();
            EXPECT_EQ(next.handle.join_blocking(deadline(20s)), true);
        }
        // The end of a batch hands over what it holds.
        Waiter last(runtime, notifies[1]);
        last.waiting();
        {
            rt::WakeBatch batch(nullptr);
            notifies[1].notify_all();
            EXPECT_FALSE(last.handle.finished());
        }
        EXPECT_EQ(last.handle.join_blocking(deadline(20s)), true);
    });
    gatherer.join();
}

// A runtime shut down while a wake-up for one of its tasks is gathered: the flush drops the
// task, with its frame and what it held, as the shutdown dropped its waiting tasks, and not
// on the gathering thread, whose own end the frame might hold.
// Also when the gathered wake-up holds the runtime's last handle: the task is dropped before
// the runtime it came from, whose io_context its executor lives in.
TEST(Runtime, AWakeUpGatheredForARuntimeThatStoppedDropsItsTaskOffTheGatheringThread) {
    for (const bool last_handle_in_the_wake : {false, true}) {
        SCOPED_TRACE(last_handle_in_the_wake ? "the wake holds the runtime's last handle" : "the task's handle kept");
        auto runtime = make_runtime();
        rt::Notify n;
        auto dropped_on = std::make_shared<std::atomic<std::thread::id>>();
        auto waiter = std::make_unique<Waiter>(
            runtime, n, std::shared_ptr<int>(new int(0), [dropped_on](int* p) {
                dropped_on->store(std::this_thread::get_id());
                delete p;
            }));
        waiter->waiting();
        std::weak_ptr<int> held = waiter->token;
        waiter->token.reset();
        std::thread::id gathering_thread;
        std::thread gatherer([&] {
            gathering_thread = std::this_thread::get_id();
            rt::WakeBatch batch(nullptr);
            n.notify_all();
            runtime->shutdown();
            runtime.reset();
            if (last_handle_in_the_wake) waiter.reset();
        });
        gatherer.join();
        ASSERT_TRUE(test::wait_until([&] { return dropped_on->load() != std::thread::id(); }, 10s));
        EXPECT_TRUE(held.expired());
        EXPECT_NE(dropped_on->load(), gathering_thread);
        if (waiter) {
            EXPECT_FALSE(waiter->handle.finished());
        }
    }
}
