#pragma once
// The audio output device layer the player stands on: output devices with
// exact names, a default device, default and supported configurations, and
// 32-bit float output streams that call back from the layer's device thread.
// Errors are the layer's own texts.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sm::audio {

template <class T>
using LayerResult = std::expected<T, std::string>;

enum class SampleFormat { F32, S16, S24, S32, U8, Other };

const char* format_name(SampleFormat f);

struct BufferRange {
    uint32_t min_frames = 0;
    uint32_t max_frames = 0;
};

struct DeviceConfig {
    uint16_t channels = 2;
    uint32_t rate = 48000;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferRange> buffer_range;  // none: the layer cannot say
};

struct ConfigRange {
    uint16_t channels = 2;
    uint32_t min_rate = 0;
    uint32_t max_rate = 0;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferRange> buffer_range;
};

// What a stream is built with: 32-bit float always; no period means the
// device's default.
struct StreamConfig {
    uint16_t channels = 2;
    uint32_t rate = 48000;
    std::optional<uint32_t> period_frames;
};

enum class StreamErrorKind {
    Rerouted,          // the route changed and the layer moved the stream itself
    RealtimeDenied,    // real-time scheduling refused for the audio thread
    Xrun,              // buffer underrun or overrun
    DeviceBusy,
    DeviceNotAvailable,
    HostNotAvailable,
    InvalidInput,
    PermissionDenied,
    ResourceLimit,
    ConfigInvalidated,
    ConfigNotSupported,
    OperationNotSupported,
    Backend,
    Other,
};

// What a filled period tells the layer.
struct Filled {
    // The period was silence and so will every later one be until the stream is
    // woken, so the layer may stop asking (and let the device sleep) until then.
    bool rest = false;
    // When the period is the first to carry sound after a run of nothing but
    // silence or static: the frames of that run, else 0. A layer that still holds
    // up to so many frames unplayed may drop them, so that the sound starts at
    // once instead of behind them.
    uint64_t quiet_before = 0;
};

// Fills an interleaved float buffer of a whole number of frames.
using DataCallback = std::function<Filled(std::span<float>)>;
using ErrorCallback = std::function<void(StreamErrorKind, std::optional<std::string>)>;

class Stream {
public:
    virtual ~Stream() = default;
    virtual LayerResult<void> start() = 0;
    virtual LayerResult<void> pause() = 0;
    // Something may sound again: a stream that stopped asking for periods
    // because its callback said it was silent asks again at once. Any thread.
    // True when it was resting so: a period is due now.
    virtual bool wake() = 0;
};

class Device {
public:
    virtual ~Device() = default;
    virtual std::optional<std::string> name() const = 0;
    virtual LayerResult<DeviceConfig> default_config() const = 0;
    virtual LayerResult<std::vector<ConfigRange>> supported_configs() const = 0;
    virtual LayerResult<std::unique_ptr<Stream>> build_stream(const StreamConfig& config, DataCallback data,
                                                              ErrorCallback error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Output devices in the layer's order.
    virtual LayerResult<std::vector<std::shared_ptr<Device>>> output_devices() = 0;
    // The system's default output device, none when there is none.
    virtual std::shared_ptr<Device> default_device() = 0;
    // From now on calls `changed`, on the layer's own thread, whenever an output device comes
    // or goes, the default device changes, or a stream or the connection to the audio server
    // fails; it must return at once. One listener at a time: a later call replaces it, an empty
    // one ends the calls. False when the layer cannot tell: ask it from time to time instead.
    virtual bool watch_devices(std::function<void()> changed) {
        (void)changed;
        return false;
    }
};

// The desktop's audio server (PulseAudio and compatible servers).
std::shared_ptr<AudioHost> pulse_host();

}  // namespace sm::audio
