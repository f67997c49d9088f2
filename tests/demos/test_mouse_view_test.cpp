#include "demos/TestMouseView.h"
#include "support/TestSupport.h"
#include "views/PushedScreenModifiers.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using vp::TestMouseView;

TEST(TestMouseView, PressInsideTheAreaHoldsUntilReleaseAndOutsideChangesNothing) {
  TestMouseView view;
  view.resize(700, 700);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  auto state = [&] { return view.stateText()->text(); };
  EXPECT_EQ(state(), QStringLiteral("Mouse is up"));
  EXPECT_TRUE(view.stateText()->styleSheet().contains(QStringLiteral("green")));
  EXPECT_EQ(view.pressArea()->size(), QSize(500, 500));
  // The clear area lies over the button: a press on the button lands on it.
  const QPoint buttonCentre = view.pressButton()->geometry().center();
  EXPECT_EQ(view.pressButton()->parentWidget()->childAt(buttonCentre), view.pressArea());

  QTest::mousePress(view.pressArea(), Qt::LeftButton, {}, QPoint(250, 250));
  EXPECT_EQ(state(), QStringLiteral("Mouse is down"));
  EXPECT_TRUE(view.stateText()->styleSheet().contains(QStringLiteral("red")));
  QTest::mouseRelease(view.pressArea(), Qt::LeftButton, {}, QPoint(250, 250));
  EXPECT_EQ(state(), QStringLiteral("Mouse is up"));

  // Outside the area: on the state text itself.
  QTest::mousePress(view.stateText(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(state(), QStringLiteral("Mouse is up"));
  EXPECT_FALSE(view.isMouseDown());
  QTest::mouseRelease(view.stateText(), Qt::LeftButton, {}, QPoint(2, 2));
}

TEST(TestMouseView, ButtonPrintsAndClearsThePressShortlyAfter) {
  vptest::CapturedOutput out;
  TestMouseView view;
  view.show();
  QTest::mousePress(view.pressArea(), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(view.isMouseDown());
  view.pressButton()->click();
  EXPECT_TRUE(out.lines().contains(QStringLiteral("clicked on me...")));
  EXPECT_TRUE(view.isMouseDown());
  EXPECT_TRUE(vptest::waitUntil([&] { return !view.isMouseDown(); }));
  EXPECT_EQ(view.stateText()->text(), QStringLiteral("Mouse is up"));
}

// The column keeps its children's own heights and sits centred in a tall
// window: the state text stays a padded label over the area.
TEST(TestMouseView, TheStateTextKeepsItsOwnHeightInATallWindow) {
  TestMouseView view;
  view.resize(900, 1000);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QLabel* text = view.stateText();
  EXPECT_EQ(text->height(), text->sizeHint().height());
  const QRect area = view.pressArea()->geometry().translated(view.pressArea()->parentWidget()->pos());
  EXPECT_LT(text->geometry().bottom(), area.top());
  EXPECT_LE(area.top() - text->geometry().bottom(), 40);
  EXPECT_NEAR(text->geometry().top(), view.height() - area.bottom(), 20);  // centred as a whole
}

// In a window too low for it, the screen scrolls with the window's content
// (as the tab content does, above the tab bar): its close button stays whole
// in the corner of the part that shows, clear of the scroll bar, wherever
// the content is scrolled.
TEST(TestMouseView, TheCloseButtonStaysInSightWhenTheWindowScrollsTheScreen) {
  for (const QSize size : {QSize(800, 515), QSize(800, 550), QSize(560, 515)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    QScrollArea window;
    window.setWidgetResizable(true);
    auto* view = new TestMouseView;
    vp::withDismissButton(view, Qt::white);
    window.setWidget(view);
    window.resize(size);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* close = view->findChild<QToolButton*>(QStringLiteral("dismissButton"));
    ASSERT_NE(close, nullptr);
    QScrollBar* bar = window.verticalScrollBar();
    ASSERT_TRUE(vptest::waitUntil([&] { return bar->maximum() > 0; })) << "the screen fits: nothing scrolls";
    for (const int step : {0, 1, 2}) {
      SCOPED_TRACE(step);
      bar->setValue(bar->maximum() * step / 2);
      window.horizontalScrollBar()->setValue(window.horizontalScrollBar()->maximum() * step / 2);
      const QRect shown(window.viewport()->mapTo(&window, QPoint(0, 0)), window.viewport()->size());
      EXPECT_TRUE(vptest::waitUntil([&] {
        return shown.contains(QRect(close->mapTo(&window, QPoint(0, 0)), close->size()));
      })) << "the button at " << close->mapTo(&window, QPoint(0, 0)).y() << " in a view " << shown.height() << " high";
    }
  }
}
