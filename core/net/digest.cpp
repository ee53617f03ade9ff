// SHA-256 and MD5 of a byte string through OpenSSL's EVP interface, as lower-case hexadecimal.

#include "core/net/digest.hpp"

#include <openssl/evp.h>

namespace sm::digest {

namespace {

std::string hex_digest(std::string_view bytes, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        text += hex[out[i] >> 4];
        text += hex[out[i] & 15];
    }
    return text;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return hex_digest(bytes, EVP_sha256()); }

std::string md5_hex(std::string_view bytes) { return hex_digest(bytes, EVP_md5()); }

}  // namespace sm::digest
