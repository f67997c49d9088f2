/*
 * Checks password-based sealing of byte strings and the AES-GCM and Base64 helpers beside it. The
 * envelope tests seal a text, then open it as it is, altered, or with another password or
 * iteration count, and compare the plaintext or the thrown DomainError. Failures are captured by
 * errorOf and matched against two shared error constants, so a test pins which check refused the
 * input. Tests that leave the count out run at the default cost, while those passing `fast` must
 * give the same count when opening.
 */
#include "settings/PasswordEnvelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace vp;

namespace {

// Runs `f` and gives the DomainError it throws (an empty error when it
// throws nothing).
DomainError errorOf(const std::function<void()>& f) {
  // Only DomainError is caught; another exception type leaves the helper and fails the running
  // test.
  try {
    f();
  } catch (const DomainError& e) {
    return e;
  }
  return DomainError();
}

// An envelope below the minimum length reports code -1, distinct from the incorrectParameterSize
// that AESGCM::open gives for short input.
const DomainError tooShort(AESGCM::errorDomain, -1, QStringLiteral("Ciphertext too short"));
const DomainError authenticationFailure = AESGCM::error(AESGCM::authenticationFailure);

// Key derivation at the stored count takes most of a second under the
// sanitisers; the tests of the envelope's own logic derive with a small
// count through the same code.
constexpr int fast = 1000;
const int fastCounts[] = {fast};

}  // namespace

TEST(PasswordEnvelope, EmptyTextSealsToSixtyBytesAndOpens) {
  const QByteArray envelope = aesGCMSealed(QByteArray(), QStringLiteral("pw"));
  // The fixed cost is 32 bytes of salt, 12 of nonce and 16 of tag; ciphertext is as long as the
  // text, here 0.
  EXPECT_EQ(envelope.size(), 60);
  EXPECT_EQ(aesGCMUnsealed(envelope, QStringLiteral("pw")), std::optional<QByteArray>(QByteArray()));
  // Sealed with the stored format's count.
  const int stored[] = {600'000};
  EXPECT_EQ(openAESGCM(envelope, QStringLiteral("pw"), stored), QByteArray());
}

TEST(PasswordEnvelope, ShortOrForgedInputFailsWithAnAESGCMError) {
  struct Case {
    const char* name;
    QByteArray input;
    DomainError expected;
  };
  // 59 bytes is one short of the minimum, so the length check refuses it. 60 bytes passes that
  // check and fails only at the tag.
  const Case cases[] = {
      {"empty", QByteArray(), tooShort},
      {"59 bytes", QByteArray(59, 'x'), tooShort},
      {"60 zero bytes", QByteArray(60, '\0'), authenticationFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { openAESGCM(c.input, QStringLiteral("pw")); }), c.expected);
    EXPECT_FALSE(aesGCMUnsealed(c.input, QStringLiteral("pw")));
  }
  EXPECT_EQ(authenticationFailure.domain(), "AESGCM");
}

TEST(PasswordEnvelope, ChangingAnyOneByteFailsAuthentication) {
  const QString password = QStringLiteral("hunter2");
  const QByteArray envelope = aesGCMSealed(QByteArray("hello"), password, fast);
  ASSERT_EQ(envelope.size(), 65);
  ASSERT_EQ(openAESGCM(envelope, password, fastCounts), QByteArray("hello"));
  for (int i = 0; i < envelope.size(); ++i) {
    QByteArray changed = envelope;
    // Flipping the lowest bit guarantees a different byte. Indexes 0 to 31 alter the salt and so
    // the derived key, 32 to 43 the nonce, and the last 21 the 5 ciphertext bytes and the 16-byte
    // tag.
    changed[i] = char(changed[i] ^ 0x01);
    EXPECT_EQ(errorOf([&] { openAESGCM(changed, password, fastCounts); }), authenticationFailure) << "byte " << i;
  }
}

TEST(PasswordEnvelope, OpeningTriesEachEarlierIterationCount) {
  struct Case {
    int sealedWith;
    std::vector<int> tried;
    bool opens;
  };
  // In the first row 2000 fails and 1000 then opens, so one failed count must not end the search.
  // An empty list tries nothing and still reports an authentication failure.
  const Case cases[] = {
      {fast, {2 * fast, fast}, true},
      {2 * fast, {2 * fast, fast}, true},
      {2 * fast, {fast}, false},
      {fast, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sealedWith);
    const QByteArray envelope = aesGCMSealed(QByteArray("text"), QStringLiteral("pw"), c.sealedWith);
    if (c.opens)
      EXPECT_EQ(openAESGCM(envelope, QStringLiteral("pw"), c.tried), QByteArray("text"));
    else
      EXPECT_EQ(errorOf([&] { openAESGCM(envelope, QStringLiteral("pw"), c.tried); }), authenticationFailure);
  }
}

TEST(PasswordEnvelope, OnlyTheExactPasswordBytesOpen) {
  // Both strings display alike but encode differently: one code point against `e` plus a combining
  // accent. Normalising passwords before derivation would make the mixed rows open.
  const QString precomposed = QStringLiteral("caf\u00e9");
  const QString decomposed = QStringLiteral("cafe\u0301");
  struct Case {
    QString sealWith;
    QString openWith;
    bool opens;
  };
  // The last two rows show that an empty password is accepted and that a space is not trimmed away
  // to match it.
  const Case cases[] = {
      {QStringLiteral("secret1"), QStringLiteral("secret2"), false},
      {QStringLiteral("secret"), QStringLiteral("Secret"), false},
      {precomposed, decomposed, false},
      {decomposed, precomposed, false},
      {precomposed, precomposed, true},
      {QString(), QString(), true},
      {QString(), QStringLiteral(" "), false},
  };
  const QByteArray text("some note");
  for (const Case& c : cases) {
    SCOPED_TRACE((c.sealWith + " / " + c.openWith).toStdString());
    const QByteArray envelope = aesGCMSealed(text, c.sealWith, fast);
    if (c.opens)
      EXPECT_EQ(openAESGCM(envelope, c.openWith, fastCounts), text);
    else
      EXPECT_EQ(errorOf([&] { openAESGCM(envelope, c.openWith, fastCounts); }), authenticationFailure);
  }
}

TEST(PasswordEnvelope, SealingTwiceGivesTwoEnvelopesThatBothOpen) {
  const QByteArray text("same text");
  const QByteArray first = aesGCMSealed(text, QStringLiteral("pw"));
  const auto second = aesGCMSealed(text, QStringLiteral("pw"), std::nothrow);
  // The std::nothrow overload reports failure through its result, so it must be tested before the
  // dereferences below.
  ASSERT_TRUE(second);
  EXPECT_NE(first, *second);
  EXPECT_NE(first.left(32), second->left(32));       // salt
  EXPECT_NE(first.mid(32, 12), second->mid(32, 12));  // nonce
  EXPECT_EQ(first.size(), second->size());
  EXPECT_EQ(openAESGCM(first, QStringLiteral("pw")), text);
  EXPECT_EQ(openAESGCM(*second, QStringLiteral("pw")), text);
}

// An envelope sealed once, by another program, with the stored format's
// iteration count. If it stops opening, envelopes users already keep stop
// opening too.
TEST(PasswordEnvelope, TheStoredFixtureKeepsOpening) {
  const QByteArray fixture = QByteArray::fromBase64(
      "cXEy0gKE7yH9apEadntthlxQ1/3wIrQcrB3dh7ItYAUr/sUEMKaq+t2gKmCXQZ9M6ffFFluxm1BZ7Og7Lo29LCYwQbxLjAFM9PytQEjPS1Bw"
      "fcXQj3TGqMU7CYoJmgYo4vYcN8w=");
  // 60 bytes of overhead plus 41 of text. QByteArray::fromBase64 skips invalid characters by
  // default, so a damaged literal would show up here as a wrong size.
  ASSERT_EQ(fixture.size(), 101);
  EXPECT_EQ(openAESGCM(fixture, QStringLiteral("fixture p\u00e4ssword")),
            QByteArray("A note sealed once; it must keep opening."));
  EXPECT_EQ(errorOf([&] { openAESGCM(fixture, QStringLiteral("fixture password")); }), authenticationFailure);
}

TEST(AESGCM, CombinedFormIsTwentyEightBytesLongerAndChecksItsSize) {
  const SymmetricKey key(QByteArray(32, '\x07'));
  const QByteArray sealed = AESGCM::seal(QByteArray("abc"), key);
  // 12 bytes of nonce, 3 of ciphertext and 16 of tag; this form carries no salt because the key is
  // given directly.
  EXPECT_EQ(sealed.size(), 31);
  EXPECT_EQ(AESGCM::open(sealed, key), QByteArray("abc"));
  const DomainError wrongSize = AESGCM::error(AESGCM::incorrectParameterSize);
  // 27 bytes cannot hold a nonce and a tag, whereas the 28 zero bytes below can and so get as far
  // as authentication.
  EXPECT_EQ(errorOf([&] { AESGCM::open(sealed.left(27), key); }), wrongSize);
  EXPECT_EQ(errorOf([&] { AESGCM::open(QByteArray(), key); }), wrongSize);
  EXPECT_EQ(errorOf([&] { AESGCM::open(QByteArray(28, '\0'), key); }), authenticationFailure);
  // The key constructor itself throws, with the same size error, when given 31 bytes instead of
  // 32.
  EXPECT_EQ(errorOf([&] { SymmetricKey(QByteArray(31, 'k')); }), wrongSize);
}

TEST(AESGCM, StrictBase64AcceptsOnlyCanonicalText) {
  struct Case {
    const char* text;
    std::optional<QByteArray> expected;
  };
  // Four characters carry three bytes: `+/+/` is 62, 63, 62, 63, giving fb ff bf. Whitespace,
  // missing or surplus padding and the URL-safe `-` and `_` yield nullopt, while empty text is a
  // success with no bytes.
  const Case cases[] = {
      {"", QByteArray()},
      {"QUJD", QByteArray("ABC")},
      {"QUI=", QByteArray("AB")},
      {"QQ==", QByteArray("A")},
      {"+/+/", QByteArray::fromHex("fbffbf")},
      {"QUJD\n", std::nullopt},
      {"QU JD", std::nullopt},
      {" QUJD", std::nullopt},
      {"QUI", std::nullopt},
      {"QQ", std::nullopt},
      {"QQ=", std::nullopt},
      {"QQ===", std::nullopt},
      {"Q===", std::nullopt},
      {"QU=D", std::nullopt},
      {"QUJD====", std::nullopt},
      {"QUJ-", std::nullopt},
      {"QUJ_", std::nullopt},
      {"QUJ\u00e9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strictBase64Decoded(QString::fromUtf8(c.text)), c.expected);
  }
}
