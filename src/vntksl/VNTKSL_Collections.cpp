/*
 * Helpers over variant lists and maps: path components, joining in reverse, and sorted keys or
 * values. The sorting functions come down to a stable sort with a three-way comparator, whose
 * negative result means "before", and the named variants only supply the comparator.
 */
#include "vntksl/VNTKSL_Collections.h"

#include "platform/PropertyList.h"
#include "vntksl/VNTKSL_String.h"

#include <QUrl>

#include <algorithm>

namespace vntksl {

namespace {

// Trailing slashes are ignored, so "/a/b/" gives "b". Text without a slash comes back whole, since
// lastIndexOf() gives -1 and the cut starts at 0.
QString lastComponent(QString path) {
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  // The root would otherwise be cut down to an empty string.
  if (path == QLatin1String("/")) return path;
  return path.mid(path.lastIndexOf('/') + 1);
}

QString asText(const QVariant& v) { return vp::isText(v) ? v.toString() : vp::describe(v); }

int caseInsensitive(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive); }

}  // namespace

QVariantList lastPathComponents(const QVariantList& list) {
  QVariantList out;
  out.reserve(list.size());
  for (const QVariant& v : list) {
    // A URL counts by its path alone, without query or fragment; values that are neither URL nor
    // string pass through unchanged.
    if (v.typeId() == QMetaType::QUrl)
      out << lastComponent(v.toUrl().path());
    else if (v.typeId() == QMetaType::QString)
      out << lastComponent(v.toString());
    else
      out << v;
  }
  return out;
}

QString reversedComponentsJoinedByString(const QVariantList& list, const QString& separator) {
  // A single value is returned as text with no separator.
  if (list.size() < 2) return list.isEmpty() ? QString() : asText(list.last());
  QStringList parts;
  // The values a, b, c with separator "/" give "c/b/a".
  for (auto it = list.rbegin(); it != list.rend(); ++it) parts << asText(*it);
  return parts.join(separator);
}

QStringList keysSortedUsingComparator(const QVariantMap& map, const KeyComparator& compare) {
  QStringList keys = map.keys();
  // The map hands out its keys in ascending order, and the stable sort keeps that order for ties:
  // "A" stays before "a" when case is ignored.
  std::stable_sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) { return compare(a, b) < 0; });
  return keys;
}

QStringList keysSortedCaseInsensitive(const QVariantMap& map) { return keysSortedUsingComparator(map, caseInsensitive); }

QStringList keysSortedCaseInsensitiveNumerical(const QVariantMap& map) {
  return keysSortedUsingComparator(map, compareCaseInsensitiveNumerical);
}

QVariantList valuesSortedByValueUsingComparator(const QVariantMap& map, const ValueComparator& compare) {
  QVariantList values = map.values();
  // Values that compare equal stay in the order of their keys.
  std::stable_sort(values.begin(), values.end(),
                   [&](const QVariant& a, const QVariant& b) { return compare(a, b) < 0; });
  return values;
}

QVariantList valuesSortedByKeyUsingComparator(const QVariantMap& map, const KeyComparator& compare) {
  QVariantList values;
  for (const QString& key : keysSortedUsingComparator(map, compare)) values << map.value(key);
  return values;
}

QVariantList valuesSortedByKeyCaseInsensitive(const QVariantMap& map) {
  return valuesSortedByKeyUsingComparator(map, caseInsensitive);
}

QVariantList valuesSortedByKeyCaseInsensitiveNumerical(const QVariantMap& map) {
  return valuesSortedByKeyUsingComparator(map, compareCaseInsensitiveNumerical);
}

}  // namespace vntksl
