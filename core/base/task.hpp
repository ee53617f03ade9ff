#pragma once
// Starting tasks from inside a running task, on the same runtime, without a
// handle to it: a resolve race or a helper install starts its own tasks.

#include "core/base/runtime.hpp"

namespace sm::rt {

// Starts a coroutine as a task on a new strand of the io_context behind `ex`
// (an executor of one of our runtimes). The handle works as rt::spawn's.
template <class T>
JoinHandle<T> spawn_on(const asio::any_io_executor& ex, Async<T> task) {
    auto& ctx = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
    return detail::spawn_on_strand(asio::make_strand(ctx), std::move(task));
}

// The same, from inside a task: a new task beside the current one.
template <class T>
Async<JoinHandle<T>> spawn_here(Async<T> task) {
    auto ex = co_await asio::this_coro::executor;
    co_return spawn_on(ex, std::move(task));
}

}  // namespace sm::rt
