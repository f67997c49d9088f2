/*
 * Builds view rows: each gets a fresh upper-case UUID and a factory its copies share.
 */
#include "views/ItemType.h"

#include <QUuid>

namespace vp {

ItemType ItemType::view(ViewFactory factory) {
  return ItemType(Kind::view, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                  std::make_shared<ViewFactory>(std::move(factory)));
}

}  // namespace vp
