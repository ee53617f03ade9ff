// Song segments: the list kept as titles arrive, spans and steps cut from it, and a segment
// written to a file from the held audio (PCM mode) or decoded again from the ring (replay mode).

#include "core/media/segments.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/unicode.hpp"
#include "core/media/decode.hpp"
#include "core/media/encoded_ring.hpp"
#include "core/media/record.hpp"
#include "core/media/resample.hpp"
#include "core/media/timeshift.hpp"

namespace sm::segments {

namespace {

// Subtraction floored at 0 instead of wrapping around.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A span's bytes, read once.
class BytesSource final : public ByteSource {
public:
    explicit BytesSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override {
        // pos_ never passes the end of bytes_, so an exhausted source returns 0 on every later
        // read.
        const std::size_t n = std::min(dest.size(), bytes_.size() - pos_);
        if (n) std::memcpy(dest.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// The span decoded again from the ring's bytes, less what precedes its start
// in the first chunk, cut to the span's length.
Status write_decoded(Recorder& rec, const EncodedRing& ring, const SegmentSpan& span, std::uint32_t rate) {
    std::uint64_t skip = 0;
    // Output-rate frames to drop before the span's start, measured from the stamp the ring gives
    // for span.start. For example, rate 48000, start 10500 and stamp 10000 give 24000 frames.
    if (auto stamp = ring.stamp_at(span.start)) skip = std::uint64_t{rate} * (span.start - *stamp) / 1000;
    auto opened = Decoder::open(std::make_unique<BytesSource>(ring.slice_bytes(span.start, span.end)),
                                std::nullopt, false);
    if (!opened) return fail(opened.error());
    Decoder dec = std::move(*opened);
    // Frames still to write at the output rate. For example, a 180000 ms span at 48000 is 8640000
    // frames.
    std::uint64_t left = (span.end - span.start) * rate / 1000;
    std::uint32_t input_rate = dec.sample_rate();
    Resampler resampler(input_rate, rate);
    std::vector<float> decoded;
    std::vector<float> resampled;
    while (left > 0) {
        auto step = dec.decode_next(decoded);
        // Both a decode error and the end of the bytes end the loop, and the function still
        // returns its default status with what was already written.
        if (!step || !*step) break;
        if (dec.sample_rate() != input_rate) {
            input_rate = dec.sample_rate();
            // A new resampler is built when the decoded rate changes. Samples still pending in the
            // old one are not carried over.
            resampler = Resampler(input_rate, rate);
        }
        resampler.process(decoded, resampled);
        decoded.clear();
        std::uint64_t frames = resampled.size() / 2;
        std::uint64_t from = 0;
        // A skip longer than this batch is carried over into later batches.
        if (skip >= frames) {
            skip -= frames;
            from = frames;
        } else {
            from = skip;
            skip = 0;
        }
        // Clamping to left makes the output stop at the span's length even if the decoder yields
        // more.
        const std::uint64_t n = std::min(frames - from, left);
        if (n > 0) {
            auto s = rec.write_pcm(std::span<const float>(resampled).subspan(
                static_cast<std::size_t>(2 * from), static_cast<std::size_t>(2 * n)));
            if (!s) return s;
            left -= n;
        }
        resampled.clear();
    }
    return {};
}

// The span from the buffer's held audio, in pieces of at most 30 seconds.
Status write_held(Recorder& rec, TimeshiftBuffer& buffer, const SegmentSpan& span) {
    const std::uint64_t rate = buffer.rate();
    // Milliseconds become frame indexes at the buffer's rate. For example, 60000 ms at 44100 is
    // frame 2646000.
    std::uint64_t frame = span.start * rate / 1000;
    const std::uint64_t end = span.end * rate / 1000;
    std::vector<float> scratch;
    while (frame < end) {
        // Frames older than what the buffer still holds are skipped over by jumping forward to the
        // oldest one.
        frame = std::max(frame, buffer.oldest_frame());
        if (frame >= end) break;
        // 60 × rate samples is 30 s of stereo, the most one read asks for.
        scratch.resize(static_cast<std::size_t>(std::min((end - frame) * 2, 60 * rate)));
        const std::size_t got = buffer.read(frame, scratch);
        // A read that yields nothing ends the loop, and what was written so far stands.
        if (got == 0) break;
        if (auto s = rec.write_pcm(std::span<const float>(scratch).first(got)); !s) return s;
        frame += got / 2;
    }
    return {};
}

}  // namespace

void push(std::deque<Segment>& segments, std::string_view title, std::uint64_t live, std::uint64_t at,
          std::uint64_t oldest) {
    const std::string_view t = unicode::trim(title);
    if (t.empty()) return;
    // Only the last segment in start order is compared, so a title equal to it is ignored.
    if (!segments.empty() && segments.back().title == t) return;
    // The first title of a fresh stream covers everything heard so far.
    const std::uint64_t start =
        segments.empty() && at == live && minus(live, oldest) < 15001 ? oldest : std::max(at, oldest);
    // upper_bound keeps the list sorted by start and puts an equal start after the ones already
    // there.
    auto pos = std::upper_bound(segments.begin(), segments.end(), start,
                                [](std::uint64_t s, const Segment& seg) { return s < seg.start; });
    segments.insert(pos, Segment{std::string(t), start});
    while (segments.size() >= 2 && segments[1].start <= oldest) segments.pop_front();
}

void push_at(std::deque<Segment>& segments, std::string_view title, std::uint64_t at, std::uint64_t oldest) {
    // Passing at as live lets the fresh-stream rule of push apply to an empty list whenever at is
    // within 15 s of oldest.
    push(segments, title, at, at, oldest);
}

std::vector<SegmentSpan> snapshot(const std::deque<Segment>& segments, std::uint64_t oldest,
                                  std::uint64_t live) {
    std::vector<SegmentSpan> spans;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::uint64_t start = std::max(segments[i].start, oldest);
        // Each span ends at the next segment's start, capped at live. A span of zero length, such
        // as one whose successor has the same start, is left out.
        const std::uint64_t end = i + 1 < segments.size() ? std::min(segments[i + 1].start, live) : live;
        if (start < end) spans.push_back({segments[i].title, start, end});
    }
    return spans;
}

bool any_known(const std::deque<Segment>& segments, std::uint64_t oldest, std::uint64_t live) {
    if (segments.empty()) return false;
    // A title stamped exactly at live gives start == end, which snapshot skips, so it is checked
    // separately.
    return std::max(segments.back().start, oldest) == live || !snapshot(segments, oldest, live).empty();
}

std::optional<std::string> title_at(const std::deque<Segment>& segments, std::uint64_t position) {
    std::optional<std::string> title;
    for (const auto& s : segments) {
        // The list is taken as sorted. A position before the first start gives no title.
        if (s.start > position) break;
        title = s.title;
    }
    return title;
}

namespace {

// The index of the last span starting no later than the position.
std::optional<std::size_t> current_index(const std::vector<SegmentSpan>& spans, std::uint64_t position) {
    std::optional<std::size_t> d;
    // The spans are ordered, so the scan stops at the first one that starts after the position.
    for (std::size_t i = 0; i < spans.size() && spans[i].start <= position; ++i) d = i;
    return d;
}

}  // namespace

Step step(const std::vector<SegmentSpan>& spans, std::uint64_t position, bool forward, bool behind_live) {
    if (forward) {
        // Moving forward picks the first span starting after the position. With none left, it goes
        // to live only when play is behind live.
        for (const auto& s : spans)
            if (s.start > position) return s;
        if (behind_live) return ToLive{};
        return NoneInDirection{};
    }
    const auto d = current_index(spans, position);
    // More than 3 s into a span, going back restarts it: at 65000 with a start of 60000, the gap
    // is 5000. At 61000 it goes to the span before instead, and at index 0 there is nowhere to go.
    if (d && position - spans[*d].start > 3000) return spans[*d];
    if (!d || *d == 0) return NoneInDirection{};
    return spans[*d - 1];
}

std::optional<SegmentSpan> find(const std::vector<SegmentSpan>& spans, std::uint64_t position, Which which) {
    const auto d = current_index(spans, position);
    switch (which) {
        case Which::Current:
            if (d) return spans[*d];
            return std::nullopt;
        case Which::Previous:
            if (d && *d > 0) return spans[*d - 1];
            return std::nullopt;
        case Which::Next: {
            // A position before every span makes the first span the next one.
            const std::size_t next = d ? *d + 1 : 0;
            if (next < spans.size()) return spans[next];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Result<std::filesystem::path> write_worker(const SegmentJob& job, const SegmentSpan& span) {
    // Named after the wall-clock time at which the song began.
    const std::uint64_t began = minus(job.now, minus(job.live_ms, span.start) / 1000);
    auto rec = Recorder::open_segment(job.folder, job.station_name, span.title, began, job.settings, job.rate,
                                      job.extension);
    if (!rec) return fail(rec.error());
    const auto* buffer = std::get_if<std::shared_ptr<TimeshiftBuffer>>(&job.source);
    const auto* ring = std::get_if<std::shared_ptr<EncodedRing>>(&job.source);
    // The encoded bytes come from the replay ring, or else from the ring that the PCM buffer
    // holds.
    const EncodedRing* bytes_ring =
        ring ? ring->get() : (buffer && *buffer ? (*buffer)->encoded().get() : nullptr);
    Status written;
    if (job.settings.format == RecordFormat::Original) {
        // With no ring available, nothing is written and written keeps its default value.
        if (bytes_ring)
            written = rec->write_encoded(bytes_ring->slice_bytes(span.start, span.end), job.extension);
    } else if (ring && *ring) {
        written = write_decoded(*rec, **ring, span, job.rate);
    } else if (buffer && *buffer) {
        written = write_held(*rec, **buffer, span);
    }
    if (!written) {
        (void)std::move(*rec).finish();
        return fail(written.error());
    }
    return std::move(*rec).finish();
}

Result<std::vector<std::filesystem::path>> write_all(const SegmentJob& job,
                                                     const std::vector<SegmentSpan>& spans) {
    std::vector<std::filesystem::path> paths;
    for (const auto& span : spans) {
        auto p = write_worker(job, span);
        // The first failure returns only that error, and the paths gathered so far are dropped
        // from the result.
        if (!p) return fail(p.error());
        paths.push_back(std::move(*p));
    }
    return paths;
}

}  // namespace sm::segments
