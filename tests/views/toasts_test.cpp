/*
 * Exercises the toast queue and the toasts, card and sidebar driven by a bool Binding, in real
 * windows. A message given to ToastManager is shown at once or waits in displayQueue(), depending
 * on showAllMessages; its stay starts when it is shown, and when that ends it passes through
 * dismissing() before it leaves messages(). ToastModifier draws the shown messages as rows of a
 * column over the screen. The manager is one shared object, so tests that change its mode or stay
 * have to put them back. Timers and fades need the event loop, hence the waits.
 */
#include "platform/MainQueue.h"
#include "support/TestSupport.h"
#include "views/BooleanToasts.h"
#include "views/Toasts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QTest>

using namespace vp;

namespace {

// Gives each test an empty shared manager in show-all mode, and a 500 by 400 screen with a toast
// column on it.
class ToastQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager().clearMessages();
    manager().showAllMessages = true;
    manager().setDisplaySeconds(0.3);  // short stays keep the tests quick
    screen.resize(500, 400);
    // Made before the screen is shown and after the manager is emptied, so the column starts
    // without rows from an earlier test.
    modifier = new ToastModifier(&screen, manager());
    screen.show();
  }
  void TearDown() override {
    // The manager outlives the fixture. Messages, mode or a short stay left behind would carry
    // over into later tests, including those that do not use this fixture.
    manager().clearMessages();
    manager().showAllMessages = true;
    manager().setDisplaySeconds(ToastManager::kDisplaySeconds);
  }
  static ToastManager& manager() { return ToastManager::shared(); }
  // Only messages on screen are listed, in the order they are held; those still waiting are in
  // displayQueue().
  QStringList texts() const {
    QStringList out;
    for (const ToastMessage& m : manager().messages()) out << m.message;
    return out;
  }

  QWidget screen;
  ToastModifier* modifier = nullptr;
};

}  // namespace

TEST_F(ToastQueueTest, ShowAllShowsEveryToastNewestAtTheBottomThenEachGoes) {
  EXPECT_EQ(ToastManager::kDisplaySeconds, 5.0);
  for (const char* t : {"Message 1", "Message 2", "Message 3"}) manager().addMessage(t);
  EXPECT_EQ(texts(), QStringList({"Message 1", "Message 2", "Message 3"}));
  const auto rows = modifier->column()->rows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_LT(rows[0]->y(), rows[2]->y());
  EXPECT_GT(modifier->column()->geometry().bottom(), screen.height() / 2);
  // Being dismissed is a passing state, so it is awaited before the empty list. In the other order
  // it would be over before the test looked.
  ASSERT_TRUE(vptest::waitUntil([&] { return !manager().dismissing().isEmpty(); }));
  ASSERT_TRUE(vptest::waitUntil([&] { return manager().messages().isEmpty(); }));
  EXPECT_TRUE(manager().dismissing().isEmpty());
}

// A toast's stay is timed to the millisecond: a coarse timer would end it
// anywhere from a quarter of a second early to a quarter late.
TEST_F(ToastQueueTest, EachStayIsTimedToTheMillisecond) {
  // Finds the stay timers as active direct children of the manager. Stopped timers are left out,
  // so the count is that of the running stays.
  const auto stayTimers = [&] {
    QList<QTimer*> out;
    for (QTimer* t : manager().findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
      if (t->isActive()) out << t;
    return out;
  };
  manager().setDisplaySeconds(ToastManager::kDisplaySeconds);
  manager().addMessage("the real stay");
  QList<QTimer*> timers = stayTimers();
  ASSERT_EQ(timers.size(), 1);
  EXPECT_EQ(timers.first()->timerType(), Qt::PreciseTimer);
  EXPECT_TRUE(timers.first()->isSingleShot());
  // The stay is given in seconds and the timer runs in milliseconds: 5.0 becomes 5000. Only the
  // setting is checked, so the test does not wait five seconds.
  EXPECT_EQ(timers.first()->interval(), 5000);
  // Without this the five-second timer would still be running, and the next count would be two.
  manager().clearMessages();

  // A short stay, measured: it never ends before its time (a loaded machine
  // can only make it later).
  manager().setDisplaySeconds(0.3);
  QElapsedTimer clock;
  // The clock starts before the message is added, so the measured time includes the whole stay and
  // can be compared with exactly 300.
  clock.start();
  manager().addMessage("measured");
  timers = stayTimers();
  ASSERT_EQ(timers.size(), 1);
  EXPECT_EQ(timers.first()->timerType(), Qt::PreciseTimer);
  EXPECT_EQ(timers.first()->interval(), 300);
  ASSERT_TRUE(vptest::waitUntil([&] { return !manager().dismissing().isEmpty(); }));
  EXPECT_GE(clock.elapsed(), 300);
}

// Twenty toasts at once: each keeps the height it has alone, the newest sits
// at the bottom of the screen, and the column runs past the top of the screen
// rather than squeezing its rows.
TEST_F(ToastQueueTest, ManyToastsKeepTheirHeightAndRunPastTheTop) {
  // Long enough that no toast leaves while the rows are measured.
  manager().setDisplaySeconds(30);
  const QString text = QStringLiteral("A toast whose words take more than one line in a column this narrow, "
                                      "so that a squeezed row would cut them");
  // Placed and laid out: nothing deferred is left.
  const auto settle = [] {
    // Deferred work on the main queue may post further Qt events, so the queue is emptied first
    // and the posted events are delivered after it.
    ASSERT_TRUE(vptest::waitUntil([] { return MainQueue::pending() == 0; }));
    QCoreApplication::sendPostedEvents();
  };
  manager().addMessage(text);
  settle();
  ASSERT_TRUE(modifier->column()->isVisible());
  // The height of a toast with the column to itself is the measure for the twenty.
  const int alone = modifier->column()->rows().first()->height();
  // Makes sure that the text wraps to more than one line. With a one-line toast, squeezed rows
  // would be harder to tell from full ones.
  ASSERT_GT(alone, 2 * modifier->column()->rows().first()->fontMetrics().height());
  // Counts from 1 because one toast is already there, which makes twenty.
  for (int i = 1; i < 20; ++i) manager().addMessage(text);
  settle();
  const auto rows = modifier->column()->rows();
  ASSERT_EQ(rows.size(), 20);
  QList<int> heights;
  for (ToastRowView* row : rows) heights << row->height();
  EXPECT_EQ(heights, QList<int>(20, alone));
  const QRect column = modifier->column()->geometry();
  EXPECT_LT(column.top(), 0);
  EXPECT_EQ(column.bottom(), screen.rect().bottom());
  ToastRowView* newest = modifier->column()->rows().last();
  // A row's geometry is relative to its parent, so it is mapped to the screen before it is
  // compared with the screen's rectangle.
  const QRect newestOnScreen(newest->mapTo(&screen, QPoint(0, 0)), newest->size());
  EXPECT_TRUE(screen.rect().contains(newestOnScreen));
}

TEST_F(ToastQueueTest, OneAtATimeShowsTheNextWhenTheFirstGoes) {
  manager().showAllMessages = false;
  manager().addMessage("A");
  manager().addMessage("B");
  EXPECT_EQ(texts(), QStringList{"A"});
  // B waits outside messages(), which holds just the toast on screen.
  EXPECT_EQ(manager().displayQueue().size(), 1);
  ASSERT_TRUE(vptest::waitUntil([&] { return texts() == QStringList{"B"}; }));
  // B's own time started when it was shown.
  EXPECT_TRUE(manager().hasTimer(manager().messages().first().id));
  // Capturing starts once B is shown, so the line found belongs to B's leaving, when the queue has
  // nothing more to start.
  vptest::CapturedOutput out;
  ASSERT_TRUE(vptest::waitUntil([&] { return manager().messages().isEmpty(); }));
  EXPECT_TRUE(out.lines().contains("Inside ToastManager->startDisplayingMessages().......do NOTHING???"));
}

TEST_F(ToastQueueTest, ATapRemovesItsToastAndCancelsItsTimer) {
  // With a stay of 30 seconds, it is the click and not the timer that brings up the second toast.
  manager().setDisplaySeconds(30);
  manager().showAllMessages = false;
  manager().addMessage("first");
  manager().addMessage("second");
  // Kept before the click, since the message can no longer be looked up once it is gone.
  const QUuid first = manager().messages().first().id;
  auto rows = modifier->column()->rows();
  ASSERT_EQ(rows.size(), 1);
  QTest::mouseClick(rows.first(), Qt::LeftButton);
  ASSERT_TRUE(vptest::waitUntil([&] { return texts() == QStringList{"second"}; }));
  EXPECT_FALSE(manager().hasTimer(first));
}

// A bar of tabs along the bottom of the screen, under the toast column:
// while a toast shows, a click on a tab beside or below it reaches the tab,
// clicked in the window as a user does; a click on the toast still removes it.
TEST_F(ToastQueueTest, ClicksOnWhatLiesBesideTheToastsReachIt) {
  manager().setDisplaySeconds(30);
  auto* bar = new QWidget(&screen);
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  int selected = 0;
  for (int tag = 0; tag < 2; ++tag) {
    auto* tab = new QPushButton(QStringLiteral("tab %1").arg(tag), bar);
    QObject::connect(tab, &QPushButton::clicked, [&selected, tag] { selected = tag; });
    bl->addWidget(tab);
  }
  // The bar takes the bottom 12 points, y 388 to 399, with two tabs sharing its width of 500. It
  // is then lowered, so the toast column lies above it and could catch its clicks.
  bar->setGeometry(0, screen.height() - 12, screen.width(), 12);
  bar->show();
  bar->lower();

  manager().addMessage("a toast over the bar");
  ASSERT_TRUE(vptest::waitUntil([&] { return modifier->column()->isVisible() && !modifier->column()->rows().isEmpty(); }));
  // The column has to cover part of the bar while the toast itself does not. Otherwise the clicks
  // below would prove nothing.
  ASSERT_TRUE(modifier->column()->geometry().intersects(bar->geometry()));
  ToastRowView* row = modifier->column()->rows().first();
  const QRect rowRect(row->mapTo(&screen, QPoint(0, 0)), row->size());
  ASSERT_FALSE(rowRect.intersects(bar->geometry()));

  // Bottom right, in the second tab, below the toast: the tab changes.
  QTest::mouseClick(screen.windowHandle(), Qt::LeftButton, {}, QPoint(screen.width() - 8, screen.height() - 4));
  // The second tab is clicked first because selected starts at 0; this way each of the two clicks
  // changes the value.
  EXPECT_EQ(selected, 1);
  QTest::mouseClick(screen.windowHandle(), Qt::LeftButton, {}, QPoint(8, screen.height() - 4));
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(texts(), QStringList{"a toast over the bar"});

  // The toast itself still takes its tap.
  QTest::mouseClick(screen.windowHandle(), Qt::LeftButton, {}, rowRect.center());
  ASSERT_TRUE(vptest::waitUntil([&] { return manager().messages().isEmpty(); }));
  // The click that removed the toast did not also reach a tab.
  EXPECT_EQ(selected, 0);
}

TEST_F(ToastQueueTest, UnknownRemovalsAndClearingChangeOnlyWhatTheySay) {
  manager().setDisplaySeconds(30);
  manager().showAllMessages = false;
  manager().addMessage("shown");
  manager().addMessage("waiting");
  // A waiting message has an id too, but removeMessage acts on shown ones, so this id must leave
  // both lists as they are.
  const QUuid waiting = manager().displayQueue().first().id;
  manager().removeMessage(waiting);  // not on screen: nothing changes
  EXPECT_EQ(manager().displayQueue().size(), 1);
  EXPECT_EQ(texts(), QStringList{"shown"});
  manager().clearMessages();
  EXPECT_TRUE(manager().messages().isEmpty());
  EXPECT_TRUE(manager().displayQueue().isEmpty());
}

TEST(BooleanToasts, MyToastFadesInAndResetsItsFlagLater) {
  QWidget window;
  Binding<bool> shown(true);  // already true when the window opens
  auto* toast = new MyToastView("hello", shown, &window);
  vptest::CapturedOutput out;
  window.show();
  // The flag is cleared while the window is being shown, before any event loop turn, so no wait is
  // needed.
  EXPECT_FALSE(shown.get());  // cleared on appearing, without the "on screen" line
  EXPECT_FALSE(out.contains("its on screen??????"));
  shown.set(true);
  EXPECT_TRUE(out.lines().contains("its on screen??????"));
  // The fade runs over time. The tap comes after it, on a toast that is fully visible.
  ASSERT_TRUE(vptest::waitUntil([&] { return toast->fading()->opacity() > 0.99; }));
  QTest::mouseClick(toast, Qt::LeftButton);  // a tap flips the flag
  EXPECT_FALSE(shown.get());
  EXPECT_TRUE(out.lines().contains("its all gone from screen??????"));
}

TEST(BooleanToasts, CardShowsForTwoSecondsAndATapHidesIt) {
  QWidget screen;
  screen.resize(300, 200);
  Binding<bool> presented(false);
  auto* modifier = new ToastMessageModifierNew(&screen, presented, [] { return new QLabel("card"); });
  screen.show();
  presented.set(true);
  EXPECT_TRUE(modifier->card()->isVisible());
  // Lowering the flag does not hide the card; a tap or the end of its time does.
  presented.set(false);  // from outside: the card stays
  EXPECT_TRUE(modifier->showToast());
  QTest::mouseClick(modifier->card(), Qt::LeftButton);
  EXPECT_FALSE(modifier->card()->isVisible());
  presented.set(true);
  // The limit of 4000 ms leaves room for the two-second stay on a slow machine. When the card goes
  // by itself, the caller's flag is lowered too.
  ASSERT_TRUE(vptest::waitUntil([&] { return !modifier->showToast(); }, 4000));
  EXPECT_FALSE(presented.get());
}

TEST(Sidebar, DismissHidesItToTheLeft) {
  QWidget window;
  window.resize(600, 400);
  Binding<bool> visible(true);
  auto* sidebar = new SidebarViewTest(visible, new SidebarContent1(visible), &window);
  window.show();
  EXPECT_EQ(sidebar->width(), SidebarViewTest::kWidth);
  EXPECT_EQ(sidebar->x(), 0);
  QTest::mouseClick(sidebar->dismissButton(), Qt::LeftButton);
  EXPECT_FALSE(visible.get());
  // The flag changes at once, but the sidebar takes time to reach its hidden position.
  ASSERT_TRUE(vptest::waitUntil([&] { return sidebar->x() == SidebarViewTest::kHiddenOffset; }));
}

TEST(ToastDemo, GrowsTheUniformButtonAndDrivesTheQueueMode) {
  // Keeps the toast on screen until it is checked and cleared.
  ToastManager::shared().setDisplaySeconds(30);
  vptest::CapturedOutput out;
  TestToastView demo;
  demo.show();
  EXPECT_EQ(demo.maxbuttonwidth.get(), 220.0);
  // The logged numbers carry one decimal, so ".0" is added to the widget's whole-number height.
  // The height itself depends on fonts and style and is read from the widget.
  EXPECT_TRUE(out.lines().contains("geometry.size = (220.0, " +
                                   QString::number(demo.findChild<QWidget*>("uniformDebug")->height()) + ".0)"));
  auto* toggle = demo.findChild<QAbstractButton*>("showAllMessages");
  toggle->click();
  // The first click must turn the mode off, so this test relies on the shared manager being in
  // show-all mode when it starts.
  EXPECT_FALSE(ToastManager::shared().showAllMessages);
  EXPECT_TRUE(out.lines().contains("Inside TestToastView->body....showAllMessages CHANGED to false..."));
  toggle->click();
  for (QAbstractButton* b : demo.findChildren<QAbstractButton*>())
    if (b->text() == QLatin1String("Show Toast 2")) b->click();
  EXPECT_EQ(ToastManager::shared().messages().last().message, QStringLiteral("Message 2"));
  demo.findChild<QAbstractButton*>("clearAll")->click();
  EXPECT_TRUE(ToastManager::shared().messages().isEmpty());
  // This test has no fixture to clean up after it, so it puts back the stay itself; the second
  // toggle click has already put back the mode.
  ToastManager::shared().setDisplaySeconds(ToastManager::kDisplaySeconds);
}
