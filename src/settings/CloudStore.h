// Typed access to the cloud key-value store: values kept as JSON data under
// a key, a screen value kept in step with a key in both directions, and a
// wrapper that makes loosely typed values codable.
#pragma once

#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <type_traits>

#include "platform/CloudKeyValueStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Print.h"
#include "views/Binding.h"

namespace vp {

// A value that cannot be encoded to, or decoded from, JSON.
class JsonCodingError : public std::exception {
 public:
  explicit JsonCodingError(QString description) : description_(std::move(description)) {}
  const QString& description() const { return description_; }
  const char* what() const noexcept override { return "JSON coding error"; }

 private:
  QString description_;
};

// The errors of the typed cloud helpers.
class iCloudKVSError : public std::exception {
 public:
  enum class Kind { encodingFailed, decodingFailed, noDataFound };
  iCloudKVSError(Kind kind, QString underlying = {}) : kind_(kind), underlying_(std::move(underlying)) {}
  Kind kind() const { return kind_; }
  QString underlying() const { return underlying_; }
  // "encodingFailed(…)", "decodingFailed(…)" or "noDataFound".
  QString description() const;
  const char* what() const noexcept override { return "cloud key-value store error"; }

 private:
  Kind kind_;
  QString underlying_;
};

// One untyped value: a Boolean, integer, real, text, or a list or text-keyed
// dictionary of such values (held as plain QVariants, not as wrappers).
struct AnyCodable {
  QVariant value;

  AnyCodable() = default;
  AnyCodable(QVariant v) : value(std::move(v)) {}  // NOLINT: wraps any value

  // Tries Boolean, integer, real, text, list, dictionary in turn.
  static AnyCodable fromJson(const QJsonValue& json);
  // Fails with "Unsupported type <name>" for any other kind of value.
  QJsonValue toJson() const;

  // Equal only when both hold equal texts, equal integers or equal reals;
  // Booleans, lists and dictionaries never compare equal.
  bool operator==(const AnyCodable& other) const;
};

// How a type becomes JSON and back. Types of the application provide
// `QJsonValue toJsonValue() const` and `static T fromJsonValue(const QJsonValue&)`
// (throwing JsonCodingError).
template <class T, class = void>
struct JsonCodec {
  static QJsonValue encode(const T& v) { return v.toJsonValue(); }
  static T decode(const QJsonValue& j) { return T::fromJsonValue(j); }
};

template <>
struct JsonCodec<bool> {
  static QJsonValue encode(bool v) { return v; }
  static bool decode(const QJsonValue& j);
};
template <>
struct JsonCodec<qint64> {
  static QJsonValue encode(qint64 v) { return v; }
  static qint64 decode(const QJsonValue& j);
};
template <>
struct JsonCodec<double> {
  static QJsonValue encode(double v) { return v; }
  static double decode(const QJsonValue& j);
};
template <>
struct JsonCodec<QString> {
  static QJsonValue encode(const QString& v) { return v; }
  static QString decode(const QJsonValue& j);
};
template <>
struct JsonCodec<AnyCodable> {
  static QJsonValue encode(const AnyCodable& v) { return v.toJson(); }
  static AnyCodable decode(const QJsonValue& j) { return AnyCodable::fromJson(j); }
};
template <class E>
struct JsonCodec<QList<E>> {
  static QJsonValue encode(const QList<E>& list) {
    QJsonArray a;
    for (const E& e : list) a.append(JsonCodec<E>::encode(e));
    return a;
  }
  static QList<E> decode(const QJsonValue& j) {
    if (!j.isArray()) throw JsonCodingError(QStringLiteral("Expected to decode Array but found another value."));
    QList<E> out;
    for (const QJsonValue& e : j.toArray()) out.append(JsonCodec<E>::decode(e));
    return out;
  }
};
template <class E>
struct JsonCodec<QMap<QString, E>> {
  static QJsonValue encode(const QMap<QString, E>& map) {
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it) o.insert(it.key(), JsonCodec<E>::encode(it.value()));
    return o;
  }
  static QMap<QString, E> decode(const QJsonValue& j) {
    if (!j.isObject())
      throw JsonCodingError(QStringLiteral("Expected to decode Dictionary but found another value."));
    QMap<QString, E> out;
    const QJsonObject o = j.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key(), JsonCodec<E>::decode(it.value()));
    return out;
  }
};

// Whether a JSON number is a whole number within 64 bits (8 and 8.0, never
// 8.5); stores it in `out` when it is.
bool wholeNumber(const QJsonValue& json, qint64* out);
// Whether a value holds an integer (not a Boolean, not a real).
bool isIntegerValue(const QVariant& value);

// The JSON text of one value (top-level texts and numbers included), and back.
QByteArray jsonData(const QJsonValue& value);
QJsonValue parseJsonData(const QByteArray& data);  // throws JsonCodingError

// The value stored under `key` as JSON data; throws iCloudKVSError.
template <class T>
T codableValue(CloudKeyValueStore& store, const QString& key) {
  store.synchronize();
  const std::optional<QByteArray> data = store.data(key);
  if (!data) throw iCloudKVSError(iCloudKVSError::Kind::noDataFound);
  try {
    return JsonCodec<T>::decode(parseJsonData(*data));
  } catch (const JsonCodingError& e) {
    throw iCloudKVSError(iCloudKVSError::Kind::decodingFailed, e.description());
  }
}

// Stores `value` as JSON data under `key`, then synchronises; throws
// iCloudKVSError when the value cannot be encoded (nothing is stored then).
template <class T>
void setCodable(CloudKeyValueStore& store, const T& value, const QString& key) {
  QByteArray data;
  try {
    data = jsonData(JsonCodec<T>::encode(value));
  } catch (const JsonCodingError& e) {
    throw iCloudKVSError(iCloudKVSError::Kind::encodingFailed, e.description());
  }
  store.set(key, data);
  store.synchronize();
}

// The keys of the default store, after a synchronisation, in ascending order.
QStringList allKeys();

// The non-template part of the cloud binding: when its content comes on
// screen and whenever the store announces an outside change, it loads.
class iCloudSyncedBase : public QObject {
  Q_OBJECT
 public:
  iCloudSyncedBase(const QString& key, QWidget* content);
  QString key() const { return key_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  virtual void loadFromCloud() = 0;
  void reportLoadError(const iCloudKVSError& e) const;
  void reportSaveError(const iCloudKVSError& e) const;

  QString key_;

 private:
  ScopedObserver external_;
};

// Keeps `value` in step with `key` of the default cloud store in both
// directions. Owned by (and ends with) `content`.
template <class Value>
class iCloudSyncedModifier : public iCloudSyncedBase {
 public:
  iCloudSyncedModifier(const QString& key, Binding<Value> value, QWidget* content)
      : iCloudSyncedBase(key, content), value_(value) {
    value_.observe([this](const Value&) { saveToCloud(); }, this);
  }

 protected:
  void loadFromCloud() override {
    try {
      value_.set(codableValue<Value>(CloudKeyValueStore::defaultStore(), key_));
    } catch (const iCloudKVSError& e) {
      if (e.kind() != iCloudKVSError::Kind::noDataFound) reportLoadError(e);
    }
  }

 private:
  void saveToCloud() {
    try {
      setCodable(CloudKeyValueStore::defaultStore(), value_.get(), key_);
    } catch (const iCloudKVSError& e) {
      reportSaveError(e);
    }
  }

  Binding<Value> value_;
};

// Applies the cloud binding to `content`; returns `content`.
template <class Value>
QWidget* iCloudSynced(QWidget* content, const QString& key, Binding<Value> value) {
  new iCloudSyncedModifier<Value>(key, value, content);
  return content;
}

}  // namespace vp
