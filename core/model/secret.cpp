// Tokens protected and revealed through the platform's data protection, the hexadecimal form,
// and their reading and writing in settings.json.

#include "core/model/secret.hpp"

#include "core/base/unicode.hpp"

#include <openssl/crypto.h>

#include <span>

#include "platform/protect.hpp"

namespace sm::secret {

namespace {

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for any other character, which
// decode_hex takes as a refusal.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


}  // namespace

std::optional<std::vector<unsigned char>> decode_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(hex.size() / 2);
    // Each pair is read high digit first: "a3" gives 10 * 16 + 3 = 163.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

std::optional<std::string> protect(std::string_view text) {
    auto sealed = sm::protect::seal(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    if (!sealed) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(prefix);
    // Each sealed byte becomes two lower-case digits, high half first, so byte 60 is written "3c"
    // after the prefix.
    out.reserve(prefix.size() + sealed->size() * 2);
    for (unsigned char b : *sealed) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::optional<std::string> reveal(std::string_view stored) {
    if (stored.substr(0, prefix.size()) != prefix) return std::string(stored);
    std::string_view hex = stored.substr(prefix.size());
    // Any byte of 0x80 or above refuses the stored text before any decoding is tried.
    for (char c : hex)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    auto blob = decode_hex(hex);
    if (!blob) return std::nullopt;
    auto plain = sm::protect::unseal(*blob);
    if (!plain) return std::nullopt;
    std::optional<std::string> token;
    // The token is built only from bytes that are valid UTF-8, and as its own string, so the
    // unsealed buffer can be wiped below.
    if (std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size()); unicode::is_valid_utf8(text))
        token.emplace(text);
    // The plain bytes are wiped whether or not they became a token.
    OPENSSL_cleanse(plain->data(), plain->size());
    return token;
}

void serialize_opt(json::Writer& w, const std::optional<std::string>& token) {
    if (!token) {
        w.null();
        return;
    }
    // A token that protect cannot seal is written as null.
    if (auto stored = protect(*token))
        w.string(*stored);
    else
        w.null();  // never in the clear
}

json::ReadStatus deserialize_opt(const json::Value& v, std::optional<std::string>& token) {
    if (v.is_null()) {
        token.reset();
        return {};
    }
    const std::string* s = v.as_string();
    if (!s) return json::read_error("expected a token string or null");
    // A protected text that reveal cannot turn back leaves the token absent, yet the read still
    // reports success.
    token = reveal(*s);
    return {};
}

}  // namespace sm::secret
