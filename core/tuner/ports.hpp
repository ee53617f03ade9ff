#pragma once
// Everything outside the tuner, reached through ports so that a test drives
// it by hand: the audio output, recognition and scrobbling, host look-ups,
// starting streams, the wall clock, and the settings shared with the GUI.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/channel.hpp"
#include "core/media/output.hpp"
#include "core/model/settings.hpp"
#include "core/model/station.hpp"
#include "core/stream/engine.hpp"
#include "core/tuner/events.hpp"

namespace sm {

// A song found by recognition; `title` is never empty.
struct RecognizedSong {
    std::string artist;
    std::string title;
    std::optional<std::string> album;

    // "artist - title", or the title alone without an artist.
    std::string display() const { return artist.empty() ? title : artist + " - " + title; }
    bool operator==(const RecognizedSong&) const = default;
};

// One finished recognition: the station it was made for and the song, if any.
using RecognitionReply = std::pair<std::string, std::optional<RecognizedSong>>;

// Settings shared with the GUI, under their mutex.
struct SettingsCell {
    std::mutex mutex;
    Settings value;
};

// Where the tuner sends output commands (the application's Player).
class PlayerPort {
public:
    virtual ~PlayerPort() = default;
    virtual void send(PlayerCommand command) = 0;
};

// The Player itself as the port.
class PlayerLink final : public PlayerPort {
public:
    explicit PlayerLink(const Player& player) : player_(player) {}
    void send(PlayerCommand command) override { player_.send(std::move(command)); }

private:
    const Player& player_;
};

// Song recognition and scrobbling, which live above the tuner.
class NowPlayingServices {
public:
    virtual ~NowPlayingServices() = default;
    // Starts a recognition of the WAV; it must send exactly one reply on
    // `reply` (a song, or none when nothing was found or it failed).
    virtual void recognize(std::string token, std::vector<std::uint8_t> wav, std::string station_id,
                           chan::Sender<RecognitionReply> reply) = 0;
    // Submits one play; nothing comes back.
    virtual void scrobble(ScrobbleSettings settings, std::string artist, std::string track,
                          std::uint64_t listened_at) = 0;
};

// For programs and tests without the services: every recognition answers at
// once with nothing found, and nothing is submitted.
class NoNowPlaying final : public NowPlayingServices {
public:
    void recognize(std::string, std::vector<std::uint8_t>, std::string station_id,
                   chan::Sender<RecognitionReply> reply) override {
        reply.try_send(RecognitionReply{std::move(station_id), std::nullopt});
    }
    void scrobble(ScrobbleSettings, std::string, std::string, std::uint64_t) override {}
};

// Host name to the instant of its last look-up request.
class HostTable {
public:
    // The hosts not requested within the last 300 s, marked as requested now.
    std::vector<std::string> claim(const std::vector<std::string>& hosts, Instant now);
    // The table every tuner of the process shares.
    static std::shared_ptr<HostTable> process();

private:
    std::mutex mutex_;
    std::map<std::string, Instant, std::less<>> last_;
};

using StreamStarter = std::function<StreamHandle(const EngineContext&, const Station&,
                                                 std::function<void(StreamEvent)>)>;

// Everything outside the tuner. Absent members get the program's own.
struct TunerPorts {
    std::shared_ptr<PlayerPort> player;
    std::shared_ptr<NowPlayingServices> services;
    StreamStarter start_stream;
    // Looks the hosts up in the background; by default on the engine's runtime.
    std::function<void(std::vector<std::string>)> warm_hosts;
    std::function<WallTime()> wall_clock;
    std::shared_ptr<HostTable> hosts;
};

}  // namespace sm
