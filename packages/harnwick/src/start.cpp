// The program's first step: the install script's folder swap, and a folder put back.

#include "harnwick/start.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace harnwick {
namespace {

// What a file system without the swap (or a kernel without renameat2) answers.
bool refused(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Run from the old folder an install set aside, with nothing where it belongs: the folder goes
// back to its name.
void put_folder_back() {
    std::error_code ec;
    const auto aside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return;
    const std::string name = aside.filename().string();
    constexpr std::string_view suffix = ".update-old";
    if (name.size() <= suffix.size() + 1 || name.front() != '.' || !name.ends_with(suffix)) return;
    const auto folder = aside.parent_path() / name.substr(1, name.size() - suffix.size() - 1);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 || errno != ENOENT) return;
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0 && refused(errno))
        ::rename(aside.c_str(), folder.c_str());
}

}  // namespace

void at_start(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], exchange_option) != 0) {
        put_folder_back();
        return;
    }
    if (argc != 4) ::_exit(exchange_failed);
    // Ended right after the swap: whatever the program runs at its exit cannot fail it now.
    if (::renameat2(AT_FDCWD, argv[2], AT_FDCWD, argv[3], RENAME_EXCHANGE) == 0) ::_exit(0);
    const int err = errno;
    if (refused(err)) ::_exit(exchange_refused);
    std::fprintf(stderr, "cannot swap '%s' and '%s': %s\n", argv[2], argv[3], std::strerror(err));
    ::_exit(exchange_failed);
}

}  // namespace harnwick
