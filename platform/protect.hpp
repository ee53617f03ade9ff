#pragma once
// Data protection for the current user: AES-256-GCM under a random key kept
// in a file of mode 0600 in the user's configuration folder, outside the
// data folder, so a copied data folder carries no usable key.
//
// A sealed blob is: one version byte, a random 12-byte nonce, the
// ciphertext and a 16-byte tag.

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace sm::protect {

// Where the key lives: "sundermere/secret.key" in $XDG_CONFIG_HOME (else ~/.config).
std::optional<std::filesystem::path> key_path();

// Seals bytes, creating the key file on first use; nothing when that fails.
std::optional<std::vector<unsigned char>> seal(std::span<const unsigned char> plain);

// Opens a sealed blob; nothing when there is no key, the key differs, or the
// blob is short or was changed. Never creates a key.
std::optional<std::vector<unsigned char>> unseal(std::span<const unsigned char> blob);

}  // namespace sm::protect
