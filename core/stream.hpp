#pragma once
// The stream task's text work: ICY metadata splitting and title clean-up.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"

namespace sm::stream {

// One running ICY body: audio stretches of `metaint` bytes, each followed by a
// length byte and that many 16-byte units of metadata.
struct IcyState {
    enum class Phase { Audio, Length, Meta };

    explicit IcyState(std::uint64_t interval) : phase(Phase::Audio), remaining(interval), metaint(interval) {}

    Phase phase;
    std::uint64_t remaining;
    std::vector<std::uint8_t> meta_buf;
    std::uint64_t metaint;
};

// Separates one body chunk into audio pieces (slices sharing the chunk's
// storage) and titles (absent when a block carries an empty title).
void split_icy(IcyState& state, const SharedBytes& chunk, std::vector<SharedBytes>& audio,
               std::vector<std::optional<std::string>>& titles);

// The title of one complete metadata block; nothing when it has no StreamTitle.
// An empty title comes back as an empty string.
std::optional<std::string> icy_block_title(std::string_view block);

// Bytes as UTF-8 when valid, else as ISO-8859-1.
std::string utf8_or_latin1(std::string_view bytes);

// The short "Artist - Song" text of a raw station title.
std::string clean_title(std::string_view input);

// The value of key="value" standing at the start or right after a comma.
std::optional<std::string_view> quoted_attr(std::string_view text, std::string_view key);

// The quoted value after the first "=" at or after pos.
std::optional<std::string_view> quoted_value(std::string_view text, std::size_t pos);

// The decoder's probe hint for a lower-cased, trimmed content type.
std::optional<std::string> codec_hint(std::string_view content_type);

// A first guess at the codec of extracted audio bytes: "ac3", "aac", "mp4" or "mp3".
std::string sniff_codec(std::span<const std::uint8_t> bytes);

// A header value fit to read: visible ASCII or tab only, else nothing.
// With `normalise` it is trimmed and lower-cased.
std::optional<std::string> header_value(std::optional<std::string_view> raw, bool normalise = true);

// The ICY metadata interval of an "icy-metaint" value; nothing for 0 or junk.
std::optional<std::uint64_t> parse_metaint(std::optional<std::string_view> raw);

// The bit rate of an "icy-br" value (the part before any comma); nothing for 0 or junk.
std::optional<std::uint32_t> parse_icy_br(std::optional<std::string_view> raw);

}  // namespace sm::stream
