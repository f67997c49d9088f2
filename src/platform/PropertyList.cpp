/*
 * Reads XML and binary property lists into QVariant trees, writes them in either form and renders
 * values as text. Reading picks a parser from the first bytes; each parser charges a Budget as it
 * recurses. Writing first passes the value through ReadLimits, which counts as the parsers do,
 * then through a two-pass binary writer or an XML writer. These recognize repeated contents by
 * address through SharedObject, so the value must not change while it is written. Failure is an
 * invalid QVariant, an empty byte array or false, with a message for the caller.
 */
#include "platform/PropertyList.h"

#include "platform/AtomicWrite.h"
#include "platform/BoundedRead.h"
#include "platform/DomainError.h"
#include "platform/Print.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QIODevice>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vp {
namespace {

// Dates in property lists count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& referenceDate() {
  // Built in UTC, so the offsets computed from it do not depend on the user's time zone.
  static const QDateTime ref(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
  return ref;
}

// The Plist types are registered with Qt rather than built in, so they are recognized by comparing
// ids here and are tested apart from the switches over QMetaType values.
bool isUid(const QVariant& v) { return v.typeId() == qMetaTypeId<PlistUid>(); }
bool isInteger128(const QVariant& v) { return v.typeId() == qMetaTypeId<PlistInteger128>(); }

// The high half is made unsigned before the shift and the sign returns with the final cast: high
// -1 with low 0 gives -2^64.
__int128 integer128Of(PlistInteger128 i) { return __int128((unsigned __int128)quint64(i.high) << 64 | i.low); }

// An integer of up to 128 bits as the narrowest value that holds it.
QVariant integerValue128(__int128 v) {
  // The signed 64-bit type is tried first, so a number that fits it has the same type whichever
  // format or width it was stored in; the dictionary check for CF$UID relies on getting LongLong.
  if (v >= std::numeric_limits<qint64>::min() && v <= std::numeric_limits<qint64>::max()) return QVariant(qint64(v));
  // Reached for numbers from 2^63 to 2^64 - 1, which fit only the unsigned type.
  if (v > 0 && v <= std::numeric_limits<quint64>::max()) return QVariant(quint64(v));
  // Splits the two's complement bits into halves, the upper one signed. 2^64 becomes high 1, low
  // 0; -2^63 - 1 becomes high -1, low 2^63 - 1.
  return QVariant::fromValue(PlistInteger128{qint64(quint64((unsigned __int128)v >> 64)), quint64(v)});
}

QString integer128Text(PlistInteger128 i) {
  const __int128 v = integer128Of(i);
  // Negated as an unsigned number, because the magnitude of -2^127 does not fit the signed type
  // and negating it there would overflow.
  unsigned __int128 magnitude = v < 0 ? -(unsigned __int128)v : (unsigned __int128)v;
  QString digits;
  // The body runs before the test, so zero yields "0" and not an empty text.
  do {
    digits.prepend(QChar(char16_t('0' + int(magnitude % 10))));
    magnitude /= 10;
  } while (magnitude != 0);
  return v < 0 ? '-' + digits : digits;
}

// Decimal with an optional sign, or hexadecimal after "0x"; surrounding
// whitespace allowed; at most 128 bits.
bool parseInteger(QStringView text, QVariant* out) {
  const QStringView s = text.trimmed();
  // A sign is accepted only on decimal text: "-0x10" is not seen as hexadecimal and fails at its
  // "x".
  const bool hex = s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
  qsizetype i = hex ? 2 : 0;
  const bool negative = !hex && s.startsWith('-');
  if (!hex && (negative || s.startsWith('+'))) ++i;
  // Nothing is left after the sign or the "0x", or the text was blank.
  if (i == s.size()) return false;
  // The magnitude is gathered without its sign, and may reach 2^127 because a negative number can.
  // The positive case, whose highest value is one less, is checked after the loop.
  const unsigned __int128 limit = (unsigned __int128)1 << 127;  // -2^127 is the lowest
  unsigned __int128 magnitude = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    const unsigned base = hex ? 16 : 10;
    // Tests magnitude * base + digit > limit without computing it, so the product cannot wrap
    // around. The division rounds down, which keeps the test exact for whole numbers.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + unsigned(digit);
  }
  // The negation that follows goes through magnitude - 1, so 2^127 becomes -(2^127 - 1) - 1 and
  // stays in range at each step. For "-0" the unsigned subtraction wraps to a value that casts to
  // -1, and -(-1) - 1 is 0 again.
  if (!negative && magnitude == limit) return false;
  *out = integerValue128(negative ? -__int128(magnitude - 1) - 1 : __int128(magnitude));
  return true;
}

// Seconds since the reference date, as both formats store them. Dates so far
// out that a double of milliseconds cannot hold them are refused.
bool dateFromSeconds(double seconds, QDateTime* out) {
  // NaN and infinity must be turned away before llround, which has no defined result for them. At
  // the bound, 1e14 seconds are 1e17 milliseconds, which a qint64 still holds.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) return false;
  *out = referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
  return true;
}
// The inverse of dateFromSeconds for whole milliseconds. The binary reader compares the two to
// learn whether a QDateTime keeps a stored date exactly.
double secondsOf(const QDateTime& date) { return double(referenceDate().msecsTo(date)) / 1000.0; }

bool isFineDate(const QVariant& v) { return v.typeId() == qMetaTypeId<PlistDate>(); }

// The whole second a date falls in, as a clock shows it: never the next one,
// which rounding could make the next day or year.
bool wholeSecondOf(PlistDate d, QDateTime* out) { return dateFromSeconds(std::floor(d.seconds), out); }

// A fine date converts to the QDateTime nearest to it.
[[maybe_unused]] const bool fineDatesConvert = QMetaType::registerConverter<PlistDate, QDateTime>([](const PlistDate& d) {
  // Stays an invalid QDateTime when the seconds are out of range, since dateFromSeconds then
  // leaves it untouched.
  QDateTime date;
  dateFromSeconds(d.seconds, &date);
  return date;
});

// What one read may still take; shared references count each time they are used.
class Budget {
 public:
  // Adds first and compares afterwards, so reaching a limit exactly is allowed and passing it by
  // one is not. `error` is written without a null test, so callers pass a real string. Amounts are
  // not given back on failure: a refused budget ends the whole read.
  bool take(quint64 objects, quint64 bytes, QString* error) {
    objects_ += objects;
    bytes_ += bytes;
    if (objects_ > PlistLimits::maxObjects) {
      *error = QStringLiteral("property list holds more than %1 objects").arg(PlistLimits::maxObjects);
      return false;
    }
    if (bytes_ > PlistLimits::maxExpandedBytes) {
      *error = QStringLiteral("property list expands to more than %1 MB").arg(PlistLimits::maxExpandedBytes >> 20);
      return false;
    }
    return true;
  }
  // Callers take these totals before and after a subtree, and the difference is what that subtree
  // cost.
  quint64 objects() const { return objects_; }
  quint64 bytes() const { return bytes_; }

 private:
  quint64 objects_ = 0;
  quint64 bytes_ = 0;
};

QString tooDeep() { return QStringLiteral("property list nested deeper than %1 levels").arg(PlistLimits::maxDepth); }

// Text for an error message: at most 40 characters, control characters shown
// as escapes.
QString shown(const QString& s) {
  // The cut to 40 counts input characters, so escapes can make the result longer: a bell character
  // comes out as the four characters \x07.
  QString out;
  for (QChar c : QStringView(s).left(40)) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

// Where the writers are within the value they write, so that an error names
// the value that cannot be written: "outer"/[2] is the third item of the
// array under the key "outer".
class Location {
 public:
  // Only the address of the key is kept, so the key must outlive the step. The writers meet this
  // by holding the map in a local variable until they have left the entry.
  void enterKey(const QString& key) { steps_.push_back({&key, 0}); }
  void enterItem(qsizetype index) { steps_.push_back({nullptr, index}); }
  // Each enter needs one leave on success. On failure the writers return without it, which does no
  // harm because the message with the path has been composed by then.
  void leave() { steps_.pop_back(); }
  QString text() const {
    if (steps_.empty()) return QStringLiteral("at the top level");
    QStringList parts;
    for (const Step& s : steps_)
      parts << (s.key ? QLatin1Char('"') + shown(*s.key) + QLatin1Char('"') : QStringLiteral("[%1]").arg(s.index));
    return QStringLiteral("at ") + parts.join(QLatin1Char('/'));
  }

 private:
  struct Step {
    // Null marks an array step; only then does `index` carry meaning.
    const QString* key;  // or an array item
    qsizetype index;
  };
  std::vector<Step> steps_;
};

// Objects that values share. Copies of an array, dictionary, text or data
// share its contents, as a binary file's objects referred to from many places
// are read; writing such an object once keeps a file as small as it was, and
// walking it once keeps writing as fast as reading. Only contents held more
// than once are looked up (what is held once cannot recur), and every empty
// one of a kind is one object.
struct SharedObject {
  // Tells the types apart: 1 for arrays, 2 for dictionaries, 3 for text and 4 for data. Without it
  // an empty array and an empty dictionary would compare equal, as both have a null address and
  // size 0.
  int kind = 0;
  const void* data = nullptr;
  qsizetype size = 0;
  friend bool operator==(const SharedObject&, const SharedObject&) = default;
};
// Hashes the same three fields that equality compares, as QHash and QSet require.
size_t qHash(const SharedObject& o, size_t seed = 0) { return qHashMulti(seed, o.kind, o.data, o.size); }

template <typename T>
std::optional<SharedObject> sharedContents(int kind, const T& c) {
  if (c.isEmpty()) return SharedObject{kind};
  // A reference count of one means no other value holds these contents, so the caller skips the
  // lookup and writes the value as new.
  if (c.isDetached()) return std::nullopt;
  // A map has no single block of elements, so the address of its first value identifies its
  // contents. Copies that share the contents see the same address until one of them is changed.
  if constexpr (std::is_same_v<T, QVariantMap>)
    return SharedObject{kind, &*c.cbegin(), c.size()};
  else
    return SharedObject{kind, c.constData(), c.size()};
}

// The value's own contents, not a copy (which would share them).
template <typename T>
const T& held(const QVariant& v) {
  // The type must already be known to be T, as the cast checks nothing. The reference points into
  // `v` and lives no longer than it.
  return *static_cast<const T*>(v.constData());
}

// Dictionary keys use the same kind as text values, so a key and a value that share one string
// become one object in a binary file.
std::optional<SharedObject> sharedKey(const QString& key) { return sharedContents(3, key); }

// QStringList and QVariantHash fall to the default: they are written, but not recognized as
// shared. Their items still can be.
std::optional<SharedObject> sharedObject(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QVariantList: return sharedContents(1, held<QVariantList>(v));
    case QMetaType::QVariantMap: return sharedContents(2, held<QVariantMap>(v));
    case QMetaType::QString: return sharedKey(held<QString>(v));
    case QMetaType::QByteArray: return sharedContents(4, held<QByteArray>(v));
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------- XML

// Hands the XML reader the document a piece at a time, so that it never
// holds a UTF-16 copy of all of it. A document declared as XML 1.1 is read
// as 1.0: the reader knows only 1.0, and what a property list holds reads
// alike in both.
class DocumentSource : public QIODevice {
 public:
  // Keeps a reference and not a copy, so `bytes` must outlive this device and the XML reader on
  // top of it. The patch position is found before the device opens, hence before anything can be
  // read.
  explicit DocumentSource(const QByteArray& bytes) : bytes_(bytes) {
    patchAt_ = versionOneOneAt(bytes);
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return true; }
  // The base class adds what it has buffered but not yet handed out.
  qint64 bytesAvailable() const override { return bytes_.size() - pos_ + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 max) override {
    // At the end of the document n is 0 and nothing is copied.
    const qint64 n = std::min<qint64>(max, bytes_.size() - pos_);
    std::memcpy(data, bytes_.constData() + pos_, size_t(n));
    // The digit is changed in the copy handed out, in whichever piece it falls; the caller's bytes
    // stay as they were. The position in the document less the start of this piece is the place in
    // `data`.
    if (patchAt_ >= pos_ && patchAt_ < pos_ + n) data[patchAt_ - pos_] = '0';
    pos_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  // Where the last digit of `<?xml version="1.1"` is, or -1.
  static qsizetype versionOneOneAt(const QByteArray& b) {
    // A UTF-8 byte order mark may stand before the declaration and is stepped over.
    qsizetype i = b.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (b.mid(i, 5) != "<?xml") return -1;
    i += 5;
    auto space = [&] {
      while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    };
    space();
    if (b.mid(i, 7) != "version") return -1;
    i += 7;
    space();
    if (i >= b.size() || b[i] != '=') return -1;
    ++i;
    space();
    // The size test covers the reads up to the closing quote, which must be the same kind as the
    // opening one. In <?xml version="1.1" the opening quote is at 14, so the result is 17, the
    // second digit 1.
    if (i + 4 >= b.size() || (b[i] != '"' && b[i] != '\'') || b.mid(i + 1, 3) != "1.1" || b[i + 4] != b[i]) return -1;
    return i + 3;
  }

  const QByteArray& bytes_;
  qint64 pos_ = 0;
  qint64 patchAt_ = -1;
};

// An entity reference that the document does not declare reads as nothing
// (the property-list DTD is never fetched), but its name must be a name.
bool isXmlName(QStringView name) {
  if (name.isEmpty()) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    // Works on UTF-16 units. From 0xC0 upwards everything passes here, surrogates included, and
    // the later test takes out the exceptions.
    const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0xC0;
    const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
    // Digits, hyphen, dot and 0xB7 may continue a name but not begin it: "a1" passes and "1a" does
    // not.
    if (!start && !(i > 0 && more)) return false;
    if (c >= 0xC0 && (c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x206F && c != 0x200C && c != 0x200D &&
                                                  c != 0x203F && c != 0x2040) || c == 0xFFFE || c == 0xFFFF))
      return false;
  }
  return true;
}

// A real as text the way property lists write it: an optional sign, then
// "nan", "inf", "infinity" (any case) or a decimal number with an optional
// exponent; surrounding whitespace allowed. Too large a number is infinite,
// too small a one zero.
bool parseReal(QStringView text, double* out) {
  // A character outside Latin-1 becomes a question mark here, which no later step accepts, so such
  // text is refused and not silently altered into a number.
  const QByteArray s = text.trimmed().toLatin1().toLower();
  qsizetype i = 0;
  const bool negative = s.startsWith('-');
  if (negative || s.startsWith('+')) ++i;
  const QByteArray rest = s.mid(i);
  if (rest == "nan") {  // NaN is read without a sign
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (rest == "inf" || rest == "infinity") {
    *out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // Moves `i` past a run of digits and returns its length, so the caller can tell "no digits" from
  // "some".
  auto digits = [&] {
    const qsizetype from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  // Digits on both sides of the dot are counted together, so "5." and ".5" are numbers and "." is
  // not.
  qsizetype mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  // The text was lowercased above, so this also covers "E". For "-1.5e3" the sign is one
  // character, the mantissa has two digits, the exponent one, and `i` ends at the size.
  if (i < s.size() && s[i] == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent mark without digits, as in "1e" or "1e+", is refused here; strtod would stop
    // before the "e" and return 1.
    if (digits() == 0) return false;
  }
  if (i != s.size()) return false;
  // The syntax is checked above, so the C library's reading (in the C
  // locale, whatever the user's) only converts.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  *out = strtod_l(s.constData(), nullptr, c);
  return true;
}

// Recursive descent over a pull parser. Each method leaves the parser on the end tag of the
// element it has read, which is what lets next() find the following sibling or the parent's end.
// False means stop: either fail() has recorded a message, or the parser holds an error that read()
// turns into one.
class XmlReader {
 public:
  explicit XmlReader(const QByteArray& bytes) : source_(bytes), xml_(&source_) {}

  QVariant read(QString* error) {
    QVariant result;
    if (parse(result)) {
      // Reading goes on to the end of the document, so that damage or extra content behind a good
      // value makes the whole read fail.
      while (!xml_.atEnd()) {
        const auto t = xml_.readNext();
        if (t == QXmlStreamReader::StartElement || (t == QXmlStreamReader::Characters && !xml_.isWhitespace())) {
          fail(QStringLiteral("property list has content after its value"));
          break;
        }
      }
    }
    // Reached with no message of its own when a method returned false on an invalid token, or when
    // the document broke off; the parser's line and reason are used then.
    if (error_.isEmpty() && xml_.hasError())
      error_ = QStringLiteral("data is not a well-formed property list (line %1: %2)")
                   .arg(xml_.lineNumber())
                   .arg(xml_.errorString());
    if (!error_.isEmpty()) {
      if (error) *error = error_;
      return {};
    }
    return result;
  }

 private:
  bool fail(const QString& message) {
    // The first message wins. Callers further up may fail again with a more general text, which
    // would hide the actual cause.
    if (error_.isEmpty()) error_ = message;
    return false;
  }

  // The next element boundary, skipping whitespace, comments and the like.
  QXmlStreamReader::TokenType next() {
    for (;;) {
      const auto t = xml_.readNext();
      switch (t) {
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Invalid:
          return t;
        // Whitespace between elements is only layout. Other text has no place there, and Invalid
        // is returned after the message is set so that callers treat it like a parser error.
        case QXmlStreamReader::Characters:
          if (!xml_.isWhitespace()) {
            fail(QStringLiteral("property list has stray text \"%1\"").arg(xml_.text().left(40)));
            return QXmlStreamReader::Invalid;
          }
          break;
        default:
          break;
      }
    }
  }

  bool parse(QVariant& out) {
    if (next() != QXmlStreamReader::StartElement) return fail(QStringLiteral("data is not a property list"));
    if (xml_.name() != QLatin1String("plist")) return fail(QStringLiteral("data is not a property list"));
    const auto t = next();
    // An end tag straight after <plist> is told apart from a parser error, which carries its own
    // message and returns false below.
    if (t == QXmlStreamReader::EndElement) return fail(QStringLiteral("property list holds no value"));
    if (t != QXmlStreamReader::StartElement) return false;
    if (!value(out, 0)) return false;
    // After the one value only </plist> may follow. A second element arrives as a start tag and is
    // refused here.
    if (next() != QXmlStreamReader::EndElement) return fail(QStringLiteral("property list holds more than one value"));
    return true;
  }

  // Hands each piece of the current element's text to `sink` (which answers
  // false to stop), through the element's end tag.
  template <typename Sink>
  bool collect(Sink sink) {
    // Copied, because name() is a view into the parser that does not outlast the next token.
    const QString element = xml_.name().toString();
    for (;;) {
      switch (xml_.readNext()) {
        case QXmlStreamReader::Characters:
          // A sink that refuses a piece has recorded its own message, so none is added.
          if (!sink(xml_.text())) return false;
          break;
        case QXmlStreamReader::EntityReference:
          if (!isXmlName(xml_.name()))
            return fail(QStringLiteral("property list has a malformed entity reference in <%1>").arg(element));
          if (!sink(xml_.text())) return false;
          break;
        case QXmlStreamReader::EndElement:
          return true;
        case QXmlStreamReader::StartElement:
          return fail(QStringLiteral("<%1> holds an element <%2>").arg(element, xml_.name().left(40)));
        // A comment inside the text splits it into several pieces but does not end it; the pieces
        // are joined by the sink.
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
          break;
        // An invalid token or the end of the document: read() reports it from the parser's error.
        default:
          return false;
      }
    }
  }

  bool text(QString& out) {
    out.clear();
    return collect([&](QStringView piece) {
      out.append(piece);
      return true;
    });
  }

  // Base64 as property lists write it: whitespace anywhere, padding only at
  // the end, nothing else.
  bool base64(QByteArray& out) {
    QByteArray encoded;
    const bool read = collect([&](QStringView piece) {
      for (QChar ch : piece) {
        const char16_t c = ch.unicode();
        // Whitespace is dropped before the length is checked, so line breaks and indentation do
        // not disturb the groups of four.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
          return fail(QStringLiteral("<data> holds a character that is not Base64"));
        encoded.append(char(c));
      }
      return true;
    });
    if (!read) return false;
    // Complete Base64 comes in groups of four characters, the last filled with "=". "TWE=" is a
    // full group and "TWE" is refused here.
    if (encoded.size() % 4 != 0) return fail(QStringLiteral("<data> is not valid Base64"));
    // The character test above lets "=" through anywhere; this strict decoding is what refuses it
    // in the middle.
    auto decoded = QByteArray::fromBase64Encoding(std::move(encoded), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return fail(QStringLiteral("<data> is not valid Base64"));
    out = std::move(*decoded);
    return true;
  }

  // Reads the value whose start tag is the current token, through its end tag.
  bool value(QVariant& out, int depth) {
    // The root has depth 0 and each collection adds one for its items. The bound keeps hostile or
    // damaged nesting from exhausting the stack.
    if (depth > PlistLimits::maxDepth) return fail(tooDeep());
    const QStringView name = xml_.name();
    QString s;
    if (name == QLatin1String("dict")) {
      QVariantMap map;
      for (;;) {
        auto t = next();
        if (t == QXmlStreamReader::EndElement) break;
        if (t != QXmlStreamReader::StartElement) return false;
        if (xml_.name() != QLatin1String("key")) return fail(QStringLiteral("dictionary entry <%1> has no key").arg(xml_.name()));
        QString key;
        // Reads through </key>, so the next token has to be the start of the value that belongs to
        // it.
        if (!text(key)) return false;
        // A key is charged two bytes per UTF-16 unit but no object, as in the binary reader.
        if (!budget_.take(0, quint64(key.size()) * 2, &error_)) return false;
        t = next();
        // An invalid token has been explained already; </dict> or the like in place of a value
        // gets its own message.
        if (t != QXmlStreamReader::StartElement)
          return t == QXmlStreamReader::Invalid ? false : fail(QStringLiteral("key \"%1\" has no value").arg(key.left(40)));
        QVariant v;
        if (!value(v, depth + 1)) return false;
        // A repeated key replaces the earlier value, though both have been charged to the budget.
        map.insert(key, v);
      }
      // XML has no UID element, so one is stored as a dictionary with this single integer.
      // {CF$UID: 5} is read as PlistUid 5; with a second key, a negative number or another type it
      // remains a dictionary.
      const auto uid = map.constFind(QStringLiteral("CF$UID"));
      if (map.size() == 1 && uid != map.cend() && uid->typeId() == QMetaType::LongLong && uid->toLongLong() >= 0)
        out = QVariant::fromValue(PlistUid{quint64(uid->toLongLong())});
      else
        out = map;
    } else if (name == QLatin1String("array")) {
      QVariantList list;
      for (;;) {
        const auto t = next();
        if (t == QXmlStreamReader::EndElement) break;
        if (t != QXmlStreamReader::StartElement) return false;
        QVariant v;
        if (!value(v, depth + 1)) return false;
        list.append(v);
      }
      out = list;
    } else if (name == QLatin1String("string")) {
      if (!text(s)) return false;
      // Charged at its size in memory, two bytes per UTF-16 unit, not at its size in the file.
      if (!budget_.take(0, quint64(s.size()) * 2, &error_)) return false;
      out = s;
    } else if (name == QLatin1String("data")) {
      QByteArray b;
      if (!base64(b)) return false;
      if (!budget_.take(0, quint64(b.size()), &error_)) return false;
      out = b;
    } else if (name == QLatin1String("integer")) {
      if (!text(s)) return false;
      if (!parseInteger(s, &out))
        return fail(QStringLiteral("\"%1\" is not an integer of at most 128 bits").arg(s.trimmed().left(40)));
    } else if (name == QLatin1String("real")) {
      if (!text(s)) return false;
      double d = 0;
      if (!parseReal(s, &d)) return fail(QStringLiteral("\"%1\" is not a real number").arg(s.left(40)));
      out = d;
    } else if (name == QLatin1String("date")) {
      if (!text(s)) return false;
      QDateTime date;
      if (!parseDate(s.trimmed(), &date)) return fail(QStringLiteral("\"%1\" is not a date").arg(s.left(40)));
      out = date;
    } else if (name == QLatin1String("true") || name == QLatin1String("false")) {
      // Decided before text() moves the parser on, because `name` is a view into the current
      // token.
      const bool b = name == QLatin1String("true");
      // Called to go through the end tag; text inside the element is ignored, while a nested
      // element is refused.
      if (!text(s)) return false;
      out = b;
    } else {
      return fail(QStringLiteral("property list holds an unknown element <%1>").arg(name.left(40)));
    }
    // Each value counts as one object once it is complete, collections included: an array of three
    // integers takes four.
    return budget_.take(1, 0, &error_);
  }

  // yyyy-MM-ddTHH:mm:ss[.fff]Z, every field in its range.
  static bool parseDate(const QString& s, QDateTime* out) {
    // Reads a fixed number of digits. isDigit() accepts digits of other scripts, whose codes lie
    // above '9', so the second test keeps only ASCII ones.
    auto num = [&](int at, int len, int* v) {
      if (at + len > s.size()) return false;
      int r = 0;
      for (int i = at; i < at + len; ++i) {
        if (!s[i].isDigit() || s[i].unicode() > '9') return false;
        r = r * 10 + (s[i].unicode() - '0');
      }
      *v = r;
      return true;
    };
    int y, mo, d, h, mi, sec;
    // The shortest form, 2001-01-01T00:00:00Z, has 20 characters. Checking that first makes the
    // fixed positions used here, and s[19] below, valid.
    if (s.size() < 20 || !num(0, 4, &y) || s[4] != '-' || !num(5, 2, &mo) || s[7] != '-' || !num(8, 2, &d) ||
        s[10] != 'T' || !num(11, 2, &h) || s[13] != ':' || !num(14, 2, &mi) || s[16] != ':' || !num(17, 2, &sec))
      return false;
    int at = 19, ms = 0;
    if (s[at] == '.') {
      int digits = 0;
      // Three digits are kept and the others are passed over without rounding, so ".1239" gives
      // 123 ms.
      for (++at; at < s.size() && s[at].isDigit() && s[at].unicode() <= '9'; ++at, ++digits)
        if (digits < 3) ms = ms * 10 + (s[at].unicode() - '0');
      if (digits == 0) return false;
      // Fills up to milliseconds: ".5" has one digit, so 5 becomes 50 and then 500.
      for (; digits < 3; ++digits) ms *= 10;
    }
    // The Z must be the last character. The position is compared first, so text that ends in its
    // fraction never has a character read past its end.
    if (at != s.size() - 1 || s[at] != 'Z') return false;
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    // The digits alone permit month 13, 30 February or hour 25; Qt's validity checks refuse them.
    if (!date.isValid() || !time.isValid()) return false;
    *out = QDateTime(date, time, QTimeZone::utc());
    return true;
  }

  // Declared before `xml_`, which is given its address: it is constructed first and destroyed
  // last.
  DocumentSource source_;
  QXmlStreamReader xml_;
  Budget budget_;
  QString error_;
};

// Characters XML 1.0 cannot carry, not even as references.
bool xmlCanCarry(const QString& s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    // A surrogate pair is one character beyond the 16-bit range and is skipped as a unit. Half of
    // one is no character, so it is refused.
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 >= s.size() || !QChar::isLowSurrogate(s[i + 1].unicode())) return false;
      ++i;
    } else if (QChar::isLowSurrogate(c)) {
      return false;
    }
  }
  return true;
}

// Produces text that parseReal accepts, the special values included.
QString realText(double d) {
  if (std::isnan(d)) return QStringLiteral("nan");
  if (std::isinf(d)) return d > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
  // The shortest form drops the sign of zero.
  if (d == 0 && std::signbit(d)) return QStringLiteral("-0");
  // The fewest digits that read back as the same double, so 0.1 is written "0.1".
  return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// A date as error messages show it.
QString shownDate(const QDateTime& date) {
  return QStringLiteral("the date ") + date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

// XML has no references: an array or dictionary that values share is written
// out in full wherever it is used. Its text is the same wherever it stands at
// the same depth, so it is made once: later uses are written as a placeholder
// element (a name no property list uses, in a place where text would be
// escaped) and the document is put together from the pieces at the end.
class XmlWriter {
 public:
  // The stream writer fills `document_`, not the caller's array, which is assigned only once
  // everything has been written.
  explicit XmlWriter(QByteArray* out) : out_(out), xml_(&document_) {
    xml_.setAutoFormatting(true);
    // A negative indent asks Qt for tabs, here one per level.
    xml_.setAutoFormattingIndent(-1);
  }

  bool write(const QVariant& root, QString* error) {
    xml_.writeStartDocument();
    xml_.writeDTD(QStringLiteral(
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml_.writeStartElement(QStringLiteral("plist"));
    xml_.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    // On failure the half-written document is left behind and `*out_` has not been touched.
    if (!value(root, 0)) {
      if (error) *error = error_;
      return false;
    }
    xml_.writeEndElement();
    xml_.writeEndDocument();
    if (copies_.empty()) {
      *out_ = std::move(document_);
    } else {
      out_->clear();
      assemble(0, document_.size());
    }
    return true;
  }

 private:
  static constexpr char kCopy[] = "<vp-shared-copy-";

  // Copies document_[from, to) to the output, each placeholder replaced by
  // the text it stands for. Past the size that is refused anyway, it stops.
  void assemble(qsizetype from, qsizetype to) {
    // Each level of sharing can multiply the text, so the size is tested on every round and not
    // only at the end.
    while (from < to && out_->size() <= PlistLimits::maxFileBytes) {
      qsizetype at = document_.indexOf(kCopy, from);
      if (at < 0 || at >= to) at = to;
      // At most one byte past the limit is ever appended, which is enough for writePropertyList to
      // see that the result is too large.
      out_->append(document_.constData() + from, std::min(at - from, PlistLimits::maxFileBytes + 1 - out_->size()));
      if (at == to) return;
      // sizeof counts the terminating zero, so one less is the length of the prefix. For
      // <vp-shared-copy-12/> the digits start there, n becomes 12 and `end` stops at the slash.
      qsizetype end = at + qsizetype(sizeof kCopy) - 1;
      size_t n = 0;
      for (; document_.at(end) >= '0' && document_.at(end) <= '9'; ++end) n = n * 10 + size_t(document_.at(end) - '0');
      assemble(copies_[n].from, copies_[n].to);
      from = end + 2;  // past "/>"
    }
  }

  // Writes a shared array or dictionary (`write` writes it in full), or a
  // placeholder for it where it was written at the same depth before.
  template <typename Write>
  bool shared(const SharedObject& object, int depth, Write write) {
    // The depth belongs to the key because indentation is part of the text: the same array two
    // levels deeper needs more tabs and is kept as a separate piece.
    const auto key = std::make_pair(object, depth);
    const auto found = written_.constFind(key);
    if (found != written_.cend()) {
      // The constant starts with "<", which the stream writer adds by itself, hence the + 1.
      xml_.writeEmptyElement(QLatin1String(kCopy + 1) + QString::number(*found));
      return true;
    }
    const qsizetype before = document_.size();
    if (!write()) return false;
    // The number is taken after the contents have been written, as nested shared collections have
    // appended their own pieces by then. Taken earlier, it would point at one of those.
    written_.insert(key, copies_.size());
    // The element starts at its "<", after what closes or indents before it.
    copies_.push_back({document_.indexOf('<', before), document_.size()});
    return true;
  }

  bool fail(const QString& message) {
    // Takes the path at the moment of failure, while the steps down to the value at fault are
    // still in place.
    error_ = message + QStringLiteral(" (") + location_.text() + QLatin1Char(')');
    return false;
  }
  bool text(const QString& element, const QString& s) {
    if (!xmlCanCarry(s))
      return fail(QStringLiteral("text \"%1\" holds a character an XML property list cannot carry").arg(shown(s)));
    // Text without a carriage return, the usual case, goes out in one call.
    if (!s.contains(QLatin1Char('\r'))) {
      xml_.writeTextElement(element, s);
      return true;
    }
    // A reader turns a carriage return written as it is into a line feed;
    // as a character reference it reads back as itself.
    xml_.writeStartElement(element);
    // "a\rb" splits into "a" and "b" with one reference between them, so the number of references
    // equals the number of carriage returns, at the ends of the text too.
    const QStringList parts = s.split(QLatin1Char('\r'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
      if (i > 0) xml_.writeEntityReference(QStringLiteral("#13"));
      if (!parts[i].isEmpty()) xml_.writeCharacters(parts[i]);
    }
    xml_.writeEndElement();
    return true;
  }

  bool value(const QVariant& v, int depth) {
    if (depth > PlistLimits::maxDepth) return fail(tooDeep());
    if (isInteger128(v)) {
      xml_.writeTextElement(QStringLiteral("integer"), integer128Text(v.value<PlistInteger128>()));
      return true;
    }
    if (isFineDate(v)) {
      QDateTime whole;
      if (!wholeSecondOf(v.value<PlistDate>(), &whole))
        return fail(QStringLiteral("the date %1 s from 2001 cannot be stored in a property list").arg(v.value<PlistDate>().seconds));
      return date(whole);
    }
    if (isUid(v)) {
      // The same one-key dictionary that the XML reader turns back into a PlistUid.
      xml_.writeStartElement(QStringLiteral("dict"));
      xml_.writeTextElement(QStringLiteral("key"), QStringLiteral("CF$UID"));
      xml_.writeTextElement(QStringLiteral("integer"), QString::number(v.value<PlistUid>().value));
      xml_.writeEndElement();
      return true;
    }
    switch (v.typeId()) {
      case QMetaType::Bool:
        xml_.writeEmptyElement(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        return true;
      // These types all fit a signed 64-bit number. The unsigned 64-bit ones are handled apart,
      // since values from 2^63 up would turn negative here.
      case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::LongLong:
      case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char: case QMetaType::SChar:
      case QMetaType::UChar:
        xml_.writeTextElement(QStringLiteral("integer"), QString::number(v.toLongLong()));
        return true;
      case QMetaType::ULong: case QMetaType::ULongLong:
        xml_.writeTextElement(QStringLiteral("integer"), QString::number(v.toULongLong()));
        return true;
      case QMetaType::Double: case QMetaType::Float:
        xml_.writeTextElement(QStringLiteral("real"), realText(v.toDouble()));
        return true;
      case QMetaType::QString:
        return text(QStringLiteral("string"), v.toString());
      case QMetaType::QUrl:
        return text(QStringLiteral("string"), v.toUrl().toString());
      case QMetaType::QByteArray:
        xml_.writeTextElement(QStringLiteral("data"), QString::fromLatin1(v.toByteArray().toBase64()));
        return true;
      case QMetaType::QDateTime: case QMetaType::QDate:
        return date(v.toDateTime());
      case QMetaType::QStringList: case QMetaType::QVariantList: {
        const std::optional<SharedObject> object = sharedObject(v);
        // An empty list has a null address and is written directly. A QStringList has no shared
        // identity and is written in full at each use.
        if (object && object->data) return shared(*object, depth, [&] { return array(v, depth); });
        return array(v, depth);
      }
      case QMetaType::QVariantMap: case QMetaType::QVariantHash: {
        const std::optional<SharedObject> object = sharedObject(v);
        if (object && object->data) return shared(*object, depth, [&] { return dictionary(v, depth); });
        return dictionary(v, depth);
      }
      default:
        return fail(v.isValid() ? QStringLiteral("a %1 cannot be stored in a property list").arg(QString::fromLatin1(v.typeName()))
                                : QStringLiteral("a missing value cannot be stored in a property list"));
    }
  }

  bool array(const QVariant& v, int depth) {
    xml_.writeStartElement(QStringLiteral("array"));
    const QVariantList list = v.toList();
    for (qsizetype i = 0; i < list.size(); ++i) {
      location_.enterItem(i);
      // The early return leaves elements open in the stream, which is harmless because the
      // document is then discarded.
      if (!value(list[i], depth + 1)) return false;
      location_.leave();
    }
    xml_.writeEndElement();
    return true;
  }

  bool dictionary(const QVariant& v, int depth) {
    xml_.writeStartElement(QStringLiteral("dict"));
    // A hash is turned into a sorted map, so equal dictionaries give the same text whatever order
    // the hash held them in.
    const QVariantMap map = v.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
      location_.enterKey(it.key());
      if (!text(QStringLiteral("key"), it.key()) || !value(it.value(), depth + 1)) return false;
      location_.leave();
    }
    xml_.writeEndElement();
    return true;
  }

  // XML dates hold whole seconds: a date is written as the second it falls
  // in (wholeSecondOf), as QDateTime's milliseconds are left out. The binary
  // form keeps it exactly.
  bool date(const QDateTime& d) {
    const QDateTime utc = d.toUTC();
    if (!utc.isValid()) return fail(QStringLiteral("an invalid date cannot be stored in a property list"));
    // The format has four digits for the year and no sign; the check is made after conversion to
    // UTC, since that can shift a date across a year's end.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
      return fail(shownDate(utc) + QStringLiteral(" cannot be stored in an XML property list, whose dates hold the years 1 to 9999"));
    xml_.writeTextElement(QStringLiteral("date"), utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    return true;
  }

  struct Piece {
    qsizetype from, to;
  };

  QByteArray* out_;
  QByteArray document_;
  QXmlStreamWriter xml_;
  // Maps shared contents at a given depth to an index into `copies_`.
  QHash<std::pair<SharedObject, int>, qsizetype> written_;
  // Ranges are kept as offsets, because `document_` may move in memory as it grows.
  std::vector<Piece> copies_;
  Location location_;
  QString error_;
};

// ---------------------------------------------------------------- binary
//
// "bplist00", the objects, a table of object offsets and a 32-byte trailer:
// 6 unused bytes, the offset size, the reference size, then the object
// count, the top object and the table's offset as big-endian 64-bit numbers.

quint64 bigEndian(const uchar* p, int size) {
  // Takes at most 8 bytes. The bytes 01 02 give 1 * 256 + 2 = 258. It checks no bounds; callers
  // make sure the bytes exist.
  quint64 v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

class BinaryReader {
 public:
  // Only the address and size are kept, so `bytes` must outlive the reader.
  explicit BinaryReader(const QByteArray& bytes)
      : data_(reinterpret_cast<const uchar*>(bytes.constData())), size_(quint64(bytes.size())) {}

  QVariant read(QString* error) {
    QVariant result;
    if (!parse(result)) {
      if (error) *error = error_;
      return {};
    }
    return result;
  }

 private:
  struct Object {
    // Reading marks an object whose contents are being decoded further up the call chain, so
    // meeting it again means a cycle.
    enum State : quint8 { Unread, Reading, Done } state = Unread;
    QVariant value;
    // The objects and bytes the contents expand to; within the limits, so
    // 32 bits hold them.
    quint32 objects = 0;
    quint32 bytes = 0;
  };

  bool fail(const QString& message) {
    if (error_.isEmpty()) error_ = message;
    return false;
  }
  bool corrupt(const QString& what) { return fail(QStringLiteral("binary property list is damaged: %1").arg(what)); }

  bool parse(QVariant& out) {
    // The header and the trailer must both fit before any trailer field is read.
    if (size_ < 8 + 32) return corrupt(QStringLiteral("too short"));
    const uchar* t = data_ + size_ - 32;
    offsetSize_ = t[6];
    refSize_ = t[7];
    count_ = bigEndian(t + 8, 8);
    const quint64 top = bigEndian(t + 16, 8);
    tableOffset_ = bigEndian(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return corrupt(QStringLiteral("bad sizes in the trailer"));
    if (count_ == 0 || top >= count_) return corrupt(QStringLiteral("bad object count or top object"));
    // There must be room for the 8-byte header and at least one object byte. Once this holds, the
    // subtractions in the next checks cannot wrap around, and dividing by the offset size avoids
    // an overflowing product.
    if (tableOffset_ < 9 || tableOffset_ > size_ - 32) return corrupt(QStringLiteral("offset table outside the file"));
    // Every object takes at least one byte, and the table must fit before the trailer.
    if (count_ > tableOffset_ - 8 || count_ > (size_ - 32 - tableOffset_) / quint64(offsetSize_))
      return corrupt(QStringLiteral("more objects than the file can hold"));
    // Dictionary keys are objects of their own in this format but not values,
    // so a file within the limit holds at most one key per value.
    if (count_ > 2 * PlistLimits::maxObjects)
      return fail(QStringLiteral("property list holds more than %1 objects").arg(PlistLimits::maxObjects));
    // The count is bounded by the file's own size by now, so a forged trailer cannot ask for
    // memory without limit.
    objects_.resize(count_);
    return object(top, 0, out);
  }

  // Reads a length from the low nibble of a marker at `pos`, advancing `pos`
  // past it; checks that `units` of `unitSize` bytes fit before the table.
  bool length(quint64& pos, quint64 nibble, quint64 unitSize, quint64& len) {
    len = nibble;
    // Lengths up to 14 stand in the marker itself. 15 means that an integer object follows: 5F 10
    // 14 is an ASCII string of 20 characters.
    if (nibble == 0xF) {
      if (pos + 1 > tableOffset_) return corrupt(QStringLiteral("length past the end"));
      const uchar m = data_[pos];
      if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return corrupt(QStringLiteral("bad length marker"));
      // The low bits give the size as a power of two, so 0 to 3 mean 1, 2, 4 or 8 bytes.
      const int n = 1 << (m & 0x0F);
      if (pos + 1 + n > tableOffset_) return corrupt(QStringLiteral("length past the end"));
      len = bigEndian(data_ + pos + 1, n);
      pos += 1 + n;
    }
    // Divides rather than multiplying `len`, which comes from the file and could overflow. Callers
    // may afterwards read len * unitSize bytes from `pos` without further checks.
    if (len > (tableOffset_ - pos) / unitSize) return corrupt(QStringLiteral("object past the end of its area"));
    return true;
  }

  bool ref(quint64 pos, quint64& index) {
    // The bytes were shown to lie inside the object area by length(); what is checked here is the
    // number read from them, which indexes `objects_`.
    index = bigEndian(data_ + pos, refSize_);
    if (index >= count_) return corrupt(QStringLiteral("reference to object %1 of %2").arg(index).arg(count_));
    return true;
  }

  // A dictionary key counts its text but is not a value of its own, as in
  // the XML form, so both forms of one value meet the same limits.
  enum class Use { Value, Key };

  bool object(quint64 index, int depth, QVariant& out, Use use = Use::Value) {
    if (depth > PlistLimits::maxDepth) return fail(tooDeep());
    // Objects are decoded on first use and kept, so an object that many collections refer to is
    // decoded once.
    Object& o = objects_[index];
    if (o.state == Object::Reading) return corrupt(QStringLiteral("an object contains itself"));
    const quint64 self = use == Use::Value ? 1 : 0;
    if (o.state == Object::Done) {
      // A repeated use costs its whole expansion again. Without this a small file of arrays that
      // each name the previous one twice could describe an enormous value.
      if (!budget_.take(o.objects + self, o.bytes, &error_)) return false;
      out = o.value;
      return true;
    }
    o.state = Object::Reading;
    // Remembers the budget, so that the difference after decoding is the cost of the contents.
    const quint64 objectsBefore = budget_.objects(), bytesBefore = budget_.bytes();
    QVariant v;
    if (!decode(index, depth, v)) return false;
    if (!budget_.take(self, 0, &error_)) return false;
    // `objects_` is not resized while reading, so `o` is still valid. The
    // totals kept are those of the object's contents, without itself.
    o.state = Object::Done;
    o.value = v;
    // An array of three integers moves the budget by 4. Less itself that is 3, and a later use as
    // a value takes 3 + 1 again; a use as a key adds nothing for itself.
    o.objects = quint32(budget_.objects() - objectsBefore - self);
    o.bytes = quint32(budget_.bytes() - bytesBefore);
    out = std::move(v);
    return true;
  }

  bool decode(quint64 index, int depth, QVariant& out) {
    // `index` is below the count, and parse() checked that the table holds that many entries, so
    // this read stays before the trailer.
    const quint64 at = tableOffset_ + index * quint64(offsetSize_);
    quint64 pos = bigEndian(data_ + at, offsetSize_);
    // An object must start behind the 8-byte header and before the offset table.
    if (pos < 8 || pos >= tableOffset_) return corrupt(QStringLiteral("object %1 outside the object area").arg(index));
    // Advancing leaves `pos` at most equal to the table's start, so the subtractions below do not
    // wrap around.
    const uchar marker = data_[pos++];
    const quint64 nibble = marker & 0x0F;
    quint64 len = 0;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) {
          out = marker == 0x09;
          return true;
        }
        return corrupt(QStringLiteral("unsupported marker 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
      case 0x1: {
        if (nibble > 4) return corrupt(QStringLiteral("bad integer size"));
        const quint64 n = 1ull << nibble;
        if (n > tableOffset_ - pos) return corrupt(QStringLiteral("integer past the end"));
        if (n == 16) {
          // Signed, like the 8-byte form.
          out = integerValue128(integer128Of({qint64(bigEndian(data_ + pos, 8)), bigEndian(data_ + pos + 8, 8)}));
        } else {
          // 1, 2 and 4 bytes are unsigned; 8 bytes signed.
          const quint64 u = bigEndian(data_ + pos, int(n));
          out = QVariant(qint64(u));
        }
        return true;
      }
      case 0x2: {
        if (nibble != 2 && nibble != 3) return corrupt(QStringLiteral("bad real size"));
        const quint64 n = 1ull << nibble;
        if (n > tableOffset_ - pos) return corrupt(QStringLiteral("real past the end"));
        out = readReal(pos, int(n));
        return true;
      }
      case 0x3: {
        if (marker != 0x33 || 8 > tableOffset_ - pos) return corrupt(QStringLiteral("bad date"));
        const double seconds = readReal(pos, 8);
        // 0.5 s survives the trip through milliseconds and is kept as a QDateTime. 0.0001 s rounds
        // to 0 ms, no longer compares equal and is kept as a PlistDate.
        QDateTime date;
        if (!dateFromSeconds(seconds, &date)) return fail(QStringLiteral("property list holds a date out of range"));
        // Kept as stored when milliseconds cannot hold it.
        out = secondsOf(date) == seconds ? QVariant(date) : QVariant::fromValue(PlistDate{seconds});
        return true;
      }
      case 0x4:
        // The charge comes before the allocation, so a refused length does not cost memory first.
        if (!length(pos, nibble, 1, len) || !budget_.take(0, len, &error_)) return false;
        out = QByteArray(reinterpret_cast<const char*>(data_ + pos), qsizetype(len));
        return true;
      case 0x5:
        if (!length(pos, nibble, 1, len) || !budget_.take(0, len * 2, &error_)) return false;
        for (quint64 i = 0; i < len; ++i)
          if (data_[pos + i] >= 0x80) return corrupt(QStringLiteral("ASCII string with a byte above 127"));
        out = QString::fromLatin1(reinterpret_cast<const char*>(data_ + pos), qsizetype(len));
        return true;
      case 0x6: {
        // The length counts 16-bit units, hence the unit size of 2.
        if (!length(pos, nibble, 2, len) || !budget_.take(0, len * 2, &error_)) return false;
        QString s(qsizetype(len), Qt::Uninitialized);
        for (quint64 i = 0; i < len; ++i) s[qsizetype(i)] = QChar(char16_t(bigEndian(data_ + pos + 2 * i, 2)));
        // Surrogates only in pairs: a lone one is no character.
        for (qsizetype i = 0; i < s.size(); ++i) {
          if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
          else if (s[i].isSurrogate())
            return corrupt(QStringLiteral("UTF-16 string with a lone surrogate"));
        }
        out = s;
        return true;
      }
      case 0x7: {
        // The length counts bytes here. A UTF-8 byte yields at most one UTF-16 unit, so two bytes
        // of budget for each cover the decoded text.
        if (!length(pos, nibble, 1, len) || !budget_.take(0, len * 2, &error_)) return false;
        // Refused rather than read with replacement characters, which would
        // then be written back as if they had been stored.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        // In stateless mode a sequence cut off at the end is an error, not a start to be
        // continued, and the second flag keeps a leading byte order mark as part of the text.
        QString s = utf8.decode(QByteArrayView(data_ + pos, qsizetype(len)));
        if (utf8.hasError()) return corrupt(QStringLiteral("UTF-8 string that is not valid UTF-8"));
        out = std::move(s);
        return true;
      }
      case 0x8: {
        // The nibble holds the byte count less one, so marker 0x80 is followed by one byte.
        const quint64 n = nibble + 1;
        if (n > 8 || n > tableOffset_ - pos) return corrupt(QStringLiteral("bad reference number"));
        out = QVariant::fromValue(PlistUid{bigEndian(data_ + pos, int(n))});
        return true;
      }
      case 0xC:
        // No property-list value is a set; reading one as an array would
        // turn a damaged dictionary into a list of its keys.
        return fail(QStringLiteral("binary property list holds a set, which is not a property-list value"));
      case 0xA: {
        if (!length(pos, nibble, quint64(refSize_), len)) return false;
        QVariantList list;
        // Reserving is bounded, as length() has shown that this many references fit in the file.
        list.reserve(qsizetype(len));
        for (quint64 i = 0; i < len; ++i) {
          quint64 child;
          QVariant v;
          if (!ref(pos + i * refSize_, child) || !object(child, depth + 1, v)) return false;
          list.append(std::move(v));
        }
        out = list;
        return true;
      }
      case 0xD: {
        if (!length(pos, nibble, 2 * quint64(refSize_), len)) return false;
        QVariantMap map;
        for (quint64 i = 0; i < len; ++i) {
          quint64 k, vi;
          QVariant key, v;
          // All keys' references come first, then all values'. With two entries and one-byte
          // references the order is k0 k1 v0 v1, so value i lies at len + i.
          if (!ref(pos + i * refSize_, k) || !ref(pos + (len + i) * refSize_, vi)) return false;
          if (!object(k, depth + 1, key, Use::Key)) return false;
          // The format lets a key refer to any object; a map's keys have to be text.
          if (key.typeId() != QMetaType::QString) return fail(QStringLiteral("property list has a dictionary key that is not text"));
          if (!object(vi, depth + 1, v)) return false;
          // If a key occurs twice, the later entry wins, as in the XML reader.
          map.insert(key.toString(), std::move(v));
        }
        out = map;
        return true;
      }
      default:
        return corrupt(QStringLiteral("unsupported marker 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
    }
  }

  double readReal(quint64 pos, int size) {
    // A 4-byte real is widened to double, which is exact. Copying the bits with memcpy avoids the
    // undefined behaviour of reading them through another pointer type.
    if (size == 4) {
      const quint32 bits = quint32(bigEndian(data_ + pos, 4));
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    const quint64 bits = bigEndian(data_ + pos, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }

  const uchar* data_;
  quint64 size_;
  int offsetSize_ = 0;
  int refSize_ = 0;
  quint64 count_ = 0;
  quint64 tableOffset_ = 0;
  std::vector<Object> objects_;
  Budget budget_;
  QString error_;
};

// Works in two passes. The first checks and counts the objects, because the width of a reference
// has to be known before the first collection is written; the second writes them and records
// offsets. Both must judge sharing alike, or the numbers would not fit the count. One instance
// writes one value, since its tables and output are not reset.
class BinaryWriter {
 public:
  bool write(const QVariant& root, QByteArray* out, QString* error) {
    quint64 count = 0;
    if (!countObjects(root, 0, count)) {
      if (error) *error = error_;
      return false;
    }
    // References are object numbers below the count, so 300 objects need two bytes each.
    refSize_ = count <= 0xFF ? 1 : count <= 0xFFFF ? 2 : count <= 0xFFFFFFFFull ? 4 : 8;
    out_.append("bplist00", 8);
    offsets_.reserve(count);
    const quint64 top = writeObject(root);
    // Holds only while both passes visit the same objects; a type added to one must be added to
    // the other.
    Q_ASSERT(offsets_.size() == count);
    const quint64 tableOffset = quint64(out_.size());
    // Objects lie in front of the table, so its own offset is larger than any entry and decides
    // the width.
    const int offsetSize = tableOffset <= 0xFF ? 1 : tableOffset <= 0xFFFF ? 2 : tableOffset <= 0xFFFFFFFFull ? 4 : 8;
    for (quint64 off : offsets_) putBigEndian(off, offsetSize);
    // The trailer: 6 + 1 + 1 bytes and three 8-byte numbers make the 32 bytes the reader expects.
    out_.append(6, '\0');
    out_.append(char(offsetSize));
    out_.append(char(refSize_));
    putBigEndian(offsets_.size(), 8);
    putBigEndian(top, 8);
    putBigEndian(tableOffset, 8);
    *out = std::move(out_);
    return true;
  }

 private:
  bool fail(const QString& message) {
    error_ = message + QStringLiteral(" (") + location_.text() + QLatin1Char(')');
    return false;
  }

  // Whether an object is one already counted; a shared object is written once.
  bool counted(const std::optional<SharedObject>& shared) {
    if (!shared) return false;
    // Records the object as a side effect, so it answers false the first time and true from then
    // on.
    if (counted_.contains(*shared)) return true;
    counted_.insert(*shared);
    return false;
  }

  // Checks every value can be stored and counts the objects written.
  bool countObjects(const QVariant& v, int depth, quint64& count) {
    if (depth > PlistLimits::maxDepth) return fail(tooDeep());
    // The contents of a shared object were checked and counted at its first use, so the whole
    // subtree is skipped.
    if (counted(sharedObject(v))) return true;
    ++count;
    if (isUid(v) || isInteger128(v) || isFineDate(v)) return true;
    switch (v.typeId()) {
      case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
      case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
      case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar: case QMetaType::Double: case QMetaType::Float:
      case QMetaType::QString: case QMetaType::QUrl: case QMetaType::QByteArray:
        return true;
      case QMetaType::QDateTime: case QMetaType::QDate:
        if (!v.toDateTime().isValid()) return fail(QStringLiteral("an invalid date cannot be stored in a property list"));
        return true;
      case QMetaType::QStringList: case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        for (qsizetype i = 0; i < list.size(); ++i) {
          location_.enterItem(i);
          if (!countObjects(list[i], depth + 1, count)) return false;
          location_.leave();
        }
        return true;
      }
      case QMetaType::QVariantMap: case QMetaType::QVariantHash: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
          // A key is written as a string object of its own and is counted here; equal keys that do
          // not share contents count separately.
          if (!counted(sharedKey(it.key()))) ++count;
          location_.enterKey(it.key());
          if (!countObjects(it.value(), depth + 1, count)) return false;
          location_.leave();
        }
        return true;
      }
      default:
        return fail(v.isValid() ? QStringLiteral("a %1 cannot be stored in a property list").arg(QString::fromLatin1(v.typeName()))
                                : QStringLiteral("a missing value cannot be stored in a property list"));
    }
  }

  void putBigEndian(quint64 v, int size) {
    for (int i = size - 1; i >= 0; --i) out_.append(char((v >> (8 * i)) & 0xFF));
  }
  void putLength(uchar type, quint64 len) {
    // 15 itself marks the long form. A 14-character ASCII string starts with 5E, one of 15
    // characters with 5F 10 0F.
    if (len < 15) {
      out_.append(char(type << 4 | len));
      return;
    }
    out_.append(char(type << 4 | 0xF));
    putInteger(len);
  }
  void putInteger(quint64 u, bool negative = false) {
    // The 1-, 2- and 4-byte forms are read as unsigned, so a negative number always takes 8 bytes,
    // even -1.
    if (negative) {
      out_.append(char(0x13));
      putBigEndian(u, 8);
    } else if (u <= 0xFF) {
      out_.append(char(0x10));
      putBigEndian(u, 1);
    } else if (u <= 0xFFFF) {
      out_.append(char(0x11));
      putBigEndian(u, 2);
    } else if (u <= 0xFFFFFFFFull) {
      out_.append(char(0x12));
      putBigEndian(u, 4);
    } else if (u <= quint64(std::numeric_limits<qint64>::max())) {
      out_.append(char(0x13));
      putBigEndian(u, 8);
    } else {
      // From 2^63 up the 8-byte form would read back negative. Sixteen bytes with an upper half of
      // zero keep the number positive.
      out_.append(char(0x14));
      putBigEndian(0, 8);
      putBigEndian(u, 8);
    }
  }
  void putReal(uchar marker, double d) {
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    out_.append(char(marker));
    putBigEndian(bits, 8);
  }
  void putString(const QString& s) {
    // One byte per character is possible only if every unit is below 0x80; otherwise the whole
    // string is written as UTF-16, with its length in units: "é" becomes 61 00 E9.
    bool ascii = true;
    for (QChar c : s)
      if (c.unicode() >= 0x80) ascii = false;
    if (ascii) {
      putLength(0x5, quint64(s.size()));
      out_.append(s.toLatin1());
    } else {
      putLength(0x6, quint64(s.size()));
      for (QChar c : s) putBigEndian(c.unicode(), 2);
    }
  }

  // Children first, so that a collection knows its children's numbers; the
  // trailer names the top object. A shared object keeps the number it was
  // first written with.
  quint64 writeObject(const QVariant& v) { return writeObject(v, sharedObject(v)); }
  // Takes the identity as an argument for the sake of dictionary keys: wrapping a key in a
  // QVariant makes another copy, which must not be what decides whether it is shared.
  quint64 writeObject(const QVariant& v, const std::optional<SharedObject>& shared) {
    if (shared) {
      const auto found = written_.constFind(*shared);
      if (found != written_.cend()) return *found;
    }
    const quint64 number = writeNew(v);
    // Recorded after writing, once the number exists.
    if (shared) written_.insert(*shared, number);
    return number;
  }

  // Writes the children, then the object itself, and returns its number. For ["a"] the text
  // becomes object 0 and the array object 1, which ends up as the top object.
  quint64 writeNew(const QVariant& v) {
    std::vector<quint64> refs;
    switch (v.typeId()) {
      case QMetaType::QStringList: case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        refs.reserve(size_t(list.size()));
        for (const QVariant& item : list) refs.push_back(writeObject(item));
        break;
      }
      case QMetaType::QVariantMap: case QMetaType::QVariantHash: {
        const QVariantMap map = v.toMap();
        refs.reserve(size_t(map.size()) * 2);
        // Keys and values are written in two rounds over the same map, so that `refs` has the
        // order the format wants and entry i of one half belongs to entry i of the other.
        for (auto it = map.cbegin(); it != map.cend(); ++it) refs.push_back(writeObject(it.key(), sharedKey(it.key())));
        for (const QVariant& item : map) refs.push_back(writeObject(item));
        break;
      }
      default:
        break;
    }
    // Taken after the children have gone out, as their bytes would otherwise lie inside this
    // object. An object's number is its place in `offsets_`.
    offsets_.push_back(quint64(out_.size()));
    if (isFineDate(v)) {
      putReal(0x33, v.value<PlistDate>().seconds);
      return offsets_.size() - 1;
    }
    if (isInteger128(v)) {
      const PlistInteger128 i = v.value<PlistInteger128>();
      out_.append(char(0x14));
      putBigEndian(quint64(i.high), 8);
      putBigEndian(i.low, 8);
      return offsets_.size() - 1;
    }
    if (isUid(v)) {
      const quint64 u = v.value<PlistUid>().value;
      // Finds the fewest bytes that hold the number, at least one: 300 needs two, so its marker is
      // 81.
      int n = 1;
      while (n < 8 && (u >> (8 * n)) != 0) ++n;
      out_.append(char(0x80 | (n - 1)));
      putBigEndian(u, n);
      return offsets_.size() - 1;
    }
    switch (v.typeId()) {
      case QMetaType::Bool:
        out_.append(char(v.toBool() ? 0x09 : 0x08));
        break;
      case QMetaType::ULong: case QMetaType::ULongLong:
        putInteger(v.toULongLong());
        break;
      case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::LongLong: case QMetaType::Short:
      case QMetaType::UShort: case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar: {
        const qint64 i = v.toLongLong();
        // The sign is passed along because the cast turns -1 into a huge unsigned number that
        // would otherwise get the 16-byte form.
        putInteger(quint64(i), i < 0);
        break;
      }
      case QMetaType::Double: case QMetaType::Float:
        putReal(0x23, v.toDouble());
        break;
      case QMetaType::QDateTime: case QMetaType::QDate:
        putReal(0x33, secondsOf(v.toDateTime()));
        break;
      case QMetaType::QString:
        putString(v.toString());
        break;
      case QMetaType::QUrl:
        putString(v.toUrl().toString());
        break;
      case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        putLength(0x4, quint64(b.size()));
        out_.append(b);
        break;
      }
      case QMetaType::QStringList: case QMetaType::QVariantList:
        // The references are already known, so the array is one marker, its length and the
        // numbers.
        putLength(0xA, refs.size());
        for (quint64 r : refs) putBigEndian(r, refSize_);
        break;
      default:  // dictionary; every other type was refused while counting
        // `refs` holds two entries for each pair, while the length counts pairs.
        putLength(0xD, refs.size() / 2);
        for (quint64 r : refs) putBigEndian(r, refSize_);
        break;
    }
    return offsets_.size() - 1;
  }

  QByteArray out_;
  std::vector<quint64> offsets_;
  QSet<SharedObject> counted_;
  QHash<SharedObject, quint64> written_;
  Location location_;
  // Set after the counting pass, before any collection is written.
  int refSize_ = 1;
  QString error_;
};

// Counts a value as the readers will, so that nothing is written that could
// not be read back: a shared array or dictionary counts each time it is
// used, as the readers count it, but is walked once.
class ReadLimits {
 public:
  bool check(const QVariant& v, QString& error) {
    int height = 0;
    return check(v, 0, height, error);
  }

 private:
  struct Totals {
    quint64 objects = 0, bytes = 0;
    // Kept because a shared collection may recur at a greater depth than where it was walked; its
    // height tells whether it still fits there.
    int height = 0;  // levels below the value
  };

  bool check(const QVariant& v, int depth, int& height, QString& error) {
    if (depth > PlistLimits::maxDepth) {
      error = tooDeep();
      return false;
    }
    const bool container = isArray(v) || isDictionary(v);
    // Only collections are looked up: text and data have no contents to walk and are simply
    // charged at each use.
    const std::optional<SharedObject> shared = container ? sharedObject(v) : std::nullopt;
    if (shared) {
      const auto found = seen_.constFind(*shared);
      if (found != seen_.cend()) {
        height = found->height;
        // Walked first at depth 2 with height 3, a collection reaches level 5; found again at
        // depth 6, it reaches 9, and that is what must stay within the limit.
        if (depth + height > PlistLimits::maxDepth) {
          error = tooDeep();
          return false;
        }
        return budget_.take(found->objects, found->bytes, &error);
      }
    }
    const quint64 objectsBefore = budget_.objects(), bytesBefore = budget_.bytes();
    quint64 bytes = 0;
    height = 0;
    int below = 0;
    switch (v.typeId()) {
      case QMetaType::QString:
        bytes = quint64(v.toString().size()) * 2;
        break;
      case QMetaType::QUrl:
        bytes = quint64(v.toUrl().toString().size()) * 2;
        break;
      case QMetaType::QByteArray:
        bytes = quint64(v.toByteArray().size());
        break;
      case QMetaType::QStringList: case QMetaType::QVariantList:
        for (const QVariant& item : v.toList()) {
          if (!check(item, depth + 1, below, error)) return false;
          // One level more than the highest child. For [[1]] the number has height 0, the inner
          // array 1 and the outer 2.
          height = std::max(height, below + 1);
        }
        break;
      case QMetaType::QVariantMap: case QMetaType::QVariantHash: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
          // Keys cost bytes but no object, to match both readers.
          if (!budget_.take(0, quint64(it.key().size()) * 2, &error) || !check(it.value(), depth + 1, below, error))
            return false;
          height = std::max(height, below + 1);
        }
        break;
      }
      default:
        break;
    }
    if (!budget_.take(1, bytes, &error)) return false;
    // These totals include the collection itself, as the object was charged just above, so a later
    // use takes them without adding one.
    if (shared) seen_.insert(*shared, {budget_.objects() - objectsBefore, budget_.bytes() - bytesBefore, height});
    return true;
  }

  Budget budget_;
  QHash<SharedObject, Totals> seen_;
};

QString describeItem(const QVariant& v, bool nested);

QString describeReal(double d) {
  if (std::isnan(d)) return QStringLiteral("nan");
  if (std::isinf(d)) return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  // A whole number keeps one decimal, so 3 shows as "3.0" and can be told from an integer. From
  // 1e16 on the general form is used.
  if (d == std::floor(d) && std::fabs(d) < 1e16) return QString::number(d, 'f', 1);
  // The 17-digit form decides whether an exponent appears. 0.1 has none and is shown in its
  // shortest form, not as 0.10000000000000001.
  return QString::number(d, 'g', 17).contains('e') ? QString::number(d, 'g', 17)
                                                   : QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString quoted(const QString& s) {
  QString out = QStringLiteral("\"");
  for (QChar c : s) {
    // Backslashes are escaped along with quotes, so the closing quote stays unambiguous.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += QStringLiteral("\\n");
      continue;
    }
    out += c;
  }
  return out + '"';
}

// `nested` says that the value stands inside another one, where text is quoted to mark where it
// ends; at the top level it is shown bare.
QString describeItem(const QVariant& v, bool nested) {
  if (isUid(v)) return QStringLiteral("UID(%1)").arg(v.value<PlistUid>().value);
  if (isInteger128(v)) return integer128Text(v.value<PlistInteger128>());
  if (isFineDate(v)) {
    QDateTime whole;
    // Goes through the QDateTime case, so both kinds of date look the same.
    return wholeSecondOf(v.value<PlistDate>(), &whole) ? describeItem(whole, nested) : QStringLiteral("invalid date");
  }
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      return QStringLiteral("nil");
    case QMetaType::Bool:
      return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
      return describeReal(v.toDouble());
    // Addresses, as URLs or as text, never show their password.
    case QMetaType::QString:
      // The password is masked before quoting, since an escaped address might no longer parse as
      // the same URL.
      return nested ? quoted(printableURL(v.toString())) : printableURL(v.toString());
    case QMetaType::QUrl:
      return printableURL(v.toUrl());
    case QMetaType::QByteArray:
      return QStringLiteral("%1 bytes").arg(v.toByteArray().size());
    case QMetaType::QDateTime:
      return v.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      QStringList parts;
      for (const QVariant& item : v.toList()) parts << describeItem(item, true);
      return '[' + parts.join(QStringLiteral(", ")) + ']';
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      const QVariantMap map = v.toMap();
      // An empty dictionary gets its own form because "[]" is how an empty array is shown.
      if (map.isEmpty()) return QStringLiteral("[:]");
      QStringList parts;
      for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << quoted(it.key()) + QStringLiteral(": ") + describeItem(it.value(), true);
      return '[' + parts.join(QStringLiteral(", ")) + ']';
    }
    default:
      // Integers and plain dates end up here and use Qt's own text. A type without one is shown by
      // its name.
      if (v.canConvert<QString>()) return v.toString();
      return QString::fromLatin1(v.typeName());
  }
}

}  // namespace

// An invalid QVariant means failure: both readers produce a valid one for each value they accept.
// `error` may be null.
QVariant readPropertyList(const QByteArray& bytes, QString* error) {
  if (bytes.isEmpty()) {
    if (error) *error = QStringLiteral("empty data is not a property list");
    return {};
  }
  // Checked before parsing, so the readers' size arithmetic starts from a bounded number.
  if (bytes.size() > PlistLimits::maxFileBytes) {
    if (error) *error = QStringLiteral("property list is larger than %1 MB").arg(PlistLimits::maxFileBytes >> 20);
    return {};
  }
  if (bytes.startsWith("bplist")) {
    // The prefix alone marks the data as binary. Another version is refused here instead of going
    // to the XML reader, whose message would mislead.
    if (!bytes.startsWith("bplist00")) {
      if (error) *error = QStringLiteral("binary property list of an unsupported version");
      return {};
    }
    return BinaryReader(bytes).read(error);
  }
  return XmlReader(bytes).read(error);
}

std::optional<QByteArray> readPropertyListBytes(const QString& path, QString* error, int* errorNumber) {
  // The size limit is applied while reading the file, not after all of it is in memory.
  return readBoundedFile(path, PlistLimits::maxFileBytes, QStringLiteral("property list"), error, errorNumber);
}

QVariant readPropertyListFile(const QString& path, QString* error) {
  const std::optional<QByteArray> bytes = readPropertyListBytes(path, error);
  if (!bytes) return {};
  QString why;
  QVariant v = readPropertyList(*bytes, &why);
  // The parser's reason gets the path in front. When the bytes could not be read, the message is
  // the one from that step.
  if (!v.isValid() && error) *error = QStringLiteral("%1: %2").arg(path, why);
  return v;
}

QByteArray writePropertyList(const QVariant& value, PlistFormat format, QString* error) {
  QString why;
  // Runs before either writer, so the walks that follow meet a value whose depth and expanded size
  // are within bounds. Unsupported types are not its concern; the writers refuse them and name the
  // place.
  if (!ReadLimits().check(value, why)) {
    if (error) *error = why;
    return {};
  }
  QByteArray out;
  const bool ok = format == PlistFormat::Binary ? BinaryWriter().write(value, &out, error)
                                                : XmlWriter(&out).write(value, error);
  // The earlier check bounds the value in memory, not its encoded form: tags, indentation and
  // Base64 can still push the file past the limit.
  if (ok && out.size() > PlistLimits::maxFileBytes) {
    if (error) *error = QStringLiteral("property list is larger than %1 MB").arg(PlistLimits::maxFileBytes >> 20);
    return {};
  }
  return ok ? out : QByteArray();
}

bool writePropertyListFile(const QString& path, const QVariant& value, PlistFormat format, QString* error) {
  const QByteArray bytes = writePropertyList(value, format, error);
  // An empty result can only mean failure, as both formats begin with a fixed header, and `error`
  // has been set by then.
  if (bytes.isEmpty()) return false;
  try {
    writeFileAtomically(path, bytes);
  } catch (const DomainError& e) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e.code())));
    return false;
  }
  return true;
}

QString describe(const QVariant& value) { return describeItem(value, false); }

QString describeOptional(const QVariant& value) {
  if (!value.isValid()) return QStringLiteral("nil");
  // Rendered as nested, so text inside the parentheses is quoted: Optional("a").
  return QStringLiteral("Optional(%1)").arg(describeItem(value, true));
}

// Another type gives an empty map instead of a conversion, so callers can look up keys without
// testing first; they cannot tell it from an empty dictionary.
QVariantMap toMap(const QVariant& v) { return isDictionary(v) ? v.toMap() : QVariantMap(); }
QVariantList toList(const QVariant& v) { return isArray(v) ? v.toList() : QVariantList(); }
// Accepts both types the writers store as a dictionary. The readers themselves return QVariantMap.
bool isDictionary(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash;
}
bool isArray(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}
bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }
// Goes by the stored type, so text such as "5" is not a number, nor is a Bool; a PlistInteger128
// is not listed either.
bool isNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float:
    case QMetaType::Short: case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

}  // namespace vp
