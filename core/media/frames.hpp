#pragma once
// MPEG audio and ADTS frame headers: enough of each to know a frame's
// length, so that a real frame tells itself from a sync pattern in data by
// the header that follows it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sm::frames {

struct MpegHeader {
    int layer = 0;          // 1, 2 or 3
    std::size_t size = 0;   // the whole frame, header included
};

// The MPEG audio header (MPEG-1, 2 or 2.5, Layers I to III, not free format)
// at `at`; nothing when there is none or it does not fit.
std::optional<MpegHeader> mpeg_header(std::span<const std::uint8_t> b, std::size_t at);

struct AdtsHeader {
    std::uint32_t shape = 0;  // profile, rate index and channel configuration
    std::size_t length = 0;   // the whole frame, header included
};

// The ADTS header at `at`; nothing when there is none or it does not fit.
std::optional<AdtsHeader> adts_header(std::span<const std::uint8_t> b, std::size_t at);

// The most bytes a header needs to be read.
inline constexpr std::size_t header_bytes = 7;

// Where the first frame begins, before `limit`, whose successor follows it
// at its length (same layer, or same ADTS shape). A candidate whose
// successor lies past the end is waited for: `from` is left there and
// nothing is returned; positions already ruled out are not looked at again.
// So the answer depends on the bytes alone, never on how they were cut:
// once `from` reaches `limit` there is none. `from` starts at 0.
struct Hunt {
    std::size_t limit = SIZE_MAX;
    std::size_t from = 0;
    std::optional<std::size_t> next(std::span<const std::uint8_t> b);
    bool over() const { return from >= limit; }
};

}  // namespace sm::frames
