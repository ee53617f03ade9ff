// The download: signature, release file into the private cache folder, verification, name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "brindle/progress.hpp"
#include "harnwick/download.hpp"
#include "http.hpp"

namespace harnwick {
namespace {

using K = UpdateError::Kind;

// The description the C library gives for an errno value, added after a translated heading in
// file_error.
std::string system_text(int err) { return std::strerror(err); }

// Builds a FileError from a translated heading and the system's text, for example "Failed to write
// file" with ENOSPC's description after the colon.
UpdateError file_error(std::string_view what, int err) {
    return UpdateError::make(K::FileError, tr(what) + ": " + system_text(err));
}

// A folder of ours alone: made 0700 when missing; a link, another owner's or not a folder
// fails; a looser mode of ours is tightened.
std::optional<int> make_private(const std::filesystem::path& dir) {
    // An existing entry is not an error here; what it is gets checked below, so a folder made by
    // someone else or a file of that name still fails.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st {};
    // lstat rather than stat, so a symbolic link is looked at itself and fails the folder test
    // below instead of being followed.
    if (::lstat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::geteuid()) return EPERM;
    // Any group or other bit set is tightened: 0755 & 077 is 055, not zero, so the folder becomes
    // 0700. A folder already at 0700 is left untouched.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return errno;
    return std::nullopt;
}

// Only ASCII A-Z are changed; every other byte stays as it is, so "MyTool" gives "mytool".
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// A set program path wins. Otherwise /proc/self/exe is the link the Linux kernel keeps to the
// running executable.
Outcome<std::filesystem::path> program_path(const UpdateConfig& config) {
    if (!config.program.empty()) return config.program;
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(UpdateError::make(K::FileError, tr("Failed to determine exe path") + ": " + ec.message()));
    return p;
}

std::optional<std::filesystem::path> update_dir_path(const UpdateConfig& config) {
    std::filesystem::path cache;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') cache = x;
    else if (const char* h = std::getenv("HOME"); h && *h == '/') cache = std::filesystem::path(h) / ".cache";
    else return std::nullopt;
    return cache / lower(config.asset_name) / "update";
}

Outcome<std::filesystem::path> download_dir(const UpdateConfig& config) {
    auto update = update_dir_path(config);
    if (!update) return std::unexpected(UpdateError::make(K::FileError, tr("Failed to find the cache folder")));
    std::error_code ec;
    // The cache root is made with default permissions and its error is ignored. The two levels
    // below are made one by one in order and checked as private, so a failure shows there.
    std::filesystem::create_directories(update->parent_path().parent_path(), ec);
    for (const auto& d : {update->parent_path(), *update})
        if (auto err = make_private(d)) return std::unexpected(file_error("Failed to create folder", *err));
    return *update;
}

// Checks run from cheap to costly: the key, the folders that must be writable, the small
// signature, and last the release file. A bad key or a read-only install fails before any large
// transfer.
Outcome<std::filesystem::path> download_and_verify(const UpdateConfig& config, const UpdateInfo& info,
                                                   brindle::ProgressState& state) {
    auto key = parse_public_key(config.public_key);
    if (!key) return std::unexpected(UpdateError::make(K::Security, tr("Invalid public key") + ": " + key.error()));

    // A packaged install cannot be replaced by us: say so before anything is fetched.
    auto program = program_path(config);
    if (!program) return std::unexpected(program.error());
    const auto folder = program->parent_path();
    if (folder.empty()) return std::unexpected(UpdateError::make(K::FileError, tr("Failed to get exe directory")));
    if (::access(folder.c_str(), W_OK) != 0)
        return std::unexpected(UpdateError::make(K::FileError, tr("The program's folder cannot be written: %s", folder.string())));
    // The new folder is made beside it and the two swapped: their folder is written too.
    if (const auto outer = folder.parent_path(); outer == folder || ::access(outer.c_str(), W_OK) != 0)
        return std::unexpected(
            UpdateError::make(K::FileError, tr("The folder that holds the program's folder cannot be written: %s", outer.string())));

    HttpOptions options;
    // The options are reused for both transfers, and each transfer gets its own 600 s limit.
    options.total_seconds = 600;
    options.user_agent = config.user_agent;
    options.ca_file = config.ca_file;
    options.cancel = &state.cancelled;
    options.max_bytes = max_signature_bytes;
    auto text = http_get_text(info.signature_url, options);
    if (!text) {
        // The size refusal gets a heading naming the signature; every other failure is mapped the
        // general way.
        if (text.error().kind == HttpFailure::Kind::TooLarge)
            return std::unexpected(UpdateError::make(K::Transport, tr("Failed to read signature") + ": " + text.error().message));
        return std::unexpected(from_http_error(text.error()));
    }
    auto signature = parse_signature(*text);
    if (!signature) return std::unexpected(UpdateError::make(K::Security, tr("Invalid signature") + ": " + signature.error()));
    // Cancellation is checked again between the two transfers.
    if (state.cancelled) return std::unexpected(UpdateError{K::Cancelled, {}, 0});

    auto dir = download_dir(config);
    if (!dir) return std::unexpected(dir.error());
    // Named as the release file was chosen, never after the address, whose tail can be anything.
    const auto final_path = *dir / info.asset_file;
    const auto temp_path = *dir / (info.asset_file + ".tmp");
    ::unlink(temp_path.c_str());
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(file_error("Failed to create file", errno));

    // expected stays 0 when the server announces no length.
    std::uint64_t expected = 0, done = 0;
    int write_errno = 0;
    options.max_bytes = config.max_package;
    HttpSink sink{[&](std::uint64_t size) { expected = size; },
                  [&](std::string_view block) {
                      while (!block.empty()) {
                          // Partial writes loop until the block is fully written, and EINTR
                          // retries.
                          ssize_t n = ::write(fd, block.data(), block.size());
                          if (n < 0 && errno == EINTR) continue;
                          if (n < 0) {
                              // The errno is kept because a Sink failure carries no message of its
                              // own.
                              write_errno = errno;
                              return false;
                          }
                          block.remove_prefix(static_cast<std::size_t>(n));
                          done += static_cast<std::uint64_t>(n);
                      }
                      state.set(done, expected);
                      return true;
                  }};
    auto failure = http_get(info.asset_url, options, sink);
    // The descriptor is closed on every path before any return. A close error is kept, since a
    // write failure can first show at close.
    const int close_errno = ::close(fd) == 0 ? 0 : errno;
    // A download that fails leaves nothing of itself: a part of a release is none, and on a full
    // disk it would keep the disk full.
    auto drop = [&](UpdateError error) {
        ::unlink(temp_path.c_str());
        return std::unexpected(std::move(error));
    };
    if (failure) {
        if (failure->kind == HttpFailure::Kind::Sink) return drop(file_error("Failed to write file", write_errno));
        return drop(from_http_error(*failure));
    }
    if (close_errno != 0) return drop(file_error("Failed to write file", close_errno));
    // The file is checked against the signature under the name it was chosen by. Only after that
    // does it get its final name.
    if (auto bad = verify_file(*key, *signature, temp_path, info.asset_file)) return drop(std::move(*bad));
    // A rename within one folder replaces any older file of that name in one step.
    if (::rename(temp_path.c_str(), final_path.c_str()) != 0) return drop(file_error("Failed to rename verified file", errno));
    return final_path;
}

}  // namespace harnwick
