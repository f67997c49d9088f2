#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTimeZone>
#include <QUrl>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace vp {
namespace {

// Dates in property lists count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& referenceDate() {
  static const QDateTime ref(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
  return ref;
}

struct PlistDeleter {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

QVariant fromNode(plist_t node, int depth, QString* error) {
  if (depth > 512) {
    if (error) *error = QStringLiteral("property list nested too deeply");
    return {};
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return QVariant(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // The library keeps every integer as 64 bits; negative numbers come
      // back in two's complement.
      return QVariant(static_cast<qint64>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return QVariant(d);
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      QString text = QString::fromUtf8(s ? s : "");
      std::free(s);
      return QVariant(text);
    }
    case PLIST_KEY: {
      char* s = nullptr;
      plist_get_key_val(node, &s);
      QString text = QString::fromUtf8(s ? s : "");
      std::free(s);
      return QVariant(text);
    }
    case PLIST_DATA: {
      uint64_t len = 0;
      const char* p = plist_get_data_ptr(node, &len);
      return QVariant(QByteArray(p ? p : "", static_cast<qsizetype>(len)));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return QVariant(referenceDate().addMSecs(qint64(sec) * 1000 + usec / 1000));
    }
    case PLIST_ARRAY: {
      QVariantList list;
      const uint32_t n = plist_array_get_size(node);
      list.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        QVariant v = fromNode(plist_array_get_item(node, i), depth + 1, error);
        if (!v.isValid()) return {};
        list.append(v);
      }
      return QVariant(list);
    }
    case PLIST_DICT: {
      QVariantMap map;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        if (!val) {
          std::free(key);
          break;
        }
        QVariant v = fromNode(val, depth + 1, error);
        QString k = QString::fromUtf8(key ? key : "");
        std::free(key);
        if (!v.isValid()) {
          std::free(it);
          return {};
        }
        map.insert(k, v);
      }
      std::free(it);
      return QVariant(map);
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return QVariant(static_cast<qint64>(u));
    }
    default:
      if (error) *error = QStringLiteral("property list holds a value of an unknown type");
      return {};
  }
}

plist_t toNode(const QVariant& v, QString* error) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return plist_new_bool(v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return plist_new_uint(static_cast<uint64_t>(v.toLongLong()));
    case QMetaType::ULongLong:
      return plist_new_uint(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
      return plist_new_real(v.toDouble());
    case QMetaType::QString:
      return plist_new_string(v.toString().toUtf8().constData());
    case QMetaType::QUrl:
      return plist_new_string(v.toUrl().toString().toUtf8().constData());
    case QMetaType::QByteArray: {
      const QByteArray b = v.toByteArray();
      return plist_new_data(b.constData(), static_cast<uint64_t>(b.size()));
    }
    case QMetaType::QDateTime:
    case QMetaType::QDate: {
      const qint64 ms = referenceDate().msecsTo(v.toDateTime());
      const qint64 sec = static_cast<qint64>(std::floor(ms / 1000.0));
      return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>((ms - sec * 1000) * 1000));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      plist_t arr = plist_new_array();
      for (const QVariant& item : v.toList()) {
        plist_t child = toNode(item, error);
        if (!child) {
          plist_free(arr);
          return nullptr;
        }
        plist_array_append_item(arr, child);
      }
      return arr;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      plist_t dict = plist_new_dict();
      const QVariantMap map = v.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        plist_t child = toNode(it.value(), error);
        if (!child) {
          plist_free(dict);
          return nullptr;
        }
        plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
      }
      return dict;
    }
    default:
      if (error)
        *error = v.isValid() ? QStringLiteral("a %1 cannot be stored in a property list").arg(QString::fromLatin1(v.typeName()))
                             : QStringLiteral("a missing value cannot be stored in a property list");
      return nullptr;
  }
}

QString describeItem(const QVariant& v, bool nested);

QString describeReal(double d) {
  if (std::isnan(d)) return QStringLiteral("nan");
  if (std::isinf(d)) return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  if (d == std::floor(d) && std::fabs(d) < 1e16) return QString::number(d, 'f', 1);
  return QString::number(d, 'g', 17).contains('e') ? QString::number(d, 'g', 17)
                                                   : QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString quoted(const QString& s) {
  QString out = QStringLiteral("\"");
  for (QChar c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += QStringLiteral("\\n");
      continue;
    }
    out += c;
  }
  return out + '"';
}

QString describeItem(const QVariant& v, bool nested) {
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      return QStringLiteral("nil");
    case QMetaType::Bool:
      return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
      return describeReal(v.toDouble());
    case QMetaType::QString:
      return nested ? quoted(v.toString()) : v.toString();
    case QMetaType::QUrl:
      return v.toUrl().toString();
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
      if (map.isEmpty()) return QStringLiteral("[:]");
      QStringList parts;
      for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << quoted(it.key()) + QStringLiteral(": ") + describeItem(it.value(), true);
      return '[' + parts.join(QStringLiteral(", ")) + ']';
    }
    default:
      if (v.canConvert<QString>()) return v.toString();
      return QString::fromLatin1(v.typeName());
  }
}

}  // namespace

QVariant readPropertyList(const QByteArray& bytes, QString* error) {
  if (bytes.isEmpty()) {
    if (error) *error = QStringLiteral("empty data is not a property list");
    return {};
  }
  const bool binary = plist_is_binary(bytes.constData(), static_cast<uint32_t>(bytes.size()));
  if (!binary && !bytes.contains("<plist")) {
    if (error) *error = QStringLiteral("data is not a property list");
    return {};
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) {
    if (error) *error = QStringLiteral("data is not a well-formed property list");
    return {};
  }
  PlistPtr guard(root);
  return fromNode(root, 0, error);
}

QVariant readPropertyListFile(const QString& path, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
    return {};
  }
  QString why;
  QVariant v = readPropertyList(f.readAll(), &why);
  if (!v.isValid() && error) *error = QStringLiteral("%1: %2").arg(path, why);
  return v;
}

QByteArray writePropertyList(const QVariant& value, PlistFormat format, QString* error) {
  plist_t root = toNode(value, error);
  if (!root) return {};
  PlistPtr guard(root);
  char* out = nullptr;
  uint32_t len = 0;
  if (format == PlistFormat::Binary)
    plist_to_bin(root, &out, &len);
  else
    plist_to_xml(root, &out, &len);
  if (!out) {
    if (error) *error = QStringLiteral("property list could not be serialised");
    return {};
  }
  QByteArray result(out, static_cast<qsizetype>(len));
  std::free(out);
  return result;
}

bool writePropertyListFile(const QString& path, const QVariant& value, PlistFormat format, QString* error) {
  const QByteArray bytes = writePropertyList(value, format, error);
  if (bytes.isEmpty()) return false;
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return false;
  }
  return true;
}

QString describe(const QVariant& value) { return describeItem(value, false); }

QString describeOptional(const QVariant& value) {
  if (!value.isValid()) return QStringLiteral("nil");
  return QStringLiteral("Optional(%1)").arg(describeItem(value, true));
}

QVariantMap toMap(const QVariant& v) { return isDictionary(v) ? v.toMap() : QVariantMap(); }
QVariantList toList(const QVariant& v) { return isArray(v) ? v.toList() : QVariantList(); }
bool isDictionary(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash;
}
bool isArray(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}
bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }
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
