#include "helpers/PlistHelpers.h"

#include "helpers/TextHelpers.h"
#include "platform/Bundle.h"
#include "platform/Folders.h"
#include "platform/MainQueue.h"
#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"

#include <cerrno>
#include <cmath>
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vp {

namespace {

QString head(const QString& type, const QString& operation) {
  return QStringLiteral("Inside ") + type + QStringLiteral("->") + operation;
}

// Whether JSON can hold the value as it is.
bool isJsonValue(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    case QMetaType::Double:
    case QMetaType::Float:
      // JSON has no form for NaN or the infinities.
      return std::isfinite(value.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      const QVariantList list = value.toList();
      return std::all_of(list.cbegin(), list.cend(), isJsonValue);
    }
    case QMetaType::QVariantMap: {
      const QVariantMap map = value.toMap();
      return std::all_of(map.cbegin(), map.cend(), isJsonValue);
    }
    default:
      return false;
  }
}

}  // namespace

void deleteAllMyKeys(UserDefaults& defaults, const std::optional<QStringList>& keys) {
  const QString line = head(QStringLiteral("NSUserDefaults"), QStringLiteral("deleteAllMyKeys(_:)"));
  print(line + QStringLiteral(" ......."));
  if (!keys) {
    print(line + QStringLiteral(" ....nil array not allowed..."));
    return;
  }
  UserDefaults* store = &defaults;
  MainQueue::asyncAfter(0.01, [store, keys = *keys] {
    for (const QString& key : keys) {
      store->remove(key);
      print(QStringLiteral("deleted key: ") + key);
    }
    // Every write of the store is already on disk: nothing left to flush.
  });
}

bool saveToFile(const QVariantMap& dictionary, const QString& path) {
  return writePropertyListFile(path, dictionary, PlistFormat::Xml);
}

QVariantList toArrayOfDictionaries(const QList<std::pair<QString, QVariant>>& entries) {
  print(QStringLiteral("Inside Array<(String, Any)>->toArrayOfDictionaries()....."));
  QVariantList list;
  for (const auto& [key, value] : entries) list.append(QVariantMap{{key, value}});
  return list;
}

std::optional<QString> encodeToBase64String(const QVariantMap& dictionary) {
  print(QStringLiteral("Inside Dictionary<String, Any>->encodeToBase64String()....."));
  const QVariantList array = toArrayOfDictionaries(sortedByKey(dictionary));
  if (!isJsonValue(array)) return std::nullopt;
  const QByteArray json = QJsonDocument(QJsonArray::fromVariantList(array)).toJson(QJsonDocument::Compact);
  return QString::fromLatin1(json.toBase64());
}

std::optional<QString> encodeObjectToBase64String(const QVariant& object) {
  print(head(QStringLiteral("NSDictionary"), QStringLiteral("encodeToBase64String()")) + QStringLiteral("....."));
  if (!isDictionary(object)) return std::nullopt;
  return encodeToBase64String(object.toMap());
}

QVariantMap mergeIntoSingleDictionary(const QVariantList& dictionaries) {
  print(QStringLiteral("Inside Array<Dictionary<String, Any>>->mergeIntoSingleDictionary()....."));
  QVariantMap merged;
  for (const QVariant& d : dictionaries) {
    const QVariantMap map = d.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) merged.insert(it.key(), it.value());
  }
  return merged;
}

std::optional<QVariantMap> decodeFromBase64(const QString& text) {
  const QString line = head(QStringLiteral("String"), QStringLiteral("decodeFromBase64()"));
  print(line + QStringLiteral("....."));
  const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
  const auto strict = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (ascii && strict) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*strict, &error);
    if (error.error == QJsonParseError::NoError && doc.isArray()) {
      const QJsonArray array = doc.array();
      if (std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); })) {
        print(line + QStringLiteral(".....FOUND array of dictionaries [[String: Any]] using JSONSerialization..."));
        return mergeIntoSingleDictionary(array.toVariantList());
      }
    }
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
      print(line + QStringLiteral(".....FOUND [String: Any] using JSONSerialization..."));
      return doc.object().toVariantMap();
    }
    print(line + QStringLiteral(".....OH OH - JSONSerialization FAiled..."));
  }
  if (std::optional<QVariantMap> dictionary = fromBase64EncodedString(text)) {
    print(line + QStringLiteral(".....FOUND keys using PropertyListSerialization..."));
    return dictionary;
  }
  print(line + QStringLiteral(".....OH OH - PropertyListSerialization FAiled..."));
  return std::nullopt;
}

std::optional<QVariantMap> fromBase64EncodedString(const QString& text) {
  const auto decoded = QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::IgnoreBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  const QByteArray bytes = *decoded;

  // A copy of what was decoded, for looking at by hand; reading goes on
  // without it.
  try {
    writeFileAtomically(QDir(Folders::desktop()).filePath(QStringLiteral("testdata.txt")), bytes);
  } catch (const DomainError& e) {
    if (e.code() != ENOENT) print(e.localizedDescription());
  }

  QString error;
  const QVariant root = readPropertyList(bytes, &error);
  if (!root.isValid()) {
    print(QStringLiteral("Error parsing property list: ") + error);
    return std::nullopt;
  }
  if (!isDictionary(root)) return std::nullopt;
  return root.toMap();
}

void printDetails(const QVariantMap& dictionary) {
  print(QString());
  print(QString());
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
    print(QStringLiteral("[") + it.key() + QStringLiteral("] = ") + describe(it.value()));
}

std::optional<QMap<QString, QStringList>> getInternalAllKeys() {
  const QString path = Bundle::main().pathForResource(QStringLiteral("allKeys"), QStringLiteral("plist"));
  if (path.isEmpty()) return std::nullopt;
  const QVariant root = readPropertyListFile(path);
  if (!isDictionary(root)) return std::nullopt;
  QMap<QString, QStringList> result;
  const QVariantMap map = root.toMap();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    if (!isArray(it.value())) return std::nullopt;
    QStringList keys;
    for (const QVariant& k : it.value().toList()) {
      if (!isText(k)) return std::nullopt;
      keys.append(k.toString());
    }
    result.insert(it.key(), keys);
  }
  return result;
}

std::optional<QVariantMap> extractValidKeys(const QVariantMap& dictionary) {
  const QString line = head(QStringLiteral("Dictionary<String, AnyObject>"), QStringLiteral("extractValidKeys()"));
  printDetails(dictionary);
  print(line + QStringLiteral(".......self = "));
  const std::optional<QMap<QString, QStringList>> allKeys = getInternalAllKeys();
  if (!allKeys || allKeys->isEmpty() || !allKeys->contains(QStringLiteral("allTheKeys"))) {
    print(QStringLiteral("oops..."));
    return std::nullopt;
  }
  QVariantMap accepted;
  for (const QString& key : allKeys->value(QStringLiteral("allTheKeys")))
    if (dictionary.contains(key)) accepted.insert(key, dictionary.value(key));
  printDetails(accepted);
  print(line + QStringLiteral(".......built newdict = "));
  return accepted;
}

std::optional<QVariantMap> extractValidKeysOfObject(const QVariant& object) {
  print(head(QStringLiteral("NSDictionary"), QStringLiteral("extractValidKeys()")) + QStringLiteral(".......self = ") +
        describe(object));
  if (!isDictionary(object)) return std::nullopt;
  return extractValidKeys(object.toMap());
}

bool useSettings(const QVariantMap& dictionary) {
  const QString line = head(QStringLiteral("NSDictionary"), QStringLiteral("useSettings()"));
  print(line + QStringLiteral(".......self = ") + describe(dictionary));
  if (const std::optional<QVariantMap> accepted = extractValidKeys(dictionary)) {
    printDetails(*accepted);
    print(QStringLiteral("prefdict = "));
  } else {
    print(QStringLiteral("extractValidKeys failed..."));
  }
  UserDefaults& defaults = UserDefaults::standard();
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) defaults.set(it.key(), it.value());
  print(line + QStringLiteral(".......Settting set successfully...."));
  return true;
}

bool useSettingsFromResource(const QString& resourceName) {
  const QFileInfo name(resourceName);
  const QString path = Bundle::main().pathForResource(name.completeBaseName(), name.suffix());
  if (path.isEmpty()) {
    print(QStringLiteral("oops what the heck...rname = ") + resourceName);
    return false;
  }
  QFile file(path);
  QByteArray data;
  if (file.open(QIODevice::ReadOnly)) data = file.readAll();
  if (data.isEmpty()) {
    print(QStringLiteral("oops no data???"));
    return false;
  }
  const QVariant root = readPropertyList(data);
  if (!isDictionary(root)) {
    print(QStringLiteral("Unable to get plist from path = ") + path);
    return false;
  }
  return useSettings(root.toMap());
}

}  // namespace vp
