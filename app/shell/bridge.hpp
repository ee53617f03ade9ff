#pragma once
// Work that waits on the network or the disk runs on the engine's runtime; its result comes
// back to the GUI thread through one channel that the tick drains, where the caller's
// completion runs with the application object. Nothing is posted to the window system.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/base/channel.hpp"
#include "core/base/runtime.hpp"

namespace sm {

struct App;

// A request's owner flag: a dialog holds one, sets it false when it closes, and replies still
// on their way are then dropped unseen. GUI thread only.
class AliveFlag {
public:
    // A fresh flag, set.
    static AliveFlag make() { return AliveFlag(std::make_shared<bool>(true)); }
    bool alive() const { return *cell_; }
    void clear() const { *cell_ = false; }

private:
    explicit AliveFlag(std::shared_ptr<bool> cell) : cell_(std::move(cell)) {}
    std::shared_ptr<bool> cell_;
};

struct BridgeReply {
    std::uint64_t id = 0;
    std::any result;  // the work's value; a completion drops a value of another type
};

class Bridge {
public:
    // Takes the finished work's value; a value of another type than the request gives is
    // never passed (see request).
    using Completion = std::function<void(App&, std::any)>;

    Bridge();
    explicit Bridge(rt::RuntimeHandle runtime);

    // Runs `work` on the runtime; its value comes back to `done` in a later tick, unless
    // `alive` was cleared by then. Replies are handled in the order they arrive.
    template <class T>
    void request(AliveFlag alive, std::function<void(App&, T)> done, rt::Async<T> work) {
        Completion typed;
        if (done) {
            typed = [done = std::move(done)](App& app, std::any value) {
                if (T* v = std::any_cast<T>(&value)) done(app, std::move(*v));
            };
        }
        const std::uint64_t id = store(std::move(alive), std::move(typed));
        rt::spawn(runtime_, deliver<T>(id, tx_, std::move(work))).detach();
    }

    // The tick's reply step: runs the completions of every reply waiting now.
    void drain(App& app);

    std::size_t pending() const { return pending_.size(); }
    // Replies that arrived and wait for the next drain.
    std::size_t waiting() const { return rx_.size(); }
    std::uint64_t next_id() const { return next_id_; }

private:
    struct Entry {
        AliveFlag alive;
        Completion done;
    };

    template <class T>
    static rt::Async<void> deliver(std::uint64_t id, chan::Sender<BridgeReply> tx, rt::Async<T> work) {
        T value = co_await std::move(work);
        // The receiver is gone only while the program ends; the reply is dropped then.
        tx.try_send(BridgeReply{id, std::any(std::move(value))});
    }

    std::uint64_t store(AliveFlag alive, Completion done);

    rt::RuntimeHandle runtime_;
    chan::Sender<BridgeReply> tx_;
    chan::Receiver<BridgeReply> rx_;
    std::unordered_map<std::uint64_t, Entry> pending_;
    std::uint64_t next_id_ = 0;
};

}  // namespace sm
