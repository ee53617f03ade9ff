#pragma once
// HLS playlists (RFC 8216) as the reader uses them: a parser of our own for
// the facts it needs, the check of a media playlist, the choice of a variant
// and of its audio rendition, and the IV of a segment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"

namespace sm::hls {

struct ByteRange {
    std::uint64_t length = 0;
    std::optional<std::uint64_t> offset;
    bool operator==(const ByteRange&) const = default;
};

// An EXT-X-KEY as written.
struct Key {
    std::string method;
    std::optional<std::string> uri;
    std::optional<std::string> iv;
    std::optional<std::string> keyformat;
    std::optional<std::string> keyformatversions;
    bool operator==(const Key&) const = default;
};

// An EXT-X-MAP: the initialisation section.
struct Map {
    std::string uri;
    std::optional<ByteRange> range;
    bool operator==(const Map&) const = default;
};

struct Segment {
    std::string uri;
    std::optional<std::string> title;  // the EXTINF text after the comma
    std::optional<ByteRange> range;
    // The tags that stand between the previous segment's URI and this one.
    std::optional<Key> key;
    std::optional<Map> map;
};

struct MediaPlaylist {
    std::uint64_t target_duration = 0;  // whole seconds; saturates
    std::uint64_t media_sequence = 0;
    bool end_list = false;
    std::vector<Segment> segments;
};

struct Variant {
    std::string uri;
    std::uint64_t bandwidth = 0;
    std::optional<std::string> codecs;
    std::optional<std::string> audio;  // the AUDIO group id
    bool iframe_only = false;
};

// An EXT-X-MEDIA.
struct Rendition {
    std::string type;
    std::string group_id;
    std::optional<std::string> uri;
    bool is_default = false;
};

struct MasterPlaylist {
    std::vector<Variant> variants;
    std::vector<Rendition> renditions;
};

using Playlist = std::variant<MasterPlaylist, MediaPlaylist>;

// A master or a media playlist; "Not a stream" when the bytes are neither.
// A leading UTF-8 byte-order mark and white space are skipped.
Result<Playlist> parse_playlist(std::string_view bytes);

// The media playlist when every key is one we can use (none, or AES-128 with
// an address and the identity format); "Unsupported format" for others, "Not
// a stream" for a master playlist.
Result<MediaPlaylist> check_media_playlist(Playlist playlist);

// A CODECS entry that names audio we play: mp4a, ac-3, ec-3, opus or flac.
bool is_audio_codec(std::string_view entry);

// The variant to play: the audio-only one with the highest bandwidth (the
// last of equals), else the audio-capable one with the lowest (the first of
// equals); I-frame variants never. Nothing when none is fit.
const Variant* choose_variant(const std::vector<Variant>& variants);
const Variant* highest_audio_only(const std::vector<Variant>& variants);
const Variant* lowest_audio_capable(const std::vector<Variant>& variants);
// What the caller fails with when no variant is fit.
Error unsupported_format();

// The URI of the variant's audio rendition: of its AUDIO group, with a URI,
// DEFAULT=YES first; nothing when there is none.
std::optional<std::string> audio_rendition(const std::vector<Rendition>& renditions, const Variant& variant);

// The key's IV attribute when it is a hexadecimal number of at most 128 bits,
// else the segment's media sequence number; 16 bytes, most significant first.
std::array<std::uint8_t, 16> segment_iv(const Key& key, std::uint64_t sequence_number);

namespace detail {
// The parser, counting the steps it takes in `work`.
Result<Playlist> parse_playlist(std::string_view bytes, std::size_t* work);
}  // namespace detail

}  // namespace sm::hls
