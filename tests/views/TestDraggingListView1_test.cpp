#include "views/TestDraggingListView1.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QHash>
#include <QDrag>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"
#include "views/CommandChannel.h"

using namespace vp;

namespace {

QList<ItemType> texts(const QStringList& strings) {
  QList<ItemType> items;
  for (const QString& s : strings) items << ItemType::text(s);
  return items;
}

QStringList textsOf(const QList<ItemType>& items) {
  QStringList out;
  for (const ItemType& i : items) out << (!i.isText() ? QStringLiteral("<view>") : i.textValue());
  return out;
}

QAbstractButton* button(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

// Deletes the item at `row` through its context menu and the alert.
void confirmDelete(TestDraggingListView1& list, int row, bool confirm = true) {
  list.requestDelete(row);
  ASSERT_NE(list.alert(), nullptr);
  QTest::mouseClick(button(list.alert(), confirm ? "Delete" : "Cancel"), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return !list.itemToDelete(); }));
}

}  // namespace

TEST(ItemTypeTest, PercentDecodingAndDescription) {
  EXPECT_EQ(removingPercentEncoding("a%20b%C3%A9"), QString("a b\u00e9"));
  EXPECT_EQ(removingPercentEncoding("plain"), QString("plain"));
  for (const char* bad : {"100%", "%zz", "%4", "%FF"}) EXPECT_FALSE(removingPercentEncoding(bad).has_value()) << bad;
  EXPECT_EQ(describe(ItemType::text("say \"hi\"")), "text(\"say \\\"hi\\\"\")");
}

TEST(SharedListTest, HeaderTogglesEditingAndDragHandles) {
  Binding<QList<ItemType>> items(texts({"a", "b"}));
  TestDraggingListView1 list("", "   ", items);
  list.show();
  // The header shows even for a blank title: it begins with "Info for ID:".
  ASSERT_NE(list.header(), nullptr);
  auto* edit = list.header()->findChild<QPushButton*>("editButton");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), "Edit");
  EXPECT_EQ(list.list()->dragDropMode(), QAbstractItemView::NoDragDrop);
  EXPECT_TRUE(list.findChildren<QLabel*>("dragHandle").isEmpty());

  QTest::mouseClick(edit, Qt::LeftButton);
  EXPECT_TRUE(list.isEditing());
  EXPECT_EQ(edit->text(), "Done");
  EXPECT_EQ(list.list()->dragDropMode(), QAbstractItemView::InternalMove);
  EXPECT_EQ(list.findChildren<QLabel*>("dragHandle").size(), 2);
  EXPECT_EQ(mysectionheader(" \n ", Binding<bool>(false)), nullptr);
}

TEST(SharedListTest, RowsShowDecodedTextAndReorderThroughTheBinding) {
  Binding<QList<ItemType>> items(texts({"one%20x", "100%", "three"}));
  TestDraggingListView1 list("", "T", items);
  list.show();
  QStringList shown;
  for (int i = 0; i < list.list()->count(); ++i)
    shown << list.list()->itemWidget(list.list()->item(i))->findChild<QLabel*>()->text();
  EXPECT_EQ(shown, QStringList({"one x", "100%", "three"}));

  // A move in the view (as a drop makes it) reaches the caller's array.
  list.setEditing(true);
  list.list()->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
  ASSERT_TRUE(vptest::waitUntil([&] { return textsOf(items.get()).first() == "three"; }));
  EXPECT_EQ(textsOf(items.get()), QStringList({"three", "one%20x", "100%"}));

  // A drop that takes a row out and puts it back elsewhere counts as well.
  QListWidgetItem* first = list.list()->takeItem(0);
  list.list()->insertItem(2, first);
  ASSERT_TRUE(vptest::waitUntil([&] { return textsOf(items.get()).last() == "three"; }));
  EXPECT_EQ(textsOf(items.get()), QStringList({"one%20x", "100%", "three"}));
  EXPECT_EQ(list.list()->count(), 3);
  EXPECT_NE(list.list()->itemWidget(list.list()->item(2)), nullptr);
}

// Dragging a row (with the mouse, while editing) shows that row as drawn,
// not an empty bar.
TEST(SharedListTest, ADragShowsTheRowItCarries) {
  Binding<QList<ItemType>> items(texts({"first row text", "second row"}));
  TestDraggingListView1 list("", "T", items);
  list.resize(400, 300);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  list.setEditing(true);
  QListWidget* view = list.list();
  ASSERT_TRUE(vptest::waitUntil([&] { return view->count() == 2 && view->itemWidget(view->item(0)); }));
  QWidget* row = view->itemWidget(view->item(0));
  const QImage drawn = row->grab().toImage().convertToFormat(QImage::Format_ARGB32);

  // The drag's picture, read while the drag runs (a platform that runs it
  // in a loop of its own, then ended) or just after (one that does not).
  QImage picture;
  QTimer::singleShot(0, view, [&] {
    if (auto* drag = view->findChild<QDrag*>()) {
      picture = drag->pixmap().toImage();
      QDrag::cancel();
    }
  });
  const QPoint start = view->visualItemRect(view->item(0)).center();
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, start);
  QTest::mouseMove(view->viewport(), start + QPoint(0, 2));
  QTest::mouseMove(view->viewport(), start + QPoint(0, 40));
  if (picture.isNull())
    if (auto* drag = view->findChild<QDrag*>()) picture = drag->pixmap().toImage();
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, start + QPoint(0, 40));
  ASSERT_FALSE(picture.isNull()) << "no drag started";
  EXPECT_EQ(picture.convertToFormat(QImage::Format_ARGB32), drawn);
}

TEST(SharedListTest, DeleteConfirmsAndRemovesTheFirstEqualItem) {
  Binding<QList<ItemType>> items(texts({"x", "y", "x"}) << ItemType::view([](QWidget* parent) { return new QLabel("v", parent); }));
  TestDraggingListView1 list("", "T", items);
  list.show();

  list.requestDelete(2);  // the second "x"
  ASSERT_NE(list.alert(), nullptr);
  EXPECT_EQ(list.alert()->windowTitle(), "Delete Confirmation");
  EXPECT_EQ(list.alert()->informativeText(), "\nAre you sure you want to delete:\n\nx?\n\n");
  QTest::mouseClick(button(list.alert(), "Delete"), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return items.get().size() == 3; }));
  EXPECT_EQ(textsOf(items.get()), QStringList({"y", "x", "<view>"}));

  confirmDelete(list, 0, false);  // cancel keeps it
  EXPECT_EQ(items.get().size(), 3);
  confirmDelete(list, 2);  // a view item removes the first view
  EXPECT_EQ(textsOf(items.get()), QStringList({"y", "x"}));

  // The item left the array while its alert was open: nothing changes.
  list.requestDelete(1);
  items.set(texts({"y"}));
  QTest::mouseClick(button(list.alert(), "Delete"), Qt::LeftButton);
  vptest::spinFor(10);
  EXPECT_EQ(textsOf(items.get()), QStringList({"y"}));
}

// Rows of views are each their own row: the one whose deletion is
// confirmed is the one removed, wherever it stands.
TEST(SharedListTest, DeleteRemovesTheConfirmedViewRow) {
  const struct {
    int row;
    QStringList left;
  } cases[] = {{0, {"BBB", "DDD"}}, {1, {"AAA", "DDD"}}, {2, {"AAA", "BBB"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    QList<ItemType> rows;
    QHash<QString, QString> names;  // identity -> the name the row shows
    for (const char* name : {"AAA", "BBB", "DDD"}) {
      rows << ItemType::view([name](QWidget* parent) { return new QLabel(name, parent); });
      names.insert(rows.last().id(), name);
    }
    Binding<QList<ItemType>> items(rows);
    TestDraggingListView1 list("", "1111", items);
    list.show();
    const QString chosen = rows.at(c.row).id();
    vptest::CapturedOutput out;
    confirmDelete(list, c.row);
    QStringList left;
    for (const ItemType& item : items.get()) left << names.value(item.id());
    EXPECT_EQ(left, c.left);
    EXPECT_TRUE(out.contains("item string = " + chosen));
    QStringList shown;
    for (int i = 0; i < list.list()->count(); ++i)
      if (auto* label = list.list()->itemWidget(list.list()->item(i))->findChild<QLabel*>()) shown << label->text();
    EXPECT_EQ(shown, c.left);
  }
}

TEST(SharedListTest, MalformedEscapesCannotBeDeleted) {
  Binding<QList<ItemType>> items(texts({"50%off"}));
  TestDraggingListView1 list("", "T", items);
  list.requestDelete(0);
  ASSERT_NE(list.alert(), nullptr);
  EXPECT_EQ(list.alert()->windowTitle(), "unable to convert item.id as String ?????");
  EXPECT_EQ(button(list.alert(), "Delete"), nullptr);
  list.alert()->button(QMessageBox::Ok)->click();
  vptest::spinFor(10);
  EXPECT_EQ(items.get().size(), 1);
}

TEST(SharedListTest, OpenAsksTheNamedBrowserAndClosesTheSheet) {
  struct Case {
    QString identifier, header, expected;
  };
  for (const Case& c : {Case{"", "AAAA", "AAAA"}, Case{"BBBB", "AAAA", "BBBB"}}) {
    QList<QVariantMap> posted;
    ScopedObserver observer(myCustomNotification2, [&](const Notification& n) { posted << n.userInfo; });
    QWidget window;
    window.show();
    auto* sheet = new QDialog(&window);
    Binding<QList<ItemType>> items(texts({"https://x.test/a%20b"}) << ItemType::view([](QWidget* parent) { return new QLabel("v", parent); }));
    auto* list = new TestDraggingListView1(c.identifier, c.header, items, sheet);
    (new QVBoxLayout(sheet))->addWidget(list);
    sheet->open();

    QMenu* menu = list->contextMenuFor(0, list);
    menu->findChild<QAction*>("openAction")->trigger();
    ASSERT_TRUE(vptest::waitUntil([&] { return !sheet->isVisible(); }));
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].value("openurlstring"), QVariant("https://x.test/a%20b"));  // not decoded
    EXPECT_EQ(posted[0].value("identifier"), QVariant(c.expected));

    list->requestOpen(1);
    ASSERT_TRUE(vptest::waitUntil([&] { return posted.size() == 2; }));
    EXPECT_FALSE(QUuid::fromString(posted[1].value("openurlstring").toString()).isNull());
  }
}

// The row menu: "Delete..." in red with the trash symbol, "Open URL..." in
// green with its arrow, each drawn in its own colour only.
TEST(SharedListTest, RowMenuItemsAreDrawnInTheirOwnColours) {
  Binding<QList<ItemType>> items(texts({"https://x.test/"}));
  TestDraggingListView1 list(QString(), QStringLiteral("AAAA"), items);
  QMenu* menu = list.contextMenuFor(0, &list);
  menu->adjustSize();
  const QImage drawn = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const auto red = [](QColor c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; };
  const auto green = [](QColor c) { return c.green() > 90 && c.red() < 70 && c.blue() < 70; };
  struct Row {
    const char* action;
    bool (*inColour)(QColor);
    bool (*otherColour)(QColor);
  };
  for (const Row& row : {Row{"deleteAction", red, green}, Row{"openAction", green, red}}) {
    SCOPED_TRACE(row.action);
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(row.action));
    ASSERT_TRUE(action);
    EXPECT_FALSE(action->icon().isNull());
    const QRect r = menu->actionGeometry(action) & drawn.rect();
    // The icon's place (leading) and the text's (the rest) both carry the colour.
    int iconInk = 0, textInk = 0, other = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = drawn.pixelColor(x, y);
        if (row.otherColour(c)) ++other;
        if (row.inColour(c)) ++(x < r.left() + r.height() + 8 ? iconInk : textInk);
      }
    EXPECT_GT(iconInk, 10);
    EXPECT_GT(textInk, 10);
    EXPECT_EQ(other, 0);
  }
  delete menu;
}
