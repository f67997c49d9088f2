// Operations on text: character sets, trimming and deleting characters,
// natural ordering, splitting into alphanumeric words, decoding byte
// buffers, camel case, four-character codes, e-mail addresses and file
// types.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QVariantList>

#include <memory>
#include <optional>

namespace vntksl {

// An immutable set of Unicode code points.
class CharacterSet {
 public:
  CharacterSet();  // empty
  // The characters of `text`.
  static CharacterSet fromCharacters(QStringView text);
  static CharacterSet alphanumerics();           // letters, marks and numbers
  static CharacterSet uppercaseLetters();        // Lu, Lt
  static CharacterSet lowercaseLetters();        // Ll
  static CharacterSet whitespaceAndNewlines();

  bool contains(char32_t codePoint) const;
  bool isEmpty() const;
  CharacterSet united(const CharacterSet& other) const;
  bool operator==(const CharacterSet& other) const;

  // The union of every CharacterSet and of the characters of every text in
  // `objects`; other values are skipped.
  static CharacterSet characterSetByUnionOfCharactersInObjects(const QVariantList& objects);

  struct Data;  // opaque

 private:
  explicit CharacterSet(std::shared_ptr<const Data> data);
  std::shared_ptr<const Data> d_;
};

// Without its last / first character (a whole code point); empty text stays empty.
QString chomp(const QString& text);
QString nibble(const QString& text);
QString stringByDeletingCharactersInSet(const QString& text, const CharacterSet& set);

// Ignores case and compares runs of digits by their value ("file2" before
// "file10"). Answers -1, 0 or 1.
int compareCaseInsensitiveNumerical(const QString& a, const QString& b);

// Split at every character that is not a letter or digit; empty pieces and
// exact duplicates removed; sorted with compareCaseInsensitiveNumerical;
// joined with ",".
QString commaDelimitedAlphaNumericComponents(const QString& text);

// Exactly `maxLength` bytes decoded as UTF-8; nothing unless they are valid.
std::optional<QString> stringWithUTF8(const char* bytes, qsizetype maxLength);
// Bytes in a named encoding ("UTF-8", "ISO-8859-1", "UTF-16LE", "UTF-32",
// ...) up to the first zero unit or `maxLength` bytes (0: no limit, the
// bytes must then hold a zero unit). Nothing for an unknown encoding.
std::optional<QString> stringWithCString(const char* bytes, qsizetype maxLength, const char* encoding);
// UTF-16 bytes in the given order, unless they begin with a byte-order mark,
// which then decides. Nothing for an odd length or broken surrogates.
std::optional<QString> stringFromUTF16(const char* bytes, qsizetype length, bool bigEndian);
std::optional<QString> stringFromUTF16BigEndian(const char* bytes, qsizetype length);
std::optional<QString> stringFromUTF16LittleEndian(const char* bytes, qsizetype length);

// "camelCaseString" -> "camel Case String", "XMLParser" -> "XML Parser".
QString decodedFromCamelCase(const QString& text);

// Four-character codes: the four Latin-1 characters packed big-endian, 0
// unless the text is exactly four such characters; and back.
quint32 asOSType(const QString& text);
QString stringWithOSType(quint32 code);

// Whether the lower-cased text as a whole is an e-mail address (a
// dot-separated or quoted local part; a dotted domain or an address literal).
bool isValidEmailAddress(const QString& text);

// Whether the file type of `path`'s extension is `type` or a kind of it.
// `type` is a MIME type ("image/jpeg"), a MIME supertype ("image/*"), or one
// of the common type identifiers ("public.image", "public.jpeg", ...).
bool pathExtensionConformsToUTType(const QString& path, const QString& type);

}  // namespace vntksl

Q_DECLARE_METATYPE(vntksl::CharacterSet)
