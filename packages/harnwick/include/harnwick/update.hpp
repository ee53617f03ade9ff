#pragma once
// The release check: the configuration the program hands over, the latest release read from
// the code host, whether it is newer than the running version, and which release files fit.
// Blocking; touches no window.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace harnwick {

// Bytes of a release file taken at most.
inline constexpr std::uint64_t max_package_bytes = std::uint64_t{1} << 30;

struct UpdateConfig {
    std::string repo;          // "owner/name" on the code host
    std::string asset_name;    // base name of the release files
    std::string app_name;      // shown in the dialogs
    std::string public_key;    // minisign public key, one-line base64
    std::string current_version;
    std::string user_agent;
    std::string asset_suffix;  // before the extension of both files
    std::optional<std::string> installer_suffix;  // replaces asset_suffix for the installer
    std::vector<std::string> installer_args;
    bool portable = false;
    // Whether the release offers an installer at all; without one every copy takes the archive.
    bool offers_installer = true;
    std::string archive_extension = "zip";
    // The code host's API root, an https address without a trailing "/".
    std::string api_root = "https://api.github.com";
    // A certificate authority file trusted instead of the system's (tests); empty: the system's.
    std::filesystem::path ca_file;
    // The program that is replaced and started again; empty: the running program.
    std::filesystem::path program;
    // Bytes of the release file taken at most (tests lower it).
    std::uint64_t max_package = max_package_bytes;
};

struct ReleaseVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool is_release = true;
    auto operator<=>(const ReleaseVersion&) const = default;
};

struct ReleaseAsset {
    std::string name;
    std::string browser_download_url;
};

struct GithubRelease {
    std::string tag_name;
    std::optional<std::string> body;
    std::vector<ReleaseAsset> assets;
};

struct UpdateInfo {
    std::string version;
    std::string asset_url;
    std::string signature_url;
    std::string notes;
    // The file names the two were chosen by.
    std::string asset_file;
    std::string signature_file;
};

struct UpdateError {
    enum class Kind : std::uint8_t { InvalidVersion, HttpStatus, Transport, InvalidRelease, NoAsset, FileError, Security, Cancelled };
    Kind kind = Kind::Transport;
    std::string message;
    std::uint16_t status = 0;  // HttpStatus

    static UpdateError make(Kind kind, std::string message) { return {kind, std::move(message), 0}; }
    bool operator==(const UpdateError&) const = default;
};

template <class T>
using Outcome = std::expected<T, UpdateError>;

struct UpToDate {
    std::string latest;
};
struct UpdateAvailable {
    UpdateInfo info;
};
struct CheckFailed {
    UpdateError error;
};
using CheckResult = std::variant<UpToDate, UpdateAvailable, CheckFailed>;

// A text through the translator, with every "%s" replaced by the argument.
std::string tr(std::string_view text);
std::string tr(std::string_view text, std::string_view arg);

std::optional<ReleaseVersion> parse_version(std::string_view text);

// Reads one release document; the error is the reader's description.
std::expected<GithubRelease, std::string> parse_release(std::string_view json);
// Bytes of a release answer read at most; a longer answer is refused.
inline constexpr std::size_t max_release_bytes = std::size_t{4} << 20;

Outcome<GithubRelease> fetch_release(const UpdateConfig& config, const std::string& address);
CheckResult check_for_update(const UpdateConfig& config);

// The release file's name for this copy, and its signature's.
std::string release_file_name(const UpdateConfig& config);
// Release file names compare letters A-Z of either case alike, every other byte exactly.
bool same_file_name(std::string_view a, std::string_view b);
std::optional<std::string> find_asset(const std::vector<ReleaseAsset>& assets, std::string_view name);
// The two addresses (and the names they were found by).
Outcome<UpdateInfo> asset_names(const UpdateConfig& config, const GithubRelease& release);

// The machine's architecture as release files name it ("x86_64", "aarch64").
std::string machine_arch();

}  // namespace harnwick
