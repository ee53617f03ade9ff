#pragma once
// The download of an accepted update: the signature first, then the release file into a
// private cache folder, verified with minisign before it gets its name, then unpacked into a
// staging folder beside it. Blocking; touches no window.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "harnwick/update.hpp"

namespace brindle {
class ProgressState;
}

namespace harnwick {

struct PublicKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED": over the file's BLAKE2b-512 digest; "Ed": over the file
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// Minisign's one-line base64 public key. The error is a description.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64);
// A minisign signature file's text.
std::expected<Signature, std::string> parse_signature(std::string_view text);
// Checks the file at `path` (read in blocks; a legacy signature needs it whole, up to
// max_package_bytes). Nothing when it verifies, else the description.
std::optional<std::string> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path);

// Size limits on what the code host sends.
inline constexpr std::uint64_t max_signature_bytes = 64 * 1024;
inline constexpr std::uint64_t max_package_bytes = std::uint64_t{1} << 30;

// The running program (or the configured one) and its folder.
Outcome<std::filesystem::path> program_path(const UpdateConfig& config);
// Where downloads go: "update" in the program's cache folder ($XDG_CACHE_HOME, else ~/.cache),
// made private (0700, ours, not a link).
Outcome<std::filesystem::path> download_dir(const UpdateConfig& config);

// The whole download; the state's cancel flag stops it, its progress follows the bytes.
Outcome<std::filesystem::path> download_and_verify(const UpdateConfig& config, const UpdateInfo& info,
                                                   brindle::ProgressState& state);

// Limits of an unpacked release.
struct UnpackLimits {
    std::uint64_t max_bytes = std::uint64_t{2} << 30;
    std::uint64_t max_entries = 100000;
};
// Unpacks a verified tarball into a fresh "staging" folder beside it and deletes the tarball.
// Refuses absolute names, "..", links leading out and anything but files, folders and links.
Outcome<std::filesystem::path> unpack_release(const std::filesystem::path& tarball, UnpackLimits limits = {});

}  // namespace harnwick
