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
// Checks the file at `path`, released as `file_name` (read in blocks; a legacy signature needs
// it whole, up to max_package_bytes). A trusted comment that names a file ("file:" among its
// tab-separated fields, as minisign writes it) must name this one, letters A-Z of any case.
// Nothing when it verifies; a FileError when the file cannot be read back, else a Security
// error with the description.
std::optional<UpdateError> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path,
                                       std::string_view file_name);

// Size limit on the signature the code host sends (the release file's is in the configuration).
inline constexpr std::uint64_t max_signature_bytes = 64 * 1024;

// The running program (or the configured one) and its folder.
Outcome<std::filesystem::path> program_path(const UpdateConfig& config);
// Where downloads go: "update" in the program's cache folder ($XDG_CACHE_HOME, else ~/.cache),
// made private (0700, ours, not a link).
Outcome<std::filesystem::path> download_dir(const UpdateConfig& config);
// That folder's path alone (nothing made); none without a cache folder.
std::optional<std::filesystem::path> update_dir_path(const UpdateConfig& config);

// The whole download; the state's cancel flag stops it, its progress follows the bytes. A
// download that fails (a refused file, an HTTP error, a cut answer, a full disk, a cancel)
// removes its temporary file.
Outcome<std::filesystem::path> download_and_verify(const UpdateConfig& config, const UpdateInfo& info,
                                                   brindle::ProgressState& state);

// Limits of an unpacked release.
struct UnpackLimits {
    std::uint64_t max_bytes = std::uint64_t{2} << 30;
    std::uint64_t max_entries = 100000;
};
// Unpacks a verified tarball into a fresh "staging" folder beside it; the tarball stays (the
// install removes it, or keeps it where the program's folder cannot be replaced in one step).
// Refuses absolute names, "..", links leading out and anything but files, folders and links.
Outcome<std::filesystem::path> unpack_release(const std::filesystem::path& tarball, UnpackLimits limits = {});

}  // namespace harnwick
