/*
 * Converts between QVariant values and text: Base64 around a binary property list or JSON, and XML
 * property lists. Encoding goes from value to bytes to text and decoding the other way, with the
 * vp functions doing the property list work and QJsonDocument the JSON. Failure comes back as an
 * empty optional or an invalid QVariant. Parse errors and a wrong root type also go to
 * Logger::setError, while Base64 that cannot be decoded just returns without a log call here.
 */
#include "vntksl/VNTKSL_Plist.h"

#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Data.h"

#include "platform/PropertyList.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>

namespace vntksl {

// Compares the exact type id, so a type that merely converts to a listed one, such as QUrl or
// QDate, gives false, and so does an invalid QVariant.
bool isPropertyListCompatibleObject(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::QByteArray:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QDateTime:
      return true;
    default:
      return false;
  }
}

std::optional<QString> base64EncodedFromPropertyList(const QVariantMap& dictionary, QString* error) {
  QString reason;
  const QByteArray bytes = vp::writePropertyList(dictionary, vp::PlistFormat::Binary, &reason);
  // Empty bytes are the sign of failure. The writer's reason may be empty as well, so a fixed text
  // stands in for it.
  if (bytes.isEmpty()) {
    if (error) *error = reason.isEmpty() ? QStringLiteral("the dictionary cannot be a property list") : reason;
    return std::nullopt;
  }
  return encodedBase64(bytes);
}

std::optional<QString> asBase64EncodedString(const QVariantMap& dictionary) {
  return base64EncodedFromPropertyList(dictionary);
}

namespace {
QString typeName(const QVariant& value) {
  return value.isValid() ? QString::fromLatin1(value.metaType().name()) : QStringLiteral("nothing");
}
}  // namespace

std::optional<QVariantMap> fromBase64EncodedString(const QVariant& text) {
  static const QString function = QStringLiteral("vntksl::fromBase64EncodedString");
  // An exact type test, not a conversion: a number or a byte array is turned away instead of being
  // read as text.
  if (text.metaType() != QMetaType::fromType<QString>()) return std::nullopt;
  const std::optional<QByteArray> bytes = decodedBase64IgnoringUnknownCharacters(text.toString());
  if (!bytes) return std::nullopt;
  QString error;
  const QVariant value = vp::readPropertyList(*bytes, &error);
  if (!value.isValid()) {
    Logger::setError(QStringLiteral("Error inside %1: %2").arg(function, error));
    return std::nullopt;
  }
  // A property list can parse well and still have an array or a string at its root. Calling toMap
  // on an array would give an empty map that looks like a real result, so the root is checked
  // first.
  if (!vp::isDictionary(value)) {
    Logger::setError(QStringLiteral("Error in %1: expected dictionary but found %2").arg(function, typeName(value)));
    return std::nullopt;
  }
  return value.toMap();
}

QVariant asJSONObjectFromBase64Encoding(const QString& text) {
  static const QString marker = QStringLiteral("data:application/json;base64,");
  // Without a marker the result is -1 and the whole text is the payload. For
  // "xdata:application/json;base64,e30=" it is 1; skipping the marker's 29 characters leaves
  // "e30=", which decodes to {}.
  const qsizetype at = text.lastIndexOf(marker);
  const QStringView payload = at < 0 ? QStringView(text) : QStringView(text).mid(at + marker.size());
  const std::optional<QByteArray> bytes = decodedBase64IgnoringUnknownCharacters(payload);
  if (!bytes) return QVariant();
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
  if (error.error != QJsonParseError::NoError) {
    Logger::setError(QStringLiteral("ERROR decoding %1 (at offset %2)").arg(error.errorString()).arg(error.offset));
    return QVariant();
  }
  return document.toVariant();
}

QVariant asJSONObjectValueForKey(const QString& text, const QString& key) {
  const QVariant json = asJSONObjectFromBase64Encoding(text);
  Logger::setError(QStringLiteral("vntksl::asJSONObjectValueForKey -> jsonInfo: %1").arg(vp::describeOptional(json)));
  if (vp::isDictionary(json)) {
    const QVariantMap map = json.toMap();
    // Looking the key up with constFind tells a missing key from one whose value is JSON null: the
    // null is returned as found, and only a missing key falls back to the text.
    const auto found = map.constFind(key);
    if (found != map.cend()) return *found;
  }
  return text;
}

std::optional<QString> stringWithPlistObject(const QVariant& value) {
  QString error;
  const QByteArray bytes = vp::writePropertyList(value, vp::PlistFormat::Xml, &error);
  if (bytes.isEmpty()) {
    if (!error.isEmpty())
      Logger::setError(QStringLiteral("Error inside vntksl::stringWithPlistObject: %1").arg(error));
    return std::nullopt;
  }
  return QString::fromUtf8(bytes);
}

QVariant plistObject(const QString& text) {
  QString error;
  // Any root type is accepted here, unlike in fromBase64EncodedString, so a caller that needs a
  // dictionary has to check for it.
  const QVariant value = vp::readPropertyList(text.toUtf8(), &error);
  if (!value.isValid()) Logger::setError(QStringLiteral("Error inside vntksl::plistObject: %1").arg(error));
  return value;
}

}  // namespace vntksl
