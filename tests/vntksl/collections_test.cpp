// Lists, dictionary sorting and the counting controllers.
#include "vntksl/VNTKSL_Collections.h"
#include "vntksl/VNTKSL_Controllers.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vntksl;

TEST(Collections, ListOperations) {
  const struct {
    QVariantList list;
    QString joined;
  } joins[] = {
      {{}, ""},
      {{5}, "5"},
      {{"a"}, "a"},
      {{"a", "b", "c"}, "c/b/a"},
      {{1, "x", 2.5}, "2.5/x/1"},
  };
  for (const auto& j : joins) EXPECT_EQ(reversedComponentsJoinedByString(j.list, "/"), j.joined) << j.joined.toStdString();

  const QVariantList mixed{"/a/b/c.jpg", "/a/b/", "/", "name", QUrl("file:///x/y.png"), 7};
  EXPECT_EQ(lastPathComponents(mixed), (QVariantList{"c.jpg", "b", "/", "name", "y.png", 7}));
}

TEST(Collections, DictionarySorting) {
  const QVariantMap map{{"file10", "ten"}, {"File2", "two"}, {"file1", "one"}, {"b", "bee"}};
  EXPECT_EQ(keysSortedCaseInsensitive(map), (QStringList{"b", "file1", "file10", "File2"}));
  EXPECT_EQ(keysSortedCaseInsensitiveNumerical(map), (QStringList{"b", "file1", "File2", "file10"}));
  EXPECT_EQ(valuesSortedByKeyCaseInsensitive(map), (QVariantList{"bee", "one", "ten", "two"}));
  EXPECT_EQ(valuesSortedByKeyCaseInsensitiveNumerical(map), (QVariantList{"bee", "one", "two", "ten"}));
  const auto byLength = [](const QString& a, const QString& b) { return int(a.size() - b.size()); };
  EXPECT_EQ(keysSortedUsingComparator(map, byLength), (QStringList{"b", "File2", "file1", "file10"}));
  EXPECT_EQ(valuesSortedByKeyUsingComparator(map, byLength), (QVariantList{"bee", "two", "one", "ten"}));
  EXPECT_EQ(valuesSortedByValueUsingComparator(
                map, [](const QVariant& a, const QVariant& b) { return QString::compare(a.toString(), b.toString()); }),
            (QVariantList{"bee", "one", "ten", "two"}));
}

TEST(Controllers, ArrayControllerCountsFollowTheRules) {
  CountableArrayController controller;
  QSignalSpy changes(&controller, &CountableArrayController::countOfArrangedObjectsChanged);
  // The count is an observable property.
  EXPECT_GE(controller.metaObject()->indexOfProperty("countOfArrangedObjects"), 0);
  EXPECT_TRUE(controller.metaObject()->property(controller.metaObject()->indexOfProperty("countOfArrangedObjects")).hasNotifySignal());

  controller.setContent({3, 1, 2});
  EXPECT_EQ(controller.countOfArrangedObjects(), 3u);
  EXPECT_FALSE(controller.shouldUpdateCount());  // arranging set it
  EXPECT_EQ(changes.count(), 1);

  controller.setSortOrder([](const QVariant& a, const QVariant& b) { return a.toInt() < b.toInt(); });
  EXPECT_EQ(controller.arrangedObjects(), (QVariantList{1, 2, 3}));
  EXPECT_EQ(controller.rowCount(), 3);
  EXPECT_EQ(controller.data(controller.index(0)), QVariant(1));

  // Filtering the whole content: the count is the number arranged.
  controller.setFilter([](const QVariant& v) { return v.toInt() != 2; });
  EXPECT_EQ(controller.countOfArrangedObjects(), 2u);
  EXPECT_EQ(changes.count(), 2);

  // The same non-empty content again: no update planned, nothing changes.
  controller.setContent({3, 1, 2});
  EXPECT_FALSE(controller.shouldUpdateCount());
  EXPECT_EQ(controller.countOfArrangedObjects(), 2u);
  EXPECT_EQ(changes.count(), 2);

  // New content whose arrangement keeps the stored count: the planned count
  // (the content's size, filter or not) is set after the base class has run.
  controller.setContent({5, 2, 6});
  EXPECT_TRUE(controller.shouldUpdateCount());
  EXPECT_EQ(controller.countOfArrangedObjects(), 3u);
  EXPECT_EQ(controller.rowCount(), 2);

  controller.setContent({});
  EXPECT_EQ(controller.countOfArrangedObjects(), 0u);
  EXPECT_EQ(controller.rowCount(), 0);
}

TEST(Controllers, DictionaryControllerCountsEveryArrangement) {
  CountableDictionaryController controller;
  QSignalSpy changes(&controller, &CountableDictionaryController::countOfArrangedObjectsChanged);
  QList<qulonglong> seen;
  QObject::connect(&controller, &CountableDictionaryController::countOfArrangedObjectsChanged,
                   [&](qulonglong c) { seen << c; });
  controller.setFilter([](const QVariant& pair) { return !pair.toMap().value("key").toString().startsWith('_'); });
  controller.setContent({{"a", 1}, {"_hidden", 2}, {"b", 3}});
  // The content's size first, then the number arranged.
  EXPECT_EQ(seen, (QList<qulonglong>{3, 2}));
  EXPECT_EQ(controller.countOfArrangedObjects(), 2u);
  EXPECT_EQ(controller.arrangedObjects().first().toMap(), (QVariantMap{{"key", "a"}, {"value", 1}}));
  controller.setFilter({});
  EXPECT_EQ(controller.countOfArrangedObjects(), 3u);
}
