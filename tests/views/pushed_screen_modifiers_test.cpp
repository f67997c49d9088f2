#include "platform/MainQueue.h"
#include "support/TestSupport.h"
#include "views/CommandChannel.h"
#include "views/NavigationStack.h"
#include "views/PushedScreenModifiers.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>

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

TEST_F(PushedScreenTest, ListenerStopsWithItsScreen) {
  stack.pop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  postCommand({{command::commandKey, command::toggleTabBar}});
  vptest::spinFor(50);
  EXPECT_TRUE(received.isEmpty());
}
