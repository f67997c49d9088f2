#include "views/ItemType.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QUuid>

using namespace vp;

TEST(ItemType, TextRowsAreKnownByTheirTextAndViewRowsByTheirOwnIdentity) {
  const ItemType a = ItemType::text("https://a.example");
  const ItemType view1 = ItemType::view([](QWidget* parent) { return new QLabel("one", parent); });
  const ItemType view2 = ItemType::view([](QWidget* parent) { return new QLabel("two", parent); });
  EXPECT_EQ(a.id(), "https://a.example");
  EXPECT_EQ(a, ItemType::text("https://a.example"));
  EXPECT_NE(a, ItemType::text("https://b.example"));
  EXPECT_NE(a, view1);
  // Two view rows are two rows; a copy of one is that row.
  EXPECT_NE(view1, view2);
  const ItemType copy = view1;
  EXPECT_EQ(copy, view1);
  EXPECT_EQ(view1.id(), view1.id());
  EXPECT_EQ(copy.id(), view1.id());
  EXPECT_NE(view1.id(), view2.id());
  EXPECT_FALSE(QUuid::fromString(view1.id()).isNull());
  EXPECT_EQ(view1.id().size(), 36);
  EXPECT_EQ(view1.textValue(), QString());
  EXPECT_EQ(QList<ItemType>({view1, view2, a}).indexOf(view2), 1);

  QWidget parent;
  auto* label = qobject_cast<QLabel*>(view2.makeView(&parent));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "two");
  EXPECT_EQ(label->parent(), &parent);
  EXPECT_EQ(a.makeView(&parent), nullptr);
}
