#pragma once
// Doubles for driving a Tuner by hand on the test's thread: a player that
// records every command, a stream starter whose streams never connect (the
// test sends their events), host look-ups and scrobbles that are recorded, a
// recognition service that replies when told, and a settable wall clock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/media/ring.hpp"
#include "core/tuner/tuner.hpp"
#include "tests/support/wait.hpp"

namespace sm::test {

struct RecordingPlayer final : PlayerPort {
    std::vector<PlayerCommand> commands;
    void send(PlayerCommand command) override { commands.push_back(std::move(command)); }

    // Command names, in order, since the last take.
    std::vector<std::string> take_names() {
        static const char* const names[] = {"SetBuffering", "SetSource", "SetVolume", "SetMuted",
                                            "SetEq",        "SetFmSound", "Tune",     "AttachTimeshift",
                                            "SetPaused",    "SeekBy",     "SeekTo",   "GoLive",
                                            "SetRecorder"};
        std::vector<std::string> out;
        for (const auto& c : commands) out.emplace_back(names[c.value.index()]);
        commands.clear();
        return out;
    }
};

// Streams that exist only as a ring and an event callback.
struct FakeStreams {
    struct Started {
        Station station;
        std::function<void(StreamEvent)> emit;
        std::shared_ptr<PcmRing> ring;
    };
    std::vector<Started> started;

    StreamStarter starter() {
        return [this](const EngineContext& ctx, const Station& station, std::function<void(StreamEvent)> cb) {
            auto ring = PcmRing::create(ctx.output_rate);
            auto sink = std::make_shared<EventSink>(cb);
            started.push_back({station, cb, ring});
            return StreamHandle(station, ring, sink, rt::JoinHandle<void>{}, [ring] { ring->close(); });
        };
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& s : started) out.push_back(s.station.id);
        return out;
    }
    // The newest stream of a station.
    const Started& of(const std::string& id) const {
        for (auto it = started.rbegin(); it != started.rend(); ++it)
            if (it->station.id == id) return *it;
        throw std::runtime_error("no stream of " + id);
    }
};

struct RecordingServices final : NowPlayingServices {
    struct Request {
        std::string token;
        std::vector<std::uint8_t> wav;
        std::string station_id;
        chan::Sender<RecognitionReply> reply;
    };
    struct Scrobble {
        std::string artist;
        std::string track;
        std::uint64_t listened_at;
    };
    std::deque<Request> requests;
    std::vector<Scrobble> scrobbles;

    void recognize(std::string token, std::vector<std::uint8_t> wav, std::string station_id,
                   chan::Sender<RecognitionReply> reply) override {
        requests.push_back({std::move(token), std::move(wav), std::move(station_id), std::move(reply)});
    }
    void scrobble(ScrobbleSettings, std::string artist, std::string track, std::uint64_t at) override {
        scrobbles.push_back({std::move(artist), std::move(track), at});
    }
    // Answers the oldest request.
    void answer(std::optional<RecognizedSong> song, std::optional<std::string> station = {}) {
        auto r = std::move(requests.front());
        requests.pop_front();
        r.reply.try_send(RecognitionReply{station.value_or(r.station_id), std::move(song)});
    }
};

// The events of one kind, in order.
template <class E>
std::vector<E> only(const std::vector<TunerEvent>& events) {
    std::vector<E> out;
    for (const auto& e : events)
        if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
}

// Seconds of quiet stereo at 48 kHz.
inline void feed(TimeshiftBuffer& buffer, double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000) * 2, 0.25f);
    buffer.push(samples);
}

inline Station station(const std::string& id, std::string url = {}) {
    Station s;
    s.id = id;
    s.name = "Station " + id;
    s.url = url.empty() ? "http://" + id + ".example/stream" : std::move(url);
    return s;
}

// A tuner with every double, at 48 kHz, and the receiving end of its events.
struct TunerRig {
    std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    FakeStreams streams;
    std::vector<std::vector<std::string>> lookups;
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{std::chrono::seconds{1'800'000'000}};
    EngineContext engine = [] {
        EngineContext e;
        e.output_rate = 48000;
        return e;
    }();
    chan::Receiver<TunerEvent> events;
    std::unique_ptr<Tuner> tuner;
    std::shared_ptr<SettingsCell> settings;

    TunerRig() {
        auto [tx, rx] = chan::unbounded<TunerEvent>();
        events = std::move(rx);
        TunerPorts ports;
        ports.player = player;
        ports.services = services;
        ports.start_stream = streams.starter();
        ports.warm_hosts = [this](std::vector<std::string> hosts) { lookups.push_back(std::move(hosts)); };
        ports.wall_clock = [this] { return wall; };
        ports.hosts = std::make_shared<HostTable>();
        tuner = std::make_unique<Tuner>(engine, std::move(ports), std::move(tx));
    }
    void apply(const Settings& s) {
        settings = std::make_shared<SettingsCell>();
        settings->value = s;
        tuner->apply_settings(settings);
    }
    std::vector<TunerEvent> take_events() {
        std::vector<TunerEvent> out = std::exchange(kept, {});
        while (auto e = events.try_recv()) out.push_back(std::move(*e));
        return out;
    }
    // What became of a recording let go of, once its writer thread has completed the file; the
    // other events stay for take_events. None when it does not come within the limit.
    std::optional<Result<std::filesystem::path>> finished(RecordingId id,
                                                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::optional<Result<std::filesystem::path>> outcome;
        test::wait_until(
            [&] {
                while (auto e = events.try_recv()) kept.push_back(std::move(*e));
                for (auto it = kept.begin(); it != kept.end(); ++it)
                    if (auto* f = std::get_if<tuner_event::RecordingFinished>(&*it); f && f->recording == id) {
                        outcome = std::move(f->outcome);
                        kept.erase(it);
                        return true;
                    }
                return false;
            },
            limit, std::chrono::milliseconds(5));
        return outcome;
    }
    std::vector<TunerEvent> kept;
};

}  // namespace sm::test
