#pragma once
// An audio layer without a server: devices the test describes, streams whose
// periods the test runs by hand and whose errors the test raises.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.hpp"

namespace sm::test {

class FakeStream;

struct FakeDeviceSpec {
    std::optional<std::string> name;
    audio::DeviceConfig config{2, 48000, audio::SampleFormat::F32, audio::BufferRange{16, 8192}};
    std::vector<audio::ConfigRange> ranges;
    bool fail_build = false;
    bool fail_start = false;
};

class FakeHost : public audio::AudioHost {
public:
    // Devices in layer order; default_index picks the default (none: no default).
    std::vector<FakeDeviceSpec> devices;
    std::optional<std::size_t> default_index = 0;
    bool fail_enumeration = false;

    audio::LayerResult<std::vector<std::shared_ptr<audio::Device>>> output_devices() override;
    std::shared_ptr<audio::Device> default_device() override;

    // Every stream built so far, oldest first.
    std::vector<std::weak_ptr<FakeStream>> streams;
    int builds = 0;
    // The stream that is running now (started and not paused or dropped), if any.
    std::shared_ptr<FakeStream> running() const;
    // Names from the device list, as the application's list would give them.
    std::vector<std::string> names() const;
    FakeDeviceSpec* find(const std::string& name);
};

class FakeStream {
public:
    audio::StreamConfig config;
    std::optional<std::string> device;
    bool started = false;
    bool dropped = false;
    // The last period said nothing will sound until a wake; wakes counts them.
    bool resting = false;
    int wakes = 0;
    // What the last period said of the quiet before it (see audio::Filled).
    uint64_t quiet_before = 0;
    audio::DataCallback data;
    audio::ErrorCallback error;

    // Runs one period of the given frames; returns the device buffer.
    std::vector<float> period(std::size_t frames);
    void raise(audio::StreamErrorKind kind) { error(kind, std::nullopt); }
};

}  // namespace sm::test
