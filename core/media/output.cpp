// The Mixer (commands applied at period boundaries, the period filled from the live ring or
// the time-shift buffer with fades and volume) and the Player that opens and watches devices.

#include "core/media/output.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sm {

namespace {

// Maps a fade position from 0 to fade_frames onto a quarter turn, so the fade-in sine and fade-out
// cosine run from 0 to 1 and from 1 to 0.
constexpr float half_pi = 1.5707964f;
constexpr uint32_t u32_max = std::numeric_limits<uint32_t>::max();

// The product is taken in 64 bits and capped: 100000 × 100000 = 1e10 becomes 4294967295.
uint32_t saturating_mul(uint32_t a, uint32_t b) {
    const uint64_t p = static_cast<uint64_t>(a) * b;
    return p > u32_max ? u32_max : static_cast<uint32_t>(p);
}

// 3 to the power n, capped; the loop stops once the cap is reached. n = 3 gives 27, n = 20 still
// fits (3486784401), n = 21 saturates.
uint32_t saturating_pow3(uint32_t n) {
    uint32_t r = 1;
    for (uint32_t i = 0; i < n && r != u32_max; ++i) r = saturating_mul(r, 3);
    return r;
}

// Lets std::visit take one lambda per command type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace


// At 48000 Hz the source fade is 1200 frames (25 ms), the underrun fade 240 frames (5 ms), and
// static ramps by 1/1200 per frame; the max with 1 keeps rates below 40 from dividing by zero.
Mixer::Mixer(uint32_t r, BufferValues buffers)
    : threshold_ms(buffers.start_ms),
      start_ms(buffers.start_ms),
      refill_ms(buffers.refill_limit_ms),
      equalizer(r),
      noise_step(1.0f / static_cast<float>(std::max<uint32_t>(r / 40, 1))),
      fade_frames(r / 40),
      underrun_fade_frames(r / 200),
      rate(r) {
    equalizer.configure(eq_settings);
}

// Recomputes the same rate-dependent fields as the constructor and rebuilds the equalizer for the
// new rate with the stored settings; buffering thresholds and sources are left as they are.
void Mixer::retune(uint32_t r) {
    rate = r;
    fade_frames = r / 40;
    underrun_fade_frames = r / 200;
    noise_step = 1.0f / static_cast<float>(std::max<uint32_t>(r / 40, 1));
    equalizer = Equalizer(r);
    equalizer.configure(eq_settings);
}

// Static that is still ramping down keeps noise_gain above zero, so the mixer is not quiet until
// the ramp ends.
bool Mixer::quiet() const {
    // A time-shift buffer keeps the live ring drained and the recorder fed even while paused.
    return !source && fading.empty() && !timeshift && noise_gain <= 0.0f && !(tuned && fm_sound);
}

// Needs both timeshift and cursor; every caller checks timeshift first, and AttachTimeshift keeps
// the two set or unset together.
uint64_t Mixer::live_edge() const {
    // Same rule as the cursor's live edge.
    return cursor->behind_live_frames(*timeshift);
}

// was_behind must be read before the time-shift state is dropped: a source heard only through the
// time-shift buffer was not audible from its ring and so gets no fade-out.
void Mixer::set_source(std::shared_ptr<PcmRing> ring, uint64_t token) {
    const bool was_behind = timeshift && (paused || behind_live);
    if (timeshift) {
        cursor->set_mark(std::nullopt);
        cursor->paused.store(false, std::memory_order_relaxed);
        timeshift.reset();
        cursor.reset();
    }
    behind_live = false;
    paused = false;
    tuned = ring != nullptr;
    // Setting the same ring again only replaces the report token: no fade, no new priming.
    if (ring && ring == source) {
        pending_report = token;
        return;
    }
    if (source) {
        // Fade out from the gain it is heard at: a source still fading in starts
        // its fade-out part-way, and one that is not heard at all leaves silently.
        const bool heard = primed && !was_behind;
        if (heard) {
            // The fade-out starts where the fade-in got to: with fade_frames 1200 and 300 frames
            // played, faded is 900 and the cosine starts near 0.38, the gain the sine had reached.
            const uint64_t faded = played_frames >= fade_frames ? 0 : fade_frames - played_frames;
            fading.push_back({std::move(source), faded});
        }
        source.reset();
    }
    // A ring still fading out from an earlier switch is removed, so it is not read both as source
    // and as a fading entry.
    if (ring) std::erase_if(fading, [&](const Fading& f) { return f.ring == ring; });
    source = std::move(ring);
    primed = false;
    played_frames = 0;
    threshold_ms = start_ms;
    underruns = 0;
    pending_report = token;
}

void Mixer::apply(PlayerCommand command) {
    using C = PlayerCommand;
    std::visit(
        Overloaded{
            [&](C::SetBuffering& c) {
                // A threshold raised by underruns is kept; only an unbacked-off threshold follows
                // the new start value at once.
                start_ms = c.start_ms;
                refill_ms = c.refill_ms;
                if (underruns == 0) threshold_ms = c.start_ms;
            },
            [&](C::SetSource& c) { set_source(std::move(c.ring), c.token); },
            [&](C::SetVolume& c) {
                // NaN counts as silence rather than reaching the device.
                volume = std::isnan(c.volume) ? 0.0f : std::clamp(c.volume, 0.0f, 1.0f);
            },
            [&](C::SetMuted& c) { muted = c.muted; },
            [&](C::SetEq& c) {
                equalizer.configure(c.settings);
                eq_settings = c.settings;
            },
            [&](C::SetFmSound& c) { fm_sound = c.on; },
            [&](C::Tune&) {
                // Tune fades out the current source like any switch, then marks the mixer tuned so
                // static may play until a source arrives.
                set_source(nullptr, 0);
                tuned = true;
            },
            [&](C::AttachTimeshift& c) {
                // The incoming cursor is cleared of mark and pause; a buffer without a cursor, or
                // the reverse, detaches both.
                if (c.cursor) {
                    c.cursor->set_mark(std::nullopt);
                    c.cursor->paused.store(false, std::memory_order_relaxed);
                }
                timeshift = std::move(c.buffer);
                cursor = std::move(c.cursor);
                if (!timeshift || !cursor) {
                    timeshift.reset();
                    cursor.reset();
                }
                behind_live = false;
                paused = false;
            },
            [&](C::SetPaused& c) {
                // Pausing at live pins the position to the live edge and plays from the buffer;
                // resuming exactly at the live edge returns to live playback.
                if (!timeshift) return;
                if (c.paused) {
                    if (!behind_live) {
                        position = live_edge();
                        behind_live = true;
                    }
                    paused = true;
                    cursor->paused.store(true, std::memory_order_relaxed);
                } else {
                    paused = false;
                    cursor->paused.store(false, std::memory_order_relaxed);
                    if (behind_live && position == live_edge()) {
                        behind_live = false;
                        cursor->set_mark(std::nullopt);
                    }
                }
            },
            [&](C::SeekBy& c) {
                if (!timeshift) return;
                // Both edges are capped to int64 so a backward seek can go negative before the
                // clamp; upper is at least oldest because std::clamp needs lo ≤ hi. At 48000 Hz
                // from live 480000, −5 s targets 240000 and with oldest 300000 lands on 300000.
                const int64_t live = static_cast<int64_t>(std::min<uint64_t>(live_edge(), INT64_MAX));
                const int64_t oldest = static_cast<int64_t>(std::min<uint64_t>(timeshift->oldest_frame(), INT64_MAX));
                const int64_t upper = std::max(live, oldest);
                const int64_t base = behind_live ? static_cast<int64_t>(position) : live;
                const int64_t target = base + static_cast<int64_t>(c.seconds) * timeshift->rate();
                const int64_t next = std::clamp(target, oldest, upper);
                behind_live = next < live;
                position = static_cast<uint64_t>(next);
                // When behind, the mark is left to fill, which sets it each period from the
                // position.
                if (!behind_live) cursor->set_mark(std::nullopt);
            },
            [&](C::SeekTo& c) {
                if (!timeshift) return;
                // Same clamp as SeekBy on an absolute frame, but the mark is set at once.
                const uint64_t live = live_edge();
                const uint64_t oldest = timeshift->oldest_frame();
                const uint64_t upper = std::max(live, oldest);
                const uint64_t next = std::clamp(c.frame, oldest, upper);
                behind_live = next < live;
                position = next;
                cursor->set_mark(behind_live ? std::optional<uint64_t>(next) : std::nullopt);
            },
            [&](C::GoLive&) {
                behind_live = false;
                paused = false;
                if (timeshift) {
                    cursor->set_mark(std::nullopt);
                    cursor->paused.store(false, std::memory_order_relaxed);
                }
            },
            [&](C::SetRecorder& c) { recorder = std::move(c.slot); },
        },
        command.value);
}

// Order per period: pick the live ring or the time-shift buffer, fade in, mix fading rings,
// equalize, apply volume or mute, add static, clamp into out.
std::optional<uint64_t> Mixer::fill(std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    // An odd trailing sample in out stays zero.
    const std::size_t frames = out.size() / 2;
    work.resize(2 * frames);
    std::fill(work.begin(), work.end(), 0.0f);
    std::size_t produced = 0;  // P

    // The fade-in indexes by played_frames, which this period has not yet added to: with
    // fade_frames 1200 and 1000 played, frames 0 to 199 of 480 are scaled and the loop then stops.
    auto fade_in = [&] {
        const float len = static_cast<float>(std::max<uint64_t>(fade_frames, 1));
        for (std::size_t i = 0; i < produced; ++i) {
            const uint64_t at = std::min<uint64_t>(played_frames + i, fade_frames);
            if (at >= fade_frames) break;  // the factor is 1 from here on
            const float g = std::sin(static_cast<float>(at) / len * half_pi);
            work[2 * i] *= g;
            work[2 * i + 1] *= g;
        }
    };

    bool timeshift_path = false;
    if (timeshift) {
        // Tells the cursor how many frames wait in the live ring.
        cursor->offset.store(source ? source->buffered_frames() : 0, std::memory_order_relaxed);
        timeshift_path = paused || behind_live;
    }
    if (!timeshift_path) {
        if (source) {
            const uint32_t ms = static_cast<uint32_t>(std::min<uint64_t>(source->buffered_ms(), u32_max));
            // Playback starts only once threshold_ms of audio is buffered; an empty ring never
            // primes, even with a zero threshold.
            if (ms > 0 && !primed && threshold_ms <= ms) {
                primed = true;
                played_frames = 0;
            }
            if (primed) {
                produced = source->read(work) / 2;
                // On underrun the last n produced frames ramp down linearly to zero at the final
                // frame: with 100 produced and 240 allowed, n is 100 and gains run from 0.99 to 0.
                if (produced < frames) {
                    const std::size_t n = std::min<std::size_t>(produced, underrun_fade_frames);
                    for (std::size_t k = 1; k <= n; ++k) {
                        const float g = 1.0f - static_cast<float>(k) / static_cast<float>(n);
                        const std::size_t f = produced - n + k - 1;
                        work[2 * f] *= g;
                        work[2 * f + 1] *= g;
                    }
                    primed = false;
                    underruns += 1;
                    // The threshold backs off as start × 3^underruns, capped at the larger of
                    // refill and start: start 500 and refill 4000 give 1500, then 4000.
                    threshold_ms = std::min(std::max(refill_ms, start_ms), saturating_mul(start_ms, saturating_pow3(underruns)));
                }
                if (produced > 0) fade_in();
            }
        }
    } else {
        if (source) {
            // The live ring is read and discarded so it keeps draining while the buffer plays.
            scratch.resize(2 * frames);
            std::fill(scratch.begin(), scratch.end(), 0.0f);
            source->read(scratch);
        }
        if (!paused) {
            produced = timeshift->read(position, work) / 2;
            position += produced;
            behind_live = position < live_edge();
        }
        cursor->set_mark(behind_live ? std::optional<uint64_t>(position) : std::nullopt);
        if (recorder) {
            // While paused a full period of zeros is written, so the recording runs on through the
            // pause.
            const std::size_t count = paused ? 2 * frames : 2 * produced;
            recorder->write_pcm(std::span<const float>(work.data(), count));
        }
        if (produced > 0) fade_in();
    }

    played_frames += produced;
    // After 60 s of play since priming (rate × 60 frames) the underrun backoff is forgotten.
    if (primed && threshold_ms > start_ms && played_frames >= static_cast<uint64_t>(rate) * 60) {
        threshold_ms = start_ms;
        underruns = 0;
    }

    const bool faded = !fading.empty();
    // Each fading ring is read and mixed under a cosine from its own position; it advances a whole
    // period even when fewer frames came, and leaves the list once past fade_frames.
    if (faded) {
        const float len = static_cast<float>(std::max<uint64_t>(fade_frames, 1));
        for (auto& entry : fading) {
            scratch.resize(2 * frames);
            std::fill(scratch.begin(), scratch.end(), 0.0f);
            const std::size_t got = entry.ring->read(scratch) / 2;
            for (std::size_t i = 0; i < got; ++i) {
                const uint64_t at = entry.faded + i;
                if (at >= fade_frames) break;  // faded out: exact silence from here
                const float g = std::cos(static_cast<float>(at) / len * half_pi);
                work[2 * i] += scratch[2 * i] * g;
                work[2 * i + 1] += scratch[2 * i + 1] * g;
            }
            entry.faded += frames;
        }
        std::erase_if(fading, [&](const Fading& f) { return f.faded >= fade_frames; });
    }

    // The equalizer sees the mix before volume, mute and static.
    equalizer.process(work);

    if (muted) {
        std::fill(work.begin(), work.end(), 0.0f);  // exact zeros, whatever the samples held
    } else if (volume != 1.0f) {
        for (float& s : work) s *= volume;
    }

    const float m = muted ? 0.0f : 1.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        // Static fills only frames after the produced audio and never while paused; its gain moves
        // at most noise_step per frame toward the target.
        const float target = (tuned && fm_sound && !paused && i >= produced) ? 1.0f : 0.0f;
        noise_gain += std::clamp(target - noise_gain, -noise_step, noise_step);
        if (noise_gain > 0.0f) {
            // A xorshift32 generator; multiplying by about 2^-32 maps it to [0, 1), then to [−1,
            // 1), and a one-pole smoothing softens the hiss.
            uint32_t x = noise_state;
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            noise_state = x;
            const float w = 2.0f * (static_cast<float>(x) * 2.3283064e-10f) - 1.0f;
            noise_smooth += (w - noise_smooth) * 0.3f;
            const float s = noise_smooth * noise_level * noise_gain * m;
            work[2 * i] += s;
            work[2 * i + 1] += s;
        }
    }

    // NaN becomes silence and every sample is held within [−1, 1].
    const std::size_t count = std::min(work.size(), 2 * frames);
    for (std::size_t i = 0; i < count; ++i) {
        const float v = work[i];
        out[i] = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    }

    // Three quiet periods of 480 frames before a sounding one give lead_frames 1440; later
    // sounding periods give 0.
    lead_frames = produced > 0 ? quiet_frames : 0;
    quiet_frames = (produced > 0 || faded) ? 0 : quiet_frames + frames;

    // The token is handed out once, on the first period after set_source that produced audio.
    if (produced > 0) return std::exchange(pending_report, std::nullopt);
    return std::nullopt;
}

namespace output {

// Runs every device period under the mixer lock, so commands apply only between periods; a zero
// channel count is treated as one.
audio::Filled callback(SharedMixer& shared, const CommandReceiver& commands, const ReportSender& reports,
              uint16_t channels, std::span<float> device) {
    std::lock_guard lock(shared.lock);
    shared.periods.fetch_add(1, std::memory_order_relaxed);
    while (auto command = commands.try_recv()) shared.mixer.apply(std::move(*command));
    const std::size_t c = std::max<std::size_t>(channels, 1);
    const std::size_t n = device.size();
    const std::size_t frames = n / c;
    shared.out.resize(2 * frames);
    const auto token = shared.mixer.fill(shared.out);
    if (token) reports.try_send(StartReport{*token, std::chrono::steady_clock::now()});
    std::fill(device.begin(), device.end(), 0.0f);
    const std::size_t available = shared.out.size() / 2;
    const float* s = shared.out.data();
    // Mono averages left and right; beyond two channels only the first two of each frame get sound
    // and the rest stay zero.
    if (channels <= 1) {
        for (std::size_t i = 0; i < std::min(available, n); ++i) device[i] = (s[2 * i] + s[2 * i + 1]) * 0.5f;
    } else if (channels == 2) {
        std::copy_n(s, std::min(shared.out.size(), n), device.begin());
    } else {
        for (std::size_t i = 0; i < std::min(available, frames); ++i) {
            device[i * c] = s[2 * i];
            device[i * c + 1] = s[2 * i + 1];
        }
    }
    return {shared.mixer.quiet(), shared.mixer.lead_frames};
}

std::optional<std::string> device_name(const audio::Device& device) { return device.name(); }

// The default device comes first; unnamed devices and repeated names are skipped.
std::vector<std::string> list_devices(audio::AudioHost& host) {
    std::vector<std::string> names;
    auto add = [&](std::optional<std::string> name) {
        if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(std::move(*name));
    };
    if (auto d = host.default_device()) add(device_name(*d));
    if (auto devices = host.output_devices()) {
        for (const auto& d : *devices) add(device_name(*d));
    }
    return names;
}

// A requested name that no device has falls back to the default with no name, which is how callers
// tell a fallback apart.
Result<std::pair<std::shared_ptr<audio::Device>, std::optional<std::string>>> find_device(
    audio::AudioHost& host, const std::optional<std::string>& name) {
    if (name) {
        if (auto devices = host.output_devices()) {
            for (const auto& d : *devices) {
                if (device_name(*d) == *name) return std::pair{d, std::optional<std::string>(*name)};
            }
        }
    }
    auto d = host.default_device();
    if (!d) return fail(Error::playback("no default output device"));
    return std::pair{std::move(d), std::optional<std::string>()};
}

// With a rate wish, F32 ranges covering that rate are searched; a range with the default's channel
// count beats one without, and among equals the last one listed wins. Otherwise the default is
// used if it is F32.
Result<audio::DeviceConfig> choose_config(const audio::Device& device, std::optional<uint32_t> rate_wish) {
    auto def = device.default_config();
    if (!def) return fail(Error::playback(def.error()));
    if (rate_wish) {
        const uint32_t r = *rate_wish;
        if (def->format == audio::SampleFormat::F32 && def->rate == r) return *def;
        const audio::ConfigRange* best = nullptr;
        bool best_same_channels = false;
        if (auto ranges = device.supported_configs()) {
            for (const auto& range : *ranges) {
                if (range.format != audio::SampleFormat::F32 || r < range.min_rate || r > range.max_rate) continue;
                const bool same = range.channels == def->channels;
                if (!best || same || !best_same_channels) {
                    best = &range;
                    best_same_channels = same;
                }
            }
            if (best) return audio::DeviceConfig{best->channels, r, audio::SampleFormat::F32, best->buffer_range};
        }
    }
    if (def->format == audio::SampleFormat::F32) return *def;
    return fail(Error::playback(std::string("unsupported sample format ") + audio::format_name(def->format)));
}

void stream_error(std::atomic<bool>& lost, audio::StreamErrorKind kind) {
    using K = audio::StreamErrorKind;
    // These kinds leave the stream usable; any other error marks the stream lost for the device
    // watch.
    if (kind == K::Rerouted || kind == K::RealtimeDenied || kind == K::Xrun) return;
    lost.store(true);
}

Result<std::unique_ptr<audio::Stream>> build_stream(audio::Device& device, const audio::DeviceConfig& config,
                                                    std::shared_ptr<SharedMixer> mixer, CommandReceiver commands,
                                                    ReportSender reports, std::shared_ptr<std::atomic<bool>> lost) {
    audio::StreamConfig sc;
    sc.channels = config.channels;
    sc.rate = config.rate;
    // A 10 ms period, 480 frames at 48000 Hz, is asked for only when the device's buffer range
    // allows it; otherwise the device picks.
    const uint32_t period = static_cast<uint32_t>(static_cast<uint64_t>(config.rate) * 10 / 1000);
    if (config.buffer_range && config.buffer_range->min_frames <= period && period <= config.buffer_range->max_frames)
        sc.period_frames = period;
    const uint16_t channels = config.channels;
    // The callback holds its own copies of the mixer pointer and channel ends, so they outlive any
    // owner while the stream runs.
    auto data = [mixer, commands, reports, channels](std::span<float> buffer) {
        return callback(*mixer, commands, reports, channels, buffer);
    };
    auto error = [lost](audio::StreamErrorKind kind, std::optional<std::string>) { stream_error(*lost, kind); };
    auto stream = device.build_stream(sc, std::move(data), std::move(error));
    if (!stream) return fail(Error::playback(stream.error()));
    return std::move(*stream);
}

}  // namespace output

Result<Output> Output::open(audio::AudioHost& host, const std::optional<std::string>& name, CommandReceiver commands,
                            ReportSender reports, BufferValues buffers) {
    auto found = output::find_device(host, name);
    if (!found) return fail(found.error());
    auto config = output::choose_config(*found->first, std::nullopt);
    if (!config) return fail(config.error());
    Output out;
    out.mixer = std::make_shared<SharedMixer>(config->rate, buffers);
    out.lost = std::make_shared<std::atomic<bool>>(false);
    auto stream = output::build_stream(*found->first, *config, out.mixer, std::move(commands), std::move(reports), out.lost);
    if (!stream) return fail(stream.error());
    if (auto started = (*stream)->start(); !started) return fail(Error::playback(started.error()));
    out.stream = std::move(*stream);
    out.device_name = found->second;
    out.rate = config->rate;
    return out;
}

Player::Player(std::shared_ptr<audio::AudioHost> host, CommandSender commands, ReportReceiver reports,
               CommandReceiver command_rx, ReportSender report_tx, Output output)
    : host_(std::move(host)),
      commands_(std::move(commands)),
      reports_(std::move(reports)),
      command_rx_(std::move(command_rx)),
      report_tx_(std::move(report_tx)),
      output_(std::move(output)) {}

// The Player keeps both ends of each channel, so reopen can hand the same command queue and report
// sender to a new stream.
Result<Player> Player::create(std::shared_ptr<audio::AudioHost> host, std::optional<std::string> requested,
                              BufferValues buffers, OutputTimings timings) {
    auto [command_tx, command_rx] = chan::unbounded<PlayerCommand>();
    auto [report_tx, report_rx] = chan::unbounded<StartReport>();
    auto opened = Output::open(*host, requested, command_rx, report_tx, buffers);
    if (!opened && requested) opened = Output::open(*host, std::nullopt, command_rx, report_tx, buffers);
    if (!opened) return fail(opened.error());
    Player player(std::move(host), command_tx, report_rx, command_rx, report_tx, std::move(*opened));
    player.watch_.requested = std::move(requested);
    player.watch_.actual = player.output_.device_name;
    player.timings_ = timings;
    return player;
}

void Player::woken(uint64_t periods) const {
    // A wake finds the stream resting only after a period since the last one: the wait starts anew.
    wake_ = Wake{periods, std::chrono::steady_clock::now()};
}

// The wake is forgotten once the callback has run since or no command waits; otherwise the stream
// counts as lost after the timeout.
bool Player::silent_after_wake() {
    if (!wake_) return false;
    if (output_.mixer->periods.load(std::memory_order_relaxed) != wake_->periods || command_rx_.size() == 0) {
        wake_.reset();
        return false;
    }
    return std::chrono::steady_clock::now() - wake_->at >= timings_.silent_after_wake;
}

// The new stream is built before the old one is touched; if it fails to start, the old rate and
// stream are restored. It asks for the current rate first.
Result<std::optional<std::string>> Player::reopen(const std::optional<std::string>& name) {
    auto found = output::find_device(*host_, name);
    if (!found) return fail(found.error());
    auto config = output::choose_config(*found->first, output_.rate);
    if (!config) return fail(config.error());
    auto lost = std::make_shared<std::atomic<bool>>(false);
    auto stream = output::build_stream(*found->first, *config, output_.mixer, command_rx_, report_tx_, lost);
    if (!stream) return fail(stream.error());
    // Pausing the old stream first keeps two callbacks from consuming the same mixer and command
    // queue.
    if (output_.stream) (void)output_.stream->pause();
    const uint32_t old_rate = output_.rate;
    const uint32_t new_rate = config->rate;
    if (new_rate != old_rate) {
        std::lock_guard lock(output_.mixer->lock);
        output_.mixer->mixer.retune(new_rate);
    }
    if (auto started = (*stream)->start(); !started) {
        if (new_rate != old_rate) {
            std::lock_guard lock(output_.mixer->lock);
            output_.mixer->mixer.retune(old_rate);
        }
        if (output_.stream) (void)output_.stream->start();
        return fail(Error::playback(started.error()));
    }
    if (new_rate != old_rate) {
        output_.rate = new_rate;
        rate_changed_ = new_rate;
    }
    output_.stream = std::move(*stream);
    output_.lost = std::move(lost);
    output_.device_name = found->second;
    wake_.reset();
    return found->second;
}

Status Player::set_device(std::optional<std::string> name) {
    auto opened = reopen(name);
    if (!opened) return fail(opened.error());
    watch_ = DeviceWatch{std::move(name), *opened, std::nullopt};
    return {};
}

WatchOutcome Player::watch_device(const std::function<std::vector<std::string>()>& list) {
    return watch_device(list, std::chrono::steady_clock::now());
}

// Tries to keep the requested device in use: falls back to the default when it goes or fails, and
// returns to it when it reappears, within the retry rules.
WatchOutcome Player::watch_device(const std::function<std::vector<std::string>()>& list,
                                  std::chrono::steady_clock::time_point now) {
    // A stream that asks for nothing after a wake takes the lost device's road.
    const bool lost = output_.lost->load() || silent_after_wake();
    const std::vector<std::string> names = list();
    if (!watch_.requested) {
        if (lost) (void)reopen(std::nullopt);
        return {};
    }
    const std::string& wanted = *watch_.requested;
    const bool present = std::find(names.begin(), names.end(), wanted) != names.end();
    bool allowed = present;
    // After a failed reopen the wanted device waits until it was seen missing and then present in
    // a later call, or until retry_after has passed: present, missing, present allows the third
    // call.
    if (watch_.retry) {
        const bool seen_before = watch_.retry->missing_seen;
        watch_.retry->missing_seen = seen_before || !present;
        const auto elapsed = now > watch_.retry->since ? now - watch_.retry->since : std::chrono::steady_clock::duration{};
        if ((present && seen_before) || elapsed >= DeviceWatch::retry_after) {
            watch_.retry.reset();
        } else {
            allowed = false;
        }
    }
    // actual is cleared and DeviceLost reported only when the default really opened.
    auto to_default = [&]() -> WatchOutcome {
        if (reopen(std::nullopt)) {
            watch_.actual.reset();
            return {WatchOutcome::Kind::DeviceLost, {}};
        }
        return {};
    };
    // On the wanted device: gone means default; lost but listed means one reopen, and a reopen
    // that landed elsewhere starts the retry wait.
    if (watch_.actual == wanted) {
        if (!present) return to_default();
        if (lost) {
            auto again = reopen(wanted);
            if (again && *again == wanted) return {};
            watch_.retry = DeviceWatch::Retry{now, false};
            return to_default();
        }
        return {};
    }
    // Not on the wanted device: return to it when allowed, else start the retry wait.
    if (allowed) {
        auto back = reopen(wanted);
        if (back && *back == wanted) {
            watch_.actual = wanted;
            return {WatchOutcome::Kind::Using, wanted};
        }
        watch_.retry = DeviceWatch::Retry{now, false};
    }
    // Otherwise the current device stays, reopened on the default only when lost.
    if (lost) (void)reopen(std::nullopt);
    return {};
}

}  // namespace sm
