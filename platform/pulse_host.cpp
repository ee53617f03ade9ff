// The audio output layer over the desktop's PulseAudio server: sinks are the
// devices (by sink name), streams are float playback streams whose write
// requests run the data callback on the server connection's own thread.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.hpp"

namespace sm::audio {

namespace {

struct SinkInfo {
    std::string name;
    uint32_t rate = 0;
    uint8_t channels = 0;
};

// Holds the threaded main loop's lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(ml_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* ml_;
};

// The server accepts any rate and converts; a period may be of any size.
constexpr BufferRange buffer_range{1, 1u << 20};

class PulseHost : public AudioHost, public std::enable_shared_from_this<PulseHost> {
public:
    PulseHost() {
        ml_ = pa_threaded_mainloop_new();
        if (ml_) pa_threaded_mainloop_start(ml_);
    }
    ~PulseHost() override {
        if (!ml_) return;
        {
            LoopLock lock(ml_);
            drop_context();
        }
        pa_threaded_mainloop_stop(ml_);
        pa_threaded_mainloop_free(ml_);
    }
    PulseHost(const PulseHost&) = delete;
    PulseHost& operator=(const PulseHost&) = delete;

    LayerResult<std::vector<std::shared_ptr<Device>>> output_devices() override;
    std::shared_ptr<Device> default_device() override;
    bool watch_devices(std::function<void()> changed) override {
        if (!ml_) return false;
        LoopLock lock(ml_);
        changed_ = std::move(changed);
        return true;
    }
    // With the loop lock held (on the loop's thread, or by the caller).
    void tell_change() const {
        if (changed_) changed_();
    }

    pa_threaded_mainloop* loop() const { return ml_; }

    // With the loop lock held: a connected context, reconnecting after a loss.
    LayerResult<pa_context*> ready_context() {
        if (!ml_) return std::unexpected("audio main loop unavailable");
        if (ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY) return ctx_;
        drop_context();
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "Sundermere");
        if (!ctx_) return std::unexpected("cannot create audio server context");
        pa_context_set_state_callback(ctx_, &PulseHost::on_context_state, this);
        pa_context_set_subscribe_callback(ctx_, &PulseHost::on_change, this);
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            std::string text = pa_strerror(pa_context_errno(ctx_));
            drop_context();
            return std::unexpected(text);
        }
        for (;;) {
            const auto st = pa_context_get_state(ctx_);
            if (st == PA_CONTEXT_READY) {
                // The device list is kept and asked for again only when the server says
                // that sinks or the default changed: the player lists devices every 2 s.
                const auto mask =
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
                if (pa_operation* op = pa_context_subscribe(ctx_, mask, nullptr, nullptr)) pa_operation_unref(op);
                return ctx_;
            }
            if (!PA_CONTEXT_IS_GOOD(st)) {
                std::string text = pa_strerror(pa_context_errno(ctx_));
                drop_context();
                return std::unexpected(text);
            }
            pa_threaded_mainloop_wait(ml_);
        }
    }

    // With the loop lock held: waits for an operation, then releases it.
    void wait(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
        pa_operation_unref(op);
    }

    LayerResult<std::vector<SinkInfo>> sinks();
    std::optional<std::string> default_sink_name();

private:
    static void on_context_state(pa_context* ctx, void* self) {
        auto* host = static_cast<PulseHost*>(self);
        pa_threaded_mainloop_signal(host->ml_, 0);
        // The server went away (our own disconnects unset this callback first).
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) host->tell_change();
    }
    static void on_change(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
        auto* host = static_cast<PulseHost*>(self);
        host->known_sinks_.reset();
        host->known_default_.reset();
        // A sink's volume or state changes often and leaves the list as it is.
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
            (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE))
            host->tell_change();
    }
    void drop_context() {
        known_sinks_.reset();
        known_default_.reset();
        if (!ctx_) return;
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
        ctx_ = nullptr;
    }

    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    // What the server last said, under the loop lock; reset by any change it reports.
    std::optional<std::vector<SinkInfo>> known_sinks_;
    std::optional<std::optional<std::string>> known_default_;
    std::function<void()> changed_;  // under the loop lock
};

class PulseStream : public Stream {
public:
    PulseStream(std::shared_ptr<PulseHost> host, DataCallback data, ErrorCallback error)
        : host_(std::move(host)), data_(std::move(data)), error_(std::move(error)) {}

    ~PulseStream() override {
        LoopLock lock(host_->loop());
        // Its callback must not reach this object once it is gone.
        release_uncork();
        if (!s_) return;
        pa_stream_set_write_callback(s_, nullptr, nullptr);
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        pa_stream_set_moved_callback(s_, nullptr, nullptr);
        pa_stream_set_underflow_callback(s_, nullptr, nullptr);
        pa_stream_disconnect(s_);
        pa_stream_unref(s_);
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // With the loop lock held.
    LayerResult<void> connect(const std::string& sink, const StreamConfig& config) {
        auto ctx = host_->ready_context();
        if (!ctx) return std::unexpected(ctx.error());
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.rate, static_cast<uint8_t>(config.channels)};
        if (!pa_sample_spec_valid(&spec)) return std::unexpected("invalid stream configuration");
        pa_channel_map map;
        if (!pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT))
            return std::unexpected("no channel map for this channel count");
        frame_bytes_ = pa_frame_size(&spec);
        period_frames_ = config.period_frames.value_or(std::max<uint32_t>(config.rate / 100, 1));
        s_ = pa_stream_new(*ctx, "Sundermere", &spec, &map);
        if (!s_) return std::unexpected(pa_strerror(pa_context_errno(*ctx)));
        pa_stream_set_state_callback(s_, &PulseStream::on_state, this);
        pa_stream_set_write_callback(s_, &PulseStream::on_write, this);
        pa_stream_set_moved_callback(s_, &PulseStream::on_moved, this);
        pa_stream_set_underflow_callback(s_, &PulseStream::on_underflow, this);
        const uint32_t period = static_cast<uint32_t>(period_frames_ * frame_bytes_);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = period * 8;  // 80 ms ahead of the device at 10 ms periods
        target_bytes_ = attr.tlength;
        attr.prebuf = period * 2;
        attr.minreq = period;
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(s_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0)
            return std::unexpected(pa_strerror(pa_context_errno(*ctx)));
        for (;;) {
            const auto st = pa_stream_get_state(s_);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return std::unexpected(pa_strerror(pa_context_errno(*ctx)));
            pa_threaded_mainloop_wait(host_->loop());
        }
        connected_ = true;
        return {};
    }

    LayerResult<void> start() override { return cork(false); }
    LayerResult<void> pause() override { return cork(true); }

    bool wake() override {
        LoopLock lock(host_->loop());
        if (!resting_ || !running_ || !s_ || pa_stream_get_state(s_) != PA_STREAM_READY) return false;
        resting_ = false;
        // What the server still holds is the silence written before the rest:
        // dropped, so that the next sound is not queued behind it.
        drop(pa_stream_flush(s_, nullptr, nullptr));
        unflushed_bytes_ = 0;
        // The server asks for what the flush dropped, but not again for what it asked
        // while the stream rested: when the thread was held up around the rest, that is
        // all it played, and it would wait for it forever. So what it is owed is written
        // once the uncork is through, on the loop's thread.
        release_uncork();
        uncork_ = pa_stream_cork(s_, 0, &PulseStream::on_uncorked, this);
        return true;
    }

private:
    LayerResult<void> cork(bool corked) {
        LoopLock lock(host_->loop());
        if (!s_ || pa_stream_get_state(s_) != PA_STREAM_READY) return std::unexpected("stream is not connected");
        running_ = !corked;
        resting_ = false;
        release_uncork();
        host_->wait(pa_stream_cork(s_, corked ? 1 : 0, &PulseStream::on_success, host_.get()));
        if (!corked) write_owed();
        return {};
    }

    static void drop(pa_operation* op) {
        if (op) pa_operation_unref(op);
    }

    // With the loop lock held: a wake's uncork still under way will not call back.
    void release_uncork() {
        if (!uncork_) return;
        if (pa_operation_get_state(uncork_) == PA_OPERATION_RUNNING) pa_operation_cancel(uncork_);
        pa_operation_unref(uncork_);
        uncork_ = nullptr;
    }

    // Everything the server has asked for and not been given yet.
    void write_owed() {
        const size_t writable = pa_stream_writable_size(s_);
        if (writable != static_cast<size_t>(-1) && writable > 0) write(writable);
    }

    // Runs the data callback once per period the server asks for. When the
    // callback says nothing will sound, the stream is corked: the server
    // stops asking, this thread sleeps and the sink may suspend, until wake().
    // What it asks for meanwhile stays owed, and wake() writes it.
    void write(size_t nbytes) {
        if (!running_ || resting_ || frame_bytes_ == 0) return;
        const size_t period_bytes = period_frames_ * frame_bytes_;
        const size_t periods = std::max<size_t>(nbytes / period_bytes, 1);
        for (size_t p = 0; p < periods; ++p) {
            void* buf = nullptr;
            size_t size = period_bytes;
            if (pa_stream_begin_write(s_, &buf, &size) < 0 || !buf) return;
            size = std::min(size, period_bytes) / frame_bytes_ * frame_bytes_;
            if (size == 0) {
                pa_stream_cancel_write(s_);
                return;
            }
            const Filled filled = data_(std::span<float>(static_cast<float*>(buf), size / sizeof(float)));
            // Sound after a run of quiet at least as long as all the server can still hold
            // of ours (what was written since the last flush, at most its target length
            // and a period) replaces that quiet from the server's read position on: it is
            // heard at once instead of behind it.
            const size_t held = std::min(unflushed_bytes_, target_bytes_ + period_bytes);
            const bool lead = filled.quiet_before > 0 && filled.quiet_before * frame_bytes_ >= held;
            if (pa_stream_write(s_, buf, size, nullptr, 0, lead ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE) < 0)
                return;
            unflushed_bytes_ = lead ? size : unflushed_bytes_ + size;
            if (filled.rest) {
                resting_ = true;
                drop(pa_stream_cork(s_, 1, nullptr, nullptr));
                return;
            }
        }
    }

    static void on_write(pa_stream*, size_t nbytes, void* self) { static_cast<PulseStream*>(self)->write(nbytes); }
    static void on_uncorked(pa_stream*, int, void* self) { static_cast<PulseStream*>(self)->write_owed(); }
    static void on_success(pa_stream*, int, void* host) {
        pa_threaded_mainloop_signal(static_cast<PulseHost*>(host)->loop(), 0);
    }
    static void on_state(pa_stream* s, void* p) {
        auto* self = static_cast<PulseStream*>(p);
        pa_threaded_mainloop_signal(self->host_->loop(), 0);
        const auto st = pa_stream_get_state(s);
        if (self->connected_ && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)) {
            pa_context* ctx = pa_stream_get_context(s);
            const bool server_gone = !ctx || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx));
            const int err = ctx ? pa_context_errno(ctx) : PA_ERR_CONNECTIONTERMINATED;
            self->error_(server_gone ? StreamErrorKind::HostNotAvailable : StreamErrorKind::DeviceNotAvailable,
                         std::string(pa_strerror(err)));
            self->host_->tell_change();
        }
    }
    static void on_moved(pa_stream*, void* p) {
        static_cast<PulseStream*>(p)->error_(StreamErrorKind::Rerouted, std::nullopt);
    }
    static void on_underflow(pa_stream*, void* p) {
        static_cast<PulseStream*>(p)->error_(StreamErrorKind::Xrun, std::nullopt);
    }

    std::shared_ptr<PulseHost> host_;
    DataCallback data_;
    ErrorCallback error_;
    pa_stream* s_ = nullptr;
    size_t frame_bytes_ = 0;
    size_t period_frames_ = 0;
    size_t target_bytes_ = 0;
    size_t unflushed_bytes_ = 0;  // written since the last flush: the most the server can hold
    pa_operation* uncork_ = nullptr;  // the last wake's, until released
    bool running_ = false;
    bool resting_ = false;  // corked because nothing sounds (running_ stays set)
    bool connected_ = false;
};

class PulseDevice : public Device {
public:
    PulseDevice(std::shared_ptr<PulseHost> host, SinkInfo info) : host_(std::move(host)), info_(std::move(info)) {}

    std::optional<std::string> name() const override { return info_.name; }
    LayerResult<DeviceConfig> default_config() const override {
        return DeviceConfig{info_.channels, info_.rate, SampleFormat::F32, buffer_range};
    }
    LayerResult<std::vector<ConfigRange>> supported_configs() const override {
        return std::vector<ConfigRange>{{info_.channels, 1, PA_RATE_MAX, SampleFormat::F32, buffer_range}};
    }
    LayerResult<std::unique_ptr<Stream>> build_stream(const StreamConfig& config, DataCallback data,
                                                      ErrorCallback error) override {
        auto stream = std::make_unique<PulseStream>(host_, std::move(data), std::move(error));
        {
            LoopLock lock(host_->loop());
            if (auto ok = stream->connect(info_.name, config); !ok) return std::unexpected(ok.error());
        }
        return std::unique_ptr<Stream>(std::move(stream));
    }

private:
    std::shared_ptr<PulseHost> host_;
    SinkInfo info_;
};

LayerResult<std::vector<SinkInfo>> PulseHost::sinks() {
    struct Acc {
        std::vector<SinkInfo> sinks;
        pa_threaded_mainloop* ml;
    } acc{{}, ml_};
    auto ctx = ready_context();
    if (!ctx) return std::unexpected(ctx.error());
    if (known_sinks_) return *known_sinks_;
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* p) {
        auto* a = static_cast<Acc*>(p);
        if (eol == 0 && info && info->name) a->sinks.push_back({info->name, info->sample_spec.rate, info->sample_spec.channels});
        if (eol != 0) pa_threaded_mainloop_signal(a->ml, 0);
    };
    // A marker: a change reported while the list comes resets it, and the list is not kept.
    known_sinks_.emplace();
    wait(pa_context_get_sink_info_list(*ctx, on_sink, &acc));
    if (known_sinks_) known_sinks_ = acc.sinks;
    return acc.sinks;
}

std::optional<std::string> PulseHost::default_sink_name() {
    struct Acc {
        std::optional<std::string> name;
        pa_threaded_mainloop* ml;
    } acc{{}, ml_};
    auto ctx = ready_context();
    if (!ctx) return std::nullopt;
    if (known_default_) return *known_default_;
    auto on_info = [](pa_context*, const pa_server_info* info, void* p) {
        auto* a = static_cast<Acc*>(p);
        if (info && info->default_sink_name && *info->default_sink_name) a->name = info->default_sink_name;
        pa_threaded_mainloop_signal(a->ml, 0);
    };
    known_default_.emplace();  // a marker, as for the sinks
    wait(pa_context_get_server_info(*ctx, on_info, &acc));
    if (known_default_) known_default_ = acc.name;
    return acc.name;
}

LayerResult<std::vector<std::shared_ptr<Device>>> PulseHost::output_devices() {
    if (!ml_) return std::unexpected("audio main loop unavailable");
    LoopLock lock(ml_);
    auto list = sinks();
    if (!list) return std::unexpected(list.error());
    std::vector<std::shared_ptr<Device>> out;
    for (auto& s : *list) out.push_back(std::make_shared<PulseDevice>(shared_from_this(), std::move(s)));
    return out;
}

std::shared_ptr<Device> PulseHost::default_device() {
    if (!ml_) return nullptr;
    LoopLock lock(ml_);
    const auto name = default_sink_name();
    if (!name) return nullptr;
    auto list = sinks();
    if (!list) return nullptr;
    for (auto& s : *list) {
        if (s.name == *name) return std::make_shared<PulseDevice>(shared_from_this(), std::move(s));
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<AudioHost> pulse_host() { return std::make_shared<PulseHost>(); }

}  // namespace sm::audio
