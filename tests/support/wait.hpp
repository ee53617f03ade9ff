#pragma once
// Polls a condition until it holds or a time limit passes.

#include <chrono>
#include <thread>

namespace sm::test {

template <class Pred>
bool wait_until(Pred p, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace sm::test
