#include "platform/PropertyListStore.h"

namespace vp {

QByteArray setWithinLimits(QVariantMap& dictionary, const QString& key, const QVariant& value, PlistFormat format,
                           QString* error) {
  QVariantMap next = dictionary;
  next.insert(key, value);
  QByteArray bytes = writePropertyList(next, format, error);
  if (!bytes.isEmpty()) dictionary = std::move(next);
  return bytes;
}

}  // namespace vp
