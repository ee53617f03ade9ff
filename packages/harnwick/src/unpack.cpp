// Unpacking a verified release tarball with libarchive, refusing anything that would land
// outside the staging folder.

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "harnwick/download.hpp"

namespace harnwick {
namespace {

using K = UpdateError::Kind;

// A relative name that stays inside: no absolute path, no "..", nothing empty.
bool inside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    while (!name.empty()) {
        auto slash = name.find('/');
        auto part = name.substr(0, slash);
        if (part == "..") return false;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

// A link target relative to the link's own folder that stays inside the tree.
bool link_stays_inside(std::string_view entry, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    long depth = 0;
    for (char c : entry) depth += c == '/';
    std::string_view rest = target;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        if (part == "..") --depth;
        else if (!part.empty() && part != ".") ++depth;
        if (depth < 0) return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

UpdateError refused(const std::string& why) { return UpdateError::make(K::FileError, tr("Failed to unpack the update") + ": " + why); }

}  // namespace

Outcome<std::filesystem::path> unpack_release(const std::filesystem::path& tarball, UnpackLimits limits) {
    const auto staging = tarball.parent_path() / "staging";
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);  // never follows links
    if (!std::filesystem::create_directory(staging, ec) || ec) return std::unexpected(refused("the staging folder cannot be made"));
    std::filesystem::permissions(staging, std::filesystem::perms::owner_all, ec);

    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(in.get(), tarball.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(refused(archive_error_string(in.get()) ? archive_error_string(in.get()) : "unreadable"));

    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        return std::unexpected(refused(why));
    };

    std::uint64_t entries = 0, bytes = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return fail(archive_error_string(in.get()) ? archive_error_string(in.get()) : "broken archive");
        if (++entries > limits.max_entries) return fail("too many entries");

        std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        while (name.starts_with("./")) name.erase(0, 2);
        if (name.empty() || name == ".") continue;
        if (!inside(name)) return fail("the entry " + name + " leads out of the folder");
        const auto type = archive_entry_filetype(entry);
        const char* hard = archive_entry_hardlink(entry);
        if (hard) {
            std::string target = hard;
            while (target.starts_with("./")) target.erase(0, 2);
            if (!inside(target)) return fail("the link " + name + " leads out of the folder");
            archive_entry_set_hardlink(entry, (staging / target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(name, target)) return fail("the link " + name + " leads out of the folder");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail("the entry " + name + " is not a file, folder or link");
        }
        archive_entry_set_pathname(entry, (staging / name).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id bits

        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(archive_error_string(out.get()));
        const void* buf = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            r = archive_read_data_block(in.get(), &buf, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) return fail(archive_error_string(in.get()) ? archive_error_string(in.get()) : "broken archive");
            bytes += size;
            if (bytes > limits.max_bytes) return fail("the unpacked release is too large");
            if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) return fail(archive_error_string(out.get()));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(archive_error_string(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_error_string(out.get()));
    std::filesystem::remove(tarball, ec);
    return staging;
}

}  // namespace harnwick
