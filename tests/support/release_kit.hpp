#pragma once
// What a release on the code host is made of, made at test time: minisign keys and
// signatures (Debian's minisign), a gzip tarball of a folder (tar), and the release answer.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sm::test {

struct MinisignKey {
    std::filesystem::path secret;
    std::string public_key;  // the one-line base64 form
};

// A key pair without a password, in `dir` under `name`.
MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name);
// The signature file's text for `file`: prehashed, or legacy with `legacy`; with minisign's own
// trusted comment unless one is given.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, bool legacy = false,
                          const std::optional<std::string>& trusted_comment = std::nullopt);

// A gzip tarball of the folder's contents, modes kept.
bool make_tarball(const std::filesystem::path& folder, const std::filesystem::path& out);

// A release answer: the tag, the notes (none: no "body" key) and the assets (name, address).
std::string release_json(const std::string& tag, const std::optional<std::string>& body,
                         const std::vector<std::pair<std::string, std::string>>& assets);

}  // namespace sm::test
