// The playlist parser (tags, attribute lists, byte ranges, keys), the media playlist check,
// the choice of variant and audio rendition, and the IV of an encrypted segment.

#include "core/media/hls_playlist.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/base/unicode.hpp"

namespace sm::hls {

namespace {

using unicode::equals_ascii_nocase;
using unicode::trim_ascii;

// A line without the blanks and carriage return around it.
std::string_view trim_line(std::string_view s) {
    // Only spaces, tabs and carriage returns count as blanks here. The carriage return left by
    // CRLF line ends is what needs removing.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Leading decimal digits, saturating; nothing when there is no digit.
std::optional<std::uint64_t> leading_number(std::string_view s, std::size_t* used = nullptr) {
    // For example, "123abc" gives 123 with used = 3. The check on the next lines keeps v * 10 +
    // digit within the range, and any larger value sticks at the maximum.
    std::size_t i = 0;
    std::uint64_t v = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        const std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
        v = v > (max - digit) / 10 ? max : v * 10 + digit;
        ++i;
    }
    if (used) *used = i;
    if (i == 0) return std::nullopt;
    return v;
}

// "<length>[@<offset>]"; nothing when it does not read so.
std::optional<ByteRange> byte_range(std::string_view s) {
    // For example, "1000@200" gives length 1000 and offset 200, and "1000" gives no offset.
    // "1000@", "1000@ 20", "1000@20x" and "1000x" all give nothing.
    s = trim_ascii(s);
    std::size_t used = 0;
    auto length = leading_number(s, &used);
    if (!length) return std::nullopt;
    ByteRange r{*length, std::nullopt};
    s.remove_prefix(used);
    if (s.empty()) return r;
    if (s.front() != '@') return std::nullopt;
    s.remove_prefix(1);
    auto offset = leading_number(s, &used);
    if (!offset || used != s.size()) return std::nullopt;
    r.offset = offset;
    return r;
}

// An attribute list: NAME=VALUE pairs split at commas outside quotes; quoted
// values lose their quotes. The first of a repeated name counts.
class Attributes {
public:
    // The string views point into text, which must outlive the object. Every character scanned
    // adds to work, so the caller can measure the parse's cost.
    Attributes(std::string_view text, std::size_t& work) {
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t')) ++i, ++work;
            const std::size_t name_start = i;
            while (i < text.size() && text[i] != '=' && text[i] != ',') ++i, ++work;
            std::string_view name = trim_ascii(text.substr(name_start, i - name_start));
            std::string_view value;
            if (i < text.size() && text[i] == '=') {
                ++i;
                while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i, ++work;
                if (i < text.size() && text[i] == '"') {
                    // A quoted value runs to the next quote and may contain commas. A quote that
                    // is never closed takes the rest of the text.
                    const std::size_t start = ++i;
                    while (i < text.size() && text[i] != '"') ++i, ++work;
                    value = text.substr(start, i - start);
                    if (i < text.size()) ++i;
                    while (i < text.size() && text[i] != ',') ++i, ++work;  // anything after the quote
                } else {
                    const std::size_t start = i;
                    while (i < text.size() && text[i] != ',') ++i, ++work;
                    // Unquoted values are trimmed and end at the next comma.
                    value = trim_ascii(text.substr(start, i - start));
                }
            }
            // Pairs such as "=x", whose name is empty, are dropped.
            if (!name.empty()) pairs_.emplace_back(name, value);
        }
    }

    // A linear search for an exact, case-sensitive name. The first match is returned as a copy.
    std::optional<std::string> get(std::string_view name) const {
        for (const auto& [n, v] : pairs_)
            if (n == name) return std::string(v);
        return std::nullopt;
    }

private:
    std::vector<std::pair<std::string_view, std::string_view>> pairs_;
};

// The value after "#TAG:" when the line is that tag.
std::optional<std::string_view> tag_value(std::string_view line, std::string_view tag) {
    if (!line.starts_with(tag)) return std::nullopt;
    std::string_view rest = line.substr(tag.size());
    if (rest.empty()) return rest;
    if (rest.front() != ':') return std::nullopt;
    return rest.substr(1);
}

// Only leading digits count, so "128000" and "128000kbps" both give 128000. An attribute that is
// missing or has no digits gives nothing.
std::optional<std::uint64_t> number_attribute(const Attributes& a, std::string_view name) {
    auto v = a.get(name);
    if (!v) return std::nullopt;
    return leading_number(trim_ascii(*v));
}

}  // namespace

namespace detail {

Result<Playlist> parse_playlist(std::string_view bytes, std::size_t* work_out) {
    std::size_t work = 0;
    // The destructor adds the step count to *work_out on every return path, failures included.
    struct Report {
        std::size_t& work;
        std::size_t* out;
        ~Report() {
            if (out) *out += work;
        }
    } report{work, work_out};

    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    // White space and blank lines before "#EXTM3U" are skipped and counted as work.
    while (!bytes.empty() && (bytes.front() == '\t' || bytes.front() == '\n' || bytes.front() == '\f' ||
                              bytes.front() == '\r' || bytes.front() == ' ')) {
        bytes.remove_prefix(1);
        ++work;
    }

    MasterPlaylist master;
    MediaPlaylist media;
    bool is_master = false;
    bool first = true;
    // What stands before the next URI line.
    std::optional<Variant> pending_variant;
    Segment pending;

    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) end = bytes.size();
        // The + 1 counts the newline.
        work += end - pos + 1;
        std::string_view line = trim_line(bytes.substr(pos, end - pos));
        pos = end + 1;
        // The first line read must be exactly "#EXTM3U" once trimmed.
        if (first) {
            if (line != "#EXTM3U") return fail(Error::not_a_stream());
            first = false;
            continue;
        }
        if (line.empty()) continue;
        // A URI line belongs to the variant announced just before it. Otherwise it closes a
        // segment that carries the title, range, key and map tags seen since the previous URI.
        if (line.front() != '#') {
            if (pending_variant) {
                pending_variant->uri = std::string(line);
                master.variants.push_back(std::move(*pending_variant));
                pending_variant.reset();
            } else {
                pending.uri = std::string(line);
                media.segments.push_back(std::move(pending));
                // The reset means those tags apply only to the next segment, so a key appears only
                // on the segment it preceded.
                pending = Segment{};
            }
            continue;
        }
        // Lines that begin with '#' but not "#EXT" are comments.
        if (!line.starts_with("#EXT")) continue;  // a comment

        if (auto v = tag_value(line, "#EXT-X-STREAM-INF")) {
            Attributes a(*v, work);
            Variant variant;
            variant.bandwidth = number_attribute(a, "BANDWIDTH").value_or(0);
            variant.codecs = a.get("CODECS");
            variant.audio = a.get("AUDIO");
            pending_variant = std::move(variant);
            // One master tag anywhere makes the whole playlist a master playlist, and any segments
            // it lists are then dropped.
            is_master = true;
        } else if (auto v = tag_value(line, "#EXT-X-I-FRAME-STREAM-INF")) {
            Attributes a(*v, work);
            Variant variant;
            // An I-frame variant names its URI in an attribute, so it is stored at once instead of
            // waiting for the next line.
            variant.uri = a.get("URI").value_or("");
            variant.bandwidth = number_attribute(a, "BANDWIDTH").value_or(0);
            variant.codecs = a.get("CODECS");
            variant.iframe_only = true;
            master.variants.push_back(std::move(variant));
            is_master = true;
        } else if (auto v = tag_value(line, "#EXT-X-MEDIA")) {
            Attributes a(*v, work);
            Rendition r;
            r.type = a.get("TYPE").value_or("");
            r.group_id = a.get("GROUP-ID").value_or("");
            r.uri = a.get("URI");
            // Only the exact value "YES" counts.
            r.is_default = a.get("DEFAULT") == "YES";
            master.renditions.push_back(std::move(r));
            is_master = true;
        } else if (auto v = tag_value(line, "#EXT-X-TARGETDURATION")) {
            // A number that saturates, such as "6.5", gives 6. A value with no digits gives 0.
            media.target_duration = leading_number(trim_ascii(*v)).value_or(0);
        } else if (auto v = tag_value(line, "#EXT-X-MEDIA-SEQUENCE")) {
            media.media_sequence = leading_number(trim_ascii(*v)).value_or(0);
        } else if (tag_value(line, "#EXT-X-ENDLIST")) {
            media.end_list = true;
        } else if (auto v = tag_value(line, "#EXTINF")) {
            // For example, "10.0,Artist - Song" gives the title "Artist - Song". With no comma,
            // any earlier title for this segment is cleared.
            const std::size_t comma = v->find(',');
            if (comma == std::string_view::npos)
                pending.title.reset();
            else
                pending.title = std::string(v->substr(comma + 1));
        } else if (auto v = tag_value(line, "#EXT-X-BYTERANGE")) {
            // A range that does not read as one clears any earlier range for this segment.
            pending.range = byte_range(*v);
        } else if (auto v = tag_value(line, "#EXT-X-KEY")) {
            Attributes a(*v, work);
            pending.key = Key{a.get("METHOD").value_or(""), a.get("URI"), a.get("IV"), a.get("KEYFORMAT"),
                              a.get("KEYFORMATVERSIONS")};
        } else if (auto v = tag_value(line, "#EXT-X-MAP")) {
            Attributes a(*v, work);
            if (auto uri = a.get("URI")) {
                Map m{std::move(*uri), std::nullopt};
                if (auto range = a.get("BYTERANGE")) m.range = byte_range(*range);
                pending.map = std::move(m);
            }
        }
    }
    // Still first when nothing was left after the leading white space.
    if (first) return fail(Error::not_a_stream());
    if (is_master) return Playlist(std::move(master));
    return Playlist(std::move(media));
}

}  // namespace detail

Result<Playlist> parse_playlist(std::string_view bytes) { return detail::parse_playlist(bytes, nullptr); }

Error unsupported_format() { return Error::decode("Unsupported format"); }

// Segments without a key, or with METHOD=NONE, pass. Any other method, including SAMPLE-AES,
// fails, as does AES-128 without a URI or with a key format other than "identity" in any letter
// case.
Result<MediaPlaylist> check_media_playlist(Playlist playlist) {
    auto* media = std::get_if<MediaPlaylist>(&playlist);
    if (!media) return fail(Error::not_a_stream());
    for (const auto& s : media->segments) {
        if (!s.key || s.key->method == "NONE") continue;
        const bool usable = s.key->method == "AES-128" && s.key->uri &&
                            (!s.key->keyformat || equals_ascii_nocase(*s.key->keyformat, "identity"));
        if (!usable) return fail(unsupported_format());
    }
    return std::move(*media);
}

bool is_audio_codec(std::string_view entry) {
    entry = trim_ascii(entry);
    // Each accepted prefix is four characters long, so shorter entries can never match. For
    // example, "mp4a.40.2" and "MP4A" pass, but "avc1.42e01e" does not.
    if (entry.size() < 4) return false;
    for (std::string_view prefix : {"mp4a", "ac-3", "ec-3", "opus", "flac"})
        if (unicode::starts_with_ascii_nocase(entry, prefix)) return true;
    return false;
}

namespace {

template <class F>
void for_each_entry(std::string_view codecs, F&& f) {
    // Splits at every comma, so empty entries occur. For example, "mp4a.40.2," yields "mp4a.40.2"
    // and "".
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = codecs.find(',', pos);
        f(codecs.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
        if (comma == std::string_view::npos) return;
        pos = comma + 1;
    }
}

// Needs CODECS, and every entry must be audio. An empty entry left by a stray comma is not audio,
// so it spoils the result.
bool audio_only(const Variant& v) {
    if (!v.codecs) return false;
    bool all = true;
    for_each_entry(*v.codecs, [&](std::string_view e) { all = all && is_audio_codec(e); });
    return all;
}

// A variant without CODECS counts as capable because nothing rules it out. Otherwise one audio
// entry is enough.
bool audio_capable(const Variant& v) {
    if (!v.codecs) return true;
    bool any = false;
    for_each_entry(*v.codecs, [&](std::string_view e) { any = any || is_audio_codec(e); });
    return any;
}

}  // namespace

const Variant* highest_audio_only(const std::vector<Variant>& variants) {
    const Variant* best = nullptr;
    for (const auto& v : variants)
        if (!v.iframe_only && audio_only(v) && (!best || v.bandwidth >= best->bandwidth)) best = &v;
    return best;
}

const Variant* lowest_audio_capable(const std::vector<Variant>& variants) {
    const Variant* best = nullptr;
    for (const auto& v : variants)
        if (!v.iframe_only && audio_capable(v) && (!best || v.bandwidth < best->bandwidth)) best = &v;
    return best;
}

// For example, audio-only variants at 64000 and 128000 plus a video variant at 500000 give the
// 128000 one. Without audio-only variants, the audio-capable one with the lowest bandwidth is
// chosen.
const Variant* choose_variant(const std::vector<Variant>& variants) {
    if (const Variant* v = highest_audio_only(variants)) return v;
    return lowest_audio_capable(variants);
}

// Only renditions of TYPE "AUDIO", in the variant's group and with a URI, are considered. The
// first with DEFAULT=YES wins, and otherwise the first of them. A variant with no AUDIO group
// gives nothing, and the caller then plays the variant's own URI.
std::optional<std::string> audio_rendition(const std::vector<Rendition>& renditions, const Variant& variant) {
    if (!variant.audio) return std::nullopt;
    const Rendition* first = nullptr;
    for (const auto& r : renditions) {
        if (r.type != "AUDIO" || r.group_id != *variant.audio || !r.uri) continue;
        if (r.is_default) return r.uri;
        if (!first) first = &r;
    }
    if (first) return first->uri;
    return std::nullopt;
}

std::array<std::uint8_t, 16> segment_iv(const Key& key, std::uint64_t sequence_number) {
    std::array<std::uint8_t, 16> iv{};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // For example, "0x1234" gives bytes 14 and 15 as 0x12 and 0x34, with all earlier bytes zero. A
    // value that is not all hex, or that is longer than 32 digits after its leading zeros, falls
    // back to the sequence number.
    if (key.iv && (key.iv->starts_with("0x") || key.iv->starts_with("0X"))) {
        std::string_view digits = std::string_view(*key.iv).substr(2);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        const bool all_hex = !digits.empty() && std::all_of(digits.begin(), digits.end(), [&](char c) {
            return hex(c) >= 0;
        });
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (all_hex && digits.size() <= 32) {
            // Nibbles from the least significant end.
            for (std::size_t i = 0; i < digits.size(); ++i) {
                const int nibble = hex(digits[digits.size() - 1 - i]);
                // Even i fills the low nibble and odd i the high nibble of the same byte. For
                // example, for "34", '4' is written first into the low half of byte 15, then '3'
                // into its high half.
                iv[15 - i / 2] |= static_cast<std::uint8_t>(nibble << (4 * (i % 2)));
            }
            return iv;
        }
    }
    // The sequence number goes big-endian into the last 8 bytes. For example, 5 gives byte 15 = 5
    // and all others 0.
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(sequence_number >> (8 * i));
    return iv;
}

}  // namespace sm::hls
