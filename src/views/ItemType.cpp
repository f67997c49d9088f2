#include "views/ItemType.h"

#include <QUuid>

namespace vp {

QString ItemType::id() const {
  if (kind_ == Kind::text) return text_;
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace vp
