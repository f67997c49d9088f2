/*
 * Drives real Qt widgets through clicks and model moves, then reads back label texts, geometry,
 * flags and drawn pixels. Each test builds and shows its own view, so no view state passes from
 * one test to the next, but a QApplication must exist before a test body runs. Effects that may
 * arrive through the event loop are polled with vptest::waitUntil, while a plain check right after
 * a call demands that the effect is already there. The list tests compare two sides, the stored
 * items and the texts of the built row widgets, since one can change before the other.
 */
#include "demos/ListDemos.h"
#include "browser/SpinningCircleProgress.h"
#include "support/TestSupport.h"
#include "views/PushedScreenModifiers.h"
#include "views/TestDraggingListView1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <memory>

using namespace vp;

namespace {

// The two texts of each row of `list`, in order.
QStringList rowTexts(TestDraggingListView1* list) {
  QStringList texts;
  for (int i = 0; i < list->list()->count(); ++i) {
    QWidget* row = list->list()->itemWidget(list->list()->item(i));
    // An item with no widget set is skipped, so the result counts built rows only: six texts mean
    // three rows of two labels.
    if (!row) continue;
    for (QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
  }
  return texts;
}

}  // namespace

TEST(TestDraggingListView, ShowsBothListsAndADeleteLeavesTheOtherAlone) {
  TestDraggingListView view;
  view.resize(400, 700);
  view.show();
  EXPECT_EQ(view.list1()->headertitle(), QStringLiteral("1111"));
  EXPECT_EQ(view.list2()->headertitle(), QStringLiteral("2222"));
  // This wait also guards first() and last() below, which need a list that isn't empty; a failed
  // ASSERT leaves the test here.
  ASSERT_TRUE(vptest::waitUntil([&] { return rowTexts(view.list2()).size() == 6; }));
  EXPECT_EQ(rowTexts(view.list1()),
            (QStringList{"Some sily Text - AAA", "Some silly silly sillier Text - AAA", "Some sily Text - BBB",
                         "Some silly silly sillier Text - BBB", "Some sily Text - DDD",
                         "Some silly silly sillier Text - DDD"}));
  EXPECT_EQ(rowTexts(view.list2()).first(), QStringLiteral("Some sily Text - XXX"));
  EXPECT_EQ(rowTexts(view.list2()).last(), QStringLiteral("Some silly silly sillier Text - ZZZ"));

  // The request alone only has to raise the alert. The row at index 0, AAA, goes after the alert's
  // button is pressed.
  view.list1()->requestDelete(0);
  ASSERT_TRUE(view.list1()->alert());
  // The button is found by its caption. If no caption matched, nothing would be clicked and the
  // wait below would fail.
  for (QAbstractButton* b : view.list1()->alert()->buttons())
    if (b->text() == QStringLiteral("Delete")) b->click();
  // The stored items drop from 3 to 2 first; the row widgets get a wait of their own further down,
  // where the texts drop from 6 to 4.
  ASSERT_TRUE(vptest::waitUntil([&] { return view.items1().get().size() == 2; }));
  EXPECT_EQ(view.items2().get().size(), 3);
  ASSERT_TRUE(vptest::waitUntil([&] { return rowTexts(view.list1()).size() == 4; }));
  EXPECT_EQ(rowTexts(view.list1()).first(), QStringLiteral("Some sily Text - BBB"));
  EXPECT_EQ(rowTexts(view.list2()).size(), 6);
}

TEST(TestDraggingListView, AMovedRowKeepsItsNewPlace) {
  TestDraggingListView view;
  view.resize(400, 700);
  view.show();
  auto names = [](const QList<ItemType>& items) {
    QStringList out;
    for (const ItemType& item : items) {
      // The view is made without a parent, so nothing else deletes it and the unique_ptr must. The
      // cast below is unchecked and relies on makeView giving a dummyitemview for these items.
      std::unique_ptr<QWidget> row(item.makeView(nullptr));
      out << static_cast<dummyitemview*>(row.get())->mystring();
    }
    return out;
  };
  // value(0) gives an empty string when there are no rows, so this can be polled even while the
  // list is empty, where first() would not be allowed.
  auto firstRow = [&] { return rowTexts(view.list1()).value(0); };

  // The drop of a drag moves the last row to the top, as the view's model
  // reports it.
  view.list1()->setEditing(true);
  view.list1()->list()->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
  ASSERT_TRUE(vptest::waitUntil([&] { return names(view.items1().get()).first() == "DDD"; }));
  EXPECT_EQ(names(view.items1().get()), (QStringList{"DDD", "AAA", "BBB"}));
  ASSERT_TRUE(vptest::waitUntil([&] { return firstRow() == "Some sily Text - DDD"; }));

  // Leaving edit mode builds the rows again from the list: the order holds.
  view.list1()->setEditing(false);
  // Read without a wait, so the rows must be in place by the time setEditing returns.
  EXPECT_EQ(firstRow(), QStringLiteral("Some sily Text - DDD"));
  // With two texts a row, index 2 is the first text of the second row: 0 and 1 belong to DDD, 2
  // and 3 to AAA.
  EXPECT_EQ(rowTexts(view.list1()).at(2), QStringLiteral("Some sily Text - AAA"));
  EXPECT_EQ(names(view.items2().get()), (QStringList{"XXX", "YYY", "ZZZ"}));
}

TEST(SlidingMenuViewModifier, ButtonSlidesBothLayersBy150AndBack) {
  TestPushContentView view;
  view.resize(800, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  SlidingMenuViewModifier* menu = view.slidingMenu();
  EXPECT_EQ(menu->localReadout()->text(), QStringLiteral("proxy1.frame local = (0.0, 0.0, 800.0, 600.0)"));
  EXPECT_EQ(menu->globalReadout()->text(), QStringLiteral("proxy1.frame global = (0.0, 0.0, 800.0, 600.0)"));
  EXPECT_EQ(menu->toggleButton()->text(), QStringLiteral("Show Menu2"));
  EXPECT_EQ(menu->mainLayer()->x(), 0);
  // At x -150 and 150 wide, the panel ends exactly at the left edge of the view, so none of it
  // shows.
  EXPECT_EQ(menu->menuPanel()->x(), -150);
  EXPECT_EQ(menu->menuPanel()->width(), 150);

  menu->toggleButton()->click();
  EXPECT_TRUE(view.isShowingMenuView().get());
  EXPECT_EQ(menu->toggleButton()->text(), QStringLiteral("Hide Menu2"));
  // The flag and caption must change within the click, but the positions may take time. Both
  // layers are tested in one condition, so they must be at their end positions together.
  ASSERT_TRUE(vptest::waitUntil([&] { return menu->mainLayer()->x() == 150 && menu->menuPanel()->x() == 0; }));

  menu->toggleButton()->click();
  EXPECT_EQ(menu->toggleButton()->text(), QStringLiteral("Show Menu2"));
  ASSERT_TRUE(vptest::waitUntil([&] { return menu->mainLayer()->x() == 0 && menu->menuPanel()->x() == -150; }));
}

TEST(SlidingMenuViewModifier, ReadoutsDescribeRectangles) {
  // Whole numbers keep one decimal, 0.25 keeps both of its digits, and 1e3 is written out rather
  // than with an exponent.
  const struct {
    QRectF rect;
    const char* text;
  } cases[] = {{QRectF(0, 0, 800, 600), "(0.0, 0.0, 800.0, 600.0)"},
               {QRectF(12.5, -3, 0.25, 1e3), "(12.5, -3.0, 0.25, 1000.0)"}};
  for (const auto& c : cases) EXPECT_EQ(rectDescription(c.rect), QLatin1String(c.text));
}

TEST(TestPushContentView, SpinButtonTogglesAndPrints) {
  vptest::CapturedOutput out;
  TestPushContentView view;
  view.show();
  view.spinButton()->click();
  EXPECT_TRUE(view.dospin().get());
  EXPECT_TRUE(view.spinner()->isVisible());
  view.spinButton()->click();
  EXPECT_FALSE(view.dospin().get());
  // Only lines holding "Toggled" are compared, so other output does not matter, but their exact
  // text, number and order do.
  EXPECT_EQ(out.lines().filter(QStringLiteral("Toggled")),
            (QStringList{"Toggled dpspin to true", "Toggled dpspin to false"}));
}

// The spinner shows only while it spins: off, it takes no room and draws no
// frame; on, the arc turns inside a black frame.
TEST(TestPushContentView, TheSpinnerShowsNothingWhileOff) {
  TestPushContentView view;
  view.resize(600, 500);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  SpinningCircleProgress* spinner = view.spinner();
  auto darkPixels = [&] {
    // Below the last button, across the column: only the spinner draws there.
    QWidget* column = view.toastHost();
    // bottom() is the button's last pixel row, so adding 2 leaves one row clear: a button at y 100
    // and 30 high has bottom 129, and the band starts at 131. The geometry is relative to the
    // button's parent, so the button must sit directly in the column.
    const int top = view.toast2Button()->geometry().bottom() + 2;
    const QRect below(column->mapTo(&view, QPoint(0, top)), QSize(column->width(), column->height() - top));
    const QImage drawn = view.grab(below).toImage();
    int dark = 0;
    // The comparison binds tighter than +=, so each pixel adds 1 if its grey level is below 60 and
    // 0 otherwise.
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) dark += qGray(drawn.pixel(x, y)) < 60;
    return dark;
  };
  EXPECT_EQ(darkPixels(), 0);
  EXPECT_FALSE(spinner->isVisible());
  view.spinButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return spinner->isVisible(); }));
  EXPECT_EQ(spinner->size(), QSize(54, 54));
  // A closed outline one pixel wide around a 54 by 54 square already has 4 * 54 - 4 = 212 pixels,
  // well over the limit.
  EXPECT_GT(darkPixels(), 100);
  view.spinButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return !spinner->isVisible(); }));
  EXPECT_EQ(darkPixels(), 0);
}

// The push demo as a pushed screen at the window sizes users have, with a
// toast showing: no text or control of it lies over another, and each shows
// whole inside the screen.
TEST(TestPushContentView, TextsAndControlsStayApartWithAToastShowing) {
  for (const QSize size : {QSize(800, 600), QSize(800, 571), QSize(1000, 800), QSize(500, 400)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    TestPushContentView view;
    withDismissButton(&view, Qt::white);
    view.resize(size);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    SlidingMenuViewModifier* menu = view.slidingMenu();
    QWidget* close = view.findChild<QWidget*>(QStringLiteral("dismissButton"));
    QWidget* title = nullptr;
    for (QLabel* l : view.findChildren<QLabel*>())
      if (l->text() == QStringLiteral("Main View")) title = l;
    // A failed ASSERT ends the whole test, so the remaining sizes are not tried; the EXPECT checks
    // further down let the loop go on.
    ASSERT_TRUE(close && title);
    view.toast1Button()->click();
    auto* toastText = view.findChild<QLabel*>(QStringLiteral("toastText"));
    ASSERT_TRUE(toastText);
    QLabel* toastLine = nullptr;
    for (QLabel* l : toastText->parentWidget()->findChildren<QLabel*>())
      if (l->text() == QStringLiteral("hope we can see this line")) toastLine = l;
    ASSERT_TRUE(toastLine);
    // The geometry below is read once, without polling. Handling events can post new layout
    // requests, so those still queued are delivered too before anything is measured.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    const QList<QWidget*> readouts = {menu->localReadout(), menu->globalReadout(), menu->toggleButton()};
    const QList<QWidget*> buttons = {view.spinButton(), view.toast1Button(), view.toast2Button()};
    // QLabel and QAbstractButton both have a "text" property, so one lambda names either kind; a
    // widget without it gives an empty name.
    const auto name = [](QWidget* w) { return w->property("text").toString().toStdString(); };
    // The widgets have different parents, so their rectangles are comparable only once mapped into
    // the view's coordinates.
    const auto at = [&](QWidget* w) { return QRect(w->mapTo(&view, QPoint(0, 0)), w->size()); };
    for (QWidget* w : readouts + buttons + QList<QWidget*>{toastText, toastLine, title}) {
      EXPECT_TRUE(w->isVisible()) << name(w);
      EXPECT_TRUE(view.rect().contains(at(w))) << name(w);
      // A label narrower than its size hint would still count as visible and inside the view, so
      // clipped text needs this check of its own.
      EXPECT_GE(w->width(), w->sizeHint().width()) << name(w) << " cut short";
    }
    // Pairs that must not meet.
    const QList<std::pair<QWidget*, QList<QWidget*>>> apart = {
        {close, readouts},     {toastText, readouts}, {toastLine, readouts}, {toastText, buttons},
        {toastLine, buttons}, {title, buttons},      {title, readouts}};
    // Rectangles that merely touch share no pixel and pass. The toast and the title are not
    // paired, so an overlap of those two is allowed.
    for (const auto& [one, others] : apart)
      for (QWidget* other : others)
        EXPECT_FALSE(at(one).intersects(at(other))) << name(one) << " over " << name(other);
  }
}

// A second press while a toast shows changes its text and clears the flag;
// the toast still goes when the first press's 2.0 s end; a press after that
// shows it again.
TEST(TestPushContentView, ToastTextChangesAndTheFirstTimerHidesIt) {
  TestPushContentView view;
  view.resize(600, 500);
  view.show();
  // The card is looked up anew on each call, and null is returned if there is none; shownText
  // dereferences the result, hence the ASSERT before its first use.
  auto card = [&] {
    for (QWidget* w : view.findChildren<QWidget*>(QStringLiteral("toastCard"))) return w;
    return static_cast<QWidget*>(nullptr);
  };
  auto shownText = [&] { return card()->findChild<QLabel*>(QStringLiteral("toastText"))->text(); };
  ASSERT_TRUE(card());
  EXPECT_FALSE(card()->isVisible());

  view.toast1Button()->click();
  EXPECT_TRUE(card()->isVisible());
  EXPECT_EQ(shownText(), QStringLiteral("this is somethign for toast 11111"));

  view.toast2Button()->click();
  EXPECT_TRUE(card()->isVisible());
  // The second press turns the flag off while the card stays up, so the flag does not tell whether
  // a toast is showing.
  EXPECT_FALSE(view.dotoast().get());
  EXPECT_EQ(shownText(), QStringLiteral("this is 22222 toast messsage"));

  ASSERT_TRUE(vptest::waitUntil([&] { return !card()->isVisible(); }, 10000));
  view.toast1Button()->click();
  EXPECT_TRUE(card()->isVisible());
  EXPECT_EQ(shownText(), QStringLiteral("this is somethign for toast 11111"));
}
