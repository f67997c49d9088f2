#include "views/ItemType.h"

#include <gtest/gtest.h>

#include <QLabel>

using namespace vp;

TEST(ItemType, TextRowsAreKnownByTheirTextAndViewRowsAreAllAlike) {
  const ItemType a = ItemType::text("https://a.example");
  const ItemType view1 = ItemType::view([](QWidget* parent) { return new QLabel("one", parent); });
  const ItemType view2 = ItemType::view([](QWidget* parent) { return new QLabel("two", parent); });
  EXPECT_EQ(a.id(), "https://a.example");
  EXPECT_EQ(a, ItemType::text("https://a.example"));
  EXPECT_NE(a, ItemType::text("https://b.example"));
  EXPECT_NE(a, view1);
  EXPECT_EQ(view1, view2);
  EXPECT_NE(view1.id(), view1.id());
  EXPECT_EQ(view1.id().size(), 36);

  QWidget parent;
  auto* label = qobject_cast<QLabel*>(view2.makeView(&parent));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "two");
  EXPECT_EQ(label->parent(), &parent);
  EXPECT_EQ(a.makeView(&parent), nullptr);
}
