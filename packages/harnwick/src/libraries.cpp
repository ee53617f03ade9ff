// libarchive, cmark and libsodium opened with dlopen at their first use, and a forwarder for each
// of their functions Harnwick calls. Only an update needs them (unpacking, the release notes,
// the signature check): linked, they and what they bring (libxml2, nettle, acl) loaded with the
// program, before its window could show. The names opened are the libraries' SONAMEs, read at
// configure time from the libraries built against.

#include <archive.h>
#include <archive_entry.h>
#include <cmark.h>
#include <dlfcn.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace harnwick::libraries {
namespace {

struct Library {
    const char* name;
    void* handle = nullptr;
    std::once_flag once;
};

Library archive{HARNWICK_LIBARCHIVE, nullptr, {}};
Library cmark{HARNWICK_LIBCMARK, nullptr, {}};
Library sodium{HARNWICK_LIBSODIUM, nullptr, {}};

}  // namespace

// Ends the program with a message when the library or the function is missing, as a missing
// library at start did.
void* symbol(Library& library, const char* name) {
    std::call_once(library.once, [&] {
        library.handle = ::dlopen(library.name, RTLD_NOW | RTLD_LOCAL);
        if (!library.handle) {
            std::fprintf(stderr, "cannot load %s: %s\n", library.name, ::dlerror());
            std::abort();
        }
    });
    void* f = ::dlsym(library.handle, name);
    if (!f) {
        std::fprintf(stderr, "%s has no %s\n", library.name, name);
        std::abort();
    }
    return f;
}

}  // namespace harnwick::libraries

// Each forwarder finds its function once. The declarations come from the libraries' headers,
// so a parameter list that differs from them does not compile.
#define HARNWICK_FORWARD(library, ret, name, params, args)                                  \
    extern "C" ret name params {                                                            \
        static const auto real = reinterpret_cast<decltype(&::name)>(                       \
            harnwick::libraries::symbol(harnwick::libraries::library, #name));              \
        return real args;                                                                   \
    }
#define ARCHIVE(ret, name, params, args) HARNWICK_FORWARD(archive, ret, name, params, args)
#define CMARK(ret, name, params, args) HARNWICK_FORWARD(cmark, ret, name, params, args)
#define SODIUM(ret, name, params, args) HARNWICK_FORWARD(sodium, ret, name, params, args)

ARCHIVE(__LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e))
ARCHIVE(const char*, archive_entry_hardlink, (struct archive_entry * e), (e))
ARCHIVE(const char*, archive_entry_pathname, (struct archive_entry * e), (e))
ARCHIVE(__LA_MODE_T, archive_entry_perm, (struct archive_entry * e), (e))
ARCHIVE(void, archive_entry_set_hardlink, (struct archive_entry * e, const char* s), (e, s))
ARCHIVE(void, archive_entry_set_pathname, (struct archive_entry * e, const char* s), (e, s))
ARCHIVE(void, archive_entry_set_perm, (struct archive_entry * e, __LA_MODE_T m), (e, m))
ARCHIVE(const char*, archive_entry_symlink, (struct archive_entry * e), (e))
ARCHIVE(const char*, archive_error_string, (struct archive * a), (a))
ARCHIVE(int, archive_read_data_block, (struct archive * a, const void** buff, size_t* size, la_int64_t* offset),
        (a, buff, size, offset))
ARCHIVE(int, archive_read_free, (struct archive * a), (a))
ARCHIVE(struct archive*, archive_read_new, (void), ())
ARCHIVE(int, archive_read_next_header, (struct archive * a, struct archive_entry** e), (a, e))
ARCHIVE(int, archive_read_open_filename, (struct archive * a, const char* filename, size_t block_size),
        (a, filename, block_size))
ARCHIVE(int, archive_read_support_filter_gzip, (struct archive * a), (a))
ARCHIVE(int, archive_read_support_format_tar, (struct archive * a), (a))
ARCHIVE(int, archive_write_close, (struct archive * a), (a))
ARCHIVE(la_ssize_t, archive_write_data_block, (struct archive * a, const void* buff, size_t size, la_int64_t offset),
        (a, buff, size, offset))
ARCHIVE(struct archive*, archive_write_disk_new, (void), ())
ARCHIVE(int, archive_write_disk_set_options, (struct archive * a, int flags), (a, flags))
ARCHIVE(int, archive_write_finish_entry, (struct archive * a), (a))
ARCHIVE(int, archive_write_free, (struct archive * a), (a))
ARCHIVE(int, archive_write_header, (struct archive * a, struct archive_entry* e), (a, e))

CMARK(void, cmark_iter_free, (cmark_iter * iter), (iter))
CMARK(cmark_node*, cmark_iter_get_node, (cmark_iter * iter), (iter))
CMARK(cmark_iter*, cmark_iter_new, (cmark_node * root), (root))
CMARK(cmark_event_type, cmark_iter_next, (cmark_iter * iter), (iter))
CMARK(void, cmark_node_free, (cmark_node * node), (node))
CMARK(int, cmark_node_get_list_start, (cmark_node * node), (node))
CMARK(int, cmark_node_get_list_tight, (cmark_node * node), (node))
CMARK(cmark_list_type, cmark_node_get_list_type, (cmark_node * node), (node))
CMARK(const char*, cmark_node_get_literal, (cmark_node * node), (node))
CMARK(cmark_node_type, cmark_node_get_type, (cmark_node * node), (node))
CMARK(cmark_node*, cmark_node_parent, (cmark_node * node), (node))
CMARK(cmark_node*, cmark_parse_document, (const char* buffer, size_t len, int options), (buffer, len, options))

SODIUM(int, sodium_init, (void), ())
SODIUM(int, sodium_base642bin,
       (unsigned char* const bin, const size_t bin_maxlen, const char* const b64, const size_t b64_len,
        const char* const ignore, size_t* const bin_len, const char** const b64_end, const int variant),
       (bin, bin_maxlen, b64, b64_len, ignore, bin_len, b64_end, variant))
SODIUM(int, crypto_generichash_init,
       (crypto_generichash_state * state, const unsigned char* key, const size_t keylen, const size_t outlen),
       (state, key, keylen, outlen))
SODIUM(int, crypto_generichash_update,
       (crypto_generichash_state * state, const unsigned char* in, unsigned long long inlen), (state, in, inlen))
SODIUM(int, crypto_generichash_final, (crypto_generichash_state * state, unsigned char* out, const size_t outlen),
       (state, out, outlen))
SODIUM(int, crypto_sign_verify_detached,
       (const unsigned char* sig, const unsigned char* m, unsigned long long mlen, const unsigned char* pk),
       (sig, m, mlen, pk))
