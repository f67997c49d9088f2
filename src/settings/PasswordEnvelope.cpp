/*
 * Turns bytes and a password into a self-contained envelope and back. Sealing stretches the
 * password with a fresh salt into a key and puts that salt before the cipher's output; opening
 * cuts it off, derives a key for each iteration count and lets the tag decide. The forms returning
 * an optional wrap the throwing ones, and no state is kept between calls.
 */
#include "settings/PasswordEnvelope.h"

#include <openssl/evp.h>

namespace vp {

SymmetricKey derivedKey(const QString& fromPassword, const QByteArray& salt, int iterations) {
  QByteArray password = fromPassword.toUtf8();
  QByteArray key(SymmetricKey::byteCount, Qt::Uninitialized);
  const int ok = PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                   reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                                   iterations, EVP_sha256(), int(key.size()),
                                   reinterpret_cast<unsigned char*>(key.data()));
  // Wiped before the result is checked, so the UTF-8 copy goes on failure too.
  wipeBytes(password);
  if (ok != 1) {
    wipeBytes(key);
    throw AESGCM::error(AESGCM::cryptoFailure);
  }
  return SymmetricKey(std::move(key));
}

QByteArray aesGCMSealed(const QByteArray& data, const QString& withPassword, int iterations) {
  const QByteArray salt = secureRandomBytes(PasswordEnvelope::saltSize);
  const QByteArray nonce = secureRandomBytes(AESGCM::nonceSize);
  const SymmetricKey key = derivedKey(withPassword, salt, iterations);
  // Five bytes of data give 32 + 12 + 5 + 16 = 65.
  return salt + AESGCM::seal(data, key, nonce);
}

QByteArray aesGCMSealed(const QByteArray& data, const QString& withPassword) {
  return aesGCMSealed(data, withPassword, PasswordEnvelope::iterations);
}

std::optional<QByteArray> aesGCMSealed(const QByteArray& data, const QString& withPassword, std::nothrow_t) {
  try {
    return aesGCMSealed(data, withPassword);
  } catch (const DomainError&) {
    return std::nullopt;
  }
}

QByteArray openAESGCM(const QByteArray& envelope, const QString& withPassword) {
  return openAESGCM(envelope, withPassword, PasswordEnvelope::iterationCounts);
}

QByteArray openAESGCM(const QByteArray& envelope, const QString& withPassword,
                      std::span<const int> iterationCounts) {
  // Refuses 59 bytes before any slow derivation; 60 passes, as an envelope of an empty text.
  if (envelope.size() < PasswordEnvelope::overhead) throw AESGCM::error(AESGCM::ciphertextTooShort);
  const QByteArray salt = envelope.left(PasswordEnvelope::saltSize);
  const QByteArray sealed = envelope.mid(PasswordEnvelope::saltSize);
  for (const int iterations : iterationCounts) {
    const SymmetricKey key = derivedKey(withPassword, salt, iterations);
    try {
      return AESGCM::open(sealed, key);
    } catch (const DomainError& e) {
      // Only a tag mismatch can mean another count was used; other errors end the search.
      if (e.code() != AESGCM::authenticationFailure) throw;
    }
  }
  // Also reached when `iterationCounts` is empty.
  throw AESGCM::error(AESGCM::authenticationFailure);
}

std::optional<QByteArray> aesGCMUnsealed(const QByteArray& envelope, const QString& withPassword) {
  try {
    return openAESGCM(envelope, withPassword);
  } catch (const DomainError&) {
    return std::nullopt;
  }
}

}  // namespace vp
