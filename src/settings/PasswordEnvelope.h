// The password envelope: bytes sealed so that only the holder of a password
// can open them, with everything else needed to open them inside.
//
//   offset 0   32 bytes  salt, random, new for every envelope
//   offset 32  12 bytes  AES-GCM nonce, random, new for every envelope
//   offset 44  n bytes   ciphertext, as long as the sealed text
//   offset 44+n 16 bytes authentication tag
//
// The key is PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes (unchanged,
// not normalised) over the salt, 32 bytes long. Its iteration count is part
// of the stored format.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <new>
#include <optional>
#include <span>

#include "settings/AESGCM.h"

namespace vp {

namespace PasswordEnvelope {

constexpr int saltSize = 32;
// Salt, nonce and tag: the length of an envelope of an empty text.
constexpr int overhead = saltSize + AESGCM::nonceSize + AESGCM::tagSize;

// Every iteration count envelopes were ever sealed with, newest first.
// Sealing uses the first; opening tries each in turn (only the right one
// makes the tag match). To raise the work factor put the new count in
// front and keep the old ones.
inline constexpr std::array<int, 1> iterationCounts = {600'000};
inline constexpr int iterations = iterationCounts.front();

}  // namespace PasswordEnvelope

// The 256-bit key for `fromPassword` and `salt`.
SymmetricKey derivedKey(const QString& fromPassword, const QByteArray& salt,
                        int iterations = PasswordEnvelope::iterations);

// Seals `data` into a new envelope (60 bytes longer than the data). Throws
// the cipher's DomainError when the cipher library fails.
QByteArray aesGCMSealed(const QByteArray& data, const QString& withPassword);
// The same, giving nothing instead of throwing.
std::optional<QByteArray> aesGCMSealed(const QByteArray& data, const QString& withPassword, std::nothrow_t);

// Opens an envelope. Throws "AESGCM" -1 "Ciphertext too short" for fewer
// than 60 bytes, and the authentication failure for a wrong password or any
// changed byte.
QByteArray openAESGCM(const QByteArray& envelope, const QString& withPassword);
// The same two with the iteration counts given: sealing derives with
// `iterations`, opening tries `iterationCounts` in order.
QByteArray aesGCMSealed(const QByteArray& data, const QString& withPassword, int iterations);
QByteArray openAESGCM(const QByteArray& envelope, const QString& withPassword, std::span<const int> iterationCounts);

// Opens an envelope, giving nothing on any failure.
std::optional<QByteArray> aesGCMUnsealed(const QByteArray& envelope, const QString& withPassword);

}  // namespace vp
