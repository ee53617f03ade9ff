// The bridge: completions stored by ticket and run with the application object when the tick drains
// their replies.

#include "app/shell/bridge.hpp"

#include <vector>

#include "app/app.hpp"

namespace sm {

Bridge::Bridge() { std::tie(tx_, rx_) = chan::unbounded<BridgeReply>(); }

Bridge::Bridge(rt::RuntimeHandle runtime) : Bridge() { runtime_ = std::move(runtime); }

std::uint64_t Bridge::store(AliveFlag alive, Completion done) {
    const std::uint64_t id = next_id_++;
    // Stored before the task exists, so a reply never finds its entry missing.
    pending_.insert_or_assign(id, Entry{std::move(alive), std::move(done)});
    return id;
}

void Bridge::drain(App& app) {
    struct Kept {
        Entry entry;
        std::any result;
    };
    std::vector<Kept> kept;
    while (auto reply = rx_.try_recv()) {
        auto it = pending_.find(reply->id);
        if (it == pending_.end()) continue;
        Entry entry = std::move(it->second);
        pending_.erase(it);
        if (!entry.alive.alive()) continue;
        kept.push_back({std::move(entry), std::move(reply->result)});
    }
    // The map is not used below: a completion may make new requests, answered in a later tick.
    for (auto& k : kept) {
        // An earlier completion may have closed this one's owner.
        if (k.entry.alive.alive() && k.entry.done) k.entry.done(app, std::move(k.result));
    }
}

}  // namespace sm
