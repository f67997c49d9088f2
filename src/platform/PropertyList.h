// Property-list values are QVariants holding one of: QString (text),
// QByteArray (data), bool, qint64 / int (integer; quint64 above the signed
// range, PlistInteger128 beyond 64 bits), double (real), QDateTime (date;
// PlistDate when finer than a millisecond), QVariantList (array), QVariantMap
// (dictionary) and PlistUid (a keyed-archive reference, binary files only).
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

namespace vp {

enum class PlistFormat { Xml, Binary };

// A keyed-archive object reference ("CF$UID" in XML).
struct PlistUid {
  quint64 value = 0;
  friend bool operator==(PlistUid a, PlistUid b) { return a.value == b.value; }
};

// An integer that needs more than 64 bits (binary files hold up to 128): the
// high and low halves of a two's-complement 128-bit number. Readers give
// every integer that fits 64 bits as qint64 or quint64, never as this.
struct PlistInteger128 {
  qint64 high = 0;
  quint64 low = 0;
  friend bool operator==(PlistInteger128 a, PlistInteger128 b) { return a.high == b.high && a.low == b.low; }
};

// A date finer than QDateTime's milliseconds, as binary files store dates:
// seconds since 2001-01-01 00:00:00 UTC. Readers give it only where a
// QDateTime would change the value; it converts to QDateTime.
struct PlistDate {
  double seconds = 0;
  friend bool operator==(PlistDate a, PlistDate b) { return a.seconds == b.seconds; }
};

// What a reader accepts. Every limit reached is an error with a message,
// never a crash: a file that nests deeper, holds more objects or expands to
// more bytes (shared references in a binary file counted each time they are
// used) is refused.
struct PlistLimits {
  static constexpr int maxDepth = 512;
  static constexpr quint64 maxObjects = 1'000'000;
  static constexpr quint64 maxExpandedBytes = 128ull << 20;
  // Reading XML takes up to five times a file's size at its peak.
  static constexpr qint64 maxFileBytes = 128ll << 20;
};

// Parses XML or binary property-list bytes. On failure returns an invalid
// QVariant and, when `error` is given, a message saying why.
QVariant readPropertyList(const QByteArray& bytes, QString* error = nullptr);
QVariant readPropertyListFile(const QString& path, QString* error = nullptr);

// The bytes of a property-list file, for every reader of one, through the
// bounded reader (platform/BoundedRead.h): a regular file of at most
// PlistLimits::maxFileBytes, read again when it changed while it was read. On
// failure returns nothing and, when given, a message and the errno of the
// cause.
std::optional<QByteArray> readPropertyListBytes(const QString& path, QString* error = nullptr,
                                                int* errorNumber = nullptr);

// Serialises a value. Values that a property list cannot hold (an invalid
// QVariant, a map with a null entry, an unknown type, nesting deeper than the
// readers accept, and in XML text with characters XML cannot carry such as
// NUL) are an error.
QByteArray writePropertyList(const QVariant& value, PlistFormat format = PlistFormat::Xml,
                             QString* error = nullptr);
// Writes atomically (temporary file + rename).
bool writePropertyListFile(const QString& path, const QVariant& value,
                           PlistFormat format = PlistFormat::Xml, QString* error = nullptr);

// The default text form of a value, as printed diagnostic lines show it:
// text bare at top level and quoted inside collections, ["key": value],
// [a, b], [:] for an empty dictionary, reals always with a fraction (66.0),
// true/false, dates as "yyyy-MM-dd HH:mm:ss +0000", data as "N bytes".
QString describe(const QVariant& value);
// The same for an optional value: "Optional(x)" or "nil" for an invalid QVariant.
QString describeOptional(const QVariant& value);

// Helpers for values read from property lists or JSON.
QVariantMap toMap(const QVariant& v);       // empty when not a dictionary
QVariantList toList(const QVariant& v);     // empty when not an array
bool isDictionary(const QVariant& v);
bool isArray(const QVariant& v);
bool isText(const QVariant& v);
bool isNumber(const QVariant& v);           // integer or real, not Boolean

}  // namespace vp

Q_DECLARE_METATYPE(vp::PlistUid)
Q_DECLARE_METATYPE(vp::PlistInteger128)
Q_DECLARE_METATYPE(vp::PlistDate)
