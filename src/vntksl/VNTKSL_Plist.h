// Property lists and JSON carried as Base64 text, and property lists as
// XML text.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace vntksl {

// True for the value kinds a property list holds: data, text, numbers
// (Booleans included), dictionaries, arrays and dates. Looks at the kind
// only, not at the contents of a collection.
bool isPropertyListCompatibleObject(const QVariant& value);

// The dictionary as a binary property list, in Base64 on one line; nothing
// (with the reason in `error`) when it cannot be serialised.
std::optional<QString> base64EncodedFromPropertyList(const QVariantMap& dictionary, QString* error = nullptr);
std::optional<QString> asBase64EncodedString(const QVariantMap& dictionary);

// The reverse: only for a text value (else nothing). Characters outside the
// Base64 alphabet are skipped; a property list of any format is accepted.
// A parse error or a result that is not a dictionary is logged and gives
// nothing.
std::optional<QVariantMap> fromBase64EncodedString(const QVariant& text);

// The JSON value (object or array) in Base64 after the last
// "data:application/json;base64," of the text (or in the whole text); an
// invalid QVariant when it cannot be decoded or parsed (parse errors are
// logged).
QVariant asJSONObjectFromBase64Encoding(const QString& text);
// The value of `key` in that JSON object; the text itself when there is no
// such object or key. The decoded object is always logged.
QVariant asJSONObjectValueForKey(const QString& text, const QString& key);

// The value as an XML property list; nothing (logged) when it cannot be one.
std::optional<QString> stringWithPlistObject(const QVariant& value);
// The text's UTF-8 bytes parsed as a property list; an invalid QVariant
// (logged) when they are not one.
QVariant plistObject(const QString& text);

}  // namespace vntksl
