#pragma once
// A group of tasks cancelled together when their owner goes: what lets the
// search and the song history keep their deadlines.

#include <cstddef>
#include <vector>

#include "core/base/runtime.hpp"

namespace sm::sources::detail {

// Tasks started beside the current one. Whatever still runs when the owner
// goes (its deadline passed, or the caller was dropped) is cancelled.
template <class T>
struct Started {
    std::vector<rt::JoinHandle<T>> tasks;
    explicit Started(std::size_t n) : tasks(n) {}
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() {
        for (auto& t : tasks) t.cancel();
    }
};

}  // namespace sm::sources::detail
