// Unpacking a verified release tarball with libarchive, refusing anything that would land
// outside the staging folder.

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

#include "harnwick/download.hpp"

namespace harnwick {
namespace {

using K = UpdateError::Kind;

// A relative path's parts without empty and "." ones ("a//./b/" is "a/b"); none when it is
// absolute or has a ".." part, which the name or link could climb out by.
std::optional<std::string> normal_inside(std::string_view path) {
    // Absolute and empty paths are refused outright; then parts are taken one slash at a time, so
    // "./a/../b" fails at its third part.
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::string out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") {
            // A slash joins kept parts only, so "a//./b/" gives "a/b" and "./." gives an empty
            // string.
            if (!out.empty()) out += '/';
            out += part;
        }
        // The last part has no slash after it: remove_prefix(npos + 1) would remove nothing and
        // loop forever.
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// Deleters that let every return below free the reading and writing handles.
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
    // create_directory returns false without an error when the folder exists, so both are checked.
    if (!std::filesystem::create_directory(staging, ec) || ec) return std::unexpected(refused("the staging folder cannot be made"));
    std::filesystem::permissions(staging, std::filesystem::perms::owner_all, ec);

    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // On top of the checks below, the disk writer refuses ".." names, writing through symlinks
    // already on disk and replacing files that exist, and it restores modes and times.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(in.get(), tarball.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(refused(archive_error_string(in.get()) ? archive_error_string(in.get()) : "unreadable"));

    // After the tarball opens, every failure removes the staging folder, so no partly unpacked
    // release is left behind.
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
        // Counted before any entry is skipped, so nameless entries and the folder's own entry
        // count toward the limit.
        if (++entries > limits.max_entries) return fail("too many entries");

        const char* raw = archive_entry_pathname(entry);
        if (!raw || !*raw) continue;
        const auto name = normal_inside(raw);
        if (!name) return fail(std::string("the entry ") + raw + " leads out of the folder");
        if (name->empty()) continue;  // the folder itself
        const auto type = archive_entry_filetype(entry);
        const char* hard = archive_entry_hardlink(entry);
        if (hard) {
            const auto target = normal_inside(hard);
            if (!target || target->empty()) return fail("the link " + *name + " leads out of the folder");
            // Rewritten to its absolute place in staging, as the entry's own name is below; a
            // relative target would be taken from the working directory.
            archive_entry_set_hardlink(entry, (staging / *target).c_str());
        } else if (type == AE_IFLNK) {
            // Judged by its text alone, a target with ".." could lead out through another link
            // ("b -> a/.." beside "a -> .."): a release needs none, so none is taken.
            const char* target = archive_entry_symlink(entry);
            // A symlink target stays as stored and resolves from the link's folder, so "a/b -> c"
            // points at staging/a/c; absolute targets and any ".." are refused.
            if (!target || !normal_inside(target)) return fail("the link " + *name + " leads out of the folder");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail("the entry " + *name + " is not a file, folder or link");
        }
        archive_entry_set_pathname(entry, (staging / *name).c_str());
        // A stored mode of 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id bits

        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(archive_error_string(out.get()));
        const void* buf = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            r = archive_read_data_block(in.get(), &buf, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) return fail(archive_error_string(in.get()) ? archive_error_string(in.get()) : "broken archive");
            // The limit is on all entries together and is checked before writing, so the block
            // that crosses it never reaches the disk.
            bytes += size;
            if (bytes > limits.max_bytes) return fail("the unpacked release is too large");
            if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) return fail(archive_error_string(out.get()));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(archive_error_string(out.get()));
    }
    // Closing applies what the disk writer defers to the end, such as folder permissions and
    // times, so it can still fail.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_error_string(out.get()));
    return staging;
}

}  // namespace harnwick
