#pragma once
// One running copy per user. The first copy holds a lock and listens on a Unix socket, both
// named by the instance name in the user's runtime folder; a later copy finds the lock held,
// connects, writes "raise" and ends. Only peers of our own user count.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "core/base/channel.hpp"

namespace sm {

struct RaiseRequest {};

// What the first copy keeps while it runs. Dropping it stops the listener, removes the
// socket and releases the lock (a new copy may start from then on).
class InstanceGuard {
public:
    InstanceGuard(InstanceGuard&&) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) = delete;
    ~InstanceGuard();

    // One message for each connection of a later copy.
    chan::Receiver<RaiseRequest> raise_requests;

private:
    friend struct SingleInstance;
    InstanceGuard() = default;
    struct Listener;
    std::unique_ptr<Listener> listener_;
    int lock_fd_ = -1;
};

struct SingleInstance {
    // "Sundermere-" and the user name (USERNAME, else USER, each only when valid UTF-8).
    static std::string instance_name();
    // $XDG_RUNTIME_DIR; when unset, a 0700 folder of ours under $XDG_CACHE_HOME (~/.cache).
    static std::optional<std::filesystem::path> folder();

    struct OtherCopy {
        bool raised = false;  // it took our "raise"
    };
    struct NoGuard {};  // the lock cannot be made: run unguarded
    using Claim = std::variant<InstanceGuard, OtherCopy, NoGuard>;

    // Takes the lock in the folder, or reaches the copy that holds it.
    static Claim claim(const std::filesystem::path& folder, const std::string& name);
    // Asks the copy that listens under the name to come to the front.
    static bool send_raise(const std::filesystem::path& folder, const std::string& name);
};

}  // namespace sm
