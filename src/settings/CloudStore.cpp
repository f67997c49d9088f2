/*
 * Turns values into JSON and back, and supplies the loading half of a cloud binding. Stored bytes
 * pass through parseJsonData to a QJsonValue and then to a codec's decode, and saving runs the
 * same path in reverse through jsonData. A value that doesn't fit throws JsonCodingError, which
 * the header's templates rethrow as iCloudKVSError. iCloudSyncedBase decides when to load, and its
 * subclass supplies loadFromCloud to do it.
 */
#include "settings/CloudStore.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace vp {

QString iCloudKVSError::description() const {
  switch (kind_) {
    case Kind::encodingFailed:
      return QStringLiteral("encodingFailed(%1)").arg(underlying_);
    case Kind::decodingFailed:
      return QStringLiteral("decodingFailed(%1)").arg(underlying_);
    case Kind::noDataFound:
      return QStringLiteral("noDataFound");
  }
  return QString();
}

namespace {

QString typeMismatch(const char* expected) {
  return QStringLiteral("Expected to decode %1 but found another value.").arg(QLatin1String(expected));
}

// The name a type goes by in error texts.
QString typeName(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QDateTime:
    case QMetaType::QDate:
      return QStringLiteral("Date");
    case QMetaType::QByteArray:
      return QStringLiteral("Data");
    case QMetaType::QUrl:
      return QStringLiteral("URL");
    case QMetaType::UnknownType:
      return QStringLiteral("Optional<Any>");
    default:
      return QString::fromLatin1(v.metaType().name());
  }
}

}  // namespace

bool wholeNumber(const QJsonValue& j, qint64* out) {
  if (!j.isDouble()) return false;
  // An integer in the JSON text is held as one, exactly: through a real,
  // those within 512 of 2^63 would round to 2^63 and fit no longer. A real
  // counts where it is a whole number within 64 bits.
  const qint64 n = j.toInteger(0);
  // toInteger returns its argument when the number isn't whole, so asking with two different
  // defaults tells a real 0 from the fallback. 8.5 gives 0 and then 1 and is refused; 0 gives 0
  // both times and is accepted. `out` stays untouched on refusal.
  if (n == 0 && j.toInteger(1) != 0) return false;
  *out = n;
  return true;
}

static bool isIntegerType(int typeId) {
  switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

bool isIntegerValue(const QVariant& value) { return isIntegerType(value.typeId()); }

bool JsonCodec<bool>::decode(const QJsonValue& j) {
  if (!j.isBool()) throw JsonCodingError(typeMismatch("Bool"));
  return j.toBool();
}

qint64 JsonCodec<qint64>::decode(const QJsonValue& j) {
  qint64 v = 0;
  if (!wholeNumber(j, &v)) throw JsonCodingError(typeMismatch("Int"));
  return v;
}

double JsonCodec<double>::decode(const QJsonValue& j) {
  // JSON has a single number kind, so a whole number such as 8 decodes here too, as 8.0.
  if (!j.isDouble()) throw JsonCodingError(typeMismatch("Double"));
  return j.toDouble();
}

QString JsonCodec<QString>::decode(const QJsonValue& j) {
  if (!j.isString()) throw JsonCodingError(typeMismatch("String"));
  return j.toString();
}

AnyCodable AnyCodable::fromJson(const QJsonValue& j) {
  qint64 whole = 0;
  if (j.isBool()) return AnyCodable(QVariant(j.toBool()));
  // Must come before the real test, which whole numbers would pass as well. A real 8.0 therefore
  // comes back as the integer 8, and operator== does not hold the two equal.
  if (wholeNumber(j, &whole)) return AnyCodable(QVariant(whole));
  if (j.isDouble()) return AnyCodable(QVariant(j.toDouble()));
  if (j.isString()) return AnyCodable(QVariant(j.toString()));
  if (j.isArray()) {
    QVariantList list;
    for (const QJsonValue& e : j.toArray()) list.append(fromJson(e).value);
    return AnyCodable(QVariant(list));
  }
  if (j.isObject()) {
    QVariantMap map;
    const QJsonObject o = j.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) map.insert(it.key(), fromJson(it.value()).value);
    return AnyCodable(QVariant(map));
  }
  // JSON null ends up here, so one null inside a list or dictionary makes the whole decode fail.
  throw JsonCodingError(QStringLiteral("Unsupported type"));
}

QJsonValue AnyCodable::toJson() const {
  const int type = value.typeId();
  if (type == QMetaType::Bool) return value.toBool();
  if (isIntegerType(type)) return value.toLongLong();
  if (type == QMetaType::Double || type == QMetaType::Float) return value.toDouble();
  if (type == QMetaType::QString) return value.toString();
  if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
    QJsonArray a;
    // An unsupported element throws out of the recursion, so the caller never gets a partly filled
    // list.
    for (const QVariant& e : value.toList()) a.append(AnyCodable(e).toJson());
    return a;
  }
  if (type == QMetaType::QVariantMap) {
    QJsonObject o;
    const QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) o.insert(it.key(), AnyCodable(it.value()).toJson());
    return o;
  }
  throw JsonCodingError(QStringLiteral("Unsupported type ") + typeName(value));
}

bool AnyCodable::operator==(const AnyCodable& other) const {
  const int a = value.typeId();
  const int b = other.value.typeId();
  if (a == QMetaType::QString && b == QMetaType::QString) return value.toString() == other.value.toString();
  // The width of the integer type doesn't matter: an Int 8 equals a LongLong 8. An integer 8 and a
  // real 8.0 match no branch and are unequal.
  if (isIntegerType(a) && isIntegerType(b)) return value.toLongLong() == other.value.toLongLong();
  if (a == QMetaType::Double && b == QMetaType::Double) return value.toDouble() == other.value.toDouble();
  return false;
}

QByteArray jsonData(const QJsonValue& value) {
  // Wrapped in a list so that texts and numbers can stand at the top level.
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  // Drops the two brackets: [8] is three bytes and leaves 8.
  return wrapped.mid(1, wrapped.size() - 2);
}

QJsonValue parseJsonData(const QByteArray& data) {
  QJsonParseError error{};
  // The brackets let a bare text or number parse. They would also admit empty input as [] and 1,2
  // as two elements, which the size check below refuses.
  const QJsonDocument doc = QJsonDocument::fromJson("[" + data + "]", &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
    throw JsonCodingError(QStringLiteral("The given data was not valid JSON."));
  return doc.array().first();
}

QStringList allKeys() {
  CloudKeyValueStore& store = CloudKeyValueStore::defaultStore();
  store.synchronize();
  QStringList keys = store.dictionaryRepresentation().keys();
  // QString orders by code unit, so "Z" sorts before "a".
  std::sort(keys.begin(), keys.end());
  return keys;
}

// `content` must not be null; as the parent, it also deletes this object. The constructor only
// registers and doesn't load, because loadFromCloud is still pure virtual here. Content that is
// already on screen waits for its next show or an outside change.
iCloudSyncedBase::iCloudSyncedBase(const QString& key, QWidget* content) : QObject(content), key_(key) {
  content->installEventFilter(this);
  // The handler doesn't look at which key changed, so an outside change to another key reloads
  // this one too.
  external_ = ScopedObserver(CloudKeyValueStore::didChangeExternallyNotification,
                             [this](const Notification&) { loadFromCloud(); });
}

bool iCloudSyncedBase::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Show) loadFromCloud();
  // The base filter returns false, so the show event still reaches the content.
  return QObject::eventFilter(watched, event);
}

void iCloudSyncedBase::reportLoadError(const iCloudKVSError& e) const {
  print(QStringLiteral("iCloud load error for ") + key_ + QStringLiteral(": ") + e.description());
}

void iCloudSyncedBase::reportSaveError(const iCloudKVSError& e) const {
  print(QStringLiteral("iCloud save error for ") + key_ + QStringLiteral(": ") + e.description());
}

}  // namespace vp
