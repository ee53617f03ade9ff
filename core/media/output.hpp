#pragma once
// The audio output: the command-driven mixer that the device callback runs
// every period, and the Player that opens, switches and watches the device.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/channel.hpp"
#include "core/media/timeshift.hpp"
#include "core/media/equalizer.hpp"
#include "core/base/error.hpp"
#include "core/media/ring.hpp"
#include "platform/audio_host.hpp"

namespace sm {

// The record tap used while playing from the time-shift buffer. An implementation
// locks its slot, writes only while a recording is open and drops write errors.
class RecorderTap {
public:
    virtual ~RecorderTap() = default;
    virtual void write_pcm(std::span<const float> samples) = 0;
};

struct PlayerCommand {
    struct SetBuffering { uint32_t start_ms; uint32_t refill_ms; };
    struct SetSource { std::shared_ptr<PcmRing> ring; uint64_t token = 0; };
    struct SetVolume { float volume; };
    struct SetMuted { bool muted; };
    struct SetEq { EqParams settings; };
    struct SetFmSound { bool on; };
    struct Tune {};
    struct AttachTimeshift { std::shared_ptr<TimeshiftSource> buffer; std::shared_ptr<PlayCursor> cursor; };
    struct SetPaused { bool paused; };
    struct SeekBy { int32_t seconds; };
    struct SeekTo { uint64_t frame; };
    struct GoLive {};
    struct SetRecorder { std::shared_ptr<RecorderTap> slot; };

    using Value = std::variant<SetBuffering, SetSource, SetVolume, SetMuted, SetEq, SetFmSound, Tune,
                               AttachTimeshift, SetPaused, SeekBy, SeekTo, GoLive, SetRecorder>;
    Value value;

    template <class T>
        requires std::is_constructible_v<Value, T&&>
    PlayerCommand(T&& v) : value(std::forward<T>(v)) {}
};

struct StartReport {
    uint64_t token = 0;
    std::chrono::steady_clock::time_point at;
};

// All playback state of the device callback. Only the callback touches it,
// under the lock of the SharedMixer that holds it.
struct Mixer {
    struct Fading {
        std::shared_ptr<PcmRing> ring;
        uint64_t faded = 0;
    };

    std::optional<uint64_t> pending_report;
    std::shared_ptr<PcmRing> source;
    std::vector<Fading> fading;
    bool primed = false;
    uint64_t played_frames = 0;
    uint32_t threshold_ms;
    uint32_t start_ms;
    uint32_t refill_ms;
    uint32_t underruns = 0;
    std::shared_ptr<TimeshiftSource> timeshift;
    std::shared_ptr<PlayCursor> cursor;
    bool behind_live = false;
    uint64_t position = 0;
    bool paused = false;
    std::shared_ptr<RecorderTap> recorder;
    EqParams eq_settings;
    Equalizer equalizer;
    float volume = 1.0f;
    bool muted = false;
    bool tuned = false;
    bool fm_sound = true;
    float noise_level = 0.064f;
    float noise_gain = 0.0f;
    float noise_step;
    uint32_t noise_state = 0x9E3779B9u;
    float noise_smooth = 0.0f;
    uint64_t fade_frames;
    uint64_t underrun_fade_frames;
    uint32_t rate;
    std::vector<float> work;
    std::vector<float> scratch;
    // Frames of silence or static (no source or fading audio) filled since the last sound.
    uint64_t quiet_frames = 0;
    // Set by each fill: the run of quiet frames before it when it starts sound, else 0.
    uint64_t lead_frames = 0;

    Mixer(uint32_t rate, BufferValues buffers = {});

    void apply(PlayerCommand command);
    // Builds one period of interleaved stereo into out (2 x frames samples);
    // returns the waiting start-report token once source audio was played.
    std::optional<uint64_t> fill(std::span<float> out);
    // Moves the rate-dependent fields to a new output rate.
    void retune(uint32_t new_rate);
    // Nothing sounds, nothing fades and no static is due: every later period
    // is silence until a command changes that.
    bool quiet() const;

private:
    void set_source(std::shared_ptr<PcmRing> ring, uint64_t token);
    uint64_t live_edge() const;
};

// The mixer with its lock and the callback's finished stereo period.
struct SharedMixer {
    explicit SharedMixer(uint32_t rate, BufferValues buffers = {}) : mixer(rate, buffers) {}
    std::mutex lock;
    Mixer mixer;
    std::vector<float> out;
    // Periods the device callback has run, whichever stream ran them: the player's sign of life.
    std::atomic<uint64_t> periods{0};
};

using CommandSender = chan::Sender<PlayerCommand>;
using CommandReceiver = chan::Receiver<PlayerCommand>;
using ReportSender = chan::Sender<StartReport>;
using ReportReceiver = chan::Receiver<StartReport>;

namespace output {

// One device period: applies waiting commands, fills, reports, maps to channels.
// Says the device may rest when the mixer is quiet (until a command), and how
// much quiet came before a period that starts sound.
audio::Filled callback(SharedMixer& shared, const CommandReceiver& commands, const ReportSender& reports,
              uint16_t channels, std::span<float> device);

std::vector<std::string> list_devices(audio::AudioHost& host);
std::optional<std::string> device_name(const audio::Device& device);
Result<std::pair<std::shared_ptr<audio::Device>, std::optional<std::string>>> find_device(
    audio::AudioHost& host, const std::optional<std::string>& name);
Result<audio::DeviceConfig> choose_config(const audio::Device& device, std::optional<uint32_t> rate_wish);
Result<std::unique_ptr<audio::Stream>> build_stream(audio::Device& device, const audio::DeviceConfig& config,
                                                    std::shared_ptr<SharedMixer> mixer, CommandReceiver commands,
                                                    ReportSender reports, std::shared_ptr<std::atomic<bool>> lost);
void stream_error(std::atomic<bool>& lost, audio::StreamErrorKind kind);

}  // namespace output

struct Output {
    std::unique_ptr<audio::Stream> stream;
    std::optional<std::string> device_name;
    std::shared_ptr<SharedMixer> mixer;
    uint32_t rate = 0;
    std::shared_ptr<std::atomic<bool>> lost;

    static Result<Output> open(audio::AudioHost& host, const std::optional<std::string>& name,
                               CommandReceiver commands, ReportSender reports, BufferValues buffers);
};

// The output's time limits that tests shorten.
struct OutputTimings {
    // A stream woken from its rest with commands waiting, whose callback has not run for this
    // long since (on the steady clock the callback keeps, whatever clock the watch is given),
    // is reopened by the device watch as a lost one is.
    std::chrono::milliseconds silent_after_wake{1000};
};

struct DeviceWatch {
    // A wanted device that failed to reopen is tried again once it was seen to go and come
    // back, or after this long.
    static constexpr std::chrono::seconds retry_after{30};
    struct Retry {
        std::chrono::steady_clock::time_point since;
        bool missing_seen = false;
    };
    std::optional<std::string> requested;
    std::optional<std::string> actual;
    std::optional<Retry> retry;
};

struct WatchOutcome {
    enum class Kind { Nothing, DeviceLost, Using };
    Kind kind = Kind::Nothing;
    std::string name;  // the device now in use, for Using

    bool operator==(const WatchOutcome&) const = default;
};

class Player {
public:
    // Opens the requested device, or the default device when that fails.
    static Result<Player> create(std::shared_ptr<audio::AudioHost> host, std::optional<std::string> requested,
                                 BufferValues buffers = {}, OutputTimings timings = {});

    // Queues the command for the next period, waking a stream that rests.
    void send(PlayerCommand command) const {
        commands_.try_send(std::move(command));
        if (!output_.stream) return;
        // Counted before the wake: a period the wake brings at once must count as one after it.
        const uint64_t periods = output_.mixer->periods.load(std::memory_order_relaxed);
        if (output_.stream->wake()) woken(periods);
    }
    std::optional<StartReport> take_report() const { return reports_.try_recv(); }
    std::optional<uint32_t> take_rate_changed() { return std::exchange(rate_changed_, std::nullopt); }

    Status set_device(std::optional<std::string> name);
    WatchOutcome watch_device(const std::function<std::vector<std::string>()>& list);
    WatchOutcome watch_device(const std::function<std::vector<std::string>()>& list,
                              std::chrono::steady_clock::time_point now);

    uint32_t rate() const { return output_.rate; }
    const Output& output() const { return output_; }
    const DeviceWatch& watch() const { return watch_; }
    audio::AudioHost& host() const { return *host_; }

private:
    Player(std::shared_ptr<audio::AudioHost> host, CommandSender commands, ReportReceiver reports,
           CommandReceiver command_rx, ReportSender report_tx, Output output);
    // Replaces the device stream; returns the opened name.
    Result<std::optional<std::string>> reopen(const std::optional<std::string>& name);
    // A wake that found the stream resting, the callback's count just before it: from here on
    // its callback is expected.
    void woken(uint64_t periods) const;
    // The stream was woken and has not called back since, while commands wait: a lost one.
    bool silent_after_wake();

    std::shared_ptr<audio::AudioHost> host_;
    CommandSender commands_;
    ReportReceiver reports_;
    CommandReceiver command_rx_;
    ReportSender report_tx_;
    Output output_;
    DeviceWatch watch_;
    std::optional<uint32_t> rate_changed_;
    OutputTimings timings_;
    struct Wake {
        uint64_t periods = 0;  // the callback's count at the wake
        std::chrono::steady_clock::time_point at;
    };
    // Sending is const to the tuner's port; the wake it notes is the watch's business.
    mutable std::optional<Wake> wake_;
};

}  // namespace sm
