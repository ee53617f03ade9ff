// A ZIP archive built in memory with libzip, its entries stored uncompressed.

#include "tests/support/zip.hpp"

#include <zip.h>

#include <cstdio>

namespace sm::test {

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    // The extra reference keeps the buffer source alive after zip_close, so the finished archive
    // bytes can still be read from it; zip_source_free below releases that reference.
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : entries) {
        // libzip reads these bytes only when zip_close writes the archive, so each entry's string
        // must stay alive until then.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    // Closing writes the whole archive into src's in-memory buffer.
    zip_close(z);
    zip_source_open(src);
    // Seeking to the end and reading the position gives the archive's byte length.
    zip_source_seek(src, 0, SEEK_END);
    auto size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    zip_source_free(src);
    zip_error_fini(&err);
    return out;
}

}  // namespace sm::test
