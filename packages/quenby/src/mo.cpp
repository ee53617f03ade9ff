// The GNU MO reader. Every offset and length in the file is checked against its size
// before it is used; the entry count is trusted only once both tables fit, and the
// strings read are bounded by a multiple of the file's size.

#include "quenby/quenby.hpp"

#include <bit>
#include <cstring>

namespace quenby {
namespace {

constexpr std::uint32_t magic_le = 0x950412de;
constexpr std::uint32_t magic_be = 0xde120495;
// The strings of all entries together, checked and copied, stay within this
// many times the file's size; past it the file is invalid.
constexpr std::uint64_t max_read_factor = 4;

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        i += len;
    }
    return true;
}

class Reader {
public:
    Reader(std::string_view bytes, bool swap) : bytes_(bytes), swap_(swap) {}

    // The 32-bit number at pos; the caller has checked that it fits.
    std::uint32_t word(std::uint64_t pos) const {
        std::uint32_t v;
        std::memcpy(&v, bytes_.data() + pos, 4);
        return swap_ ? __builtin_bswap32(v) : v;
    }

    // The string described by the table entry at pos, if entry and string fit
    // and the string's length is still within the budget, which it spends.
    std::optional<std::string_view> string_at(std::uint64_t pos, std::uint64_t& budget) const {
        if (pos + 8 > bytes_.size()) return std::nullopt;
        std::uint64_t len = word(pos), off = word(pos + 4);
        if (off + len > bytes_.size() || len > budget) return std::nullopt;
        budget -= len;
        auto s = bytes_.substr(off, len);
        if (!valid_utf8(s)) return std::nullopt;
        return s;
    }

private:
    std::string_view bytes_;
    bool swap_;
};

std::unexpected<std::string> invalid() { return std::unexpected<std::string>("invalid .mo file"); }

}  // namespace

std::string Catalogue::get(std::string_view msgid) const {
    auto it = messages.find(std::string(msgid));
    if (it == messages.end()) return std::string(msgid);
    return it->second.front();
}

std::string Catalogue::get_plural(std::string_view singular, std::string_view plural_id, std::uint64_t n) const {
    auto it = messages.find(std::string(singular));
    const std::uint64_t form = plural ? plural->form(n) : (n != 1 ? 1 : 0);
    if (it != messages.end() && form < it->second.size()) return it->second[form];
    return std::string(n == 1 ? singular : plural_id);
}

std::expected<Catalogue, std::string> parse_mo(std::string_view bytes) {
    if (bytes.size() < 28) return invalid();
    std::uint32_t magic;
    std::memcpy(&magic, bytes.data(), 4);
    if constexpr (std::endian::native == std::endian::big) magic = __builtin_bswap32(magic);
    bool file_le;
    if (magic == magic_le) file_le = true;
    else if (magic == magic_be) file_le = false;
    else return invalid();
    Reader r(bytes, file_le != (std::endian::native == std::endian::little));

    std::uint64_t n = r.word(8), ids = r.word(12), strs = r.word(16);
    if (ids + 8 * n > bytes.size() || strs + 8 * n > bytes.size()) return invalid();

    // Entries may point into one another's strings, so that a small file
    // names gigabytes; a real file's strings add up to less than its size.
    std::uint64_t budget = max_read_factor * static_cast<std::uint64_t>(bytes.size());
    Catalogue cat;
    for (std::uint64_t i = 0; i < n; ++i) {
        auto id = r.string_at(ids + 8 * i, budget);
        auto str = r.string_at(strs + 8 * i, budget);
        if (!id || !str) return invalid();
        std::string_view msgid = id->substr(0, id->find('\0'));
        if (msgid.empty()) {
            cat.plural = parse_plural_header(*str);
            continue;
        }
        if (str->empty()) continue;
        std::vector<std::string> forms;
        std::string_view rest = *str;
        for (;;) {
            auto nul = rest.find('\0');
            forms.emplace_back(rest.substr(0, nul));
            if (nul == std::string_view::npos) break;
            rest.remove_prefix(nul + 1);
        }
        cat.messages.insert_or_assign(std::string(msgid), std::move(forms));
    }
    return cat;
}

}  // namespace quenby
