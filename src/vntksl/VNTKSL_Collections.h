// List and dictionary operations: last path components, reversed joins and
// dictionaries sorted by key or value.
#pragma once

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace vntksl {

// A new list of the same length: texts and URLs become their last path
// component ("/a/b/" -> "b", "/" -> "/"); every other element stays.
QVariantList lastPathComponents(const QVariantList& list);

// Fewer than two elements: the last one as text (empty for an empty list).
// Otherwise the elements from last to first joined by `separator`:
// [a, b, c] with "/" gives "c/b/a".
QString reversedComponentsJoinedByString(const QVariantList& list, const QString& separator);

// Comparators answer < 0, 0 or > 0. Every sort is stable and answers a new list.
using KeyComparator = std::function<int(const QString&, const QString&)>;
using ValueComparator = std::function<int(const QVariant&, const QVariant&)>;

QStringList keysSortedUsingComparator(const QVariantMap& map, const KeyComparator& compare);
QStringList keysSortedCaseInsensitive(const QVariantMap& map);
QStringList keysSortedCaseInsensitiveNumerical(const QVariantMap& map);
QVariantList valuesSortedByValueUsingComparator(const QVariantMap& map, const ValueComparator& compare);
QVariantList valuesSortedByKeyUsingComparator(const QVariantMap& map, const KeyComparator& compare);
QVariantList valuesSortedByKeyCaseInsensitive(const QVariantMap& map);
QVariantList valuesSortedByKeyCaseInsensitiveNumerical(const QVariantMap& map);

}  // namespace vntksl
