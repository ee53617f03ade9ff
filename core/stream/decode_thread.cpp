// The decode thread's loop: chunks read from the channel as a byte source, each step decoded,
// resampled and pushed to the ring and the taps, the bitrate measured, the events sent.

#include "core/stream/decode_thread.hpp"

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/media/resample.hpp"
#include "core/stream/stream.hpp"

namespace sm::decode {

Result<std::size_t> ChunkReader::read(std::span<std::uint8_t> dest) {
    if (dest.empty()) return std::size_t{0};
    while (pos_ >= current_.size()) {
        auto next = channel_.recv_blocking();
        if (!next) return std::size_t{0};  // every sender gone: the end of the input
        current_ = std::move(*next);
        pos_ = 0;
    }
    const std::size_t n = std::min(dest.size(), current_.size() - pos_);
    std::memcpy(dest.data(), current_.data() + pos_, n);
    pos_ += n;
    return n;
}

namespace {

std::optional<std::uint32_t> measured_kbps(const Decoder& d) {
    const double seconds = d.seconds_total();
    if (seconds < 4.0) return std::nullopt;
    double kbps = std::round(static_cast<double>(d.bytes_total()) * 8.0 / seconds / 1000.0);
    kbps = std::clamp(kbps, 0.0, 4294967295.0);
    return static_cast<std::uint32_t>(kbps);
}

// A stream joined part-way decodes to exact silence until the decoder holds what earlier
// frames carried (an MP3 bit reservoir, ~50 ms). Up to `left` such frames at the start of a
// connection are dropped, so the start hold fills with sound and the first sound is not
// that much later; what a station really sends, even silence, is kept after that. Gives
// how many may still be dropped: none once a frame with sound came.
std::size_t drop_leading_silence(std::vector<float>& stereo, std::size_t left) {
    const std::size_t frames = stereo.size() / 2;
    std::size_t k = 0;
    while (k < frames && k < left && stereo[2 * k] == 0.0f && stereo[2 * k + 1] == 0.0f) ++k;
    stereo.erase(stereo.begin(), stereo.begin() + static_cast<std::ptrdiff_t>(2 * k));
    return k == frames ? left - k : 0;
}

// Out of line: g++ 12 at -O2 warns of maybe-uninitialised members when the
// event variant is built and moved into the sink inside the decode loop.
[[gnu::noinline]] void emit(const EventSink& sink, StreamEvent event) { sink.emit(std::move(event)); }

}  // namespace

Status run(Inputs in) {
    auto opened = Decoder::open(std::make_unique<ChunkReader>(std::move(in.chunks)), in.codec_hint, true);
    if (!opened) return fail(opened.error());
    Decoder dec = std::move(*opened);

    std::uint32_t input_rate = dec.sample_rate();
    Resampler resampler(input_rate, in.output_rate);
    std::size_t lead_left = input_rate / 5;
    std::optional<std::uint32_t> bitrate = in.bitrate_kbps;
    std::optional<StreamInfo> last_info;
    std::vector<float> decoded;
    std::vector<float> resampled;

    for (;;) {
        auto step = dec.decode_next(decoded);
        if (!step) return fail(step.error());

        if (auto raw = dec.tag_title()) {
            std::string title = stream::clean_title(*raw);
            bool changed = false;
            {
                std::lock_guard lock(in.sink->title_mutex);
                if (in.sink->title != title) {
                    in.sink->title = title;
                    changed = true;
                }
            }
            if (changed) emit(*in.sink, stream_event::Title{std::move(title)});
        }

        if (auto consumed = dec.take_consumed(); !consumed.empty()) {
            if (auto taps = in.taps->lookup(in.station_id)) taps->write_consumed(consumed);
        }

        if (!*step) return {};

        if (dec.sample_rate() != input_rate) {
            input_rate = dec.sample_rate();
            resampler = Resampler(input_rate, in.output_rate);
        }

        if (!bitrate) {
            if (auto k = measured_kbps(dec); k && *k != 0) bitrate = k;
        }

        StreamInfo info{std::string(dec.codec_name()), bitrate, dec.sample_rate(), dec.channels(),
                        is_replayable(dec.format())};
        if (!last_info || *last_info != info) {
            last_info = info;
            emit(*in.sink, stream_event::Info{std::move(info)});
        }

        if (lead_left > 0) lead_left = drop_leading_silence(decoded, lead_left);
        resampler.process(decoded, resampled);
        decoded.clear();
        if (resampled.empty()) continue;

        in.last_audio->store(audio_waiting);
        in.ring->push(resampled);
        in.last_audio->store(rt::Clock::now().time_since_epoch().count());
        if (auto taps = in.taps->lookup(in.station_id)) taps->write_decoded(resampled);

        if (!in.audio_flowing->exchange(true)) {
            if (in.sink->started.exchange(true)) {
                if (in.sink->buffering.exchange(false)) emit(*in.sink, stream_event::Resumed{});
            } else {
                emit(*in.sink, stream_event::Playing{});
            }
        }
        resampled.clear();
    }
}

void thread_main(Inputs in, chan::OneshotSender<Status> result) {
    Status s = run(std::move(in));
    std::move(result).send(std::move(s));
}

bool start_thread(Inputs in, chan::OneshotSender<Status> result) {
    try {
        std::thread t([in = std::move(in), result = std::move(result)]() mutable {
            pthread_setname_np(pthread_self(), "decode");
            thread_main(std::move(in), std::move(result));
        });
        t.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace sm::decode
