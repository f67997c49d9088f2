/*
 * Encrypts and decrypts byte arrays with OpenSSL, and supplies the key type, the random bytes and
 * the Base64 reader that go with it. seal() writes nonce, ciphertext and tag into one array and
 * open() reads them back at the same offsets, so the two must change together. Each call works on
 * its own cipher context, which frees itself when an error is thrown, and wipes its output buffer
 * before throwing for a failed cipher step.
 */
#include "settings/AESGCM.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace vp {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw AESGCM::error(AESGCM::cryptoFailure);
  return ctx;
}

// data() first gives the array a buffer of its own, so writes through this pointer do not reach
// other arrays sharing it. The const overload reads in place without a copy.
unsigned char* bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }
const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

}  // namespace

void wipeBytes(QByteArray& bytes) {
  // A buffer still shared with another array is only let go: writing to it
  // here would copy it first and wipe the copy. Its last holder wipes it.
  if (!bytes.isEmpty() && bytes.isDetached()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
  bytes = QByteArray();
}

SymmetricKey::SymmetricKey(QByteArray&& bytes) : bytes_(std::move(bytes)) {
  if (bytes_.size() != byteCount) {
    // A constructor that throws never gets its destructor run, so the rejected bytes have to be
    // wiped here.
    wipeBytes(bytes_);
    throw AESGCM::error(AESGCM::incorrectParameterSize);
  }
}

SymmetricKey::SymmetricKey(SymmetricKey&& other) noexcept : bytes_(std::move(other.bytes_)) {}

// The key held so far is wiped before the new one moves in. Without the self check, assigning a
// key to itself would wipe the only copy.
SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) noexcept {
  if (this != &other) {
    wipeBytes(bytes_);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SymmetricKey::~SymmetricKey() { wipeBytes(bytes_); }

QByteArray secureRandomBytes(int count) {
  QByteArray out(count, Qt::Uninitialized);
  // The buffer starts uninitialised, so a failed draw must throw rather than return it. A count of
  // 0 skips the generator and gives an empty array.
  if (count > 0 && RAND_bytes(bytes(out), count) != 1) throw AESGCM::error(AESGCM::cryptoFailure);
  return out;
}

namespace AESGCM {

DomainError error(int code) {
  switch (code) {
    case ciphertextTooShort:
      return DomainError(errorDomain, code, QStringLiteral("Ciphertext too short"));
    case incorrectParameterSize:
      return DomainError(errorDomain, code, QStringLiteral("incorrect parameter size"));
    case authenticationFailure:
      return DomainError(errorDomain, code, QStringLiteral("authentication failure"));
    default:
      // A code not listed above is reported as cryptoFailure: error(7) carries code 3, not 7.
      return DomainError(errorDomain, cryptoFailure, QStringLiteral("cipher failure"));
  }
}

// A caller that passes its own nonce must never repeat it under the same key, since GCM loses its
// protection then.
QByteArray seal(const QByteArray& plaintext, const SymmetricKey& key, const QByteArray& givenNonce) {
  const QByteArray nonce = givenNonce.isEmpty() ? secureRandomBytes(nonceSize) : givenNonce;
  if (nonce.size() != nonceSize) throw error(incorrectParameterSize);

  CipherContext ctx = newContext();
  QByteArray out(nonceSize + plaintext.size() + tagSize, Qt::Uninitialized);
  std::copy(nonce.cbegin(), nonce.cend(), out.begin());
  unsigned char* cipher = bytes(out) + nonceSize;
  int length = 0;
  int final = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. The chain stops at the first failure. For 5 bytes of plaintext, out has 33
  // bytes, with ciphertext from offset 12 and the tag from offset 17.
  const bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes(), bytes(nonce)) == 1 &&
      (plaintext.isEmpty() ||
       EVP_EncryptUpdate(ctx.get(), cipher, &length, bytes(plaintext), int(plaintext.size())) == 1) &&
      EVP_EncryptFinal_ex(ctx.get(), cipher + length, &final) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, cipher + plaintext.size()) == 1;
  if (!ok) {
    wipeBytes(out);
    throw error(cryptoFailure);
  }
  return out;
}

QByteArray open(const QByteArray& combined, const SymmetricKey& key) {
  if (combined.size() < nonceSize + tagSize) throw error(incorrectParameterSize);
  // Exactly 28 bytes give a textSize of 0, which is valid: the update step is skipped, and the tag
  // alone decides whether an empty text is returned.
  const qsizetype textSize = combined.size() - nonceSize - tagSize;
  const unsigned char* nonce = bytes(combined);
  const unsigned char* cipher = nonce + nonceSize;
  // A copy, because the control call below takes a non-const pointer and combined is const.
  QByteArray tag = combined.right(tagSize);

  CipherContext ctx = newContext();
  QByteArray plain(textSize, Qt::Uninitialized);
  int length = 0;
  int final = 0;
  const bool ready =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes(), nonce) == 1 &&
      (textSize == 0 || EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, cipher, int(textSize)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1;
  if (!ready) {
    wipeBytes(plain);
    throw error(cryptoFailure);
  }
  // The tag is checked last: until it matches, what was decrypted is not
  // the sender's text and must not leave this function.
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &final) != 1) {
    wipeBytes(plain);
    throw error(authenticationFailure);
  }
  return plain;
}

}  // namespace AESGCM

std::optional<QByteArray> strictBase64Decoded(QStringView text) {
  const qsizetype n = text.size();
  if (n % 4 != 0) return std::nullopt;
  qsizetype padding = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = text[i].unicode();
    const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                          c == u'+' || c == u'/';
    if (alphabet && padding == 0) continue;
    // Padding may stand only in the last two places, and once it has begun no letter may follow.
    // "QUI=" passes and decodes to "AB", while "QU=I" and "Q===" are refused. Empty text passes
    // and gives an empty array, not nullopt.
    if (c == u'=' && i >= n - 2) {
      ++padding;
      continue;
    }
    return std::nullopt;
  }
  const auto result =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!result) return std::nullopt;
  return *result;
}

}  // namespace vp
