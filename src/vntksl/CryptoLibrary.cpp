// libcrypto is bound in full when loaded (some four thousand symbols to look
// up), a large share of the program's start, though nothing of the first
// window digests or encrypts. It is opened instead the first time a digest,
// a random key or a cipher is asked for. The functions below are the part of
// its interface the digests (VNTKSL_Data) and the sealed note and password
// envelope (settings) call; each hands its call to the library once it is
// open, or fails as libcrypto reports failures when it cannot be opened.
// They are hidden (see LateLibrary.h).
#include "platform/LateLibrary.h"

#include <string.h>

#pragma GCC visibility push(hidden)
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#define VP_CRYPTO_FORWARD(result, name, params, args, failure) \
  VP_LATE_FORWARD(VP_CRYPTO_LIBRARY, result, name, params, args, failure)

extern "C" {

VP_CRYPTO_FORWARD(const EVP_MD*, EVP_md5, (), (), nullptr)
VP_CRYPTO_FORWARD(const EVP_MD*, EVP_sha1, (), (), nullptr)
VP_CRYPTO_FORWARD(const EVP_MD*, EVP_sha224, (), (), nullptr)
VP_CRYPTO_FORWARD(const EVP_MD*, EVP_sha256, (), (), nullptr)
VP_CRYPTO_FORWARD(const EVP_MD*, EVP_sha384, (), (), nullptr)
VP_CRYPTO_FORWARD(const EVP_MD*, EVP_sha512, (), (), nullptr)
VP_CRYPTO_FORWARD(int, EVP_MD_get_size, (const EVP_MD* md), (md), -1)
VP_CRYPTO_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, (), (), nullptr)
VP_CRYPTO_FORWARD(void, EVP_MD_CTX_free, (EVP_MD_CTX * context), (context), )
VP_CRYPTO_FORWARD(int, EVP_Digest,
                  (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                   ENGINE* engine),
                  (data, count, md, size, type, engine), 0)
VP_CRYPTO_FORWARD(int, EVP_DigestInit_ex, (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine),
                  (context, type, engine), 0)
VP_CRYPTO_FORWARD(int, EVP_DigestUpdate, (EVP_MD_CTX * context, const void* data, size_t count),
                  (context, data, count), 0)
VP_CRYPTO_FORWARD(int, EVP_DigestFinal_ex, (EVP_MD_CTX * context, unsigned char* md, unsigned int* size),
                  (context, md, size), 0)
VP_CRYPTO_FORWARD(const EVP_CIPHER*, EVP_aes_256_gcm, (), (), nullptr)
VP_CRYPTO_FORWARD(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (), (), nullptr)
VP_CRYPTO_FORWARD(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * context), (context), )
VP_CRYPTO_FORWARD(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * context, int type, int arg, void* pointer),
                  (context, type, arg, pointer), 0)
VP_CRYPTO_FORWARD(int, EVP_EncryptInit_ex,
                  (EVP_CIPHER_CTX * context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                   const unsigned char* iv),
                  (context, cipher, engine, key, iv), 0)
VP_CRYPTO_FORWARD(int, EVP_EncryptUpdate,
                  (EVP_CIPHER_CTX * context, unsigned char* out, int* outLength, const unsigned char* in,
                   int inLength),
                  (context, out, outLength, in, inLength), 0)
VP_CRYPTO_FORWARD(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * context, unsigned char* out, int* outLength),
                  (context, out, outLength), 0)
VP_CRYPTO_FORWARD(int, EVP_DecryptInit_ex,
                  (EVP_CIPHER_CTX * context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                   const unsigned char* iv),
                  (context, cipher, engine, key, iv), 0)
VP_CRYPTO_FORWARD(int, EVP_DecryptUpdate,
                  (EVP_CIPHER_CTX * context, unsigned char* out, int* outLength, const unsigned char* in,
                   int inLength),
                  (context, out, outLength, in, inLength), 0)
VP_CRYPTO_FORWARD(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * context, unsigned char* out, int* outLength),
                  (context, out, outLength), 0)
VP_CRYPTO_FORWARD(int, PKCS5_PBKDF2_HMAC,
                  (const char* password, int passwordLength, const unsigned char* salt, int saltLength,
                   int iterations, const EVP_MD* digest, int keyLength, unsigned char* out),
                  (password, passwordLength, salt, saltLength, iterations, digest, keyLength, out), 0)
VP_CRYPTO_FORWARD(int, RAND_bytes, (unsigned char* buffer, int count), (buffer, count), 0)

// Secrets are wiped even when the library cannot be had.
void OPENSSL_cleanse(void* pointer, size_t length) {
  static const auto real = reinterpret_cast<decltype(&OPENSSL_cleanse)>(
      ::vp::lateSymbol(VP_CRYPTO_LIBRARY, "OPENSSL_cleanse"));
  if (real)
    real(pointer, length);
  else
    ::explicit_bzero(pointer, length);
}

}  // extern "C"

#pragma GCC visibility pop
