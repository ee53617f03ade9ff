#pragma once
// Message digests (OpenSSL) written as lower-case hexadecimal.

#include <string>
#include <string_view>

namespace sm::digest {

// 64 hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// 32 hexadecimal digits (RFC 1321); for peers that ask for it, never for trust.
std::string md5_hex(std::string_view bytes);

}  // namespace sm::digest
