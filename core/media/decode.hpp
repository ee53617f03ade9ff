#pragma once
// Compressed audio in, interleaved stereo f32 out.
//
// `Decoder` is the one way the program decodes audio. The decode thread, the
// time-shift replay and the segment writer each open one over their own byte
// source. It probes the bytes (an allow-list of FFmpeg's readers plus our own
// AC-3 / E-AC-3 reader), builds the track's decoder (FFmpeg's, or our AC-3 and
// MPEG Layer II adapters), and then hands out audio one step at a time.
//
// Driving it from a thread (the decode thread's contract):
//   1. Wrap the stream's bytes in a `ByteSource` whose `read` blocks until at
//      least one byte is there and returns 0 once the input has ended (for a
//      chunk channel: when every sender is gone).
//   2. `Decoder::open(source, hint, with_tap)`; the hint is the stream's codec
//      hint ("aac", "ac3", "flac", "mp3", "mp4" or "ogg") or none.
//   3. Loop on `decode_next(out)`: true appended stereo samples, false is the
//      end; an `Error` ends the stream. After each step:
//        - `tag_title()` gives a new "Artist - Title" when an Ogg stream brought
//          a new comment header (chained Ogg: each link's tags are a new
//          metadata revision); otherwise none;
//        - `take_consumed()` (with the tap) gives the raw bytes whose audio has
//          been decoded since the last call, in order, each byte once;
//        - `sample_rate()`, `channels()`, `codec_name()`, `bytes_total()`,
//          `seconds_total()` and `format()` give what `StreamInfo` needs.
//   `open` and `decode_next` block only inside the source's `read`: to stop a
//   decoder, make the source return 0 (or an error). A source error mid-stream
//   ends `decode_next` with a decode `Error` carrying the source's text.
//   A `Decoder` belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

struct AVPacket;
struct AVFrame;
struct AVCodecParameters;

namespace sm {

// A blocking source of compressed bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Waits until at least one byte is there; 0 means the input has ended.
    virtual Result<std::size_t> read(std::span<std::uint8_t> dest) = 0;
};

// The container the probe chose.
enum class ContainerFormat { Adts, Flac, Mp4, MpegAudio, Ogg, Ac3 };

// MPEG audio and ADTS elementary streams can be decoded again from any frame
// of their bytes (time-shift replay); the other containers cannot.
inline bool is_replayable(ContainerFormat f) { return f == ContainerFormat::MpegAudio || f == ContainerFormat::Adts; }

// What the decode thread reports about a stream, and its spoken texts.
struct StreamInfo {
    std::string codec;
    std::optional<std::uint32_t> bitrate_kbps;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    bool replayable = false;  // see `is_replayable`

    std::string rate_text() const;
    std::optional<std::string> channels_text() const;
    std::string describe() const;

    bool operator==(const StreamInfo&) const = default;
};

// What a decoder passes over, and holds, of bytes that give no audio.
struct DecoderLimits {
    // Packets the codec refuses are passed over: joining a live stream in the
    // middle of a frame hands it false frame headers. A run of refusals with
    // no audio between ends the stream only once it is this long in packets
    // and in bytes (about four seconds of 128 kbps AAC).
    static constexpr std::uint64_t refused_packets = 64;
    static constexpr std::uint64_t refused_bytes = 64 * 1024;
    // Undecoded bytes held: the tap keeps at most this many, and the reader
    // drops what it has buffered each time this many pass without audio
    // (several seconds even of lossless audio).
    static constexpr std::size_t undecoded_bytes = 1024 * 1024;
    // An ID3v2 tag ahead of the audio is held for the reader up to this size;
    // a larger one is read past without being held.
    static constexpr std::size_t id3_held = 256 * 1024;
};

class Decoder {
public:
    static Result<Decoder> open(std::unique_ptr<ByteSource> source, std::optional<std::string> hint,
                                bool with_tap);

    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;

    // True when stereo samples were appended to out, false at the end.
    Result<bool> decode_next(std::vector<float>& out);
    std::optional<std::string> tag_title();
    std::vector<std::uint8_t> take_consumed();

    std::uint32_t sample_rate() const;
    std::uint32_t channels() const;
    std::string_view codec_name() const;
    std::uint64_t bytes_total() const;
    double seconds_total() const;
    ContainerFormat format() const;

    struct Impl;

private:
    explicit Decoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The plug-in side: what our own readers and decoder adapters implement.
namespace codec {

enum class Fault { Io, EndOfFile, Malformed, Unsupported, Seek, Limit, ResetRequired };

struct CodecError {
    Fault fault;
    std::string reason;
    // The display text: "malformed stream: ", "unsupported feature: ",
    // "limit reached: ", "seek error: " or "io error: ", then the reason.
    std::string display() const;
};

template <class T>
using CodecResult = std::expected<T, CodecError>;

inline std::unexpected<CodecError> codec_fail(Fault f, std::string reason) {
    return std::unexpected<CodecError>(CodecError{f, std::move(reason)});
}

// The bytes a reader works on: first the probe's window again, then the rest.
class Input {
public:
    virtual ~Input() = default;
    // Up to dest.size() bytes; 0 at the end.
    virtual CodecResult<std::size_t> read(std::span<std::uint8_t> dest) = 0;
};

// A reader of our own (FFmpeg's readers are driven directly).
class PacketReader {
public:
    virtual ~PacketReader() = default;
    // The one audio track's parameters (owned by the reader).
    virtual const AVCodecParameters* params() const = 0;
    // Fills pkt; false at the end of the stream.
    virtual CodecResult<bool> next_packet(AVPacket* pkt) = 0;
};

// A decoder adapter of our own. Each decoded buffer is given to `sink` as a
// float planar frame.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual CodecResult<void> decode(const AVPacket* pkt, const std::function<void(const AVFrame*)>& sink) = 0;
    virtual void reset() = 0;
};

}  // namespace codec
}  // namespace sm

namespace sm::codec {
// One sample of a decoded FFmpeg frame as f32, whatever its sample format.
float sample_as_float(const AVFrame* frame, int channel, int index);
// Makes `frame` a float planar buffer of `frames` frames, `channels` (1 or 2)
// channels at `rate`, reusing its memory when the shape is unchanged.
bool shape_float_frame(AVFrame* frame, int channels, int rate, int frames);
}  // namespace sm::codec
