// OpenSSL opened with dlopen at first use, and a forwarder for each of its functions the program
// calls (ciphers, digests, random bytes, the TLS watch on libcurl's context). Nothing of it is
// needed to show the window; libcurl, opened later, brings the same two libraries, so a dlopen
// here finds the copy libcurl uses. The names opened are the SONAMEs of the libraries built
// against (SM_LIBCRYPTO, SM_LIBSSL).

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "core/base/shared_library.hpp"

namespace sm::openssl {
namespace {

constinit shared_library::Lazy crypto{SM_LIBCRYPTO, "libcrypto"};
constinit shared_library::Lazy ssl{SM_LIBSSL, "libssl"};

}  // namespace
}  // namespace sm::openssl

#define SM_CRYPTO(ret, name, params, args) SM_FORWARD(sm::openssl::crypto, ret, name, params, args)
#define SM_SSL(ret, name, params, args) SM_FORWARD(sm::openssl::ssl, ret, name, params, args)

SM_CRYPTO(void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
SM_CRYPTO(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
SM_CRYPTO(int, CRYPTO_get_ex_new_index,
          (int class_index, long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
           CRYPTO_EX_free* free_func),
          (class_index, argl, argp, new_func, dup_func, free_func))
SM_CRYPTO(const EVP_MD*, EVP_md5, (void), ())
SM_CRYPTO(const EVP_MD*, EVP_sha256, (void), ())
SM_CRYPTO(int, EVP_Digest,
          (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
          (data, count, md, size, type, impl))
SM_CRYPTO(const EVP_CIPHER*, EVP_aes_128_cbc, (void), ())
SM_CRYPTO(const EVP_CIPHER*, EVP_aes_256_gcm, (void), ())
SM_CRYPTO(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
SM_CRYPTO(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
SM_CRYPTO(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr), (ctx, type, arg, ptr))
SM_CRYPTO(int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX * c, int pad), (c, pad))
SM_CRYPTO(int, EVP_EncryptInit_ex,
          (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
           const unsigned char* iv),
          (ctx, cipher, impl, key, iv))
SM_CRYPTO(int, EVP_EncryptUpdate, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
          (ctx, out, outl, in, inl))
SM_CRYPTO(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl))
SM_CRYPTO(int, EVP_DecryptInit_ex,
          (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
           const unsigned char* iv),
          (ctx, cipher, impl, key, iv))
SM_CRYPTO(int, EVP_DecryptUpdate, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
          (ctx, out, outl, in, inl))
SM_CRYPTO(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl), (ctx, outm, outl))

SM_SSL(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
SM_SSL(int, SSL_CTX_set_ex_data, (SSL_CTX * ssl, int idx, void* data), (ssl, idx, data))
SM_SSL(void, SSL_CTX_set_msg_callback,
       (SSL_CTX * ctx, void (*cb)(int write_p, int version, int content_type, const void* buf, size_t len, SSL* ssl, void* arg)),
       (ctx, cb))
