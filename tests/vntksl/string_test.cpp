/*
 * Checks the string helpers with tables of inputs and expected results, from trimming, ordering
 * and splitting to decoding raw bytes and recognising addresses and file types. The helpers are
 * called directly, and the cases share no state. Byte input that can't be decoded is expected to
 * give no value rather than a partly decoded string.
 */
#include "vntksl/VNTKSL_String.h"

#include <gtest/gtest.h>

using namespace vntksl;

TEST(String, TrimmingAndDeleting) {
  const QString smile = QString::fromUtf8("a\xF0\x9F\x98\x80");  // a + one character outside the BMP
  struct Case {
    QString text, chomped, nibbled;
  };
  // Removal goes by character, not by UTF-16 unit. The smile takes two units, and chomp has to
  // drop both to leave "a"; half a pair would be no valid text.
  const Case cases[] = {
      {"", "", ""}, {"a", "", ""}, {"abc", "ab", "bc"}, {smile, "a", smile.mid(1)},
      {smile.mid(1) + "b", smile.mid(1), "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chomp(c.text), c.chomped);
    EXPECT_EQ(nibble(c.text), c.nibbled);
  }
  EXPECT_EQ(stringByDeletingCharactersInSet("a-b c-d", CharacterSet::fromCharacters(u"- ")), "abcd");

  // The number 42 is neither a set nor a string and adds nothing, so '4' is not a member below.
  const CharacterSet united = CharacterSet::characterSetByUnionOfCharactersInObjects(
      {QVariant::fromValue(CharacterSet::fromCharacters(u"ab")), QStringLiteral("cd"), 42});
  for (char32_t c : {U'a', U'b', U'c', U'd'}) EXPECT_TRUE(united.contains(c));
  EXPECT_FALSE(united.contains(U'e'));
  EXPECT_FALSE(united.contains(U'4'));
}

TEST(String, NaturalOrderAndComponents) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Runs of digits compare as numbers: file2 comes before file10 because 2 < 10, although '2'
  // sorts after '1'.
  const Case cases[] = {{"file2", "file10", -1}, {"File2", "file2", 0}, {"b", "A", 1}, {"x9y", "x10y", -1}};
  for (const Case& c : cases) EXPECT_EQ(compareCaseInsensitiveNumerical(c.a, c.b), c.expected) << c.a << " " << c.b;

  // Splitting gives b10, a, B2 and a. The repeated a is dropped, and the rest is put in natural
  // order. In the next case the words differ in case and both stay.
  EXPECT_EQ(commaDelimitedAlphaNumericComponents("b10, a, B2 a"), "a,B2,b10");
  EXPECT_EQ(commaDelimitedAlphaNumericComponents("Été--été"), "Été,été");
  EXPECT_EQ(commaDelimitedAlphaNumericComponents(" -- "), "");
}

TEST(String, DecodingByteBuffers) {
  // The length counts bytes: é takes two, so the five letters need 6.
  EXPECT_EQ(stringWithUTF8("h\xC3\xA9llo", 6), QString::fromUtf8("héllo"));
  EXPECT_EQ(stringWithUTF8("ab\0cd", 5), QString("ab") + QChar(0) + "cd");
  EXPECT_EQ(stringWithUTF8("\xC3", 1), std::nullopt);

  struct Case {
    QByteArray bytes;
    qsizetype limit;
    const char* encoding;
    std::optional<QString> expected;
  };
  // A limit of 0 reads up to a terminator as wide as one unit of the encoding. In UTF-16LE the six
  // bytes are the units a, b and 0, so the zero byte inside a does not end the text. A positive
  // limit counts bytes.
  const Case cases[] = {
      {QByteArray("abc\0zzz", 7), 0, "UTF-8", "abc"},
      {"\xEF\xBB\xBF" "abc", 6, "UTF-8", "abc"},          // byte-order mark skipped
      {"abcdef", 3, "ISO-8859-1", "abc"},
      {"\xE9t\xE9", 3, "ISO-8859-1", QString::fromUtf8("été")},
      {QByteArray("a\0b\0\0\0", 6), 0, "UTF-16LE", "ab"},
      {QByteArray("\xFF\xFE" "a\0b\0", 6), 6, "UTF-16", "ab"},  // the mark decides the order
      {QByteArray("\0\0\0a\0\0\0\0", 8), 0, "UTF-32BE", "a"},
      {"ab", 1, "UTF-16LE", std::nullopt},                 // a unit is wider than the limit
      {"x", 1, "no-such-encoding", std::nullopt},
      {QByteArray("\0", 1), 0, "UTF-8", ""},
      {"\xC3(", 2, "UTF-8", std::nullopt},                 // not UTF-8
  };
  for (const Case& c : cases)
    EXPECT_EQ(stringWithCString(c.bytes.constData(), c.limit, c.encoding), c.expected) << c.encoding;

  // The bytes FE FF are a big-endian mark and overrule the order in the function's name; without a
  // mark that order applies.
  EXPECT_EQ(stringFromUTF16LittleEndian("\xFE\xFF\x00\x41", 4), "A");
  EXPECT_EQ(stringFromUTF16LittleEndian("\x41\x00", 2), "A");
  EXPECT_EQ(stringFromUTF16BigEndian("\x00\x41\x00\x42", 4), "AB");
  EXPECT_EQ(stringFromUTF16BigEndian("\x00\x41\x00", 3), std::nullopt);
  EXPECT_EQ(stringFromUTF16BigEndian("\xD8\x00\x00\x41", 4), std::nullopt);  // a lone surrogate
}

TEST(String, CamelCaseAndFourCharacterCodes) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A space goes before a capital that follows a small letter, and before the last capital of a
  // run when a small letter comes next: XMLParser splits before the P.
  const Case cases[] = {
      {"camelCaseString", "camel Case String"}, {"XMLParser", "XML Parser"}, {"lower", "lower"},
      {"", ""}, {"getURLForKey", "get URL For Key"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodedFromCamelCase(c.text), c.expected) << c.text;

  // The first character lands in the highest byte: A is 0x41, D the final 0x44. Text that is not
  // four characters long, like "ABC", gives 0.
  EXPECT_EQ(asOSType("ABCD"), 0x41424344u);
  EXPECT_EQ(stringWithOSType(0x41424344u), "ABCD");
  EXPECT_EQ(asOSType("ABC"), 0u);
}

TEST(String, EmailAddresses) {
  const char* valid[] = {"John.Doe@Example.COM", "a+b@mail.example.org", "x@[192.168.0.1]", "\"quoted,name\"@example.com"};
  // Refused in turn: a domain without a dot, a space outside quotes, no local part, no domain, an
  // underscore in the domain, and empty text.
  const char* invalid[] = {"user@localhost", "a b@example.com", "@example.com", "user@", "user@exa_mple.com", ""};
  for (const char* v : valid) EXPECT_TRUE(isValidEmailAddress(v)) << v;
  for (const char* v : invalid) EXPECT_FALSE(isValidEmailAddress(v)) << v;
}

TEST(String, FileTypesOfPathExtensions) {
  struct Case {
    const char* path;
    const char* type;
    bool expected;
  };
  // The test creates none of these files; the extension alone decides, in either case of letters.
  // The type may be an identifier or a MIME pattern, and a broader type matches too: a .jpg is
  // both public.jpeg and public.image.
  const Case cases[] = {
      {"/photos/IMG_1.JPG", "public.image", true}, {"a.jpg", "public.jpeg", true},
      {"a.png", "image/*", true},                  {"notes.txt", "public.image", false},
      {"page.html", "public.text", true},          {"noextension", "public.image", false},
      {"a.png", "public.nonsense", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pathExtensionConformsToUTType(c.path, c.type), c.expected) << c.path << " " << c.type;
}
