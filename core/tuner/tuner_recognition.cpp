// The recognition trigger: when a recognition of the playing station is
// asked for, the WAV it is sent, and what its answer changes.

#include "core/tuner/tuner.hpp"

namespace sm {

// ---------------------------------------------------------------- song recognition

void Tuner::recognition_result(RecognitionReply reply, Instant now) {
    // Cleared before any check, so that every reply, even a stale or empty one, lets the next
    // trigger send again.
    recognizing_ = false;
    auto& [station_id, song] = reply;
    // A reply that found no song, or one that arrives after the listener tuned away from the
    // station it was asked for, changes nothing.
    if (!song || !current_ || current_->id != station_id) return;
    std::string text = song->display();
    // A recognition that repeats the title already known is neither pushed nor emitted again, so
    // hearing one song twice stays silent.
    if (last_title_ && last_title_->first == text) return;
    // The recognized title is placed at the live edge of the buffer when there is a timeline, so
    // that song jumps and bounds can find it.
    if (const auto t = timeline()) segments::push_at(segments_, text, t->live_ms, t->oldest_ms);
    if (StreamSlot* slot = slot_of(station_id)) slot->title = text;
    emit(tuner_event::Title{ports_.wall_clock(), text, station_id});
    last_title_ = std::pair{text, now};
    const auto settings = settings_copy();
    // The announcement goes through title_hold_, which keeps it back while the debounce after a
    // tune is still running.
    if (settings && settings->recognition.announce)
        if (auto held = title_hold_.offer(text, now)) emit(tuner_event::Announce{std::move(*held)});
}

void Tuner::recognition_trigger(Instant now) {
    if (!settings_ || !current_ || !recognition_buffer_) return;
    const auto settings = settings_copy();
    const auto& r = settings->recognition;
    // Recognition runs only for the AudD provider with a non-empty token and, when
    // only_when_no_metadata is set, only while no title is known from any source.
    if (!settings->recognition_enabled_for(current_->id) || r.provider != RecognitionProvider::Audd ||
        !r.audd_token || r.audd_token->empty() || (r.only_when_no_metadata && last_title_))
        return;
    // Twelve seconds must be buffered before the last twelve are taken.
    if (recognition_buffer_->buffered_seconds().first < 12.0f) return;
    const auto samples = recognition_buffer_->recent(12.0f);
    auto wav = recognition_wav(samples, recognition_buffer_->rate());
    if (!wav) return;
    // Stamped only once a WAV was built, just before the request goes out.
    last_recognition_ = now;
    recognizing_ = true;
    // The reply comes back through recognition_tx_ carrying this station id, which
    // recognition_result compares with the station playing then.
    ports_.services->recognize(*r.audd_token, std::move(*wav), current_->id, recognition_tx_);
}

// Builds a 44-byte-header PCM WAV declared as 16-bit stereo at `rate`, one 16-bit value per float,
// so the floats are read as interleaved pairs; 12 s at 48000 Hz is 1,152,000 floats, 2,304,000
// data bytes and a 2,304,044-byte file.
Result<std::vector<std::uint8_t>> recognition_wav(std::span<const float> samples, std::uint32_t rate) {
    if (rate == 0) return std::unexpected(Error::playback("no sample rate"));
    const std::uint64_t data = static_cast<std::uint64_t>(samples.size()) * 2;
    // The RIFF size field is 32 bits and holds 36 + data, which bounds the data size.
    if (data > 0xFFFF'FFFFull - 36) return std::unexpected(Error::playback("too much audio for a WAV file"));
    std::vector<std::uint8_t> out;
    out.reserve(44 + data);
    // Both writers emit little-endian, low byte first, as RIFF requires.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF");
    u32(static_cast<std::uint32_t>(36 + data));
    tag("WAVE");
    tag("fmt ");
    // The fmt chunk: 16 bytes long, format 1 (PCM), 2 channels, the rate, bytes per second as rate
    // × 4 (two channels of two bytes), a 4-byte block and 16 bits per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    tag("data");
    u32(static_cast<std::uint32_t>(data));
    // Each float becomes a signed 16-bit value through extend_i16 and is written as its
    // two's-complement bit pattern.
    for (float f : samples) u16(static_cast<std::uint16_t>(timeshift::extend_i16(f)));
    return out;
}

}  // namespace sm
