// The fake audio layer's devices and streams: configurations as the test described them,
// start failures on request, and periods pulled through the callback by hand.

#include "tests/support/fake_audio_host.hpp"

#include <algorithm>
#include <utility>

namespace sm::test {

namespace {

// The stream handed to the runner shares its FakeStream with the host's weak list, so a test can
// still inspect the state after the runner drops this handle.
class Handle : public audio::Stream {
public:
    Handle(std::shared_ptr<FakeStream> s, bool fail_start) : s_(std::move(s)), fail_start_(fail_start) {}
    // Marking the stream dropped and stopped on destruction keeps running() from returning a
    // stream the runner has released.
    ~Handle() override { s_->dropped = true; s_->started = false; }
    audio::LayerResult<void> start() override {
        // fail_start is copied from the spec when the stream is built, and a refused start leaves
        // started false.
        if (fail_start_) return std::unexpected("start refused");
        s_->started = true;
        return {};
    }
    audio::LayerResult<void> pause() override {
        s_->started = false;
        return {};
    }
    // Counts every call, and returns whether the last period asked to rest. It clears that flag,
    // so a second wake with no period in between returns false.
    bool wake() override {
        ++s_->wakes;
        return std::exchange(s_->resting, false);
    }

private:
    std::shared_ptr<FakeStream> s_;
    bool fail_start_;
};

class FakeDevice : public audio::Device {
public:
    FakeDevice(FakeHost* host, FakeDeviceSpec spec) : host_(host), spec_(std::move(spec)) {}
    std::optional<std::string> name() const override { return spec_.name; }
    audio::LayerResult<audio::DeviceConfig> default_config() const override { return spec_.config; }
    audio::LayerResult<std::vector<audio::ConfigRange>> supported_configs() const override { return spec_.ranges; }
    audio::LayerResult<std::unique_ptr<audio::Stream>> build_stream(const audio::StreamConfig& config,
                                                                    audio::DataCallback data,
                                                                    audio::ErrorCallback error) override {
        // The count goes up before the refusal check, so refused builds are counted too.
        ++host_->builds;
        if (spec_.fail_build) return std::unexpected("device refused the stream");
        auto s = std::make_shared<FakeStream>();
        s->config = config;
        s->device = spec_.name;
        s->data = std::move(data);
        s->error = std::move(error);
        // The host keeps only a weak pointer, so the stream lives while the handle or a test holds
        // it.
        host_->streams.push_back(s);
        return std::unique_ptr<audio::Stream>(std::make_unique<Handle>(s, spec_.fail_start));
    }

private:
    FakeHost* host_;
    FakeDeviceSpec spec_;
};

}  // namespace

// Each call makes fresh devices from copies of the specs, so editing `devices` afterwards does not
// reach devices already handed out.
audio::LayerResult<std::vector<std::shared_ptr<audio::Device>>> FakeHost::output_devices() {
    if (fail_enumeration) return std::unexpected("enumeration failed");
    std::vector<std::shared_ptr<audio::Device>> out;
    for (const auto& d : devices) out.push_back(std::make_shared<FakeDevice>(this, d));
    return out;
}

std::shared_ptr<audio::Device> FakeHost::default_device() {
    // Gives nullptr when no default is set or the index is past the end, such as index 2 with two
    // devices.
    if (!default_index || *default_index >= devices.size()) return nullptr;
    return std::make_shared<FakeDevice>(this, devices[*default_index]);
}

// Expired streams are skipped. Every match overwrites `found`, so when two streams run, the newest
// one wins.
std::shared_ptr<FakeStream> FakeHost::running() const {
    std::shared_ptr<FakeStream> found;
    for (const auto& w : streams) {
        if (auto s = w.lock(); s && s->started && !s->dropped) found = s;
    }
    return found;
}

std::vector<std::string> FakeHost::names() const {
    std::vector<std::string> out;
    // Unnamed devices are left out, so the list can be shorter than `devices`.
    for (const auto& d : devices)
        if (d.name) out.push_back(*d.name);
    return out;
}

FakeDeviceSpec* FakeHost::find(const std::string& name) {
    // An unnamed device never equals a name. The returned pointer points into `devices` and is
    // invalid once that vector grows.
    auto it = std::find_if(devices.begin(), devices.end(), [&](const FakeDeviceSpec& d) { return d.name == name; });
    return it == devices.end() ? nullptr : &*it;
}

std::vector<float> FakeStream::period(std::size_t frames) {
    // Samples the callback leaves unwritten keep the value 0.5. A channel count of 0 counts as 1,
    // so 256 frames of stereo give 512 floats.
    std::vector<float> buf(frames * std::max<std::size_t>(config.channels, 1), 0.5f);
    const audio::Filled filled = data(buf);
    resting = filled.rest;
    quiet_before = filled.quiet_before;
    return buf;
}

}  // namespace sm::test
