// Property-list values are QVariants holding one of: QString (text),
// QByteArray (data), bool, qint64 / int (integer), double (real),
// QDateTime (date), QVariantList (array) and QVariantMap (dictionary).
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace vp {

enum class PlistFormat { Xml, Binary };

// Parses XML or binary property-list bytes. On failure returns an invalid
// QVariant and, when `error` is given, a message saying why.
QVariant readPropertyList(const QByteArray& bytes, QString* error = nullptr);
QVariant readPropertyListFile(const QString& path, QString* error = nullptr);

// Serialises a value. Values that a property list cannot hold (an invalid
// QVariant, a map with a null entry, an unknown type) are an error.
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
