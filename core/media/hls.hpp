#pragma once
// What HLS media segments and MPEG transport streams carry: the audio bytes
// of a segment and its ID3 title, ID3 text frames, recognising transport
// streams and reading the service name they announce.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace sm::hls {

// One media segment split into the bytes for the decoder and a song title.
struct SegmentPayload {
    SharedBytes audio;
    std::optional<std::string> title;
};

// A transport-stream segment gives its audio elementary stream and the title
// of its last ID3 tag; a segment that begins with an ID3 tag (packed audio)
// gives what follows the tag and the tag's title; anything else is audio as
// it stands.
SegmentPayload segment_payload(const SharedBytes& segment);

// The TIT2 text of an ID3v2 tag that begins at the first byte.
std::optional<std::string> id3_title(std::string_view bytes);

// The text of an ID3v2 text frame's body (encoding byte first), as UTF-8,
// without NULs and white space at the ends; nothing when that leaves nothing.
std::optional<std::string> id3_text(std::string_view body);

// True when some offset below 188 holds the sync byte 0x47, and so do the
// offsets 188 and 376 bytes later, all inside `bytes`.
bool looks_like_ts(std::string_view bytes);

// The name in the first service descriptor of a service description table
// found in `bytes`, as UTF-8; nothing when there is none (yet).
std::optional<std::string> ts_service_name(std::string_view bytes);

// A DVB text (EN 300 468 Annex A) as UTF-8: a leading 0x15 selects UTF-8;
// every other character table is read as ISO-8859-1.
std::string dvb_text(std::string_view bytes);

}  // namespace sm::hls
