#pragma once
// The playback pipeline's root: the runtime every network operation runs on,
// the shared HTTP client and the resolve cache; and the types that cross
// from a running stream to the tuner.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/base/buffer.hpp"
#include "core/media/decode.hpp"
#include "core/base/error.hpp"
#include "core/net/net.hpp"
#include "core/net/resolve_cache.hpp"
#include "core/base/runtime.hpp"
#include "core/model/station.hpp"
#include "core/stream/taps.hpp"

namespace sm {

namespace stream_event {
struct Playing {
    bool operator==(const Playing&) const = default;
};
struct Title {
    std::optional<std::string> text;  // none clears the title
    bool operator==(const Title&) const = default;
};
struct Info {
    StreamInfo info;
    bool operator==(const Info&) const = default;
};
struct Buffering {
    bool operator==(const Buffering&) const = default;
};
struct Resumed {
    bool operator==(const Resumed&) const = default;
};
struct Failed {
    std::string text;  // shown to the user as it stands
    bool operator==(const Failed&) const = default;
};
}  // namespace stream_event

// What a running stream reports.
using StreamEvent = std::variant<stream_event::Playing, stream_event::Title, stream_event::Info,
                                 stream_event::Buffering, stream_event::Resumed, stream_event::Failed>;

// One per stream, shared by the stream task, the refill loop, the decode
// thread and the handle. The callback must not block and may be called from
// several threads at once.
struct EventSink {
    explicit EventSink(std::function<void(StreamEvent)> cb) : callback(std::move(cb)) {}

    // Delivers the event unless the stream's handle was dropped.
    void emit(StreamEvent event) const {
        if (enabled.load()) callback(std::move(event));
    }

    std::function<void(StreamEvent)> callback;
    std::mutex title_mutex;
    std::optional<std::string> title;  // last title from tags inside the audio
    std::atomic<bool> enabled{true};
    std::atomic<bool> started{false};
    std::atomic<bool> buffering{false};
};

class PcmRing;

// What starting a stream gives back. Dropping it is the only way to stop the
// stream: events stop, the ring is closed, the task is cancelled.
class StreamHandle {
public:
    StreamHandle(Station station, std::shared_ptr<PcmRing> ring, std::shared_ptr<EventSink> sink,
                 rt::JoinHandle<void> task, std::function<void()> close_ring)
        : station(std::move(station)),
          ring(std::move(ring)),
          sink(std::move(sink)),
          task(std::move(task)),
          close_ring_(std::move(close_ring)) {}
    StreamHandle(StreamHandle&& o) noexcept
        : station(std::move(o.station)),
          ring(std::move(o.ring)),
          sink(std::move(o.sink)),
          task(std::move(o.task)),
          close_ring_(std::exchange(o.close_ring_, nullptr)) {}
    StreamHandle& operator=(StreamHandle&&) noexcept = delete;
    StreamHandle(const StreamHandle&) = delete;
    ~StreamHandle();

    Station station;
    std::shared_ptr<PcmRing> ring;
    std::shared_ptr<EventSink> sink;
    rt::JoinHandle<void> task;

private:
    std::function<void()> close_ring_;  // PcmRing::close on the ring
};

// Every time limit and pause of a running stream, in one place so that tests
// can shorten them. The program always runs with the defaults.
struct StreamTimings {
    using ms = std::chrono::milliseconds;
    ms chunk_wait{5000};         // next body chunk while no audio has flowed
    ms chunk_wait_more{10000};   // then this much longer once audio has flowed
    ms not_a_stream{15000};      // bytes but no audio for this long, from the start or the last audio
    ms send_retry{10};           // chunk channel full
    ms cached_connect{2000};     // the remembered address
    ms connect{15000};           // the station's address, less what the remembered one took
    ms connect_floor{3000};
    ms live_connect{75000};      // a live video page
    ms reconnect_window{60000};  // from the start of an outage
    ms pauses[4] = {ms{1000}, ms{2000}, ms{4000}, ms{5000}};  // before attempts 1, 2, 3, 4 and later
    ms watch{100};               // how often the refill loop looks at the ring
    // A start whose ring has held its start buffer this long, unplayed and not paused, is one
    // the audio output does not take: it fails. A working output takes it within a period or
    // two; the output's own watch reopens a silent stream within a few seconds. Of the time
    // between two ticks at most one beat counts: a gap in which the program itself did not run
    // (a machine or VM paused, a clock a test moves ahead) is not the output's.
    ms unplayed_start{10000};
    ms unplayed_beat{50};

    ms pause_before(std::uint32_t attempt) const { return attempt == 0 ? ms{0} : pauses[attempt < 4 ? attempt - 1 : 3]; }
};

// The copyable part of the engine; every member is a shared handle.
struct EngineContext {
    rt::RuntimeHandle runtime;
    StreamTimings timings;
    net::ClientHandle client;
    std::shared_ptr<SharedResolveCache> resolve_cache;
    std::shared_ptr<TapsMap> taps = std::make_shared<TapsMap>();
    std::uint32_t output_rate = 0;
};

class Engine {
public:
    // Builds the runtime (two workers and the blocking pool), takes the
    // shared HTTP client (or the given one) and loads the resolve cache.
    // Fails only when the runtime cannot be built.
    static Result<std::unique_ptr<Engine>> create(std::filesystem::path resolve_json, std::uint32_t output_rate,
                                                  net::ClientHandle client = nullptr);
    // Saves the cache (errors ignored), then drops every task without waiting
    // for blocking jobs.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const EngineContext& context() const { return context_; }
    const rt::RuntimeHandle& runtime() const { return context_.runtime; }

    // Makes the stream's ring and sink and spawns its task; never waits or
    // fails. Everything that happens later arrives as events.
    static StreamHandle start_stream(const EngineContext& context, const Station& station,
                                     std::function<void(StreamEvent)> callback);

private:
    explicit Engine(EngineContext c) : context_(std::move(c)) {}
    EngineContext context_;
};

}  // namespace sm
