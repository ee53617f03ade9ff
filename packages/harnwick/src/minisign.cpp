// Minisign keys and signatures, checked with libsodium's Ed25519 and BLAKE2b.

#include <fcntl.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "harnwick/download.hpp"

namespace harnwick {
namespace {

// The buffer holds the most any base64 text can decode to, plus slack: the 56 characters of a key
// give 56 / 4 * 3 + 3 = 45 bytes, of which 42 are used.
std::expected<std::vector<unsigned char>, std::string> from_base64(std::string_view text) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Without an ignore set, libsodium stops at the first character it cannot decode. Checking
    // that `end` reached the text's end turns any leftover, such as an inner space or a second
    // value, into an error instead of a shorter result.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected(std::string("not base64"));
    out.resize(len);
    return out;
}

// Only space, tab, CR and LF are stripped, from both ends; inner whitespace is left for
// `from_base64` to reject.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The value of the trusted comment's "file:" field, if it has one.
std::optional<std::string_view> named_file(std::string_view comment) {
    constexpr std::string_view key = "file:";
    // The comment is split on tabs and the first field beginning with "file:" wins, taken as the
    // rest of that field. For example, "a:b\tfile:x.tgz" gives "x.tgz", and a bare "file:" gives
    // an empty name.
    while (!comment.empty()) {
        const auto tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.starts_with(key)) return field.substr(key.size());
        // A field without a tab after it is the last one, so the scan ends there.
        if (tab == std::string_view::npos) break;
        comment.remove_prefix(tab + 1);
    }
    return std::nullopt;
}

bool sodium_ready() {
    // The function-local static runs `sodium_init` once, even across threads, and keeps its
    // result. A failed start stays failed for every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

// A decoded key is 42 bytes: the algorithm "Ed" (2), the key id (8) and the Ed25519 public key
// (32).
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64) {
    auto bytes = from_base64(trim(base64));
    if (!bytes) return std::unexpected("the key is " + bytes.error());
    if (bytes->size() != 42) return std::unexpected(std::string("the key has the wrong length"));
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected(std::string("the key is not an Ed25519 key"));
    PublicKey k;
    std::memcpy(k.id.data(), bytes->data() + 2, 8);
    std::memcpy(k.key.data(), bytes->data() + 10, 32);
    return k;
}

// At most five lines are split off. Trailing blank lines are dropped before the count, so exactly
// four lines must remain.
std::expected<Signature, std::string> parse_signature(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < 5) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A CR before each LF is dropped, so CRLF files parse like LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    if (lines.size() != 4) return std::unexpected(std::string("a signature has four lines"));
    if (!lines[0].starts_with("untrusted comment:")) return std::unexpected(std::string("the first line is not an untrusted comment"));
    constexpr std::string_view trusted = "trusted comment: ";
    if (!lines[2].starts_with(trusted)) return std::unexpected(std::string("the third line is not a trusted comment"));
    auto sig = from_base64(trim(lines[1]));
    // A signature line decodes to 2 algorithm bytes, an 8-byte key id and a 64-byte Ed25519
    // signature, 74 in all.
    if (!sig || sig->size() != 74) return std::unexpected(std::string("the signature line is not a signature"));
    auto global = from_base64(trim(lines[3]));
    if (!global || global->size() != 64) return std::unexpected(std::string("the global signature is not a signature"));
    Signature s;
    // "ED" means the file's BLAKE2b-512 hash was signed. "Ed" means the file's bytes themselves
    // were signed.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.prehashed = false;
    else return std::unexpected(std::string("unknown signature algorithm"));
    std::memcpy(s.key_id.data(), sig->data() + 2, 8);
    std::memcpy(s.signature.data(), sig->data() + 10, 64);
    // The comment is kept without its prefix, since that is the form the global signature covers.
    s.trusted_comment = std::string(lines[2].substr(trusted.size()));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

// The checks run in order: key id, file signature, global signature, then the signed file name.
// The result is empty only when every check passes.
std::optional<UpdateError> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path,
                                       std::string_view file_name) {
    using K = UpdateError::Kind;
    auto refused = [](std::string_view why) {
        return UpdateError::make(K::Security, tr("Signature verification failed") + ": " + std::string(why));
    };
    auto unreadable = [](int err) {
        return UpdateError::make(K::FileError, tr("Failed to read file for verification") + ": " + std::strerror(err));
    };
    // libsodium must be started before any of its hashing or signing calls.
    if (!sodium_ready()) return refused("the verifier could not start");
    if (signature.key_id != key.id) return refused("the signature was made with another key");

    // With O_NOFOLLOW, a symlink as the last path component makes the open fail, and that is
    // reported as an unreadable file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return unreadable(errno);
    crypto_generichash_state hash;
    // This is an unkeyed hash with a 64-byte digest, matching what "ED" signatures cover.
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> whole;
    std::vector<unsigned char> block(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return unreadable(err);
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // The size limit is checked before the block is used, so it bounds both the hash input and
        // the bytes held in `whole`.
        if (total > max_package_bytes) {
            ::close(fd);
            return refused("the file is too large");
        }
        // A prehashed signature lets the file stream through the hash. The other kind signs the
        // raw bytes, so the whole file is kept in memory for the single verify call.
        if (signature.prehashed) crypto_generichash_update(&hash, block.data(), static_cast<std::size_t>(n));
        else whole.insert(whole.end(), block.begin(), block.begin() + n);
    }
    ::close(fd);

    int ok;
    if (signature.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&hash, digest, sizeof digest);
        ok = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        ok = crypto_sign_verify_detached(signature.signature.data(), whole.data(), whole.size(), key.key.data());
    }
    if (ok != 0) return refused("the signature does not match the file");

    // The global signature covers the 64 signature bytes followed by the trusted comment. This
    // binds the comment to this very signature.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return refused("the trusted comment's signature does not match");
    // Signed for another file (another architecture's, say) and published under this name.
    if (auto signed_name = named_file(signature.trusted_comment); signed_name && !same_file_name(*signed_name, file_name))
        return refused("the signature is for another file");
    return std::nullopt;
}

}  // namespace harnwick
