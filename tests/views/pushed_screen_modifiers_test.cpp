#include "platform/MainQueue.h"
#include "support/TestSupport.h"
#include "views/CommandChannel.h"
#include "views/NavigationStack.h"
#include "views/PushedScreenModifiers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vp;

TEST(ContrastRule, PicksBlackOnLightAndWhiteOnDark) {
  const struct {
    QColor background;
    QColor expected;
  } cases[] = {
      {Qt::white, Qt::black},
      {Qt::yellow, Qt::black},
      {QColor::fromRgbF(0.6f, 0.6f, 0.6f), Qt::black},  // luminance exactly 0.6
      {Qt::black, Qt::white},
      {QColor(0, 0, 139), Qt::white},
      {Qt::red, Qt::white},  // luminance 0.2126
      {QColor(), Qt::black},  // unreadable colour
  };
  for (const auto& c : cases)
    EXPECT_EQ(ContrastingForegroundColorModifier::getContrastingColor(c.background), c.expected)
        << c.background.name().toStdString();
}

namespace {

// A navigation stack whose pushed screens carry both modifiers, as the main
// list dresses them.
class PushedScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stack.setRoot(new QLabel(QStringLiteral("root")));
    stack.setDestination([this](const QString& id) {
      auto* screen = new QLabel(id);
      onNotification(screen, myCustomNotification2, nullptr, [this](const Notification& n) {
        received << n.userInfo.value(command::commandKey).toString();
      });
      withDismissButton(screen, Qt::white, [this] {
        actionsRun++;
        depthWhenActionRan = stack.depth();
      });
      return screen;
    });
    stack.resize(400, 300);
    stack.show();
    stack.push(QStringLiteral("testtoast"));
  }

  NavigationStack stack;
  QStringList received;
  int actionsRun = 0;
  int depthWhenActionRan = -1;
};

}  // namespace

TEST_F(PushedScreenTest, ReturnToTopLevelClosesTheScreenInAnyCase) {
  for (const QString& word : {QStringLiteral("returntotoplevel"), QStringLiteral("RETURNTOTOPLEVEL")}) {
    if (stack.depth() == 0) stack.push(QStringLiteral("again"));
    vptest::CapturedOutput out;
    postCommand({{command::commandKey, word}});
    ASSERT_TRUE(vptest::waitUntil([&] { return stack.depth() == 0; }));
    EXPECT_TRUE(out.contains(QStringLiteral("NotificationListenerModifier Got command[") + word + "]"));
    EXPECT_EQ(received.last(), word);  // the action still runs
  }
}

TEST_F(PushedScreenTest, OtherMessagesLeaveTheScreenOpenButReachTheAction) {
  vptest::CapturedOutput out;
  postCommand({{command::commandKey, command::toggleTabBar}});
  postCommand({{command::openUrlStringKey, "https://example.org"}, {command::identifierKey, "AAAA"}});
  postCommand({{command::commandKey, 42}});  // not text: ignored
  ASSERT_TRUE(vptest::waitUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(stack.depth(), 1);
  EXPECT_EQ(out.lines().filter(QStringLiteral("Got command[")).size(), 1);
}

TEST_F(PushedScreenTest, CloseButtonRunsTheActionBeforeClosing) {
  auto* button = stack.topScreen()->findChild<QToolButton*>(QStringLiteral("dismissButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  // Bottom-trailing corner.
  const QRect g = button->geometry();
  EXPECT_GT(g.center().x(), stack.topScreen()->width() / 2);
  EXPECT_GT(g.center().y(), stack.topScreen()->height() / 2);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(actionsRun, 1);
  EXPECT_EQ(depthWhenActionRan, 1);
  EXPECT_EQ(stack.depth(), 0);
}

namespace {

// A field that uses Escape itself (as an editor or a web page may).
class EscapeTakingField : public QLineEdit {
 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      ++escapes;
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

 public:
  int escapes = 0;
};

}  // namespace

// A screen that stacks its own layers, raising a full-size page over the
// rest after it is shown, leaves the button on top: it takes a click where
// it shows in the window. Escape closes the screen as the button does,
// unless the widget with the focus uses it.
TEST_F(PushedScreenTest, CloseButtonStaysAboveRaisedLayersAndEscapeClosesToo) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(&stack));
  enum Way { Click, Escape, EscapeUsedByTheField };
  for (const Way way : {Click, Escape, EscapeUsedByTheField}) {
    SCOPED_TRACE(way);
    if (stack.depth() == 0) stack.push(QStringLiteral("again"));
    QWidget* screen = stack.topScreen();
    auto* page = new QWidget(screen);
    page->setGeometry(screen->rect());
    QPointer<EscapeTakingField> field = new EscapeTakingField;
    field->setParent(page);
    page->show();
    QCoreApplication::processEvents();
    page->raise();
    auto* button = screen->findChild<QToolButton*>(QStringLiteral("dismissButton"));
    const QPoint at = button->mapTo(&stack, button->rect().center());
    EXPECT_EQ(stack.childAt(at), button);
    const int before = actionsRun;
    if (way == Click) {
      QTest::mouseClick(stack.windowHandle(), Qt::LeftButton, {}, at);
    } else {
      // Focus on a widget that leaves Escape alone, or on the field.
      if (way == EscapeUsedByTheField)
        field->setFocus();
      else
        page->setFocus();
      QTest::keyClick(stack.windowHandle(), Qt::Key_Escape);
    }
    if (way == EscapeUsedByTheField) {
      EXPECT_EQ(stack.depth(), 1);
      ASSERT_TRUE(field);
      EXPECT_EQ(field->escapes, 1);
      EXPECT_EQ(actionsRun, before);
    } else {
      EXPECT_TRUE(vptest::waitUntil([&] { return stack.depth() == 0; }));
      EXPECT_EQ(actionsRun, before + 1);
    }
  }
}

TEST_F(PushedScreenTest, ListenerStopsWithItsScreen) {
  stack.pop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  postCommand({{command::commandKey, command::toggleTabBar}});
  vptest::spinFor(50);
  EXPECT_TRUE(received.isEmpty());
}

// What a screen's layout places keeps out of the close button's column, at
// the window sizes users have: a button row's trailing button, the end of a
// long text, and the rows of a page that scrolls.
TEST(DismissButtonRoom, LaidOutControlsNeverLieUnderTheButton) {
  for (const QSize size : {QSize(800, 600), QSize(1000, 800)}) {
    SCOPED_TRACE(size.width());
    NavigationStack stack;
    stack.setRoot(new QLabel(QStringLiteral("root")));
    QList<QWidget*> watched;
    stack.setDestination([&](const QString&) {
      auto* screen = new QWidget;
      auto* column = new QVBoxLayout(screen);
      auto* rows = new QWidget;
      auto* rowsColumn = new QVBoxLayout(rows);
      for (int i = 0; i < 40; ++i) {
        auto* row = new QLabel(QStringLiteral("192.168.100.%1 and a long address that reaches the right end").arg(i));
        row->setAlignment(Qt::AlignRight);
        rowsColumn->addWidget(row);
        watched << row;
      }
      auto* scroll = new QScrollArea;
      scroll->setWidgetResizable(true);
      scroll->setWidget(rows);
      column->addWidget(scroll, 1);
      auto* buttons = new QHBoxLayout;
      buttons->addStretch();
      auto* clear = new QPushButton(QStringLiteral("Clear List"));
      buttons->addWidget(clear);
      column->addLayout(buttons);
      // A few lines under the buttons, right-aligned, as a statistics panel.
      for (int i = 0; i < 3; ++i) {
        auto* line = new QLabel(QStringLiteral("statistics line %1").arg(i));
        column->addWidget(line, 0, Qt::AlignRight);
        watched << line;
      }
      watched << clear << scroll->verticalScrollBar();
      return withDismissButton(screen, Qt::white);
    });
    stack.resize(size);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    stack.push(QStringLiteral("screen"));
    QWidget* screen = stack.topScreen();
    ASSERT_TRUE(vptest::waitUntil([&] { return screen->isVisible(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* close = screen->findChild<QToolButton*>(QStringLiteral("dismissButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(screen->rect().contains(close->geometry()));
    auto* scroll = screen->findChild<QScrollArea*>();
    for (int step = 0; step <= 2; ++step) {
      // Top, middle and end of the page.
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() * step / 2);
      for (QWidget* w : watched) {
        if (!w->isVisible()) continue;
        // What shows of it: inside the scroll area, only its visible part.
        QRect shown(w->mapTo(screen, QPoint(0, 0)), w->size());
        if (scroll->isAncestorOf(w))
          shown &= QRect(scroll->viewport()->mapTo(screen, QPoint(0, 0)), scroll->viewport()->size());
        if (shown.isEmpty()) continue;
        EXPECT_FALSE(shown.intersects(close->geometry())) << w->metaObject()->className() << " "
                                                          << w->property("text").toString().toStdString();
      }
    }
  }
}
