// AES-256-GCM on OpenSSL: a 32-byte key, a 12-byte nonce, a 16-byte tag and
// no associated data. A sealed box travels in its combined form, nonce then
// ciphertext then tag, so it is always 28 bytes longer than its plaintext.
// Every failure is a DomainError of the domain "AESGCM".
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

#include "platform/DomainError.h"

namespace vp {

// A key that wipes its bytes when it goes away. It can be moved, not copied,
// so that no stray copy of the key outlives it.
class SymmetricKey {
 public:
  static constexpr int byteCount = 32;

  // Takes the bytes over; they must be 32.
  explicit SymmetricKey(QByteArray&& bytes);
  SymmetricKey(SymmetricKey&& other) noexcept;
  SymmetricKey& operator=(SymmetricKey&& other) noexcept;
  SymmetricKey(const SymmetricKey&) = delete;
  SymmetricKey& operator=(const SymmetricKey&) = delete;
  ~SymmetricKey();

  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(bytes_.constData()); }

 private:
  QByteArray bytes_;
};

// Overwrites the bytes with zeros (a write the compiler may not drop) and
// empties the array. A buffer that another array still shares is let go
// unwiped; its last holder wipes it.
void wipeBytes(QByteArray& bytes);

// `count` bytes from the system's cryptographically secure generator.
QByteArray secureRandomBytes(int count);

namespace AESGCM {

inline const QString errorDomain = QStringLiteral("AESGCM");
// A sealed envelope shorter than its fixed parts.
constexpr int ciphertextTooShort = -1;
// A combined form shorter than nonce and tag, or a key of the wrong size.
constexpr int incorrectParameterSize = 1;
// The tag does not match: wrong key or changed bytes.
constexpr int authenticationFailure = 2;
// The cipher library itself failed (out of memory, no random bytes).
constexpr int cryptoFailure = 3;

constexpr int nonceSize = 12;
constexpr int tagSize = 16;

DomainError error(int code);

// Seals under `key` with `nonce` (12 bytes; a fresh random one when empty).
QByteArray seal(const QByteArray& plaintext, const SymmetricKey& key, const QByteArray& nonce = {});

// Opens a combined form. Throws incorrectParameterSize for fewer than 28
// bytes and authenticationFailure when the tag does not match; no part of
// the plaintext is returned or left behind on failure.
QByteArray open(const QByteArray& combined, const SymmetricKey& key);

}  // namespace AESGCM

// Standard Base64 read strictly: only the alphabet, a length that is a
// multiple of four and "=" padding where it belongs; white space, line
// breaks, unpadded or over-padded text give nothing.
std::optional<QByteArray> strictBase64Decoded(QStringView text);

}  // namespace vp
