// Sealing and unsealing with OpenSSL's AES-256-GCM, and the per-user key read from or created
// in its 0600 file, wiped from memory after each use.

#include "platform/protect.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/folders.hpp"

namespace sm::protect {
namespace fs = std::filesystem;

namespace {

constexpr unsigned char blob_version = 1;
constexpr std::size_t key_len = 32;
constexpr std::size_t nonce_len = 12;
constexpr std::size_t tag_len = 16;
constexpr std::size_t overhead = 1 + nonce_len + tag_len;

// Wipes the key when it goes out of scope.
struct Key {
    std::array<unsigned char, key_len> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reads the key file. Only a regular file of ours holding exactly the key's
// length counts; anything else is no key.
bool read_key(const fs::path& path, Key& key) {
    Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (f.fd < 0) return false;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size != static_cast<off_t>(key_len))
        return false;
    std::size_t got = 0;
    while (got < key_len) {
        ssize_t n = ::read(f.fd, key.bytes.data() + got, key_len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const unsigned char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a new key file without ever showing a half-written one: the key is
// written to a private temporary file (created with O_EXCL, mode 0600) and
// linked under its name only if no key is there yet. When another process
// won the race, its key is read instead.
bool create_key(const fs::path& path, Key& key) {
    std::error_code ec;
    fs::path dir = path.parent_path();
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir.parent_path(), ec);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    Key fresh;
    if (RAND_bytes(fresh.bytes.data(), static_cast<int>(key_len)) != 1) return false;
    std::string tmpl = (dir / ".secret.key.XXXXXX").string();
    int raw = ::mkstemp(tmpl.data());  // O_CREAT | O_EXCL, mode 0600
    if (raw < 0) return false;
    Fd tmp(raw);
    ::fchmod(tmp.fd, 0600);
    bool written = write_all(tmp.fd, fresh.bytes.data(), key_len) && ::fsync(tmp.fd) == 0;
    bool placed = false;
    if (written) {
        placed = ::link(tmpl.c_str(), path.c_str()) == 0;
        if (!placed && errno != EEXIST)  // a file system without hard links
            placed = ::renameat2(AT_FDCWD, tmpl.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    }
    ::unlink(tmpl.c_str());
    if (placed) {
        // The key must outlive a crash as surely as the tokens sealed with it.
        Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (d.fd >= 0) ::fsync(d.fd);
        key.bytes = fresh.bytes;
        return true;
    }
    return read_key(path, key);  // someone else made it first
}

}  // namespace

std::optional<fs::path> key_path() {
    auto cfg = folders::roaming_app_data();
    if (!cfg) return std::nullopt;
    return *cfg / "sundermere" / "secret.key";
}

std::optional<std::vector<unsigned char>> seal(std::span<const unsigned char> plain) {
    auto path = key_path();
    if (!path) return std::nullopt;
    Key key;
    // A key file that is there but unusable is never replaced (that would
    // lose every token protected under it): creating only ever adds a key.
    if (!read_key(*path, key) && !create_key(*path, key)) return std::nullopt;

    std::vector<unsigned char> out(overhead + plain.size());
    out[0] = blob_version;
    unsigned char* nonce = out.data() + 1;
    unsigned char* body = nonce + nonce_len;
    unsigned char* tag = body + plain.size();
    if (RAND_bytes(nonce, static_cast<int>(nonce_len)) != 1) return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_len), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), 1) != 1)  // the version byte is authenticated too
        return std::nullopt;
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), body, &len, plain.data(), static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    int fin = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), body + plain.size(), &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_len), tag) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::vector<unsigned char>> unseal(std::span<const unsigned char> blob) {
    if (blob.size() < overhead || blob[0] != blob_version) return std::nullopt;
    auto path = key_path();
    if (!path) return std::nullopt;
    Key key;
    if (!read_key(*path, key)) return std::nullopt;

    const unsigned char* nonce = blob.data() + 1;
    const unsigned char* body = nonce + nonce_len;
    std::size_t body_len = blob.size() - overhead;
    std::array<unsigned char, tag_len> tag{};
    std::copy_n(body + body_len, tag_len, tag.begin());

    std::vector<unsigned char> out(body_len);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_len), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, blob.data(), 1) != 1)
        return std::nullopt;
    if (body_len > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, body, static_cast<int>(body_len)) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    int fin = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_len), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + body_len, &fin) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace sm::protect
