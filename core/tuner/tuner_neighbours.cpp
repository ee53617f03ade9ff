// Warm neighbours: the streams of the stations beside the one playing,
// started ahead, and the host look-ups made before a tune.

#include "core/tuner/tuner.hpp"

#include <algorithm>

#include "core/net/live.hpp"
#include "core/net/url.hpp"
#include "core/tuner/durations.hpp"

namespace sm {

namespace {

using std::chrono::milliseconds;
using tuner_time::elapsed;
using tuner_time::whole_seconds;

}  // namespace

// ---------------------------------------------------------------- hosts

std::vector<std::string> HostTable::claim(const std::vector<std::string>& hosts, Instant now) {
    // The table is shared process-wide, hence the lock. A host is fresh if it was never claimed or
    // was last claimed at least 300 whole seconds ago. Claiming stamps it with `now`, so a host
    // listed twice in one call is returned once.
    std::vector<std::string> fresh;
    std::lock_guard lock(mutex_);
    for (const auto& host : hosts) {
        auto it = last_.find(host);
        if (it != last_.end() && whole_seconds(elapsed(now, it->second)) < 300) continue;
        last_[host] = now;
        fresh.push_back(host);
    }
    return fresh;
}

// One table per process, shared by every tuner that takes this default.
std::shared_ptr<HostTable> HostTable::process() {
    static const auto table = std::make_shared<HostTable>();
    return table;
}

void Tuner::play_index(std::span<const Station> stations, std::size_t index, Instant now) {
    if (index >= stations.size()) return;
    // A tune within 100 ms of the previous one is quick: it skips the host prefetch and defers its
    // start to `tick`.
    const bool quick = last_tune_ && elapsed(now, *last_tune_) < milliseconds{100};
    last_tune_ = now;
    if (!quick) {
        // Hosts are looked up for five stations on each side. Index 2 of 20 gives 0..7; index 10
        // gives 5..15.
        const std::size_t from = index >= 5 ? index - 5 : 0;
        const std::size_t to = std::min(index + 6, stations.size());
        prefetch_hosts(stations.subspan(from, to - from), now);
    }
    std::vector<Station> neighbours;
    // Stations with a live URL, as `live::is_live_url` judges, are never warmed.
    auto add = [&](const Station& s) {
        if (!live::is_live_url(s.url)) neighbours.push_back(s);
    };
    if (index > 0) add(stations[index - 1]);
    if (index + 1 < stations.size()) add(stations[index + 1]);
    play(stations[index], std::move(neighbours), quick, now);
}

void Tuner::release_neighbours() {
    keep_slots([&](const StreamSlot& s) { return current_ && s.station.id == current_->id; });
    if (pending_neighbours_) pending_neighbours_->clear();
}

void Tuner::prefetch_hosts(std::span<const Station> stations, Instant now) {
    std::vector<std::string> hosts;
    for (const auto& s : stations) {
        auto url = url::parse(s.url);
        // Unparseable or hostless addresses are skipped, and repeated hosts are listed once.
        if (!url || url->host.empty()) continue;
        if (std::ranges::find(hosts, url->host) == hosts.end()) hosts.push_back(url->host);
    }
    auto fresh = ports_.hosts->claim(hosts, now);
    if (!fresh.empty()) ports_.warm_hosts(std::move(fresh));
}

void Tuner::warm_streams(std::optional<Instant> attach_at, const std::vector<Station>& stations) {
    // A deferred tune whose station has no slot gets its stream started and attached now, dated at
    // the deferred `attach_at`, and counted as not warm.
    if (attach_at && current_ && !slot_of(current_->id)) {
        const Station station = *current_;
        auto ring = spawn_stream(station);
        attach_buffers(station, std::move(ring), *attach_at, false);
    }
    for (const auto& s : stations)
        if (!slot_of(s.id)) spawn_stream(s);
}

// g++ 12 at -O3 sees the event's variant, moved out of the by-value parameter, as maybe
// uninitialised once the callback is inlined here; it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::shared_ptr<PcmRing> Tuner::spawn_stream(const Station& station) {
    // Drawn from the same counter as start generations, so each stream id is unique. The callback
    // holds its own copy of the sender and runs on engine threads.
    const std::uint64_t id = ++counter_;
    auto callback = [tx = engine_events_tx_, id](StreamEvent event) {
        tx.try_send(std::pair<std::uint64_t, StreamEvent>{id, std::move(event)});
    };
    auto handle = std::make_unique<StreamHandle>(ports_.start_stream(engine_, station, std::move(callback)));
    auto ring = handle->ring;
    // May reallocate `slots_`, invalidating any pointer from `slot_of`.
    slots_.push_back(StreamSlot{station, std::nullopt, std::nullopt, ring, std::move(handle), id, false});
    return ring;
}
#pragma GCC diagnostic pop

}  // namespace sm
