#pragma once
// Time-shift state shared between the tuner, the output and the replay thread.
// Only what the replay reader needs exists so far.

#include <atomic>

namespace sm {

struct PlayCursor {
    // True while the replay has decoded ahead of what it has been handed.
    std::atomic<bool> replay_ahead{false};
};

}  // namespace sm
