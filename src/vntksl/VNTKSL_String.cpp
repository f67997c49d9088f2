/*
 * Implements text operations on top of ICU and Qt, from code point sets to decoding and format
 * checks. A CharacterSet wraps a frozen ICU set behind a shared pointer, and the deleting,
 * word-splitting and camel case functions test code points against such sets. Those walks widen
 * the text to UTF-32 first, so a surrogate pair counts as one character. The byte decoders answer
 * nothing for malformed input instead of putting substitute characters. The fixed sets, the
 * collator and the e-mail pattern are built at first use and kept, the collator once for each
 * thread.
 */
#include "vntksl/VNTKSL_String.h"

#include "vntksl/UTTypes.h"

#include "vntksl/IcuText.h"

#include <QMimeDatabase>
#include <QStringDecoder>

#include <unicode/coll.h>
#include <unicode/regex.h>
#include <unicode/ucnv.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vntksl {

// ---- CharacterSet ---------------------------------------------------------

struct CharacterSet::Data {
  // ICU ignores changes to a frozen set, so CharacterSet copies can share this one, also between
  // threads.
  icu::UnicodeSet set;
};

namespace {
// The assignment has to come before freeze(), since a frozen set can no longer be assigned to.
// Freezing also prepares ICU's faster lookup for contains().
std::shared_ptr<const CharacterSet::Data> frozen(icu::UnicodeSet set) {
  auto data = std::make_shared<CharacterSet::Data>();
  data->set = std::move(set);
  data->set.freeze();
  return data;
}

// A pattern that ICU cannot parse gives an empty set, so later membership tests answer false.
icu::UnicodeSet fromPattern(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(pattern), status);
  return U_SUCCESS(status) ? set : icu::UnicodeSet();
}
}  // namespace

// Even the empty set gets its own Data, because contains() and isEmpty() read d_ without a null
// check.
CharacterSet::CharacterSet() : d_(frozen(icu::UnicodeSet())) {}

CharacterSet::CharacterSet(std::shared_ptr<const Data> data) : d_(std::move(data)) {}

CharacterSet CharacterSet::fromCharacters(QStringView text) {
  icu::UnicodeSet set;
  for (char32_t c : text.toUcs4()) set.add(static_cast<UChar32>(c));
  return CharacterSet(frozen(std::move(set)));
}

CharacterSet CharacterSet::alphanumerics() {
  // Built at the first call; later calls hand out copies that share the same Data.
  static const CharacterSet set(frozen(fromPattern(u"[[:L:][:M:][:N:]]")));
  return set;
}

CharacterSet CharacterSet::uppercaseLetters() {
  // Titlecase letters such as U+01C5 count as uppercase, so decodedFromCamelCase() starts a word
  // at them too.
  static const CharacterSet set(frozen(fromPattern(u"[[:Lu:][:Lt:]]")));
  return set;
}

CharacterSet CharacterSet::lowercaseLetters() {
  static const CharacterSet set(frozen(fromPattern(u"[:Ll:]")));
  return set;
}

CharacterSet CharacterSet::whitespaceAndNewlines() {
  // Z covers the space, line and paragraph separators. Tab to carriage return and U+0085 are
  // control characters outside Z, so they have to be listed.
  static const CharacterSet set(frozen(fromPattern(u"[[:Z:][\\u0009-\\u000D][\\u0085]]")));
  return set;
}

bool CharacterSet::contains(char32_t codePoint) const { return d_->set.contains(static_cast<UChar32>(codePoint)); }

bool CharacterSet::isEmpty() const { return d_->set.isEmpty(); }

CharacterSet CharacterSet::united(const CharacterSet& other) const {
  icu::UnicodeSet set(d_->set);
  set.addAll(other.d_->set);
  return CharacterSet(frozen(std::move(set)));
}

bool CharacterSet::operator==(const CharacterSet& other) const { return d_->set == other.d_->set; }

CharacterSet CharacterSet::characterSetByUnionOfCharactersInObjects(const QVariantList& objects) {
  icu::UnicodeSet set;
  for (const QVariant& object : objects) {
    // The exact type is compared, so a value that could merely be converted to text, such as a
    // number, adds nothing.
    if (object.metaType() == QMetaType::fromType<CharacterSet>()) {
      set.addAll(object.value<CharacterSet>().d_->set);
    } else if (object.metaType() == QMetaType::fromType<QString>()) {
      for (char32_t c : object.toString().toUcs4()) set.add(static_cast<UChar32>(c));
    }
  }
  return CharacterSet(frozen(std::move(set)));
}

// ---- Trimming and deleting ------------------------------------------------

QString chomp(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("");
  qsizetype cut = text.size() - 1;
  // Steps back over a whole surrogate pair. For "a" followed by U+1F600 the size is 3 and cut
  // starts at 2; units 1 and 2 form a pair, so cut becomes 1 and "a" is left.
  if (cut > 0 && text.at(cut).isLowSurrogate() && text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

QString nibble(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("");
  qsizetype cut = 1;
  // A high surrogate without its low half is removed alone, as one unit.
  if (text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate()) cut = 2;
  return text.mid(cut);
}

QString stringByDeletingCharactersInSet(const QString& text, const CharacterSet& set) {
  QString result;
  result.reserve(text.size());
  // Testing code points rather than UTF-16 units lets a character beyond U+FFFF match the set and
  // go as a whole.
  for (char32_t c : text.toUcs4())
    if (!set.contains(c)) result += QString::fromUcs4(&c, 1);
  return result;
}

// ---- Ordering and components ----------------------------------------------

int compareCaseInsensitiveNumerical(const QString& a, const QString& b) {
  // One collator for each thread, so comparisons need no lock. It is created at the thread's first
  // call.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (c) {
      // Accents still count at this strength: "e" and "é" differ while "e" and "E" are equal.
      c->setStrength(icu::Collator::SECONDARY);  // case does not count
      c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    return c;
  }();
  if (!collator) {
    // Without a collator the digits are compared one by one, so "file10" then comes before
    // "file2". The result is still brought to -1, 0 or 1.
    const int order = a.compare(b, Qt::CaseInsensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  UErrorCode status = U_ZERO_ERROR;
  switch (collator->compare(toIcu(a), toIcu(b), status)) {
    case UCOL_LESS: return -1;
    case UCOL_GREATER: return 1;
    default: return 0;
  }
}

QString commaDelimitedAlphaNumericComponents(const QString& text) {
  const CharacterSet alnum = CharacterSet::alphanumerics();
  QStringList parts;
  QString current;
  // Ends the word gathered so far. Neighbouring separators leave it empty, and then nothing is
  // added. Duplicates are matched exactly, so "A" and "a" both stay.
  auto flush = [&] {
    if (!current.isEmpty() && !parts.contains(current)) parts << current;
    current.clear();
  };
  for (char32_t c : text.toUcs4()) {
    if (alnum.contains(c))
      current += QString::fromUcs4(&c, 1);
    else
      flush();
  }
  // The last word has no separator after it and would be lost without this call.
  flush();
  // Words that compare equal, such as "a" and "A", keep their order of appearance. "b10 a B2 a"
  // gives the parts b10, a, B2 and ends as "a,B2,b10".
  std::stable_sort(parts.begin(), parts.end(),
                   [](const QString& x, const QString& y) { return compareCaseInsensitiveNumerical(x, y) < 0; });
  return parts.join(QLatin1Char(','));
}

// ---- Decoding byte buffers ------------------------------------------------

std::optional<QString> stringWithUTF8(const char* bytes, qsizetype maxLength) {
  // A null pointer is accepted only with length 0.
  if (maxLength < 0 || (!bytes && maxLength > 0)) return std::nullopt;
  // With ConvertInitialBom a leading byte-order mark stays in the text as U+FEFF instead of being
  // dropped.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes, maxLength));
  // The decoder replaces bad bytes with U+FFFD and goes on; only the error flag tells this from
  // input that really holds U+FFFD.
  if (decoder.hasError()) return std::nullopt;
  return text;
}

namespace {
struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

Converter openConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  // ICU's default is to substitute bad bytes and report success. The STOP callback makes the
  // conversion fail, which decodeWith() relies on to answer nothing.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

std::optional<QString> decodeWith(const char* encoding, const char* bytes, qsizetype length) {
  Converter converter = openConverter(encoding);
  if (!converter) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text(bytes, static_cast<int32_t>(length), converter.get(), status);
  if (U_FAILURE(status) || text.isBogus()) return std::nullopt;
  return fromIcu(text);
}

// Bytes that one "." takes in the encoding, without a byte-order mark.
int unitWidth(UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  char out[32];
  const UChar dot = u'.';
  const int32_t n = ucnv_fromUChars(converter, out, sizeof out, &dot, 1, &status);
  // The trial conversion leaves state behind, such as a mark already written; this clears it.
  ucnv_reset(converter);
  if (U_FAILURE(status) || n <= 0) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(out);
  // The converters for plain "UTF-16" and "UTF-32" write a byte-order mark first. In UTF-16 "."
  // may come out as FF FE 2E 00: four bytes, but a unit of 2. Without this test it would pass for
  // a four-byte encoding.
  if (n == 4 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE))) return 2;
  if (n == 8 && ((u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF) ||
                 (u[0] == 0xFF && u[1] == 0xFE && u[2] == 0 && u[3] == 0)))
    return 4;
  return n;
}
}  // namespace

std::optional<QString> stringWithCString(const char* bytes, qsizetype maxLength, const char* encoding) {
  // ICU would take a null name as its default encoding, so it is refused before a converter is
  // opened.
  if (!encoding || maxLength < 0) return std::nullopt;
  Converter converter = openConverter(encoding);
  if (!converter) return std::nullopt;
  // The width decides what ends the text: in UTF-16 the letter "a" already contains a zero byte,
  // so only a whole zero unit may count.
  const int width = unitWidth(converter.get());
  if (width <= 0 || (maxLength != 0 && width > maxLength)) return std::nullopt;
  if (!bytes) return QStringLiteral("");
  const auto* u = reinterpret_cast<const unsigned char*>(bytes);

  if (width == 1) {
    qsizetype start = 0;
    UErrorCode status = U_ZERO_ERROR;
    // ICU answers its canonical name here, so aliases of UTF-8 are recognised as well.
    const char* name = ucnv_getName(converter.get(), &status);
    const bool utf8 = U_SUCCESS(status) && name && std::strcmp(name, "UTF-8") == 0;
    // The limit of at least four also ensures that the three bytes compared lie inside the buffer.
    if (utf8 && maxLength >= 4 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) start = 3;
    // The limit counts from the start of the buffer, mark included: with a mark and a limit of 5,
    // at most two more bytes are taken.
    qsizetype end = start;
    while ((maxLength == 0 || end < maxLength) && u[end] != 0) ++end;
    if (end == start) return QStringLiteral("");
    return decodeWith(encoding, bytes + start, end - start);
  }
  if (width == 2 || width == 4) {
    qsizetype end = 0;
    for (;;) {
      // A unit that would cross the limit is left out: for UTF-16 with a limit of 5 the units at 0
      // and 2 are read and the fifth byte is ignored.
      if (maxLength != 0 && end + width > maxLength) break;
      bool zero = true;
      for (int i = 0; i < width; ++i) zero = zero && u[end + i] == 0;
      if (zero) break;
      end += width;
    }
    if (end == 0) return QStringLiteral("");
    // A mark overrides the byte order in the name: FF FE under "UTF-16BE" has the rest read as
    // little-endian. The mark itself is not part of the text.
    if (width == 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE)))
      return decodeWith(u[0] == 0xFE ? "UTF-16BE" : "UTF-16LE", bytes + 2, end - 2);
    if (width == 4 && u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF)
      return decodeWith("UTF-32BE", bytes + 4, end - 4);
    if (width == 4 && u[0] == 0xFF && u[1] == 0xFE && u[2] == 0 && u[3] == 0)
      return decodeWith("UTF-32LE", bytes + 4, end - 4);
    return decodeWith(encoding, bytes, end);
  }
  return QStringLiteral("");
}

std::optional<QString> stringFromUTF16(const char* bytes, qsizetype length, bool bigEndian) {
  if (length < 0 || length % 2 != 0 || (!bytes && length > 0)) return std::nullopt;
  const auto* u = reinterpret_cast<const unsigned char*>(bytes);
  qsizetype start = 0;
  // The mark is cut off and beats the argument: FE FF 00 41 with bigEndian false still gives "A".
  if (length >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
    bigEndian = true;
    start = 2;
  } else if (length >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
    bigEndian = false;
    start = 2;
  }
  QStringDecoder decoder(bigEndian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                         QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes + start, length - start));
  if (decoder.hasError()) return std::nullopt;
  for (qsizetype i = 0; i < text.size(); ++i) {  // lone surrogates are not text
    // A proper pair is stepped over as one. A surrogate in any other position fails, also a low
    // one that comes before its high one.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i;
    } else if (text[i].isSurrogate()) {
      return std::nullopt;
    }
  }
  return text;
}

std::optional<QString> stringFromUTF16BigEndian(const char* bytes, qsizetype length) {
  return stringFromUTF16(bytes, length, true);
}

std::optional<QString> stringFromUTF16LittleEndian(const char* bytes, qsizetype length) {
  return stringFromUTF16(bytes, length, false);
}

// ---- Camel case -----------------------------------------------------------

namespace {
// A small scanner over code points that skips white space and line ends
// before each scan.
class Scanner {
 public:
  // Widened to code points up front, so pos_ moves by whole characters and cannot stop inside a
  // surrogate pair.
  explicit Scanner(const QString& text) : chars_(text.toUcs4()) {}

  // Looks past white space without moving pos_. Text of white space alone is therefore at its end
  // from the start, and decodedFromCamelCase() answers it unchanged.
  bool isAtEnd() const {
    const CharacterSet& skip = skipped();
    for (qsizetype i = pos_; i < chars_.size(); ++i)
      if (!skip.contains(chars_[i])) return false;
    return true;
  }

  // Scans up to (not including) the first character of `stop`; false when
  // nothing was scanned.
  bool scanUpTo(const CharacterSet& stop, QString* out) {
    // Only leading white space is skipped; white space after the first scanned character stays in
    // the run. The skip is kept even when the answer is false.
    const CharacterSet& skip = skipped();
    while (pos_ < chars_.size() && skip.contains(chars_[pos_])) ++pos_;
    const qsizetype start = pos_;
    while (pos_ < chars_.size() && !stop.contains(chars_[pos_])) ++pos_;
    if (pos_ == start) return false;
    *out = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars_.constData()) + start, pos_ - start);
    return true;
  }

 private:
  static const CharacterSet& skipped() {
    static const CharacterSet set = CharacterSet::whitespaceAndNewlines();
    return set;
  }

  QList<uint> chars_;
  qsizetype pos_ = 0;
};
}  // namespace

QString decodedFromCamelCase(const QString& text) {
  const CharacterSet upper = CharacterSet::uppercaseLetters();
  const CharacterSet lower = CharacterSet::lowercaseLetters();
  Scanner scanner(text);
  QString result;
  bool appended = false;
  // Each round moves forward: the next character is either not uppercase and taken by the first
  // scan, or uppercase, hence not lowercase, and taken by the second. This needs the two sets to
  // have no letter in common.
  while (!scanner.isAtEnd()) {
    QString run;
    if (scanner.scanUpTo(upper, &run)) {
      result += run;
      appended = true;
      if (!scanner.isAtEnd()) result += QLatin1Char(' ');
    }
    if (scanner.scanUpTo(lower, &run)) {
      result += run;
      appended = true;
      // The last capital of a run starts the next word. "XMLParser" scans "XMLP", which becomes
      // "XML P", and the next round adds "arser". A single capital needs no space here, as the
      // first scan has already put one before it.
      if (run.toUcs4().size() >= 2) {
        qsizetype last = result.size() - 1;
        // Puts the space before the whole pair when the last capital lies beyond U+FFFF.
        if (last > 0 && result[last].isLowSurrogate() && result[last - 1].isHighSurrogate()) --last;
        result.insert(last, QLatin1Char(' '));
      }
    }
  }
  return appended ? result : text;
}

// ---- Four-character codes -------------------------------------------------

quint32 asOSType(const QString& text) {
  if (text.size() != 4) return 0;
  quint32 code = 0;
  for (QChar c : text) {
    if (c.unicode() > 0xFF) return 0;
    // The first character ends up in the highest byte: "ABCD" gives 0x41424344.
    code = (code << 8) | c.unicode();
  }
  return code;
}

QString stringWithOSType(quint32 code) {
  QString text;
  // Goes from the highest byte down and adds four characters for every code, so 0x41424344 gives
  // "ABCD" again.
  for (int shift = 24; shift >= 0; shift -= 8) text += QChar(static_cast<char16_t>((code >> shift) & 0xFF));
  return text;
}

// ---- E-mail addresses -----------------------------------------------------

namespace {
// Letters appear in lower case only, so the text must be lower-cased before matching, as
// isValidEmailAddress() does.
const char16_t* const kEmailExpression = uR"email((?:[a-z0-9!#$%\&'*+/=?\^_`{|}~-]+(?:\.[a-z0-9!#$%\&'*+/=?\^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))email";
}  // namespace

bool isValidEmailAddress(const QString& text) {
  // Compiled once and shared by all calls; the matcher, which holds the state of a match, is made
  // anew for each.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString(kEmailExpression), error, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
  }();
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string without copying it, so it has to be a variable that outlives
  // the matcher.
  const icu::UnicodeString input = toIcu(text.toLower());
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return false;
  // matches() asks for the entire text, which is why the expression carries no anchors.
  const bool matches = matcher->matches(status);
  return U_SUCCESS(status) && matches;
}

// ---- File types -----------------------------------------------------------

bool pathExtensionConformsToUTType(const QString& path, const QString& type) {
  // Only the last path component counts: "a.b/readme" leaves "readme", which has no dot and is
  // refused.
  const QString suffix = path.section(QLatin1Char('/'), -1);
  if (!suffix.contains(QLatin1Char('.'))) return false;
  const auto wanted = mimeTypeNameForIdentifier(type);
  if (!wanted || !wanted->contains(QLatin1Char('/'))) return false;
  // MatchExtension goes by the name alone, so the file need not exist and is not opened.
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(suffix, QMimeDatabase::MatchExtension);
  // An unknown extension yields the default type; refusing it means such a file conforms to
  // nothing, not even to "application/octet-stream".
  if (!mime.isValid() || mime.isDefault()) return false;
  return mimeTypeConformsToIdentifier(mime, type);
}

}  // namespace vntksl
