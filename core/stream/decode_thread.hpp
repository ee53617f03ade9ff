#pragma once
// The "decode" thread of one connection: compressed chunks in through a
// bounded channel, decoded and resampled audio out into the stream's ring,
// plus the taps, the tag titles and the Info / Playing / Resumed events.

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/channel.hpp"
#include "core/media/decode.hpp"
#include "core/stream/engine.hpp"
#include "core/media/ring.hpp"
#include "core/stream/taps.hpp"

namespace sm::decode {

// The decoder's byte source: chunk after chunk from the channel; 0 once
// every sender is gone and nothing is left.
class ChunkReader final : public ByteSource {
public:
    explicit ChunkReader(chan::Receiver<SharedBytes> channel) : channel_(std::move(channel)) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override;

private:
    SharedBytes current_;
    std::size_t pos_ = 0;
    chan::Receiver<SharedBytes> channel_;
};

// What the stream task hands one decode thread.
struct Inputs {
    chan::Receiver<SharedBytes> chunks;
    std::optional<std::string> codec_hint;
    std::optional<std::uint32_t> bitrate_kbps;
    std::shared_ptr<PcmRing> ring;
    std::shared_ptr<EventSink> sink;
    std::shared_ptr<std::atomic<bool>> audio_flowing;
    std::shared_ptr<TapsMap> taps;
    std::string station_id;
    std::uint32_t output_rate = 0;
    // When audio last reached the ring, in ticks of rt::Clock, or
    // `audio_waiting`; the stream task ends a connection on which bytes come
    // but no audio for too long.
    std::shared_ptr<std::atomic<rt::Clock::rep>> last_audio =
        std::make_shared<std::atomic<rt::Clock::rep>>(0);
};

// `last_audio` while decoded audio waits for room in a full ring (a warm
// stream nobody plays yet): the stream is not short of audio then.
inline constexpr rt::Clock::rep audio_waiting = std::numeric_limits<rt::Clock::rep>::max();

// Decodes until the input ends (success) or the decoder fails.
Status run(Inputs in);

// The thread body: run, then send the result (dropped when nobody waits).
void thread_main(Inputs in, chan::OneshotSender<Status> result);

// Starts thread_main on a detached thread named "decode"; false when no
// thread could be started.
bool start_thread(Inputs in, chan::OneshotSender<Status> result);

}  // namespace sm::decode
