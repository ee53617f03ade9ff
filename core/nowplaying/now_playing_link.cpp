// The link's two calls: each starts its task on the runtime and returns, and a stopped runtime
// takes nothing (a recognition still gets its empty reply).

#include "core/nowplaying/now_playing_link.hpp"

#include <utility>

#include "core/nowplaying/recognize.hpp"
#include "core/nowplaying/scrobble.hpp"

namespace sm {

NowPlayingLink::NowPlayingLink(rt::RuntimeHandle runtime, net::ClientHandle client, OutboundRoots roots,
                               OutboundTimings timings)
    : runtime_(std::move(runtime)), outbound_{std::move(client), std::move(roots), timings} {}

void NowPlayingLink::recognize(std::string token, std::vector<std::uint8_t> wav, std::string station_id,
                               chan::Sender<RecognitionReply> reply) {
    auto task = recognize::recognize_sample(outbound_, std::move(reply), std::move(token), std::move(wav),
                                            std::move(station_id));
    if (!runtime_ || runtime_->stopped()) return;  // dropping the task posts its reply
    rt::spawn(runtime_, std::move(task)).detach();
}

void NowPlayingLink::scrobble(ScrobbleSettings settings, std::string artist, std::string track,
                              std::uint64_t listened_at) {
    if (!runtime_ || runtime_->stopped()) return;
    rt::spawn(runtime_, scrobble::submit(outbound_, std::move(settings), std::move(artist), std::move(track),
                                         listened_at))
        .detach();
}

}  // namespace sm
