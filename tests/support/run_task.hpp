#pragma once
// Runs a coroutine as a task on a runtime and waits for its value from the
// test's thread. Fails the test when it does not end in time: the limit only
// catches a hang, so it stays far from what a loaded machine needs.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/base/runtime.hpp"

namespace sm::test {

inline rt::RuntimeHandle new_runtime() {
    auto r = rt::Runtime::create();
    if (!r) throw std::runtime_error("runtime: " + r.error().fmt());
    return *r;
}

template <class T>
T run(const rt::RuntimeHandle& runtime, rt::Async<T> task,
      std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    auto h = rt::spawn(runtime, std::move(task));
    auto v = h.join_blocking(rt::Clock::now() + limit);
    if (!v) {
        h.cancel();
        throw std::runtime_error("task did not finish in time");
    }
    if constexpr (!std::is_void_v<T>) return std::move(*v);
}

}  // namespace sm::test
