// Where the data folder is (beside the program when portable, else the user's), and the
// durable save: a temporary file synced and renamed, a file that fails to parse set aside.

#include "core/base/lib.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/folders.hpp"

namespace sm::store {

void quarantine(const std::filesystem::path& path) {
    auto bad = lib::with_name_suffix(path, ".bad");
    std::error_code ec;
    std::filesystem::remove(bad, ec);
    std::filesystem::rename(path, bad, ec);
}

}  // namespace sm::store

namespace sm::lib {
namespace fs = std::filesystem;

fs::path exe_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return ".";
    return exe.parent_path();
}

fs::path choose_data_dir(const fs::path& exe_dir, const std::optional<fs::path>& roaming) {
    std::error_code ec;
    fs::path data = exe_dir / "data";
    if (fs::is_directory(data, ec)) return data;
    if (fs::is_regular_file(exe_dir / "portable.txt", ec)) return data;
    if (roaming) return *roaming / "Sundermere";
    return data;
}

fs::path data_dir() {
    fs::path dir = choose_data_dir(exe_dir(), folders::roaming_app_data());
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

bool is_portable() {
    fs::path dir = exe_dir();
    return choose_data_dir(dir, folders::roaming_app_data()) == dir / "data";
}

bool is_first_run(const fs::path& data_dir) {
    struct stat st {};
    return ::stat((data_dir / "library.json").c_str(), &st) != 0;
}

fs::path with_name_suffix(const fs::path& path, std::string_view suffix) {
    if (!path.has_filename()) return path / fs::path(std::string(suffix));
    fs::path out = path;
    out.replace_filename(path.filename().string() + std::string(suffix));
    return out;
}

Status write_all(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::io_errno(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Status save_text(const fs::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(Error::io(ec));
    }
    fs::path tmp = with_name_suffix(path, ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(Error::io_errno(errno));
    if (auto r = write_all(fd, text); !r) {
        ::close(fd);
        return r;
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return fail(Error::io_errno(err));
    }
    if (::close(fd) != 0) return fail(Error::io_errno(errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(Error::io_errno(errno));
    // Make the rename itself durable; a failure here loses nothing already written.
    fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

namespace detail {

namespace {

// Opens the file and runs the parse over its bytes as they are read; false when it is missing
// (nothing renamed) or could not be read or parsed (then it was set aside).
template <class Parse>
bool parse_file(const fs::path& path, Parse parse) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) store::quarantine(path);
        return false;
    }
    const bool ok = parse([fd](char* buf, std::size_t size) -> std::ptrdiff_t {
        for (;;) {
            ssize_t n = ::read(fd, buf, size);
            if (n >= 0 || errno != EINTR) return n;
        }
    });
    ::close(fd);
    if (!ok) store::quarantine(path);
    return ok;
}

}  // namespace

std::optional<json::Value> parse_for_load(const fs::path& path) {
    std::optional<json::Value> tree;
    parse_file(path, [&](const auto& read) {
        auto parsed = json::parse_stream(read);
        if (parsed) tree = std::move(*parsed);
        return parsed.has_value();
    });
    return tree;
}

bool read_for_load(const fs::path& path, json::Events& events) {
    return parse_file(path, [&](const auto& read) { return json::parse_stream_events(read, events).has_value(); });
}

}  // namespace detail

}  // namespace sm::lib
