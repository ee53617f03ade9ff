// The stream module's text work: ICY metadata split out of the body, titles cleaned within a
// step budget, codec hints and header values. The task itself is in stream_task.cpp.

#include "core/stream/stream.hpp"

#include "core/base/unicode.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace sm::stream {

namespace {

std::string_view trim(std::string_view s) { return unicode::trim_ascii(s); }

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string utf8_or_latin1(std::string_view bytes) {
    if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
    return unicode::latin1_to_utf8(bytes);
}

std::optional<std::string> icy_block_title(std::string_view block) {
    while (!block.empty() && block.back() == '\0') block.remove_suffix(1);
    std::string text = utf8_or_latin1(block);
    static constexpr std::string_view marker = "StreamTitle='";
    std::size_t at = text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(at + marker.size());

    std::string_view title;
    std::size_t last = std::string_view::npos;
    bool found = false;
    // The title ends at the first "';" that is followed by a key of key characters and "='". A
    // title with "';" inside it survives: for rest "A';B';StreamUrl='x';" the "';" at 1 is
    // followed by "B';StreamUrl", which is not a key, so the title becomes "A';B".
    for (std::size_t p = rest.find("';"); p != std::string_view::npos; p = rest.find("';", p + 1)) {
        last = p;
        std::string_view after = rest.substr(p + 2);
        std::size_t eq = after.find("='");
        if (eq != std::string_view::npos && eq > 0 &&
            std::all_of(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(eq), is_key_char)) {
            title = rest.substr(0, p);
            found = true;
            break;
        }
    }
    // If no key follows any "';", the title ends at the last one: "A';" gives "A". With no "';" at
    // all, the whole rest is taken, minus one trailing quote.
    if (!found) {
        if (last != std::string_view::npos) {
            title = rest.substr(0, last);
        } else {
            title = rest;
            if (!title.empty() && title.back() == '\'') title.remove_suffix(1);
        }
    }
    // An empty title is still returned as an empty string. split_icy turns it into a clearing
    // entry.
    return std::string(trim(title));
}

void split_icy(IcyState& st, const SharedBytes& chunk, std::vector<SharedBytes>& audio,
               std::vector<std::optional<std::string>>& titles) {
    std::size_t pos = 0;
    const std::size_t n = chunk.size();
    while (pos < n) {
        std::size_t left = n - pos;
        switch (st.phase) {
            case IcyState::Phase::Audio: {
                // state.remaining is carried across chunks. With a metaint of 8000 and chunks of
                // 5000 bytes, the first chunk is all audio with 3000 left, and the next chunk
                // gives 3000 bytes of audio and then reaches the length byte.
                std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, st.remaining));
                audio.push_back(chunk.slice(pos, k));
                pos += k;
                if (st.remaining <= left) {
                    st.phase = IcyState::Phase::Length;
                    st.remaining = 0;
                } else {
                    st.remaining -= k;
                }
                break;
            }
            case IcyState::Phase::Length: {
                // A length of 0 means this interval has no metadata, so the next audio stretch
                // starts at once. Otherwise the block is len × 16 bytes, at most 255 × 16 = 4080.
                std::uint8_t len = chunk[pos++];
                if (len > 0) {
                    st.phase = IcyState::Phase::Meta;
                    st.remaining = std::uint64_t(len) * 16;
                } else {
                    st.phase = IcyState::Phase::Audio;
                    st.remaining = st.metaint;
                }
                break;
            }
            case IcyState::Phase::Meta: {
                std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, st.remaining));
                // The block is collected in meta_buf across as many chunks as it takes, and it is
                // parsed only once it is complete.
                st.meta_buf.insert(st.meta_buf.end(), chunk.data() + pos, chunk.data() + pos + k);
                pos += k;
                if (st.remaining > left) {
                    st.remaining -= k;
                    break;
                }
                auto title = icy_block_title(
                    std::string_view(reinterpret_cast<const char*>(st.meta_buf.data()), st.meta_buf.size()));
                // A block without a StreamTitle adds nothing. An empty StreamTitle adds an empty
                // entry, which clears the shown title.
                if (title) {
                    if (title->empty())
                        titles.emplace_back(std::nullopt);
                    else
                        titles.emplace_back(std::move(*title));
                }
                st.meta_buf.clear();
                st.phase = IcyState::Phase::Audio;
                st.remaining = st.metaint;
                break;
            }
        }
    }
}

std::optional<std::string_view> quoted_value(std::string_view text, std::size_t pos) {
    std::size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) return std::nullopt;
    // The quote must come right after the "=". The value has no escapes and ends at the next
    // quote.
    if (eq + 1 >= text.size() || text[eq + 1] != '"') return std::nullopt;
    std::size_t start = eq + 2;
    std::size_t end = text.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(start, end - start);
}

namespace {

std::string needle_of(std::string_view key) {
    std::string n(key);
    n += "=\"";
    return n;
}

// The first space after which the whole rest of t is an attribute tail: one or
// more key="value" items separated by single spaces, one trailing space
// allowed. Item starts are judged once each, from the right, each from the
// next start's answer; their keys and values do not overlap, so every byte is
// looked at a bounded number of times.
std::optional<std::size_t> tail_space(std::string_view t, std::size_t& work) {
    const std::size_t n = t.size();
    std::vector<bool> tail_from(n + 1, false);  // filled at item starts: the rest from there is a tail
    // Starts are scanned from the right. The next item's start (after + 1) is always greater than
    // j, so its answer is already known. For `Song a="1" b="2"` the start at 11 is a tail because
    // its value ends the text; the start at 5 is a tail because a space and that tail follow it.
    // The scan below then returns space 4.
    for (std::size_t j = n; j-- > 1;) {
        if (t[j - 1] != ' ') continue;
        std::size_t k = j;
        while (k < n && (is_key_char(t[k]) || t[k] == '-')) ++k;
        work += k - j + 1;
        if (k == j || k + 1 >= n || t[k] != '=' || t[k + 1] != '"') continue;
        const std::size_t close = t.find('"', k + 2);
        work += (close == std::string_view::npos ? n : close + 1) - (k + 2);
        if (close == std::string_view::npos) continue;
        const std::size_t after = close + 1;
        tail_from[j] = after == n || (t[after] == ' ' && (after + 1 == n || tail_from[after + 1]));
    }
    work += n;
    // The leftmost qualifying space wins, so the longest tail is removed.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (t[i] == ' ' && tail_from[i + 1]) return i;
    return std::nullopt;
}

// At most max bytes, not ending inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

}  // namespace

std::optional<std::string_view> quoted_attr(std::string_view text, std::string_view key) {
    std::string needle = needle_of(key);
    for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + 1)) {
        // Only a match at the start or right after a comma counts, so `title="` inside
        // `subtitle="x",title="y"` is skipped and "y" is returned. The first match that counts
        // decides the result.
        if (p == 0 || text[p - 1] == ',') return quoted_value(text, p);
    }
    return std::nullopt;
}

namespace {

std::string clean(std::string_view t, std::size_t& work) {
    // An attribute list that starts with title or artist gives "Artist - Title":
    // `title="Song",artist="Band"` gives "Band - Song". An empty title falls through to the later
    // forms.
    if (t.starts_with(needle_of("title")) || t.starts_with(needle_of("artist"))) {
        auto title = quoted_attr(t, "title");
        work += t.size();
        if (title && !title->empty()) {
            auto artist = quoted_attr(t, "artist");
            work += t.size();
            if (artist && !artist->empty()) return std::string(*artist) + " - " + std::string(*title);
            return std::string(*title);
        }
    }

    std::string text_needle = needle_of("text");
    std::size_t at = t.find(text_needle);
    work += t.size();
    // text="..." counts only at the start or after a space. Any text before it is kept, joined
    // with one space: `Now text="Song"` gives "Now Song".
    if (at != std::string_view::npos && (at == 0 || t[at - 1] == ' ')) {
        if (auto value = quoted_value(t, at)) {
            std::string_view prefix = trim(t.substr(0, at));
            if (prefix.empty()) return std::string(*value);
            return std::string(prefix) + " " + std::string(*value);
        }
    }

    // Otherwise a trailing attribute tail is cut off. With no tail, the trimmed input is returned
    // unchanged.
    if (auto space = tail_space(t, work)) return std::string(trim(t.substr(0, *space)));
    return std::string(t);
}

}  // namespace

std::string clean_title(std::string_view input, std::size_t* work) {
    std::size_t examined = input.size();  // the trim
    std::string out = clean(trim(input), examined);
    if (work) *work = examined;
    // The length cap is applied after cleaning, and the cut text is trimmed again.
    if (out.size() > max_title_bytes) out = std::string(trim(cut_utf8(out, max_title_bytes)));
    return out;
}

namespace {

// An optional "+", then decimal digits only, without overflow.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        T digit = static_cast<T>(c - '0');
        // The check rejects any digit that would overflow. For uint32, 429496729 followed by 5
        // gives 4294967295 and is accepted; followed by 6, it fails because (4294967295 − 6) / 10
        // is 429496728.
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

}  // namespace

std::optional<std::string> codec_hint(std::string_view content_type) {
    // Parameters are dropped, so "audio/mpeg; charset=x" matches "audio/mpeg". The comparison is
    // exact and case-sensitive.
    std::string_view t = trim(content_type.substr(0, content_type.find(';')));
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"audio/mpeg", "mp3"}, {"audio/mp3", "mp3"},   {"audio/aac", "aac"},        {"audio/aacp", "aac"},
        {"audio/x-aac", "aac"}, {"audio/ogg", "ogg"},  {"audio/opus", "ogg"},       {"application/ogg", "ogg"},
        {"audio/flac", "flac"}, {"audio/x-flac", "flac"}, {"audio/ac3", "ac3"},     {"audio/eac3", "ac3"},
        {"audio/vnd.dolby.dd-raw", "ac3"},
    };
    for (const auto& [type, hint] : table)
        if (t == type) return std::string(hint);
    return std::nullopt;
}

std::string sniff_codec(std::span<const std::uint8_t> b) {
    // Fewer than two bytes, or no known sync pattern, gives "mp3".
    if (b.size() < 2) return "mp3";
    if (b[0] == 0x0B && b[1] == 0x77) return "ac3";
    // This is the 12-bit ADTS sync with layer bits zero. The mask ignores the version bit and the
    // protection bit. MPEG audio frames have a nonzero layer, so they fall through to "mp3".
    if (b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) return "aac";
    if (b.size() >= 8) {
        // Bytes 4 to 7 are read as the type of an ISO base media box, which follows the 4-byte
        // size.
        std::string_view box(reinterpret_cast<const char*>(b.data()) + 4, 4);
        if (box == "ftyp" || box == "styp" || box == "moof") return "mp4";
    }
    return "mp3";
}

std::optional<std::string> header_value(std::optional<std::string_view> raw, bool normalise) {
    if (!raw) return std::nullopt;
    for (char c : *raw) {
        unsigned char u = static_cast<unsigned char>(c);
        // One byte outside visible ASCII or tab, such as any UTF-8 byte, rejects the whole value.
        if (!((u >= 0x20 && u <= 0x7E) || u == '\t')) return std::nullopt;
    }
    if (!normalise) return std::string(*raw);
    std::string v(trim(*raw));
    for (auto& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return v;
}

std::optional<std::uint64_t> parse_metaint(std::optional<std::string_view> raw) {
    auto v = header_value(raw);
    if (!v) return std::nullopt;
    auto n = parse_decimal<std::uint64_t>(*v);
    // Zero is rejected the same way as junk.
    if (!n || *n == 0) return std::nullopt;
    return n;
}

std::optional<std::uint32_t> parse_icy_br(std::optional<std::string_view> raw) {
    auto v = header_value(raw);
    if (!v) return std::nullopt;
    // Only the part before the first comma is read, trimmed: "128,128" gives 128.
    std::string_view first = std::string_view(*v).substr(0, v->find(','));
    auto n = parse_decimal<std::uint32_t>(trim(first));
    if (!n || *n == 0) return std::nullopt;
    return n;
}

}  // namespace sm::stream
