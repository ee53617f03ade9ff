// Creating the engine (runtime, shared client, resolve cache), starting a station's stream,
// and the stream handle whose drop closes its ring and cancels its task.

#include "core/stream/engine.hpp"

#include "core/media/ring.hpp"
#include "core/stream/stream.hpp"

namespace sm {

// Events are switched off first, so the callback hears nothing after the handle is gone; only then
// is the ring closed and the task cancelled. A moved-from handle has a null sink and a null close
// function, so it skips both of those steps.
StreamHandle::~StreamHandle() {
    if (sink) sink->enabled.store(false);
    if (close_ring_) close_ring_();
    task.cancel();
}

Result<std::unique_ptr<Engine>> Engine::create(std::filesystem::path resolve_json, std::uint32_t output_rate,
                                               net::ClientHandle client) {
    auto runtime = rt::Runtime::create({.workers = 2});
    if (!runtime) return fail(runtime.error());
    EngineContext c;
    c.runtime = std::move(*runtime);
    // A null client means the engine uses the shared one from net::client().
    c.client = client ? std::move(client) : net::client();
    c.resolve_cache = std::make_shared<SharedResolveCache>(ResolveCache::load(std::move(resolve_json)));
    c.output_rate = output_rate;
    return std::unique_ptr<Engine>(new Engine(std::move(c)));
}

Engine::~Engine() {
    (void)context_.resolve_cache->save();
    context_.runtime->shutdown();
}

StreamHandle Engine::start_stream(const EngineContext& context, const Station& station,
                                  std::function<void(StreamEvent)> callback) {
    auto ring = PcmRing::create(context.output_rate);
    auto sink = std::make_shared<EventSink>(std::move(callback));
    auto task = rt::spawn(context.runtime, stream::run(context, station.url, station.id, ring, sink));
    // The close function holds its own share of the ring.
    return StreamHandle(station, ring, sink, std::move(task), [ring] { ring->close(); });
}

}  // namespace sm
