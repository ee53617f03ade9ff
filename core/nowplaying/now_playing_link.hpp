#pragma once
// The tuner's song recognition and scrobbling, run as tasks on the engine's
// runtime: the calls return at once and never wait on the network.

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/nowplaying/outbound.hpp"
#include "core/tuner/ports.hpp"

namespace sm {

class NowPlayingLink final : public NowPlayingServices {
public:
    // The engine's runtime and shared client; roots and timings for tests.
    NowPlayingLink(rt::RuntimeHandle runtime, net::ClientHandle client, OutboundRoots roots = {},
                   OutboundTimings timings = {});

    // A recognition task; with no runtime to run it on, the reply (none) is
    // posted at once.
    void recognize(std::string token, std::vector<std::uint8_t> wav, std::string station_id,
                   chan::Sender<RecognitionReply> reply) override;
    void scrobble(ScrobbleSettings settings, std::string artist, std::string track,
                  std::uint64_t listened_at) override;

private:
    rt::RuntimeHandle runtime_;
    Outbound outbound_;
};

}  // namespace sm
