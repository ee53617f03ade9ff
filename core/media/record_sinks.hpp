#pragma once
// What the writer thread writes with, one sink per format, and the WAV writing a buffer save shares.

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "core/base/error.hpp"
#include "core/media/record.hpp"
#include "core/model/settings.hpp"

namespace sm {

static_assert(std::endian::native == std::endian::little, "WAV and the queue's samples are little-endian");

class Sink {
public:
    virtual ~Sink() = default;
    // Bytes as queued: the stream's own for `original`, else 16-bit stereo frames.
    virtual Status write(std::span<const std::uint8_t> bytes) = 0;
    // Makes what was written so far a playable file.
    virtual Status flush() { return {}; }
    virtual Status finish() = 0;
};

struct OpenedSink {
    std::unique_ptr<Sink> sink;
    std::filesystem::path path;
};

// Creates the file "<name>.<ext>" in the folder (made unique; `ext` is used for `original`) and
// the sink that writes the settings' format into it. The encoder is set up first, so that a
// rejected configuration leaves no file.
Result<OpenedSink> open_sink(const std::filesystem::path& folder, std::string_view name,
                             const RecordSettings& settings, std::uint32_t rate, std::string_view ext,
                             const RecordLimits& limits);

// timeshift::extend_i16 over a block. Every decoded block of a recording goes
// through here, on the decode thread or the audio callback, so eight samples
// are done at a time: the compiler leaves the scalar form unvectorised (its
// comparisons might trap), and it is several times slower.
void to_i16(std::span<const float> in, std::int16_t* out);

Status write_wav_header(int fd, std::uint32_t rate, std::uint64_t data_bytes);

// Appends 16-bit frames, going on in a new part where one is full.
Status append_wav(record::BufferWav& wav, std::span<const std::uint8_t> b);

}  // namespace sm
