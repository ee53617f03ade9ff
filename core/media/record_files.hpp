#pragma once
// A recording's files: folders made, names made unique, files created exclusively and written whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace sm {

Status make_folder(const std::filesystem::path& folder);

struct OpenedFile {
    int fd = -1;
    std::filesystem::path path;
};

// "<base>.<ext>", and from the second try on "<base> <n>.<ext>".
std::string numbered(std::string_view base, unsigned n, std::string_view ext);

// Creates "<base>.<ext>" in the folder, never over an existing file: a taken
// name becomes "<base> 2.<ext>", "<base> 3.<ext>" and so on.
Result<OpenedFile> create_unique(const std::filesystem::path& folder, const std::string& base, std::string_view ext);

// The name of a later part: "<stem> part<n>.<ext>", made unique.
Result<OpenedFile> create_part(const std::filesystem::path& first, unsigned part, std::string_view ext);

Status write_all(int fd, const std::uint8_t* p, std::size_t n);
Status pwrite_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at);
void close_fd(int& fd);

// Moves a file to a new name in the same folder, never over another file.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace sm
