// Brindle's text helpers: UTF-8 to and from wxString, trimming by Unicode white space, "{}"
// filled in a pattern, and a control named without its "&" marks.

#include "text.hpp"

#include <wx/window.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

namespace brindle::text {
namespace {

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The scalar starting at i and its length; a broken sequence reads as one byte that is no space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (cc & 0x3F);
    }
    return {cp, len};
}

}  // namespace

std::string to_utf8(const wxString& s) {
    auto buf = s.utf8_str();
    return std::string(buf.data(), buf.length());
}

std::string trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, len] = decode_at(s, begin);
        if (!white_space(cp)) break;
        begin += len;
    }
    // From the front again, remembering where the last non-space scalar ended: one pass, no
    // backward decoding.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        auto [cp, len] = decode_at(s, i);
        i += len;
        if (!white_space(cp)) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (next != values.end() && pattern.compare(i, 2, "{}") == 0) {
            out += *next++;
            i += 2;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

std::string fill_all(std::string_view pattern, std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 2, "{}") == 0) {
            out += value;
            i += 2;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

void set_accessible_name(wxWindow* control, std::string_view label) {
    if (!control) return;
    std::string name;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') {
                name += '&';
                ++i;
            }
            continue;
        }
        name += label[i];
    }
    if (GtkWidget* widget = control->GetConnectWidget())
        if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_name(acc, name.c_str());
}

}  // namespace brindle::text
